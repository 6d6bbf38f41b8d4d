/*
 * Builds bitmap blocks byte by byte, loads them into a CDIB and checks the result codes, the sizes
 * and the painted pixels. A block is put together as header, colour table and rows, with the
 * bottom row first and each row padded to four bytes. Load hands it over in a buffer that is freed
 * straight afterwards, Render paints it onto a coloured background, and Pixels turns the image
 * into a grid with the top row first for comparison. Further tests cover the palette lock, which
 * holds up painting, the mask for a transparent colour, Qt resources and the memory a load needs.
 */
#include "common/desktop/DIB.h"

#include <QPainter>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// These colours are fully opaque. QImage::pixel returns the alpha byte as well, so a pixel painted
// with another alpha would not compare equal.
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kGreen = 0xFF00FF00u;
constexpr QRgb kBlue = 0xFF0000FFu;
constexpr QRgb kMagenta = 0xFFFF00FFu;
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kGrey = 0xFF808080u;

// Bitmap fields are stored low byte first: 0x07E0 becomes E0 07.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// The low half goes first, so together with Put16 the value 0x00FF0000 becomes 00 00 FF 00.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Takes ints because values such as 0xFF do not fit a signed char and could not stand in a braced
// list of char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A 40-byte information header.
std::string InfoHeader(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                       uint32_t imageSize = 0, uint32_t coloursUsed = 0) {
  std::string h;
  Put32(h, 40);
  // A negative size keeps its bit pattern: -2 is stored as 0xFFFFFFFE, which the loader must read
  // back as signed.
  Put32(h, static_cast<uint32_t>(width));
  Put32(h, static_cast<uint32_t>(height));
  Put16(h, 1);
  Put16(h, bits);
  Put32(h, compression);
  Put32(h, imageSize);
  Put32(h, 2835);
  Put32(h, 2835);
  // 0 asks for the full table of the depth, such as 16 entries at 4 bits. The callers have to
  // append as many entries as the header promises.
  Put32(h, coloursUsed);
  Put32(h, 0);
  return h;
}

// The older 12-byte header has 16-bit sizes and no fields for compression, image size or colours
// used. Its table is thus always the full one for the depth, with three bytes to an entry.
std::string CoreHeader(uint16_t width, uint16_t height, uint16_t bits) {
  std::string h;
  Put32(h, 12);
  Put16(h, width);
  Put16(h, height);
  Put16(h, 1);
  Put16(h, bits);
  return h;
}

// Colour-table entries: blue, green, red (and the reserved byte unless `core`).
std::string Table(const std::vector<QRgb>& colours, bool core = false) {
  std::string t;
  for (QRgb c : colours) {
    t.push_back(static_cast<char>(qBlue(c)));
    t.push_back(static_cast<char>(qGreen(c)));
    t.push_back(static_cast<char>(qRed(c)));
    if (!core) t.push_back(0);
  }
  return t;
}

// Entry i has red and green i and blue 255 - i, so entry 0 is pure blue and entry 255 is yellow.
// The first 256 entries all differ, which makes a wrong index visible in the painted pixels.
std::vector<QRgb> Greys(int count) {
  std::vector<QRgb> out;
  for (int i = 0; i < count; ++i) out.push_back(qRgb(i % 256, i % 256, 255 - i % 256));
  return out;
}

// A heap copy of exactly the given bytes, so that a read one past the end is caught.
class Exact {
 public:
  explicit Exact(const std::string& bytes)
      : m_size(bytes.size()), m_data(std::make_unique<char[]>(bytes.size())) {
    // An empty block has nothing to copy, and its view has length 0.
    if (m_size != 0) std::memcpy(m_data.get(), bytes.data(), m_size);
  }
  std::string_view View() const { return std::string_view(m_data.get(), m_size); }

 private:
  size_t m_size;
  std::unique_ptr<char[]> m_data;
};

// The copy is freed when this returns, so the CDIB must have taken over what it needs. A view kept
// into the block would be read after its release by the first paint.
int Load(CDIB& dib, const std::string& block, bool mask = false, QRgb transparent = 0) {
  Exact exact(block);
  return dib.LoadFromBytes(exact.View(), mask, transparent);
}

