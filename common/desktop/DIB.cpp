#include "common/desktop/DIB.h"

#include <QFile>
#include <QPainter>

#include <bit>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kColourMasksSize = 12;  // three 32-bit masks after an information header
constexpr size_t kFileHeaderSize = 14;     // "BM", file size, two reserved words, rows offset

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;

// Pictures larger than this are refused before anything is allocated for them.
constexpr int64_t kMaxDimension = 32767;
constexpr int64_t kMaxPixels = int64_t{1} << 26;
constexpr qint64 kMaxResourceBytes = qint64{256} << 20;

constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;

// Callers have checked that the bytes lie inside `bytes`.
uint16_t U16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t U32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(U16(bytes, at)) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}

int32_t I32(std::string_view bytes, size_t at) {
  return static_cast<int32_t>(U32(bytes, at));
}

// A colour mask of 16- and 32-bit pixels must be one run of bits (or empty).
bool IsContiguous(uint32_t mask) {
  if (mask == 0) return true;
  uint32_t run = mask >> std::countr_zero(mask);
  return (run & (run + 1)) == 0;
}

// The 8-bit value of one masked channel of a pixel.
int Channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  uint64_t max = static_cast<uint64_t>(mask) >> shift;
  uint64_t value = static_cast<uint64_t>(pixel & mask) >> shift;
  return static_cast<int>(value * 255 / max);
}

// The paint lock, held for one scope.
class LockHolder {
 public:
  explicit LockHolder(std::binary_semaphore& lock) : m_lock(lock) { m_lock.acquire(); }
  ~LockHolder() { m_lock.release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  std::binary_semaphore& m_lock;
};

}  // namespace

CDIB::CDIB() = default;
CDIB::~CDIB() = default;

QString CDIB::BitmapResourcePath(int bitmapId) {
  return QStringLiteral(":/bitmaps/%1.bmp").arg(bitmapId);
}

int CDIB::LoadFromResource(int bitmapId, bool mask, QRgb transparent) {
  return LoadFromResource(BitmapResourcePath(bitmapId), mask, transparent);
}

int CDIB::LoadFromResource(const QString& path, bool mask, QRgb transparent) {
  Free();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return kNotFound;
  if (file.size() > kMaxResourceBytes) return kOutOfMemory;
  // Read as far as the file goes: a read of the bound itself reserves all of it first, and
  // the bound is far above any picture.
  QByteArray bytes;
  char chunk[64 * 1024];
  for (qint64 got = 0; (got = file.read(chunk, sizeof chunk)) > 0;) {
    if (bytes.size() + got > kMaxResourceBytes) return kOutOfMemory;
    bytes.append(chunk, got);
  }
  return LoadFromBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), mask,
                       transparent);
}

int CDIB::LoadFromBytes(std::string_view block, bool mask, QRgb transparent) {
  Free();
  // A bitmap file carries a file header before the packed bitmap; a packed bitmap starts
  // with its header size, which can never read "BM".
  std::string_view packed = block;
  bool hasFileHeader = block.size() >= 2 && block[0] == 'B' && block[1] == 'M';
  if (hasFileHeader) {
    if (block.size() < kFileHeaderSize) return kMalformed;
    packed = block.substr(kFileHeaderSize);
  }
  Layout layout;
  int result = ParseHeader(packed, layout);
  if (result != kOk) return result;
  std::string_view rows = packed.substr(layout.rowsOffset);
  if (hasFileHeader) {
    uint32_t rowsAt = U32(block, 10);
    if (rowsAt != 0) {
      if (rowsAt < kFileHeaderSize + layout.rowsOffset || rowsAt > block.size()) return kMalformed;
      rows = block.substr(rowsAt);
    }
  }
  std::string_view header = packed.substr(0, layout.rowsOffset);
  result = CreateFromPacked(header, rows);
  if (result != kOk || !mask || layout.bitCount > 8) return result;

  // Only an indexed bitmap's pixels follow its colour table, so only there can a table
  // entry stand for a transparent colour.
  try {
    auto maskDib = std::make_unique<CDIB>();
    result = maskDib->CreateFromPacked(header, rows);
    if (result != kOk) {
      Free();
      return result;
    }
    std::vector<QRgb> table = ColourTable();
    for (size_t i = 0; i < table.size(); ++i) {
      bool see = qRed(table[i]) == qRed(transparent) && qGreen(table[i]) == qGreen(transparent) &&
                 qBlue(table[i]) == qBlue(transparent);
      if (see) SetTableEntry(static_cast<int>(i), kBlack);
      maskDib->SetTableEntry(static_cast<int>(i), see ? kWhite : kBlack);
    }
    QImage maskImage = DecodeRows(maskDib->m_packed, maskDib->m_layout, maskDib->ColourTable());
    QImage picture = DecodeRows(m_packed, m_layout, ColourTable()).convertToFormat(QImage::Format_ARGB32);
    if (maskImage.isNull() || picture.isNull()) {
      Free();
      return kOutOfMemory;
    }
    // Painting the mask by AND and then the picture by OR shows the target wherever the
    // mask is white (the picture is black there) and the picture elsewhere: the same as
    // painting the picture with those pixels see-through.
    for (int y = 0; y < picture.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
      const auto* maskLine = reinterpret_cast<const QRgb*>(maskImage.constScanLine(y));
      for (int x = 0; x < picture.width(); ++x) {
        if (maskLine[x] == kWhite) line[x] = qRgba(0, 0, 0, 0);
      }
    }
    maskDib->m_image = std::move(maskImage);
    LockHolder lock(m_lock);
    m_mask = std::move(maskDib);
    m_image = std::move(picture);
  } catch (const std::bad_alloc&) {
    Free();
    return kOutOfMemory;
  }
  return kOk;
}

