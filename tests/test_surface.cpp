/*
 * Checks drawing on a CanvasSurface and the pixel store WorkImage behind it. Lines are drawn with
 * MoveTo and then LineTo and read back with ColorAt, which shows the pixels coloured, the end
 * point left out and the clipping at the borders. ShowImage is checked by copying two images of
 * different size onto one canvas, and CheckPictureSize by sizes around its limit.
 */
#include <gtest/gtest.h>

#include "image/surface.h"

namespace kelvarn {
namespace {

constexpr TColor kBlack = 0;
constexpr TColor kRed = 0x0000FF;

TEST(Surface, LinesLeaveOutTheirEndPoint) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> coloured;
  } cases[] = {
      {10, 10, 10, 20, {}},  // filled below
      {10, 20, 10, 10, {}},
      {3, 5, 7, 5, {{3, 5}, {4, 5}, {5, 5}, {6, 5}}},
      {7, 5, 3, 5, {{7, 5}, {6, 5}, {5, 5}, {4, 5}}},
      {4, 4, 4, 4, {}},
  };
  // Drawn upwards, the second case colours rows 20 down to 11 and leaves out row 10, while the
  // first leaves out row 20.
  for (int y = 10; y < 20; ++y) cases[0].coloured.emplace_back(10, y);
  for (int y = 20; y > 10; --y) cases[1].coloured.emplace_back(10, y);
  for (const Case& c : cases) {
    CanvasSurface canvas(30, 30, kBlack);
    canvas.SetPenColor(kRed);
    canvas.MoveTo(c.x0, c.y0);
    canvas.LineTo(c.x1, c.y1);
    int red = 0;
    for (int x = 0; x < 30; ++x)
      for (int y = 0; y < 30; ++y) red += canvas.ColorAt(x, y) == kRed;
    // Counting over the whole canvas catches stray red pixels, which the check of the listed
    // points alone would miss.
    EXPECT_EQ(red, static_cast<int>(c.coloured.size()));
    for (auto [x, y] : c.coloured) EXPECT_EQ(canvas.ColorAt(x, y), kRed) << x << "," << y;
    EXPECT_EQ(canvas.ColorAt(c.x1, c.y1), kBlack);
  }
}

TEST(Surface, PenIsBlackAtStartAndDrawingIsClipped) {
  CanvasSurface canvas(10, 10, kWhite);
  EXPECT_EQ(canvas.PenColor(), kBlack);
  canvas.MoveTo(-5, 3);
  canvas.LineTo(15, 3);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(canvas.ColorAt(x, 3), kBlack);
  canvas.SetPixel(-1, 0, kRed);
  canvas.SetPixel(10, 0, kRed);
  EXPECT_EQ(canvas.ColorAt(-1, 0), kOutside);
}

TEST(Surface, ShowImageCopiesOneToOneClippedAndLeavesTheRest) {
  CanvasSurface canvas(8, 6, kBlack);
  WorkImage big(10, 10);
  big.SetPixel(7, 5, kRed);
  canvas.ShowImage(big, {0, 0, 10, 10});
  EXPECT_EQ(canvas.ColorAt(7, 5), kRed);
  // Untouched pixels of the big image are white, so the copy replaces the canvas's black here.
  EXPECT_EQ(canvas.ColorAt(0, 0), kWhite);
  // A smaller picture leaves the rest of the earlier one.
  WorkImage small(3, 2);
  small.SetPixel(0, 0, 0x00123456);
  canvas.ShowImage(small, {0, 0, 3, 2});
  EXPECT_EQ(canvas.ColorAt(0, 0), 0x00123456u);
  EXPECT_EQ(canvas.ColorAt(7, 5), kRed);
}

TEST(WorkImage, NewImagesAreWhiteAndReadsOutsideGiveAllOnes) {
  WorkImage image(1920, 1080);
  image.SetPixel(0, 0, 0x00010203);
  image.SetPixel(1919, 1079, 0x00040506);
  EXPECT_EQ(image.Pixel(0, 0), 0x00010203u);
  EXPECT_EQ(image.Pixel(1919, 1079), 0x00040506u);
  EXPECT_EQ(image.Pixel(1, 1), kWhite);
  for (auto [x, y] : {std::pair{1920, 0}, {0, 1080}, {-1, 0}, {0, -1}})
    EXPECT_EQ(image.Pixel(x, y), 0xFFFFFFFFu);
}

TEST(WorkImage, TooLargePicturesAreRefusedBeforeAllocating) {
  EXPECT_NO_THROW(CheckPictureSize(16384, 16384));
  // 16384 x 16384 is 2^28 pixels and passes; one more column, or 2^29 x 1, is above that. The
  // sides are held in 64 bits, where the product of two INT32_MAX still fits.
  for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{16385, 16384},
                      {std::int64_t{1} << 29, 1},
                      {INT32_MAX, INT32_MAX},
                      {-1, 5}}) {
    try {
      CheckPictureSize(w, h);
      FAIL() << w << "x" << h;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Out of system resources");
    }
  }
}

}  // namespace
}  // namespace kelvarn