// Paints the whole bitmap into `size` pixels over a background.
QImage Render(CDIB& dib, QSize size, QRgb background = kGrey, int* result = nullptr) {
  QImage target(size, QImage::Format_ARGB32);
  // The background differs from the colours a test expects to be painted, so a pixel left alone
  // can be recognised.
  target.fill(background);
  QPainter painter(&target);
  // The source rectangle is the whole bitmap. Nothing loaded still gives 1 by 1, so the rectangle
  // is not empty and the result comes from the missing bitmap.
  int rc = dib.Paint(painter, QRect(QPoint(0, 0), size), QRect(0, 0, dib.Width(), dib.Height()));
  // Painting must be finished before the image is read or returned.
  painter.end();
  if (result) *result = rc;
  return target;
}

// The outer index is the row, counted from the top, so an expected grid in a test reads like the
// picture.
std::vector<std::vector<QRgb>> Pixels(const QImage& image) {
  std::vector<std::vector<QRgb>> rows;
  for (int y = 0; y < image.height(); ++y) {
    std::vector<QRgb> row;
    for (int x = 0; x < image.width(); ++x) row.push_back(image.pixel(x, y));
    rows.push_back(row);
  }
  return rows;
}

using Grid = std::vector<std::vector<QRgb>>;

// A refused block is expected to leave 0 colours and a size of 1 by 1, whatever its header said.
struct ParseCase {
  const char* name;
  std::string block;
  int result;
  int colours;  // when loaded
  int width;
  int height;
};

