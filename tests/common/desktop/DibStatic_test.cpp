/*
 * Puts a CDibStatic on a small window, renders the window to an image and compares single pixels
 * with the known fixture bitmap. The window is filled with green, a colour the bitmap lacks, so a
 * green pixel means that the control painted nothing there. The control sits at (5, 6), which is
 * the offset added to bitmap coordinates in the pixel checks. SetBitmap returns 1 when the bitmap
 * was loaded and 0 when it was not.
 */
#include "common/desktop/DibStatic.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kGreen = 0xFF00FF00u;
constexpr QRgb kBlue = 0xFF0000FFu;
constexpr QRgb kMagenta = 0xFFFF00FFu;
constexpr QRgb kYellow = 0xFFFFFF00u;

// The fixture bitmap 9001 is 4x2 pixels: top row red, magenta, magenta, blue; bottom row
// blue, magenta, red, red.
const QRgb kFixture[2][4] = {{kRed, kMagenta, kMagenta, kBlue}, {kBlue, kMagenta, kRed, kRed}};

// QApplication keeps references to argc and argv, so both are static and declared before it, which
// makes them outlive it.
QApplication& App() {
  static int argc = 1;
  static char name[] = "dibstatic_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

class DibStaticTest : public ::testing::Test {
 protected:
  // Must run before the first fixture object exists: its QWidget members cannot be constructed
  // without a QApplication.
  static void SetUpTestSuite() { App(); }

  void SetUp() override {
    m_window.resize(40, 30);
    QPalette palette = m_window.palette();
    palette.setColor(QPalette::Window, QColor(kGreen));
    m_window.setPalette(palette);
    m_window.setAutoFillBackground(true);
    m_picture->move(5, 6);
    m_window.show();
  }

  QImage Grab() { return m_window.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

  QWidget m_window;
  CDibStatic m_child{&m_window};  // leaves the window before the window goes
  CDibStatic* m_picture = &m_child;
};

TEST_F(DibStaticTest, SizesItselfToTheBitmapAndPaintsItAtTheTopLeft) {
  // Differs from the bitmap's 4x2, so the size checks below show that SetBitmap did the resizing.
  m_picture->resize(20, 20);
  ASSERT_EQ(m_picture->SetBitmap(9001), 1);
  EXPECT_EQ(m_picture->size(), QSize(4, 2));
  EXPECT_EQ(m_picture->sizeHint(), QSize(4, 2));
  EXPECT_EQ(m_picture->Destination(), QRect(0, 0, 4, 2));
  EXPECT_EQ(m_picture->Dib().Width(), 4);

  QImage image = Grab();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.pixel(5 + x, 6 + y), kFixture[y][x]) << x << "," << y;
  }
  // Nothing outside the control.
  EXPECT_EQ(image.pixel(9, 6), kGreen);
  // The bitmap covers columns 5 to 8 and rows 6 to 7, so these two points are the first ones past
  // it.
  EXPECT_EQ(image.pixel(5, 8), kGreen);
}

TEST_F(DibStaticTest, KeepsItsFrameAroundTheBitmap) {
  m_picture->setFrameStyle(QFrame::Box | QFrame::Plain);
  m_picture->setLineWidth(2);
  QPalette palette = m_picture->palette();
  palette.setColor(QPalette::WindowText, QColor(kYellow));
  m_picture->setPalette(palette);
  ASSERT_EQ(m_picture->SetBitmap(CDIB::BitmapResourcePath(9001)), 1);
  // The frame adds 2 on each side: 4 + 2 + 2 = 8 wide and 2 + 2 + 2 = 6 high.
  EXPECT_EQ(m_picture->size(), QSize(8, 6));
  EXPECT_EQ(m_picture->contentsRect(), QRect(2, 2, 4, 2));
  EXPECT_EQ(m_picture->sizeHint(), QSize(8, 6));
  // Counted from the corner of the contents rectangle, so the frame does not shift it.
  EXPECT_EQ(m_picture->Destination(), QRect(0, 0, 4, 2));

  QImage image = Grab();
  EXPECT_EQ(image.pixel(5, 6), kYellow);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.pixel(7 + x, 8 + y), kFixture[y][x]) << x << "," << y;
  }
  // The frame's far corner: 5 + 8 - 1 = 12 and 6 + 6 - 1 = 11.
  EXPECT_EQ(image.pixel(12, 11), kYellow);
}

TEST_F(DibStaticTest, TransparentColourShowsTheWindowBehind) {
  ASSERT_EQ(m_picture->SetBitmap(9001, true, 0xFF00FF), 1);
  QImage image = Grab();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The top row, for example, should come out red, green, green, blue.
      QRgb expected = kFixture[y][x] == kMagenta ? kGreen : kFixture[y][x];
      EXPECT_EQ(image.pixel(5 + x, 6 + y), expected) << x << "," << y;
    }
  }
}

TEST_F(DibStaticTest, MissingBitmapFailsAndShowsNothing) {
  m_picture->resize(10, 10);
  EXPECT_EQ(m_picture->SetBitmap(9002), 0);
  EXPECT_EQ(m_picture->size(), QSize(10, 10));
  // This point lies inside the 10x10 control, so green here means that the failed load painted
  // nothing.
  EXPECT_EQ(Grab().pixel(6, 7), kGreen);

  // A bitmap that was shown goes away when the next one cannot be loaded.
  ASSERT_EQ(m_picture->SetBitmap(9001), 1);
  EXPECT_EQ(Grab().pixel(5, 6), kRed);
  EXPECT_EQ(m_picture->SetBitmap(QStringLiteral(":/bitmaps/none.bmp")), 0);
  EXPECT_FALSE(m_picture->Dib().IsLoaded());
  EXPECT_EQ(Grab().pixel(5, 6), kGreen);
}

}  // namespace