int CDIB::CreateFromPacked(std::string_view header, std::string_view rows) {
  Free();
  Layout layout;
  int result = ParseHeader(header, layout);
  if (result != kOk) return result;
  if (rows.size() < layout.rowBytes) return kMalformed;
  // The palette is built from the colour table, and a bitmap without one has none.
  if (layout.colourCount == 0) return kNoPalette;
  try {
    std::string packed;
    packed.reserve(layout.rowsOffset + layout.rowBytes);
    packed.append(header.substr(0, layout.rowsOffset));
    packed.append(rows.substr(0, layout.rowBytes));
    std::vector<QRgb> palette = ReadTable(packed, layout);
    QImage image = DecodeRows(packed, layout, palette);
    if (image.isNull()) return kOutOfMemory;
    LockHolder lock(m_lock);
    m_packed = std::move(packed);
    m_layout = layout;
    m_palette = std::move(palette);
    m_image = std::move(image);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

int CDIB::ParseHeader(std::string_view header, Layout& layout) {
  if (header.empty()) return kNothingLoaded;
  if (header.size() < 4) return kMalformed;
  uint32_t headerSize = U32(header, 0);
  int64_t width = 0;
  int64_t height = 0;
  int bitCount = 0;
  uint32_t compression = kCompressionNone;
  uint32_t coloursUsed = 0;
  uint32_t imageSize = 0;
  size_t headerEnd = 0;
  if (headerSize == kCoreHeaderSize) {
    if (header.size() < kCoreHeaderSize) return kMalformed;
    width = U16(header, 4);
    height = U16(header, 6);
    bitCount = U16(header, 10);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return kUnsupported;
    layout.entrySize = 3;
    headerEnd = kCoreHeaderSize;
  } else if (headerSize == kInfoHeaderSize) {
    if (header.size() < kInfoHeaderSize) return kMalformed;
    width = I32(header, 4);
    height = I32(header, 8);
    if (width < 0 || height < 0) return kNegativeSize;
    bitCount = U16(header, 14);
    compression = U32(header, 16);
    imageSize = U32(header, 20);
    coloursUsed = U32(header, 32);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32) {
      return kUnsupported;
    }
    layout.entrySize = 4;
    headerEnd = kInfoHeaderSize;
    if (compression == kCompressionBitFields) {
      if (bitCount != 16 && bitCount != 32) return kUnsupported;
      if (header.size() < kInfoHeaderSize + kColourMasksSize) return kMalformed;
      for (int i = 0; i < 3; ++i) {
        layout.colourMasks[i] = U32(header, kInfoHeaderSize + 4 * i);
        if (!IsContiguous(layout.colourMasks[i])) return kMalformed;
      }
      headerEnd += kColourMasksSize;
    } else if (compression != kCompressionNone) {
      return kUnsupported;  // run-length and embedded image encodings
    }
  } else {
    // Later header versions are longer; anything shorter than the information header is
    // no header at all.
    return headerSize > kInfoHeaderSize ? kUnsupported : kMalformed;
  }
  if (compression == kCompressionNone && bitCount == 16) {
    layout.colourMasks[0] = 0x7C00;
    layout.colourMasks[1] = 0x03E0;
    layout.colourMasks[2] = 0x001F;
  } else if (compression == kCompressionNone && bitCount == 32) {
    layout.colourMasks[0] = 0xFF0000;
    layout.colourMasks[1] = 0x00FF00;
    layout.colourMasks[2] = 0x0000FF;
  }
  if (width == 0 || height == 0) return kMalformed;
  if (width > kMaxDimension || height > kMaxDimension || width * height > kMaxPixels) return kOutOfMemory;

  uint64_t colours = coloursUsed;
  if (colours == 0 && bitCount <= 8) colours = uint64_t{1} << bitCount;
  if (bitCount <= 8 && colours > (uint64_t{1} << bitCount)) return kMalformed;
  uint64_t tableEnd = headerEnd + colours * layout.entrySize;  // at most 2^32 * 4: no overflow
  if (tableEnd > header.size()) return kMalformed;

  // Each row is padded to a multiple of 4 bytes. A header may leave the image size 0; when
  // it gives one, the rows must fit in it.
  uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
  uint64_t rowBytes = stride * static_cast<uint64_t>(height);
  if (imageSize != 0 && imageSize < rowBytes) return kMalformed;

  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  layout.bitCount = bitCount;
  layout.colourCount = static_cast<int>(colours);
  layout.compression = compression;
  layout.tableOffset = headerEnd;
  layout.rowsOffset = static_cast<size_t>(tableEnd);
  layout.stride = static_cast<size_t>(stride);
  layout.rowBytes = static_cast<size_t>(rowBytes);
  return kOk;
}

std::vector<QRgb> CDIB::ReadTable(std::string_view packed, const Layout& layout) {
  std::vector<QRgb> table;
  table.reserve(static_cast<size_t>(layout.colourCount));
  for (int i = 0; i < layout.colourCount; ++i) {
    size_t at = layout.tableOffset + static_cast<size_t>(i) * layout.entrySize;
    auto byte = [&](size_t k) { return static_cast<uint8_t>(packed[at + k]); };
    table.push_back(qRgb(byte(2), byte(1), byte(0)));
  }
  return table;
}

QImage CDIB::DecodeRows(std::string_view packed, const Layout& layout, const std::vector<QRgb>& table) {
  QImage image(layout.width, layout.height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  auto colour = [&](unsigned index) { return index < table.size() ? table[index] : kBlack; };
  const auto* masks = layout.colourMasks;
  auto direct = [&](uint32_t pixel) {
    return qRgb(Channel(pixel, masks[0]), Channel(pixel, masks[1]), Channel(pixel, masks[2]));
  };
  for (int r = 0; r < layout.height; ++r) {
    // Rows are stored bottom-up.
    std::string_view row =
        packed.substr(layout.rowsOffset + static_cast<size_t>(r) * layout.stride, layout.stride);
    auto byte = [&](size_t k) { return static_cast<uint8_t>(row[k]); };
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(layout.height - 1 - r));
    for (int x = 0; x < layout.width; ++x) {
      size_t ux = static_cast<size_t>(x);
      switch (layout.bitCount) {
        case 1:
          line[x] = colour((byte(ux / 8) >> (7 - ux % 8)) & 1);
          break;
        case 4:
          line[x] = colour(ux % 2 == 0 ? byte(ux / 2) >> 4 : byte(ux / 2) & 0x0F);
          break;
        case 8:
          line[x] = colour(byte(ux));
          break;
        case 16:
          line[x] = direct(U16(row, 2 * ux));
          break;
        case 24:
          line[x] = qRgb(byte(3 * ux + 2), byte(3 * ux + 1), byte(3 * ux));
          break;
        default:
          line[x] = direct(U32(row, 4 * ux));
          break;
      }
    }
  }
  return image;
}

void CDIB::SetTableEntry(int index, QRgb colour) {
  LockHolder lock(m_lock);
  size_t at = m_layout.tableOffset + static_cast<size_t>(index) * m_layout.entrySize;
  m_packed[at] = static_cast<char>(qBlue(colour));
  m_packed[at + 1] = static_cast<char>(qGreen(colour));
  m_packed[at + 2] = static_cast<char>(qRed(colour));
}

std::vector<QRgb> CDIB::ColourTable() const {
  if (m_packed.empty()) return {};
  return ReadTable(m_packed, m_layout);
}

int CDIB::Paint(QPainter& painter, const QRect& destination, const QRect& source) {
  LockHolder lock(m_lock);
  if (m_packed.empty()) return kNoBitmap;
  if (!painter.isActive()) return kPaintFailed;
  if (destination.isEmpty() || source.isEmpty()) return kOk;
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (destination.size() == source.size()) {
    painter.drawImage(destination.topLeft(), m_image, source);
  } else {
    // Nearest pixel, as "colour on colour" stretching drops or repeats whole pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(destination, m_image, source);
  }
  painter.restore();
  return kOk;
}

const std::vector<QRgb>& CDIB::LockPalette() {
  m_lock.acquire();
  return m_palette;
}

void CDIB::UnlockPalette() {
  m_lock.release();
}

void CDIB::Free() {
  std::unique_ptr<CDIB> mask;
  {
    LockHolder lock(m_lock);
    m_packed.clear();
    m_packed.shrink_to_fit();
    m_layout = Layout();
    m_palette.clear();
    m_image = QImage();
    mask = std::move(m_mask);
  }
}