TEST(DibParse, TableOfBlocks) {
  // Eight zero bytes serve for 4 by 2 pixels at 1, 4 and 8 bits alike: a row needs 1, 2 or 4
  // bytes, and padding makes each of them 4.
  const std::string rows4x2 = std::string(8, '\0');
  std::string gapFile = "BM";
  {
    // A bitmap file whose rows start 6 bytes after the colour table.
    std::string dib = InfoHeader(1, 1, 8, 0, 0, 2) + Table({kRed, kBlue});
    Put32(gapFile, static_cast<uint32_t>(14 + dib.size() + 6 + 4));
    Put32(gapFile, 0);
    // The header and the table take 40 + 8 = 48 bytes, so the rows start at 14 + 48 + 6 = 68 and
    // the file ends at 72. The gap is filled with 01 bytes, so that it is not mistaken for row
    // data of zeros.
    Put32(gapFile, static_cast<uint32_t>(14 + dib.size() + 6));
    gapFile += dib + std::string(6, '\x01') + Bytes({1, 0, 0, 0});
  }
  // One byte less than the 14 of the file header, so the offset of the rows cannot be read whole.
  std::string shortFile = gapFile.substr(0, 13);
  std::string pastEndFile = gapFile;
  // Sets the offset to 73 in a file of 72 bytes. The value fits the lowest byte, so the other
  // three stay 0.
  pastEndFile[10] = static_cast<char>(pastEndFile.size() + 1);
  std::string intoTableFile = gapFile;
  // Offset 58 lies between the start of the table at 54 and its end at 62.
  intoTableFile[10] = static_cast<char>(14 + 40 + 4);
  // Compression 3 puts three colour masks, 12 bytes in red, green, blue order, between the header
  // and the table.
  std::string bitfields565 = InfoHeader(2, 1, 16, 3, 0, 1);
  Put32(bitfields565, 0xF800);
  Put32(bitfields565, 0x07E0);
  Put32(bitfields565, 0x001F);
  std::string brokenMask = InfoHeader(2, 1, 16, 3, 0, 1);
  // 0xF0F0 has two separate runs of set bits, so no single shift can bring the red value out of a
  // pixel.
  Put32(brokenMask, 0xF0F0);
  Put32(brokenMask, 0x0F00);
  Put32(brokenMask, 0x000F);
  std::string v5 = InfoHeader(2, 2, 8, 0, 0, 2);
  // Only the size field changes. The case adds 84 bytes, which makes the header 124 bytes long, so
  // the refusal is for its version and not for missing data.
  v5[0] = 124;
  std::string tooSmallHeader = InfoHeader(2, 2, 8, 0, 0, 2);
  // 20 is neither the 12 of a core header nor at least 40.
  tooSmallHeader[0] = 20;

  // A colour table is required even at 24 bits, where it does not colour the pixels. Rows of 3 by
  // 3 at 8 bits take 3 * 4 = 12 bytes: a stated image size of 0 or 100 is accepted when those 12
  // are there, 11 is not. The case of 30000 by 30000 would need 3752 * 30000 = 112560000 bytes and
  // has no rows at all, yet gives kOutOfMemory, so the size is judged before the rows are looked
  // for.
  const ParseCase cases[] = {
      {"1 bit, colours used 0", InfoHeader(4, 2, 1) + Table(Greys(2)) + rows4x2, CDIB::kOk, 2, 4, 2},
      {"4 bits, colours used 0", InfoHeader(4, 2, 4) + Table(Greys(16)) + rows4x2, CDIB::kOk, 16, 4, 2},
      {"4 bits, colours used 3", InfoHeader(4, 2, 4, 0, 0, 3) + Table(Greys(3)) + rows4x2, CDIB::kOk, 3, 4,
       2},
      {"8 bits, colours used 0", InfoHeader(4, 2, 8) + Table(Greys(256)) + rows4x2, CDIB::kOk, 256, 4, 2},
      {"8 bits, colours used 256", InfoHeader(4, 2, 8, 0, 0, 256) + Table(Greys(256)) + rows4x2, CDIB::kOk,
       256, 4, 2},
      {"24 bits without colours", InfoHeader(2, 2, 24) + std::string(16, '\0'), CDIB::kNoPalette, 0, 1, 1},
      {"24 bits with 2 colours", InfoHeader(2, 2, 24, 0, 0, 2) + Table(Greys(2)) + std::string(16, '\0'),
       CDIB::kOk, 2, 2, 2},
      {"16 bits 5-6-5 with 1 colour", bitfields565 + Table(Greys(1)) + std::string(4, '\0'), CDIB::kOk, 1, 2,
       1},
      {"32 bits with 1 colour", InfoHeader(1, 1, 32, 0, 0, 1) + Table(Greys(1)) + std::string(4, '\0'),
       CDIB::kOk, 1, 1, 1},
      {"core header, 8 bits", CoreHeader(4, 2, 8) + Table(Greys(256), true) + rows4x2, CDIB::kOk, 256, 4, 2},
      {"core header, 24 bits", CoreHeader(1, 1, 24) + std::string(4, '\0'), CDIB::kNoPalette, 0, 1, 1},
      {"image size 0 is taken from the rows",
       InfoHeader(3, 3, 8, 0, 0, 2) + Table(Greys(2)) + std::string(12, '\0'), CDIB::kOk, 2, 3, 3},
      {"image size larger than the rows",
       InfoHeader(3, 3, 8, 0, 100, 2) + Table(Greys(2)) + std::string(12, '\0'), CDIB::kOk, 2, 3, 3},
      {"image size smaller than the rows",
       InfoHeader(3, 3, 8, 0, 11, 2) + Table(Greys(2)) + std::string(12, '\0'), CDIB::kMalformed, 0, 1, 1},
      {"bitmap file with a gap before the rows", gapFile, CDIB::kOk, 2, 1, 1},

      {"depth 2", InfoHeader(4, 2, 2, 0, 0, 4) + Table(Greys(4)) + rows4x2, CDIB::kUnsupported, 0, 1, 1},
      {"depth 0", InfoHeader(4, 2, 0, 0, 0, 4) + Table(Greys(4)) + rows4x2, CDIB::kUnsupported, 0, 1, 1},
      {"depth 48", InfoHeader(1, 1, 48, 0, 0, 1) + Table(Greys(1)) + std::string(8, '\0'), CDIB::kUnsupported,
       0, 1, 1},
      {"core header, 16 bits", CoreHeader(1, 1, 16) + std::string(4, '\0'), CDIB::kUnsupported, 0, 1, 1},
      {"run-length 8", InfoHeader(4, 2, 8, 1, 8, 2) + Table(Greys(2)) + rows4x2, CDIB::kUnsupported, 0, 1, 1},
      {"bit fields on 8 bits",
       InfoHeader(4, 2, 8, 3, 0, 2) + std::string(12, '\0') + Table(Greys(2)) + rows4x2, CDIB::kUnsupported,
       0, 1, 1},
      {"version 5 header", v5 + std::string(84, '\0') + Table(Greys(2)) + rows4x2, CDIB::kUnsupported, 0, 1,
       1},
      {"colour masks not one run", brokenMask + Table(Greys(1)) + std::string(4, '\0'), CDIB::kMalformed, 0,
       1, 1},

      {"negative height", InfoHeader(4, -2, 8, 0, 0, 2) + Table(Greys(2)) + rows4x2, CDIB::kNegativeSize, 0,
       1, 1},
      {"negative width", InfoHeader(-4, 2, 8, 0, 0, 2) + Table(Greys(2)) + rows4x2, CDIB::kNegativeSize, 0, 1,
       1},
      {"zero width", InfoHeader(0, 2, 8, 0, 0, 2) + Table(Greys(2)), CDIB::kMalformed, 0, 1, 1},
      {"too large to allocate", InfoHeader(30000, 30000, 1) + Table(Greys(2)), CDIB::kOutOfMemory, 0, 1, 1},

      {"empty block", "", CDIB::kNothingLoaded, 0, 1, 1},
      {"three bytes", Bytes({40, 0, 0}), CDIB::kMalformed, 0, 1, 1},
      {"header size below 40", tooSmallHeader + Table(Greys(2)) + rows4x2, CDIB::kMalformed, 0, 1, 1},
      {"one byte short of the header", InfoHeader(4, 2, 8).substr(0, 39), CDIB::kMalformed, 0, 1, 1},
      {"one byte short of a core header", CoreHeader(4, 2, 8).substr(0, 11), CDIB::kMalformed, 0, 1, 1},
      {"colour masks cut", bitfields565.substr(0, 48), CDIB::kMalformed, 0, 1, 1},
      {"one byte short of the colour table", InfoHeader(4, 2, 8) + Table(Greys(256)).substr(0, 1023),
       CDIB::kMalformed, 0, 1, 1},
      {"colours used above 2^bits", InfoHeader(4, 2, 4, 0, 0, 17) + Table(Greys(17)) + rows4x2,
       CDIB::kMalformed, 0, 1, 1},
      {"colours used 2^32-1", InfoHeader(1, 1, 24, 0, 0, 0xFFFFFFFFu) + Table(Greys(4)), CDIB::kMalformed, 0,
       1, 1},
      {"one byte short of the rows", InfoHeader(4, 2, 8, 0, 0, 2) + Table(Greys(2)) + rows4x2.substr(0, 7),
       CDIB::kMalformed, 0, 1, 1},
      {"core header, one byte short of the rows",
       CoreHeader(4, 2, 8) + Table(Greys(256), true) + rows4x2.substr(1), CDIB::kMalformed, 0, 1, 1},
      {"bitmap file shorter than its file header", shortFile, CDIB::kMalformed, 0, 1, 1},
      {"bitmap file with rows past its end", pastEndFile, CDIB::kMalformed, 0, 1, 1},
      {"bitmap file with rows inside the colour table", intoTableFile, CDIB::kMalformed, 0, 1, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CDIB dib;
    EXPECT_EQ(Load(dib, c.block), c.result);
    EXPECT_EQ(dib.IsLoaded(), c.result == CDIB::kOk);
    EXPECT_EQ(dib.ColourCount(), c.colours);
    EXPECT_EQ(dib.Width(), c.width);
    EXPECT_EQ(dib.Height(), c.height);
    EXPECT_EQ(dib.ColourTable().size(), static_cast<size_t>(c.colours));
    // Locking works on a refused bitmap too and then gives an empty palette.
    const std::vector<QRgb>& palette = dib.LockPalette();
    EXPECT_EQ(palette.size(), static_cast<size_t>(c.colours));
    // Each lock needs its unlock before anything is painted, since Paint waits for the palette to
    // be released.
    dib.UnlockPalette();
    // A refused bitmap paints nothing.
    if (c.result != CDIB::kOk) {
      int rc = 0;
      Render(dib, QSize(2, 2), kGrey, &rc);
      EXPECT_EQ(rc, CDIB::kNoBitmap);
    }
  }
}

// Header with table and rows come in two separate blocks here, so each must be checked against its
// own length. Two rows of 3 pixels at 8 bits need 2 * 4 = 8 bytes, and bytes beyond them are
// ignored.
TEST(DibParse, CreateFromPackedChecksHeaderTableAndRowsSeparately) {
  const std::string header = InfoHeader(3, 2, 8, 0, 0, 2) + Table({kRed, kBlue});
  const std::string rows = Bytes({0, 1, 0, 0, 1, 1, 0, 0});
  struct Case {
    const char* name;
    std::string header;
    std::string rows;
    int result;
  } cases[] = {
      {"whole", header, rows, CDIB::kOk},
      {"rows with bytes to spare", header, rows + "xyz", CDIB::kOk},
      {"rows one byte short", header, rows.substr(0, 7), CDIB::kMalformed},
      {"no rows", header, "", CDIB::kMalformed},
      {"table cut", header.substr(0, 47), rows, CDIB::kMalformed},
      {"header cut", header.substr(0, 30), rows, CDIB::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exact h(c.header);
    Exact r(c.rows);
    CDIB dib;
    EXPECT_EQ(dib.CreateFromPacked(h.View(), r.View()), c.result);
  }
  CDIB dib;
  Exact h(header);
  Exact r(rows + "xyz");
  ASSERT_EQ(dib.CreateFromPacked(h.View(), r.View()), CDIB::kOk);
  // The first four row bytes, 0 1 0 and padding, are the bottom row: red, blue, red. The spare
  // bytes at the end must not shift where the rows are read.
  EXPECT_EQ(Pixels(Render(dib, QSize(3, 2))), (Grid{{kBlue, kBlue, kRed}, {kRed, kBlue, kRed}}));
}

// A load replaces what was there even when it fails: the old picture is gone and the object is
// back to 1 by 1 with no colours.
TEST(DibParse, FailedLoadFreesWhatWasHeld) {
  CDIB dib;
  ASSERT_EQ(Load(dib, InfoHeader(4, 2, 4, 0, 0, 2) + Table({kRed, kBlue}) + std::string(8, '\0')), CDIB::kOk);
  EXPECT_EQ(dib.Width(), 4);
  EXPECT_EQ(Load(dib, InfoHeader(2, 2, 24) + std::string(16, '\0')), CDIB::kNoPalette);
  EXPECT_FALSE(dib.IsLoaded());
  EXPECT_EQ(dib.Width(), 1);
  EXPECT_EQ(dib.Height(), 1);
  EXPECT_EQ(dib.ColourCount(), 0);
}

TEST(DibPaint, PixelsOfEachDepthReadTopRowFirst) {
  struct Case {
    const char* name;
    std::string block;
    Grid expected;
  };
  std::string bits565 = InfoHeader(2, 1, 16, 3, 0, 1);
  Put32(bits565, 0xF800);
  Put32(bits565, 0x07E0);
  Put32(bits565, 0x001F);
  std::string bits32 = InfoHeader(2, 1, 32, 3, 0, 1);
  // The masks turn the usual order round, so the bytes FF 00 00 00 are red here, where an unmasked
  // 32-bit pixel would give blue.
  Put32(bits32, 0x000000FF);  // red in the low byte
  Put32(bits32, 0x0000FF00);
  Put32(bits32, 0x00FF0000);
  // In the 1-bit case the top row is the second group, A0 80: bits 1010 0000 and then 10 give
  // white, black, white, five blacks, white, black. At 24 and 32 bits the bytes are blue, green,
  // red, so 00 80 FF is red 0xFF and green 0x80, and the fourth byte of a 32-bit pixel has no
  // effect. At 5-5-5 the five bits are widened to the full range: 0x7C00 gives red 255.
  const Case cases[] = {
      // 10 pixels a row: the second byte is read from its top bit, the rest of the row is padding.
      {"1 bit",
       InfoHeader(10, 2, 1) + Table({kBlack, kWhite}) + Bytes({0x00, 0x40, 0xFF, 0xFF, 0xA0, 0x80, 0, 0}),
       Grid{{kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kBlack},
            {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}}},
      {"4 bits, high nibble first",
       InfoHeader(3, 2, 4, 0, 0, 3) + Table({kRed, kGreen, kBlue}) +
           Bytes({0x01, 0x20, 0, 0, 0x12, 0x00, 0, 0}),
       Grid{{kGreen, kBlue, kRed}, {kRed, kGreen, kBlue}}},
      {"8 bits, index past the colours is black",
       InfoHeader(3, 1, 8, 0, 0, 2) + Table({kRed, kBlue}) + Bytes({1, 0, 7, 0}),
       Grid{{kBlue, kRed, kBlack}}},
      {"8 bits, core header",
       CoreHeader(2, 2, 8) + Table(Greys(255), true) + Table({kMagenta}, true) +
           Bytes({255, 0, 0, 0, 0, 255, 0, 0}),
       Grid{{Greys(1)[0], kMagenta}, {kMagenta, Greys(1)[0]}}},
      {"24 bits",
       InfoHeader(2, 1, 24, 0, 0, 1) + Table({kWhite}) + Bytes({0xFF, 0, 0, 0x00, 0x80, 0xFF, 0, 0}),
       Grid{{kBlue, qRgb(0xFF, 0x80, 0x00)}}},
      {"16 bits 5-5-5", InfoHeader(2, 1, 16, 0, 0, 1) + Table({kWhite}) + Bytes({0x00, 0x7C, 0x1F, 0x00}),
       Grid{{kRed, kBlue}}},
      {"16 bits 5-6-5", bits565 + Table({kWhite}) + Bytes({0xE0, 0x07, 0xFF, 0xFF}), Grid{{kGreen, kWhite}}},
      {"32 bits",
       InfoHeader(2, 1, 32, 0, 0, 1) + Table({kWhite}) + Bytes({0x10, 0x20, 0x30, 0x99, 0, 0, 0, 0}),
       Grid{{qRgb(0x30, 0x20, 0x10), kBlack}}},
      {"32 bits with masks",
       bits32 + Table({kWhite}) + Bytes({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00}),
       Grid{{kRed, qRgb(0, 0, 0x80)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDIB dib;
    ASSERT_EQ(Load(dib, c.block), CDIB::kOk);
    int rc = -99;
    QImage image = Render(dib, QSize(dib.Width(), dib.Height()), kGrey, &rc);
    EXPECT_EQ(rc, CDIB::kOk);
    EXPECT_EQ(Pixels(image), c.expected);
  }
}

class DibPicture : public ::testing::Test {
 protected:
  // 2x2: top row red, green; bottom row blue, white.
  void SetUp() override {
    // The bytes 2 and 3 come first because the bottom row is stored first; the two zeros after
    // each pair pad the row to four bytes.
    ASSERT_EQ(Load(m_dib, InfoHeader(2, 2, 8, 0, 0, 4) + Table({kRed, kGreen, kBlue, kWhite}) +
                              Bytes({2, 3, 0, 0, 0, 1, 0, 0})),
              CDIB::kOk);
  }
  CDIB m_dib;
};

// A row of 16 bytes needs no padding, so the rows can be the plain run 0 to 255, and each table
// entry is used once.
TEST_F(DibPicture, EightBitsWith256ColoursPaintUnchanged) {
  std::string rows;
  for (int i = 0; i < 256; ++i) rows.push_back(static_cast<char>(i));
  CDIB dib;
  ASSERT_EQ(Load(dib, InfoHeader(16, 16, 8) + Table(Greys(256)) + rows), CDIB::kOk);
  const std::vector<QRgb>& palette = dib.LockPalette();
  EXPECT_EQ(palette, Greys(256));
  dib.UnlockPalette();
  QImage image = Render(dib, QSize(16, 16));
  // Index i is in column i % 16, and its row counts up from the bottom: index 17 is at x 1, y 14.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(image.pixel(i % 16, 15 - i / 16), Greys(256)[i]) << i;
}

TEST_F(DibPicture, SameSizeCopiesAndOtherSizeStretches) {
  EXPECT_EQ(Pixels(Render(m_dib, QSize(2, 2))), (Grid{{kRed, kGreen}, {kBlue, kWhite}}));
  // Each source pixel becomes a block of 2 by 2 in its exact colour, so stretching must not blend
  // neighbours.
  EXPECT_EQ(Pixels(Render(m_dib, QSize(4, 4))), (Grid{{kRed, kRed, kGreen, kGreen},
                                                      {kRed, kRed, kGreen, kGreen},
                                                      {kBlue, kBlue, kWhite, kWhite},
                                                      {kBlue, kBlue, kWhite, kWhite}}));
  EXPECT_EQ(Pixels(Render(m_dib, QSize(1, 1))).size(), 1u);
}

TEST_F(DibPicture, SourceRectangleCountsFromTheTopRow) {
  QImage target(3, 3, QImage::Format_ARGB32);
  target.fill(kGrey);
  QPainter painter(&target);
  // Row 1 of the source is the lower row of the picture although it comes first in memory. Its
  // blue and white land at x 1 and 2 of the target's middle row, and the pixels outside the two
  // target rectangles stay grey.
  EXPECT_EQ(m_dib.Paint(painter, QRect(1, 1, 2, 1), QRect(0, 1, 2, 1)), CDIB::kOk);  // bottom row
  EXPECT_EQ(m_dib.Paint(painter, QRect(0, 2, 1, 1), QRect(1, 0, 1, 1)), CDIB::kOk);  // top right
  painter.end();
  EXPECT_EQ(Pixels(target), (Grid{{kGrey, kGrey, kGrey}, {kGrey, kBlue, kWhite}, {kGreen, kGrey, kGrey}}));
}

TEST_F(DibPicture, PaintResults) {
  CDIB empty;
  int rc = 0;
  Render(empty, QSize(2, 2), kGrey, &rc);
  EXPECT_EQ(rc, CDIB::kNoBitmap);

  // A painter that was not begun on a device cannot draw. With a bitmap loaded this gives
  // kPaintFailed, a different result from kNoBitmap.
  QPainter inactive;
  EXPECT_EQ(m_dib.Paint(inactive, QRect(0, 0, 2, 2), QRect(0, 0, 2, 2)), CDIB::kPaintFailed);

  // After Free the object behaves like one that was never loaded, down to the size of 1 by 1.
  m_dib.Free();
  EXPECT_FALSE(m_dib.IsLoaded());
  EXPECT_EQ(m_dib.Width(), 1);
  Render(m_dib, QSize(2, 2), kGrey, &rc);
  EXPECT_EQ(rc, CDIB::kNoBitmap);
}

TEST_F(DibPicture, PaintWaitsWhileThePaletteIsLocked) {
  // Written by the painting thread and read by this one, so it has to be atomic.
  std::atomic<bool> painted{false};
  const std::vector<QRgb>& palette = m_dib.LockPalette();
  EXPECT_EQ(palette, (std::vector<QRgb>{kRed, kGreen, kBlue, kWhite}));
  std::thread painter([&] {
    Render(m_dib, QSize(2, 2));
    // Set after Render has returned, so true means that the whole paint went through.
    painted = true;
  });
  // Gives the thread time to reach Paint. A paint that did not wait would normally be finished by
  // then.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(painted.load());
  // Must come before the join: the thread is waiting for this lock, and joining it first would
  // hang the test.
  m_dib.UnlockPalette();
  painter.join();
  EXPECT_TRUE(painted.load());
}

TEST(DibMask, TransparentEntriesShowTheTarget) {
  // Entries 1 and 3 are both magenta; pixels: top row 0 1 2 3, bottom row 3 2 1 0.
  const std::string block = InfoHeader(4, 2, 4, 0, 0, 4) + Table({kRed, kMagenta, kBlue, kMagenta}) +
                            Bytes({0x32, 0x10, 0, 0, 0x01, 0x23, 0, 0});
  CDIB dib;
  // The transparent colour is compared with the table entries and not with an index, so both
  // magenta entries, 1 and 3, become transparent.
  ASSERT_EQ(Load(dib, block, true, 0xFF00FF), CDIB::kOk);
  // In the picture the transparent entries turn black. The mask, a bitmap of its own with the same
  // size, has white for them and black for the opaque ones.
  EXPECT_EQ(dib.ColourTable(), (std::vector<QRgb>{kRed, kBlack, kBlue, kBlack}));
  ASSERT_NE(dib.Mask(), nullptr);
  EXPECT_EQ(dib.Mask()->ColourTable(), (std::vector<QRgb>{kBlack, kWhite, kBlack, kWhite}));
  EXPECT_EQ(dib.Mask()->Width(), 4);
  EXPECT_EQ(dib.Mask()->Height(), 2);
  // The palette keeps the colours as they were loaded.
  const std::vector<QRgb>& palette = dib.LockPalette();
  EXPECT_EQ(palette, (std::vector<QRgb>{kRed, kMagenta, kBlue, kMagenta}));
  dib.UnlockPalette();

  // Painted over green, the pixels with index 1 or 3 show the background and the others their own
  // colour.
  EXPECT_EQ(Pixels(Render(dib, QSize(4, 2), kGreen)),
            (Grid{{kRed, kGreen, kBlue, kGreen}, {kGreen, kBlue, kGreen, kRed}}));
  // Stretched, the holes stretch with the picture.
  QImage big = Render(dib, QSize(8, 4), kGreen);
  // Each pixel is doubled: x 2 and 3 come from source column 1, which is transparent, x 4 from
  // column 2, which is blue, and the last corner from index 0 of the bottom row, which is red.
  EXPECT_EQ(big.pixel(2, 0), kGreen);
  EXPECT_EQ(big.pixel(3, 1), kGreen);
  EXPECT_EQ(big.pixel(4, 1), kBlue);
  EXPECT_EQ(big.pixel(7, 3), kRed);

  // The alpha byte of the transparent colour plays no part; another colour leaves all opaque.
  CDIB other;
  ASSERT_EQ(Load(other, block, true, qRgba(255, 0, 255, 0)), CDIB::kOk);
  EXPECT_EQ(Pixels(Render(other, QSize(4, 2), kGreen))[0][1], kGreen);
  ASSERT_EQ(Load(other, block, true, kGreen), CDIB::kOk);
  // A mask is made even if no entry matches the colour; it is then black throughout and hides
  // nothing.
  EXPECT_EQ(other.Mask()->ColourTable(), (std::vector<QRgb>(4, kBlack)));
  EXPECT_EQ(Pixels(Render(other, QSize(4, 2), kGreen))[0][1], kMagenta);

  // Without the mask flag magenta is painted as it is.
  ASSERT_EQ(Load(other, block), CDIB::kOk);
  // Loading again without the flag drops the mask of the load before.
  EXPECT_EQ(other.Mask(), nullptr);
  EXPECT_EQ(Pixels(Render(other, QSize(4, 2), kGreen))[0][1], kMagenta);

  dib.Free();
  // The mask belongs to the bitmap and goes with it, so a pointer from Mask() must not be kept
  // across Free or another load.
  EXPECT_EQ(dib.Mask(), nullptr);
}

TEST(DibMask, DirectColourBitmapGetsNoMask) {
  // The colour table of a 24-bit bitmap does not colour its pixels, so it cannot mark a
  // transparent colour either.
  CDIB dib;
  ASSERT_EQ(Load(dib, InfoHeader(1, 1, 24, 0, 0, 1) + Table({kMagenta}) + Bytes({0xFF, 0x00, 0xFF, 0}), true,
                 0xFF00FF),
            CDIB::kOk);
  EXPECT_EQ(dib.Mask(), nullptr);
  // The table has the transparent colour and the pixel has it too, yet the pixel is painted over
  // the green.
  EXPECT_EQ(Render(dib, QSize(1, 1), kGreen).pixel(0, 0), kMagenta);
}

TEST(DibResource, LoadsFromQtResourceByIdAndPath) {
  // The number of a bitmap is turned into a resource path, so loading by number and loading by
  // path lead to the same file.
  EXPECT_EQ(CDIB::BitmapResourcePath(9001), QStringLiteral(":/bitmaps/9001.bmp"));
  CDIB dib;
  ASSERT_EQ(dib.LoadFromResource(9001), CDIB::kOk);
  EXPECT_EQ(dib.Width(), 4);
  EXPECT_EQ(dib.Height(), 2);
  EXPECT_EQ(dib.ColourCount(), 3);
  EXPECT_EQ(Pixels(Render(dib, QSize(4, 2))),
            (Grid{{kRed, kMagenta, kMagenta, kBlue}, {kBlue, kMagenta, kRed, kRed}}));

  ASSERT_EQ(dib.LoadFromResource(QStringLiteral(":/bitmaps/9001.bmp"), true, 0xFF00FF), CDIB::kOk);
  EXPECT_EQ(Pixels(Render(dib, QSize(4, 2), kGreen)),
            (Grid{{kRed, kGreen, kGreen, kBlue}, {kBlue, kGreen, kRed, kRed}}));

  // A resource that does not exist gives kNotFound and also discards the picture loaded just
  // before.
  EXPECT_EQ(dib.LoadFromResource(9002), CDIB::kNotFound);
  EXPECT_FALSE(dib.IsLoaded());
  EXPECT_EQ(dib.LoadFromResource(QStringLiteral(":/bitmaps/missing.bmp")), CDIB::kNotFound);
}

// A picture costs what its file holds: loading one must not reserve the loader's bound
// first, which a machine with little memory (or a process with a bounded address space)
// cannot give.
TEST(DibResource, LoadingAPictureNeedsNoMoreMemoryThanThePictureTakes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves address space of its own; the optimised build runs this";
#else
  // The limit on the address space holds for a whole process and is set here as soft and hard
  // limit alike, so the load runs in a child and the tests after this one are not affected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long sizeKib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // "VmSize:" has seven characters. stol skips the blanks after it and stops at the unit,
      // which is kB.
      if (line.rfind("VmSize:", 0) == 0) sizeKib = std::stol(line.substr(7));
    }
    // The bound is what the process has already plus 64 MiB: with 200000 KiB in use it is
    // 204800000 + 67108864 = 271908864 bytes.
    const rlim_t bound = static_cast<rlim_t>(sizeKib) * 1024 + (rlim_t{64} << 20);
    const rlimit limit{bound, bound};
    // The exit codes tell the outcomes apart: 0 for a good load, 1 for a refused one, 2 if the
    // limit could not be set up and 3 for an exception such as a failed allocation. _exit leaves
    // without running the exit handlers or flushing the output buffers copied from the parent.
    if (sizeKib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    // The child runs no more of the suite, whatever the load does.
    try {
      CDIB dib;
      ::_exit(dib.LoadFromResource(9001) == CDIB::kOk ? 0 : 1);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the load failed within 64 MiB more than the process had";
#endif
}

}  // namespace
