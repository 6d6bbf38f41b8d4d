#pragma once

#include "common/desktop/DesktopScope.h"

#include <QtGui/qrgb.h>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

// One device-independent bitmap: the packed block (header, colour table, pixel rows) as it
// was loaded, its palette and, for a bitmap with a transparent colour, a mask bitmap.
//
// The bytes are parsed here, not by the image library, so that every size and offset in a
// header is checked against the bytes present before anything is read. Painting goes
// through a QImage decoded from the rows. Painting is true-colour, so a palette is never
// realised on a device; it is kept as data (one colour per table entry) for the code that
// asks for it.
//
// Load and Free belong to the thread that owns the object; Paint and the palette may be
// used from other threads, and the lock keeps those apart.
class CDIB {
 public:
  // Result codes of the operations.
  static constexpr int kOk = 0;
  static constexpr int kNothingLoaded = 2;  // an empty block was given
  static constexpr int kNoBitmap = 3;       // painting without a bitmap
  static constexpr int kPaintFailed = 4;
  static constexpr int kOutOfMemory = 5;
  static constexpr int kNoColours = 6;
  static constexpr int kNegativeSize = 8;
  static constexpr int kNoPalette = 9;   // a bitmap without a colour table
  static constexpr int kMalformed = 10;  // too short for what its header says, or inconsistent
  static constexpr int kNotFound = 11;
  static constexpr int kUnsupported = 12;  // a header kind, depth or compression not handled
  static constexpr int kNoDrawingObject = -1;

  CDIB();
  ~CDIB();
  CDIB(const CDIB&) = delete;
  CDIB& operator=(const CDIB&) = delete;

  // Where bitmap resource `bitmapId` lives among the program's Qt resources.
  static QString BitmapResourcePath(int bitmapId);

  // Loads a bitmap resource: a packed bitmap, or a bitmap file (with its 14-byte file
  // header). With `mask`, every colour-table entry equal to `transparent` (red, green and
  // blue compared; 0xRRGGBB) becomes see-through when painted.
  int LoadFromResource(int bitmapId, bool mask = false, QRgb transparent = 0);
  int LoadFromResource(const QString& path, bool mask = false, QRgb transparent = 0);
  // The same from bytes already in memory.
  int LoadFromBytes(std::string_view block, bool mask = false, QRgb transparent = 0);

  // Copies a bitmap header with its colour table (`header`) and its pixel rows (`rows`)
  // into the packed block and builds the palette. `rows` may hold more than the rows need.
  int CreateFromPacked(std::string_view header, std::string_view rows);

  // Pixels; 1 and 1 while nothing is loaded.
  int Width() const { return m_layout.width; }
  int Height() const { return m_layout.height; }
  bool IsLoaded() const { return !m_packed.empty(); }
  // Entries of the colour table: 0 while nothing is loaded.
  int ColourCount() const { return m_layout.colourCount; }
  // The colour table as it stands (opaque QRgb values), with any transparent entries
  // already turned black.
  std::vector<QRgb> ColourTable() const;
  // The mask bitmap: white where the picture is transparent, black elsewhere; null when
  // the bitmap was loaded without a transparent colour.
  const CDIB* Mask() const { return m_mask.get(); }

  // Draws `source` (pixels of the bitmap, top row 0) into `destination` of the painter's
  // device, copied when both have the same size, otherwise stretched (nearest pixel).
  int Paint(QPainter& painter, const QRect& destination, const QRect& source);

  // The palette (the colours of the table as loaded), waiting for the lock; it stays
  // valid and unchanged until UnlockPalette. Empty while nothing is loaded. Kept though no
  // window reads a palette today: it is how one reads the colours while another thread
  // may load a new picture.
  const std::vector<QRgb>& LockPalette();
  void UnlockPalette();

  // Releases the packed block, the palette and the mask.
  void Free();

 private:
  // Where the parts of a packed block lie, and how its pixels read.
  struct Layout {
    int width = 1;
    int height = 1;
    int bitCount = 0;
    int colourCount = 0;
    uint32_t compression = 0;
    uint32_t colourMasks[3] = {0, 0, 0};  // red, green, blue, for 16 and 32 bits
    size_t tableOffset = 0;
    size_t entrySize = 0;   // 4 (blue, green, red, reserved) or 3 for a core header
    size_t rowsOffset = 0;  // the end of the colour table
    size_t stride = 0;
    size_t rowBytes = 0;
  };

  static int ParseHeader(std::string_view header, Layout& layout);
  static std::vector<QRgb> ReadTable(std::string_view packed, const Layout& layout);
  static QImage DecodeRows(std::string_view packed, const Layout& layout, const std::vector<QRgb>& table);
  void SetTableEntry(int index, QRgb colour);

  std::string m_packed;
  Layout m_layout;
  std::vector<QRgb> m_palette;
  std::unique_ptr<CDIB> m_mask;
  QImage m_image;  // what Paint draws: the rows decoded, the mask applied as alpha
  std::binary_semaphore m_lock{1};
};
