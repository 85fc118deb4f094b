// Windows and enhanced metafiles: sizes from the headers, the mapping of the
// records onto the image, the drawing records, and the refusal of damaged
// files with "Metafile is not valid".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTransform>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "base/console_log.h"
#include "base/errors.h"
#include "base/radius.h"
#include "image/formats/readers.h"
#include "image/metafile/fonts.h"
#include "image/metafile/picture.h"
#include "image/metafile/readers.h"
#include "image/picture.h"
#include "image/work_image.h"
#include "spot/find_spot.h"
#include "support/metafile_writer.h"

namespace kelvarn {
namespace {

using test::Bytes;
using test::EmfWriter;
using test::PackedDib;
using test::Put16;
using test::Put32;
using test::Set16;
using test::Set32;
using test::WmfWriter;

constexpr TColor kViolet = 0x00FF00A0;  // RGB 160, 0, 255
constexpr TColor kRed = 0x000000FF;
constexpr TColor kGreen = 0x0000FF00;
constexpr TColor kBlue = 0x00FF0000;
constexpr TColor kYellow = 0x0000FFFF;

// GDI values used below.
constexpr int kPsNull = 5;
constexpr int kBsSolid = 0;
constexpr int kTransparent = 1;
constexpr std::uint32_t kStock = 0x80000000;

const std::string kRefused = "Metafile is not valid";

// Pixel by pixel: "" when the images are equal inside `part`, else the
// first difference.
std::string Difference(const WorkImage& a, const WorkImage& b, const TRect& part) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return "sizes differ";
  for (std::int32_t y = part.Top; y < part.Bottom; ++y)
    for (std::int32_t x = part.Left; x < part.Right; ++x)
      if (b.Pixel(x, y) != a.Pixel(x, y))
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(b.Pixel(x, y)) + ", not " + std::to_string(a.Pixel(x, y));
  return "";
}

// Draws a picture, and checks that drawing only the part that its records
// touch gives the pixels of a play over the whole image, and that drawing a
// region gives them inside it.
WorkImage DrawChecked(Picture& picture) {
  const std::int32_t w = picture.Width(), h = picture.Height();
  WorkImage image(w, h);
  picture.Draw(image);
  metafile::ConfineDrawingForTesting(false);
  WorkImage whole(w, h);
  picture.Draw(whole);
  metafile::ConfineDrawingForTesting(true);
  EXPECT_EQ(Difference(whole, image, TRect{0, 0, w, h}), "") << "the part the records touch";
  const TRect regions[] = {{0, 0, w / 2, h / 2},
                           {w / 3, h / 4, w, h},
                           {w / 2, 0, w / 2 + 1, h},
                           {w / 4, h / 3, w / 4 + 9, h / 3 + 7},
                           {w, h, w, h}};
  for (TRect r : regions) {
    r = {std::min(r.Left, w), std::min(r.Top, h), std::min(r.Right, w), std::min(r.Bottom, h)};
    WorkImage region(w, h, WorkImage::kWhiteOnDemand);
    picture.DrawRegion(region, r);
    EXPECT_EQ(Difference(image, region, r), "")
        << "region " << r.Left << "," << r.Top << " - " << r.Right << "," << r.Bottom;
  }
  return image;
}

WorkImage Play(PictureReader read, Bytes bytes) {
  const std::unique_ptr<Picture> picture = read(std::move(bytes));
  return DrawChecked(*picture);
}

// The message a file is refused with, or "accepted".
std::string Outcome(PictureReader read, Bytes bytes) {
  try {
    read(std::move(bytes));
  } catch (const Exception& e) {
    return e.Message();
  }
  return "accepted";
}

// The spot search over the whole picture, printing nowhere.
SpotResult Search(const WorkImage& image, const std::string& radius) {
  const int fd = open("/dev/null", O_WRONLY);
  ConsoleLog console(fd);
  NullSurface surface;
  SpotResult result = FindSpot(image, FixedRadiusText(radius), surface, console);
  console.Close();
  close(fd);
  return result;
}

// --- the violet ellipse that the spot search finds ------------------------

// A circle of 9 pixels across whose box, in image pixels, is (65, 35) to
// (74, 44): GDI leaves out the right and bottom edge, so the pixels run 65 ..
// 73 and 35 .. 43 and the centre is pixel (69, 39).
constexpr double kCentreX = 69, kCentreY = 39;

TEST(MetafileSpot, VioletEllipseOfPlaceableWmfIsFoundAtItsCentre) {
  WmfWriter w;  // 15 logical units per pixel
  w.SetWindowOrg(0, 0)
      .SetWindowExt(1800, 1500)
      .CreateBrush(kBsSolid, kViolet)
      .CreatePen(0, 0, kViolet)
      .SelectObject(0)
      .SelectObject(1)
      .Ellipse(65 * 15, 35 * 15, 74 * 15, 44 * 15);
  const WorkImage image = Play(ReadWindowsMetafilePicture, w.Finish(0, 0, 1800, 1500, 1440));
  ASSERT_EQ(image.Width(), 120);
  ASSERT_EQ(image.Height(), 100);
  EXPECT_EQ(image.Pixel(69, 39), kViolet);
  EXPECT_EQ(image.Pixel(64, 39), kWhite);
  EXPECT_EQ(image.Pixel(74, 39), kWhite);

  const SpotResult spot = Search(image, "30");
  EXPECT_GT(spot.count, 40);
  EXPECT_LE(spot.count, 100);
  EXPECT_NEAR(spot.SpotX, kCentreX - 60, 0.5);
  EXPECT_NEAR(spot.SpotY, 50 - kCentreY, 0.5);
}

TEST(MetafileSpot, VioletEllipseOfEmfIsFoundAtItsCentre) {
  EmfWriter w;  // 20 logical units per pixel
  w.SetMapMode(8)
      .SetWindowExt(2400, 1920)
      .SetViewportExt(120, 96)
      .CreateBrush(1, kBsSolid, kViolet)
      .CreatePen(2, 0, 0, kViolet)
      .SelectObject(1)
      .SelectObject(2)
      .Ellipse(65 * 20, 35 * 20, 74 * 20, 44 * 20);
  const WorkImage image = Play(ReadEnhancedMetafilePicture, w.Finish(0, 0, 3175, 2540));
  ASSERT_EQ(image.Width(), 120);
  ASSERT_EQ(image.Height(), 96);
  EXPECT_EQ(image.Pixel(69, 39), kViolet);

  const SpotResult spot = Search(image, "30");
  EXPECT_GT(spot.count, 40);
  EXPECT_LE(spot.count, 100);
  EXPECT_NEAR(spot.SpotX, kCentreX - 60, 0.5);
  EXPECT_NEAR(spot.SpotY, 48 - kCentreY, 0.5);
}

// --- sizes from the headers -----------------------------------------------

struct SizeCase {
  int left, top, right, bottom, unit;  // WMF: units per inch; EMF: unused
  int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "(" << c.left << ", " << c.top << ", " << c.right << ", " << c.bottom << ")";
}

class WmfSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WmfSize, BoundingBoxAt96PixelsPerInch) {
  const SizeCase& c = GetParam();
  const auto picture =
      ReadWindowsMetafilePicture(WmfWriter().Finish(c.left, c.top, c.right, c.bottom, c.unit));
  EXPECT_EQ(picture->Width(), c.width);
  EXPECT_EQ(picture->Height(), c.height);
}

INSTANTIATE_TEST_SUITE_P(Boxes, WmfSize,
                         ::testing::Values(SizeCase{0, 0, 1440, 720, 1440, 96, 48},
                                           SizeCase{-100, -50, 100, 50, 96, 200, 100},
                                           SizeCase{0, 0, 1, 3, 192, 1, 2},  // 0.5 and 1.5 round up
                                           SizeCase{0, 0, 10, 1000, 1000, 1, 96},
                                           SizeCase{-32768, 0, 32767, 1, 96, 65535, 1}));

class EmfSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EmfSize, FrameAt96PixelsPerInch) {
  const SizeCase& c = GetParam();
  const auto picture =
      ReadEnhancedMetafilePicture(EmfWriter().Finish(c.left, c.top, c.right, c.bottom));
  EXPECT_EQ(picture->Width(), c.width);
  EXPECT_EQ(picture->Height(), c.height);
}

INSTANTIATE_TEST_SUITE_P(Frames, EmfSize,
                         ::testing::Values(SizeCase{0, 0, 2540, 1270, 0, 96, 48},
                                           SizeCase{100, -100, 2640, 1170, 0, 96, 48},
                                           SizeCase{0, 0, 26, 40, 0, 1, 2},  // 0.98, 1.51
                                           SizeCase{0, 0, 5080, 27, 0, 192, 1}));

// --- mapping --------------------------------------------------------------

// Every case draws a red rectangle (red pen and brush) that must cover the
// image pixels 20 .. 39 across and 20 .. 29 down.
struct MappingCase {
  std::string name;
  std::function<Bytes()> file;
  PictureReader read;
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

void RedPenAndBrush(WmfWriter& w) {
  w.CreatePen(0, 0, kRed).CreateBrush(kBsSolid, kRed).SelectObject(0).SelectObject(1);
}
void RedPenAndBrush(EmfWriter& w) {
  w.CreatePen(1, 0, 0, kRed).CreateBrush(2, kBsSolid, kRed).SelectObject(1).SelectObject(2);
}

// WMF pictures of 200 x 100 pixels; EMF pictures of 192 x 96.
Bytes Wmf(WmfWriter& w, int left = 0, int top = 0) {
  return w.Finish(left, top, left + 1000, top + 500, 480);
}
Bytes Emf(EmfWriter& w) { return w.Finish(0, 0, 5080, 2540); }

const MappingCase kMappingCases[] = {
    {"WmfWindowOntoImage",
     [] {
       WmfWriter w;
       w.SetWindowOrg(0, 0).SetWindowExt(1000, 500);
       RedPenAndBrush(w);
       w.Rectangle(100, 100, 200, 150);
       return Wmf(w);
     },
     ReadWindowsMetafilePicture},
    {"WmfBoundingBoxWithoutWindowRecords",
     [] {
       WmfWriter w;
       RedPenAndBrush(w);
       w.Rectangle(-400, -150, -300, -100);
       return Wmf(w, -500, -250);
     },
     ReadWindowsMetafilePicture},
    {"WmfTextModeDrawsInPixels",
     [] {
       WmfWriter w;
       w.SetMapMode(1);
       RedPenAndBrush(w);
       w.Rectangle(20, 20, 40, 30);
       return Wmf(w);
     },
     ReadWindowsMetafilePicture},
    {"WmfViewportOfTheRecords",
     [] {
       WmfWriter w;
       w.SetWindowExt(100, 100).SetViewportExt(50, 50).SetViewportOrg(10, 10);
       RedPenAndBrush(w);
       w.Rectangle(20, 20, 60, 40);
       return Wmf(w);
     },
     ReadWindowsMetafilePicture},
    {"WmfIsotropicTakesTheSmallerScale",
     [] {
       WmfWriter w;
       w.SetMapMode(7).SetWindowExt(1000, 1000);
       RedPenAndBrush(w);
       w.Rectangle(200, 200, 400, 300);
       return Wmf(w);
     },
     ReadWindowsMetafilePicture},
    {"WmfNegativeExtentTurnsYUpward",
     [] {
       WmfWriter w;
       w.SetWindowOrg(0, 500).SetWindowExt(1000, -500);
       RedPenAndBrush(w);
       w.Rectangle(100, 400, 200, 350);
       return Wmf(w);
     },
     ReadWindowsMetafilePicture},
    {"EmfTextModeDrawsInDevicePixels",
     [] {
       EmfWriter w;
       RedPenAndBrush(w);
       w.Rectangle(20, 20, 40, 30);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfAnisotropic",
     [] {
       EmfWriter w;
       w.SetMapMode(8).SetWindowExt(1000, 1000).SetViewportExt(100, 100);
       RedPenAndBrush(w);
       w.Rectangle(200, 200, 400, 300);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfExtentsIgnoredInTextMode",
     [] {
       EmfWriter w;
       w.SetWindowExt(1000, 1000).SetViewportExt(100, 100);
       RedPenAndBrush(w);
       w.Rectangle(20, 20, 40, 30);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfIsotropic",
     [] {
       EmfWriter w;
       w.SetMapMode(7).SetWindowExt(100, 200).SetViewportExt(100, 100);
       RedPenAndBrush(w);
       w.Rectangle(40, 40, 80, 60);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfTwipsWithYUpward",
     [] {
       EmfWriter w;
       w.SetMapMode(6);
       RedPenAndBrush(w);
       w.Rectangle(300, -300, 600, -450);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfOriginsMoveTheDrawing",
     [] {
       EmfWriter w;
       w.SetWindowOrg(100, 100).SetViewportOrg(10, 5);
       RedPenAndBrush(w);
       w.Rectangle(110, 115, 130, 125);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfWorldTransform",
     [] {
       EmfWriter w;
       w.SetWorldTransform(2, 0, 0, 2, 10, 10);
       RedPenAndBrush(w);
       w.Rectangle(5, 5, 15, 10);
       return Emf(w);
     },
     ReadEnhancedMetafilePicture},
    {"EmfFrameAwayFromTheOrigin",
     [] {
       EmfWriter w;
       RedPenAndBrush(w);
       w.Rectangle(68, 68, 88, 78);
       return w.Finish(1270, 1270, 1270 + 5080, 1270 + 2540);
     },
     ReadEnhancedMetafilePicture},
    {"EmfReferenceDeviceAt192PixelsPerInch",
     [] {
       EmfWriter w;
       RedPenAndBrush(w);
       w.Rectangle(40, 40, 80, 60);
       return w.Finish(0, 0, 5080, 2540, 1920, 1920, 254, 254);
     },
     ReadEnhancedMetafilePicture},
};

class Mapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(Mapping, RectangleLandsOnItsPixels) {
  const WorkImage image = Play(GetParam().read, GetParam().file());
  for (auto [x, y] : {std::pair{20, 20}, {39, 20}, {20, 29}, {39, 29}, {30, 25}})
    EXPECT_EQ(image.Pixel(x, y), kRed) << x << "," << y;
  for (auto [x, y] : {std::pair{19, 25}, {40, 25}, {30, 19}, {30, 30}})
    EXPECT_EQ(image.Pixel(x, y), kWhite) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, Mapping, ::testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return info.param.name; });

// --- objects and saved states ---------------------------------------------

TEST(MetafileObjects, WmfObjectTakesTheLowestFreeSlot) {
  WmfWriter w;
  w.SetMapMode(1)
      .CreatePen(kPsNull, 0, 0)       // slot 0
      .CreateBrush(kBsSolid, kRed)    // slot 1
      .CreateBrush(kBsSolid, kGreen)  // slot 2
      .DeleteObject(1)
      .CreateBrush(kBsSolid, kBlue)  // slot 1 again
      .SelectObject(0)
      .SelectObject(1)
      .Rectangle(10, 10, 30, 30);
  const WorkImage image = Play(ReadWindowsMetafilePicture, Wmf(w));
  EXPECT_EQ(image.Pixel(20, 20), kBlue);
}

TEST(MetafileObjects, RestoreBringsBackBrushAndMapping) {
  WmfWriter w;
  w.SetMapMode(1)
      .CreatePen(kPsNull, 0, 0)
      .CreateBrush(kBsSolid, kViolet)
      .CreateBrush(kBsSolid, kRed)
      .SelectObject(0)
      .SelectObject(1)
      .SaveDc()
      .SelectObject(2)
      .SetWindowOrg(-50, -50)
      .RestoreDc(-1)
      .Rectangle(10, 10, 30, 30);
  const WorkImage image = Play(ReadWindowsMetafilePicture, Wmf(w));
  EXPECT_EQ(image.Pixel(20, 20), kViolet);
  EXPECT_EQ(image.Pixel(70, 70), kWhite);
}

TEST(MetafileObjects, EmfStockObjects) {
  EmfWriter w;
  w.CreateBrush(1, kBsSolid, kRed)
      .SelectObject(1)
      .SelectObject(kStock | 4)  // BLACK_BRUSH
      .SelectObject(kStock | 8)  // NULL_PEN
      .Rectangle(10, 10, 30, 30)
      .SelectObject(kStock | 5)  // NULL_BRUSH
      .SelectObject(kStock | 7)  // BLACK_PEN
      .Rectangle(50, 10, 70, 30);
  const WorkImage image = Play(ReadEnhancedMetafilePicture, Emf(w));
  EXPECT_EQ(image.Pixel(20, 20), 0u);
  EXPECT_EQ(image.Pixel(50, 20), 0u);      // the frame
  EXPECT_EQ(image.Pixel(60, 20), kWhite);  // no fill inside
}

TEST(MetafileObjects, EmfPathIsFilledWhenAsked) {
  EmfWriter w;
  w.CreateBrush(1, kBsSolid, kGreen).SelectObject(1).SelectObject(kStock | 8);
  w.Record(59, {});  // BEGINPATH
  w.Record(27, {10, 10}).Record(54, {40, 10}).Record(54, {40, 40}).Record(54, {10, 40});
  w.Record(61, {}).Record(60, {});  // CLOSEFIGURE, ENDPATH
  w.Rectangle(60, 10, 80, 30);      // after ENDPATH: drawn at once
  w.Record(62, {0, 0, 0, 0});       // FILLPATH
  const WorkImage image = Play(ReadEnhancedMetafilePicture, Emf(w));
  EXPECT_EQ(image.Pixel(25, 25), kGreen);
  EXPECT_EQ(image.Pixel(70, 20), kGreen);  // drawn at once, outside the bracket
  EXPECT_EQ(image.Pixel(45, 25), kWhite);
}

// --- bitmaps ---------------------------------------------------------------

// A 2 x 2 bitmap: top row red, green; bottom row blue, yellow (1 bit: red,
// blue; blue, red).
struct DibCase {
  int bits;
  bool top_down;
};

void PrintTo(const DibCase& c, std::ostream* os) {
  *os << c.bits << " bits" << (c.top_down ? ", top-down" : "");
}

std::vector<TColor> Quadrants(int bits) {
  return bits == 1 ? std::vector<TColor>{kRed, kBlue, kBlue, kRed}
                   : std::vector<TColor>{kRed, kGreen, kBlue, kYellow};
}

Bytes TwoByTwo(const DibCase& c) {
  std::vector<TColor> palette;
  if (c.bits <= 8) palette = c.bits == 1 ? std::vector<TColor>{kBlue, kRed} : Quadrants(c.bits);
  return PackedDib(2, 2, c.bits, Quadrants(c.bits), palette, c.top_down);
}

void ExpectQuadrants(const WorkImage& image, int bits) {
  const std::vector<TColor> q = Quadrants(bits);
  EXPECT_EQ(image.Pixel(5, 5), q[0]);
  EXPECT_EQ(image.Pixel(15, 5), q[1]);
  EXPECT_EQ(image.Pixel(5, 15), q[2]);
  EXPECT_EQ(image.Pixel(15, 15), q[3]);
}

class Bitmaps : public ::testing::TestWithParam<DibCase> {};

TEST_P(Bitmaps, WmfStretchDibShowsEachPixel) {
  WmfWriter w;
  w.SetMapMode(1).StretchDib(0, 0, 20, 20, 0, 0, 2, 2, TwoByTwo(GetParam()));
  ExpectQuadrants(Play(ReadWindowsMetafilePicture, w.Finish(0, 0, 20, 20, 96)), GetParam().bits);
}

TEST_P(Bitmaps, EmfStretchDiBitsShowsEachPixel) {
  const Bytes dib = TwoByTwo(GetParam());
  const std::size_t info = 40 + (GetParam().bits <= 8 ? (GetParam().bits == 1 ? 8 : 16) : 0);
  EmfWriter w;
  w.StretchDiBits(0, 0, 20, 20, 0, 0, 2, 2, dib, info);
  ExpectQuadrants(Play(ReadEnhancedMetafilePicture, w.Finish(0, 0, 529, 529)), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Bitmaps,
                         ::testing::Values(DibCase{1, false}, DibCase{4, false}, DibCase{8, false},
                                           DibCase{16, false}, DibCase{24, false},
                                           DibCase{32, false}, DibCase{24, true},
                                           DibCase{8, true}));

// Channels narrower or wider than 8 bits come out of a metafile's bitmap as
// out of a bitmap file: narrow ones repeat their bits from the top (5 bits
// 00011 give 00011000, 24), wide ones keep their top 8 bits.
TEST(MetafileBitmaps, ChannelsWidenAsInBitmapFiles) {
  struct Case {
    const char* name;
    int bits;
    std::vector<std::uint32_t> masks;  // none: the default 5-5-5 of 16 bits
    std::uint32_t pixel;
    TColor shown;
  } cases[] = {
      {"5-5-5 low", 16, {}, (3u << 10) | (17u << 5) | 31u, RgbColor(24, 140, 255)},
      {"5-5-5 high", 16, {}, (30u << 10) | (1u << 5) | 0u, RgbColor(247, 8, 0)},
      {"5-6-5 masks",
       16,
       {0xF800, 0x07E0, 0x001F},
       (3u << 11) | (3u << 5) | 1u,
       RgbColor(24, 12, 8)},
      {"10-10-10 masks",
       32,
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       (3u << 20) | (514u << 10) | 1023u,
       RgbColor(0, 128, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes dib;  // 1 x 1, BI_RGB or BI_BITFIELDS with the masks after the header
    for (std::int64_t v : {40, 1, 1}) Put32(dib, v);
    Put16(dib, 1);
    Put16(dib, c.bits);
    Put32(dib, c.masks.empty() ? 0 : 3);
    for (int i = 0; i < 5; ++i) Put32(dib, 0);
    for (std::uint32_t m : c.masks) Put32(dib, m);
    const std::size_t info = dib.size();
    Put32(dib, c.pixel);  // the row (16 bits: the pixel and its padding)

    WmfWriter w;
    w.SetMapMode(1).StretchDib(0, 0, 10, 10, 0, 0, 1, 1, dib);
    EXPECT_EQ(Play(ReadWindowsMetafilePicture, w.Finish(0, 0, 10, 10, 96)).Pixel(5, 5), c.shown);

    Bytes file = {'B', 'M'};
    Put32(file, 14 + dib.size());
    Put32(file, 0);
    Put32(file, 14 + info);
    file.insert(file.end(), dib.begin(), dib.end());
    EXPECT_EQ(Play(ReadBitmapPicture, file).Pixel(0, 0), c.shown);
  }
}

TEST(MetafileBitmaps, SourceRowsCountFromTheBottomOfABottomUpBitmap) {
  // Source (1, 0) of 1 x 1: for a bottom-up bitmap that is the bottom row's
  // right pixel (yellow); for a top-down one the top row's (green).
  for (const bool top_down : {false, true}) {
    WmfWriter w;
    w.SetMapMode(1).StretchDib(0, 0, 20, 20, 1, 0, 1, 1, TwoByTwo({24, top_down}));
    const WorkImage image = Play(ReadWindowsMetafilePicture, w.Finish(0, 0, 20, 20, 96));
    EXPECT_EQ(image.Pixel(10, 10), top_down ? kGreen : kYellow) << top_down;
  }
}

TEST(MetafileBitmaps, NegativeDestinationWidthMirrors) {
  WmfWriter w;
  w.SetMapMode(1).StretchDib(20, 0, -20, 20, 0, 0, 2, 2, TwoByTwo({24, false}));
  const WorkImage image = Play(ReadWindowsMetafilePicture, w.Finish(0, 0, 20, 20, 96));
  EXPECT_EQ(image.Pixel(5, 5), kGreen);
  EXPECT_EQ(image.Pixel(15, 5), kRed);
}

// --- text -----------------------------------------------------------------

// Red pixels inside the text's area, and any non-white pixel outside it.
void ExpectTextIn(const WorkImage& image, int x0, int y0, int x1, int y1) {
  int inside = 0, outside = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const TColor c = image.Pixel(x, y);
      if (x >= x0 && x < x1 && y >= y0 && y < y1) {
        inside += c == kRed;
      } else {
        outside += c != kWhite;
      }
    }
  }
  EXPECT_GT(inside, 30);
  EXPECT_EQ(outside, 0);
}

TEST(MetafileText, WmfTextOutDrawsInTheTextColour) {
  WmfWriter w;
  w.SetMapMode(1)
      .CreateFont(-20, "DejaVu Sans")
      .SelectObject(0)
      .SetTextColor(kRed)
      .SetBkMode(kTransparent)
      .TextOut(10, 10, "Hello");
  const WorkImage image = Play(ReadWindowsMetafilePicture, w.Finish(0, 0, 200, 60, 96));
  ExpectTextIn(image, 10, 10, 120, 40);
}

TEST(MetafileText, EmfExtTextOutWDrawsInTheTextColour) {
  EmfWriter w;
  w.CreateFont(1, -20, u"DejaVu Sans")
      .SelectObject(1)
      .SetTextColor(kRed)
      .SetBkMode(kTransparent)
      .ExtTextOutW(10, 10, u"Hello");
  const WorkImage image = Play(ReadEnhancedMetafilePicture, w.Finish(0, 0, 5080, 1587));
  ExpectTextIn(image, 10, 10, 120, 40);
}

// Where the pixels of one colour lie.
struct Pixels {
  int count = 0;
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
  bool Within(int x0, int y0, int x1, int y1) const {
    return count == 0 || (left >= x0 && top >= y0 && right <= x1 && bottom <= y1);
  }
};

Pixels Find(const WorkImage& image, TColor colour) {
  Pixels p;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      if (image.Pixel(x, y) == colour) {
        ++p.count;
        p.left = std::min(p.left, x);
        p.right = std::max(p.right, x);
        p.top = std::min(p.top, y);
        p.bottom = std::max(p.bottom, y);
      }
  return p;
}

// A 200 x 200 blue picture with red text drawn at (100, 100) under a world
// transform that turns the logical x axis onto `x_axis` on the image (the
// way office charts write their axis titles).
WorkImage TurnedText(std::pair<int, int> x_axis, int bk_mode, std::uint32_t options = 0,
                     const std::array<int, 4>& rect = {}) {
  const auto [ux, uy] = x_axis;
  EmfWriter w;
  w.CreateBrush(1, kBsSolid, kBlue)
      .SelectObject(1)
      .SelectObject(kStock | 8)  // NULL_PEN
      .Rectangle(0, 0, 201, 201)
      .CreateFont(2, -20, u"DejaVu Sans")
      .SelectObject(2)
      .SetTextColor(kRed)
      .SetBkMode(bk_mode)
      .SetWorldTransform(static_cast<float>(ux), static_cast<float>(uy), static_cast<float>(-uy),
                         static_cast<float>(ux), 100, 100)
      .ExtTextOutW(0, 0, u"Label", options, rect);
  return Play(ReadEnhancedMetafilePicture, w.Finish(0, 0, 5292, 5292));
}

// Text turned by the world transform is drawn turned, whole, and with its
// background (opaque or transparent) as the state says, only behind itself.
TEST(MetafileText, TextTurnsWithTheWorldTransform) {
  constexpr int kOpaque = 2, kClipped = 4, kOpaqueRect = 2;
  const Pixels upright = Find(TurnedText({1, 0}, kTransparent), kRed);
  ASSERT_GT(upright.count, 50);
  ASSERT_EQ(Find(TurnedText({1, 0}, kTransparent), kWhite).count, 0);
  // The ink's box in logical units from the reference point.
  const int length = upright.right - 100, depth = upright.bottom - 100;
  ASSERT_GT(length, 2 * depth);
  struct Case {
    const char* name;
    std::pair<int, int> x_axis;
    int bk_mode;
    std::uint32_t options;
    std::array<int, 4> rect;
    int white_margin;  // how far the background may reach past the ink; < 0: none seen
  } cases[] = {
      {"up, transparent", {0, -1}, kTransparent, 0, {}, -1},
      {"up, opaque", {0, -1}, kOpaque, 0, {}, 8},
      {"up, clipped to its cells",
       {0, -1},
       kTransparent,
       kClipped,
       {0, 0, length + 6, depth + 8},
       -1},
      {"up, opaque rectangle",
       {0, -1},
       kTransparent,
       kOpaqueRect,
       {0, 0, length + 6, depth + 8},
       8},
      {"down, opaque", {0, 1}, kOpaque, 0, {}, 8},
      {"upside down, transparent", {-1, 0}, kTransparent, 0, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkImage image = TurnedText(c.x_axis, c.bk_mode, c.options, c.rect);
    const Pixels red = Find(image, kRed), white = Find(image, kWhite);
    // Every glyph whole: as many text pixels as upright, give or take the
    // rounding of turned outlines, and where the upright ink turns to.
    EXPECT_NEAR(red.count, upright.count, upright.count / 5);
    const auto [ux, uy] = c.x_axis;
    const QRectF ink = QTransform(ux, uy, -uy, ux, 100, 100)
                           .mapRect(QRectF(QPointF(upright.left - 100, upright.top - 100),
                                           QPointF(length, depth)));
    const auto within = [&](const Pixels& p, int margin) {
      return p.Within(static_cast<int>(ink.left()) - margin, static_cast<int>(ink.top()) - margin,
                      static_cast<int>(ink.right()) + margin,
                      static_cast<int>(ink.bottom()) + margin);
    };
    EXPECT_TRUE(within(red, 2)) << red.left << "," << red.top << " - " << red.right << ","
                                << red.bottom;
    EXPECT_EQ(white.count > 0, c.white_margin >= 0);
    EXPECT_TRUE(within(white, c.white_margin))
        << white.left << "," << white.top << " - " << white.right << "," << white.bottom;
  }
}

// --- the part that drawing touches ----------------------------------------

// Every metafile of the fuzzing corpus that is read and of a size a test
// draws quickly: the part that its records touch holds every pixel they
// draw (see DrawChecked).
TEST(MetafileDrawnPart, CorpusFilesDrawTheSameInTheirPart) {
  int drawn = 0;
  for (const char* kind : {"wmf", "emf"}) {
    const PictureReader read =
        std::string(kind) == "wmf" ? ReadWindowsMetafilePicture : ReadEnhancedMetafilePicture;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(KELVARN_CORPUS) / kind))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      Bytes bytes((std::istreambuf_iterator<char>(in)), {});
      std::unique_ptr<Picture> picture;
      try {
        picture = read(std::move(bytes));
      } catch (const Exception&) {
        continue;
      }
      if (std::int64_t{picture->Width()} * picture->Height() > (1 << 20)) continue;
      SCOPED_TRACE(file.string());
      DrawChecked(*picture);
      ++drawn;
    }
  }
  EXPECT_GT(drawn, 20) << "the corpus holds drawable files";
}

// --- damaged files ----------------------------------------------------------

Bytes GoodWmf(WmfWriter w = WmfWriter()) {
  w.CreateBrush(kBsSolid, kViolet)
      .SelectObject(0)
      .Ellipse(10, 10, 50, 40)
      .Polygon({{0, 0}, {20, 5}, {5, 20}});
  return w.Finish(0, 0, 100, 60, 96, 2);
}

Bytes GoodEmf(EmfWriter w = EmfWriter()) {
  w.CreateBrush(1, kBsSolid, kViolet)
      .SelectObject(1)
      .Ellipse(10, 10, 50, 40)
      .Polygon16({{0, 0}, {20, 5}, {5, 20}});
  return w.Finish(0, 0, 2540, 1270, 960, 960, 254, 254, 2);
}

TEST(MetafileDamage, GoodFilesAreAccepted) {
  EXPECT_EQ(Outcome(ReadWindowsMetafilePicture, GoodWmf()), "accepted");
  EXPECT_EQ(Outcome(ReadEnhancedMetafilePicture, GoodEmf()), "accepted");
}

// The header's size and largest-record fields are advisory: files whose
// size counts the placeable header too (as several office suites write
// them), or any other value, play as the file's records say.
TEST(MetafileDamage, WmfSizeAndLargestRecordFieldsAreAdvisory) {
  const Bytes good = GoodWmf();
  const WorkImage expected = Play(ReadWindowsMetafilePicture, good);
  const std::uint32_t words = static_cast<std::uint32_t>((good.size() - 22) / 2);
  struct {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {{"size counting the placeable header", 28, words + 11},
               {"size beyond the file", 28, 0xFFFFFFFF},
               {"size of the header alone", 28, 9},
               {"largest record of 4 words", 34, 4}};
  for (const auto& c : cases) {
    Bytes f = good;
    Set32(f, c.at, c.value);
    EXPECT_TRUE(Play(ReadWindowsMetafilePicture, f) == expected) << c.name;
  }
}

TEST(MetafileDamage, EveryTruncationIsRefused) {
  using Case = std::tuple<const char*, PictureReader, Bytes>;
  for (const auto& [name, read, file] : {Case{"wmf", ReadWindowsMetafilePicture, GoodWmf()},
                                         Case{"emf", ReadEnhancedMetafilePicture, GoodEmf()}}) {
    for (std::size_t n = 0; n < file.size(); ++n) {
      EXPECT_EQ(Outcome(read, Bytes(file.begin(), file.begin() + n)), kRefused)
          << name << " cut at " << n;
    }
  }
}

struct DamageCase {
  std::string name;
  PictureReader read;
  std::function<Bytes()> file;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A WMF record given whole: size in words, function, parameter words.
Bytes WmfRecord(std::int64_t words, std::uint16_t function, std::initializer_list<int> params) {
  Bytes r;
  Put32(r, words);
  Put16(r, function);
  for (int p : params) Put16(r, p);
  return r;
}

// An EMF record given whole: type, size, 32-bit values.
Bytes EmfRecord(std::uint32_t type, std::int64_t size, std::initializer_list<std::int64_t> values) {
  Bytes r;
  Put32(r, type);
  Put32(r, size);
  for (std::int64_t v : values) Put32(r, v);
  return r;
}

// A STRETCHDIB whose 24-bit bitmap header claims width x height over a few
// bytes of pixels.
WmfWriter WmfBitmapClaim(int header_size, std::int64_t width, std::int64_t height) {
  Bytes dib;
  Put32(dib, header_size);
  Put32(dib, width);
  Put32(dib, height);
  Put16(dib, 1);
  Put16(dib, 24);
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  for (int i = 0; i < 16; ++i) dib.push_back(0);
  WmfWriter w;
  w.StretchDib(0, 0, 10, 10, 0, 0, 1, 1, dib);
  return w;
}

EmfWriter EmfStretchDiBits(std::int64_t bmi_at, std::int64_t bmi_size, std::int64_t bits_at,
                           std::int64_t bits_size) {
  // The record as the writer makes it, then its offsets and sizes replaced.
  EmfWriter probe;
  probe.StretchDiBits(0, 0, 10, 10, 0, 0, 2, 2, PackedDib(2, 2, 24, {kRed, kRed, kRed, kRed}), 40);
  const Bytes whole = probe.Finish(0, 0, 2540, 2540);
  Bytes record(whole.begin() + 88, whole.end() - 20);
  Set32(record, 8 + 16 + 24, bmi_at);
  Set32(record, 8 + 16 + 28, bmi_size);
  Set32(record, 8 + 16 + 32, bits_at);
  Set32(record, 8 + 16 + 36, bits_size);
  return EmfWriter().Raw(record);
}

// A bitmap record whose bitmap cannot be read is left unplayed, as the
// platform's player skips records it cannot play: the rest of the file is
// drawn as without it. (A record whose own structure is broken still
// refuses the file; see the damage table.)
TEST(MetafileDamage, AnEmfBitmapRecordWithABadBitmapIsSkipped) {
  const WorkImage expected = Play(ReadEnhancedMetafilePicture, GoodEmf());
  // An 8-bit bitmap that declares no colour count (so 256 entries) but
  // carries only 16, as some office suites write them.
  std::vector<std::uint32_t> palette(16, 0);
  palette[0] = kRed;
  Bytes dib = PackedDib(2, 2, 8, {kRed, kRed, kRed, kRed}, palette);
  Set32(dib, 32, 0);  // biClrUsed
  EmfWriter short_table;
  short_table.StretchDiBits(0, 0, 10, 10, 0, 0, 2, 2, dib, 40 + 16 * 4);
  struct {
    const char* name;
    EmfWriter record;
  } cases[] = {
      {"info beyond the record", EmfStretchDiBits(0xFFFFFFF0, 0x20, 120, 16)},
      {"bits overflowing 32 bits", EmfStretchDiBits(80, 40, 0xFFFFFFF0, 0x20)},
      {"bits too short", EmfStretchDiBits(80, 40, 120, 8)},
      {"colour table shorter than 8 bits need", short_table},
  };
  for (auto& c : cases)
    EXPECT_TRUE(Play(ReadEnhancedMetafilePicture, GoodEmf(c.record)) == expected) << c.name;
}

Bytes WithSaves(int n, bool emf) {
  if (emf) {
    EmfWriter w;
    for (int i = 0; i < n; ++i) w.SaveDc();
    return GoodEmf(w);
  }
  WmfWriter w;
  for (int i = 0; i < n; ++i) w.SaveDc();
  return GoodWmf(w);
}

const DamageCase kDamage[] = {
    // --- Windows metafiles: headers
    {"WmfWithoutPlaceableHeader", ReadWindowsMetafilePicture,
     [] {
       Bytes f = GoodWmf();
       return Bytes(f.begin() + 22, f.end());
     }},
    {"WmfWrongChecksum", ReadWindowsMetafilePicture,
     [] {
       Bytes f = GoodWmf();
       f[20] ^= 1;
       return f;
     }},
    {"WmfZeroUnitsPerInch", ReadWindowsMetafilePicture,
     [] { return WmfWriter().Finish(0, 0, 100, 100, 0); }},
    {"WmfEmptyBoundingBox", ReadWindowsMetafilePicture,
     [] { return WmfWriter().Finish(0, 0, 0, 100, 96); }},
    {"WmfBoundingBoxBelowOnePixel", ReadWindowsMetafilePicture,
     [] { return WmfWriter().Finish(0, 0, 1, 100, 200); }},
    {"WmfInvertedBoundingBox", ReadWindowsMetafilePicture,
     [] { return WmfWriter().Finish(100, 0, 0, 100, 96); }},
    {"WmfHeaderOfWrongType", ReadWindowsMetafilePicture,
     [] {
       Bytes f = GoodWmf();
       Set16(f, 22, 3);
       return f;
     }},
    {"WmfHeaderOfWrongSize", ReadWindowsMetafilePicture,
     [] {
       Bytes f = GoodWmf();
       Set16(f, 24, 10);
       return f;
     }},
    // --- Windows metafiles: records
    {"WmfRecordOfZeroWords", ReadWindowsMetafilePicture,
     [] { return GoodWmf(WmfWriter().Raw(WmfRecord(0, 0x001E, {}))); }},
    {"WmfRecordRunningPastTheEnd", ReadWindowsMetafilePicture,
     [] { return GoodWmf(WmfWriter().Raw(WmfRecord(0x7FFFFFFF, 0x001E, {}))); }},
    {"WmfWithoutEof", ReadWindowsMetafilePicture,
     [] {
       WmfWriter w;
       w.SaveDc();
       Bytes f = w.Finish(0, 0, 100, 100, 96);
       f.resize(f.size() - 6);  // drop META_EOF
       Set32(f, 28, (f.size() - 22) / 2);
       return f;
     }},
    {"WmfSavesTooDeep", ReadWindowsMetafilePicture, [] { return WithSaves(1001, false); }},
    {"WmfObjectsBeyondTheLimit", ReadWindowsMetafilePicture,
     [] {
       WmfWriter w;
       for (int i = 0; i < 65'536; ++i) w.CreatePen(0, 0, 0);
       return GoodWmf(w);
     }},
    {"WmfBitmapOfMoreThan2To28Pixels", ReadWindowsMetafilePicture,
     [] { return GoodWmf(WmfBitmapClaim(40, 65536, 65536)); }},
    {"WmfTooManyRecords", ReadWindowsMetafilePicture,
     [] {
       WmfWriter w;
       for (int i = 0; i < 1'000'000; ++i) w.Record(0x0035, {});  // REALIZEPALETTE
       return GoodWmf(w);
     }},
    // --- enhanced metafiles: header
    {"EmfWrongSignature", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       f[40] = 'X';
       return f;
     }},
    {"EmfFirstRecordNotAHeader", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       Set32(f, 0, 2);
       return f;
     }},
    {"EmfHeaderTooSmall", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       Set32(f, 4, 84);
       return f;
     }},
    {"EmfHeaderSizeNotAMultipleOf4", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       Set32(f, 4, 90);
       return f;
     }},
    {"EmfFileSizeBeyondTheFile", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       Set32(f, 48, f.size() + 4);
       return f;
     }},
    {"EmfDescriptionBeyondTheHeader", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       Set32(f, 60, 0x80000000);
       Set32(f, 64, 80);
       return f;
     }},
    {"EmfReferenceDeviceOfZeroPixels", ReadEnhancedMetafilePicture,
     [] { return EmfWriter().Finish(0, 0, 2540, 2540, 0, 960, 254, 254); }},
    {"EmfReferenceDeviceOfZeroMillimetres", ReadEnhancedMetafilePicture,
     [] { return EmfWriter().Finish(0, 0, 2540, 2540, 960, 960, 254, 0); }},
    {"EmfEmptyFrame", ReadEnhancedMetafilePicture,
     [] { return EmfWriter().Finish(0, 0, 2540, 0); }},
    {"EmfFrameBelowOnePixel", ReadEnhancedMetafilePicture,
     [] { return EmfWriter().Finish(0, 0, 2540, 13); }},
    // --- enhanced metafiles: records
    {"EmfRecordSizeNotAMultipleOf4", ReadEnhancedMetafilePicture,
     [] { return GoodEmf(EmfWriter().Raw(EmfRecord(33, 10, {0}))); }},
    {"EmfRecordSmallerThan8", ReadEnhancedMetafilePicture,
     [] { return GoodEmf(EmfWriter().Raw(EmfRecord(33, 4, {}))); }},
    {"EmfRecordRunningPastTheEnd", ReadEnhancedMetafilePicture,
     [] { return GoodEmf(EmfWriter().Raw(EmfRecord(33, 0xFFFFFFF0, {}))); }},
    {"EmfWithoutEof", ReadEnhancedMetafilePicture,
     [] {
       Bytes f = GoodEmf();
       f.resize(f.size() - 20);
       Set32(f, 48, f.size());
       return f;
     }},
    {"EmfObjectIndexBeyondTheLimit", ReadEnhancedMetafilePicture,
     [] { return GoodEmf(EmfWriter().CreatePen(0x7FFFFFFF, 0, 0, 0)); }},
    {"EmfSavesTooDeep", ReadEnhancedMetafilePicture, [] { return WithSaves(1001, true); }},
    {"EmfTooManyRecords", ReadEnhancedMetafilePicture,
     [] {
       EmfWriter w;
       for (int i = 0; i < 1'000'000; ++i) w.Record(52, {});  // REALIZEPALETTE
       return GoodEmf(w);
     }},
    {"EmfTooMuchDrawing", ReadEnhancedMetafilePicture,
     [] {
       // 2000 rectangles over a 1920 x 1920 image: 7.4e9 pixels to fill.
       EmfWriter w;
       for (int i = 0; i < 2000; ++i) w.Rectangle(0, 0, 1920, 1920);
       return w.Finish(0, 0, 50800, 50800, 960, 960, 254, 254);
     }},
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsRefused) { EXPECT_EQ(Outcome(GetParam().read, GetParam().file()), kRefused); }

INSTANTIATE_TEST_SUITE_P(Corpus, Damage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return info.param.name; });

// --- the rules of reading real files ----------------------------------------

// A picture's check: "" when it holds, else what is wrong.
using Check = std::function<std::string(const WorkImage&)>;

struct RuleCase {
  std::string name;
  PictureReader read;
  std::function<Bytes()> file;
  Check check;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// The picture draws as `other` does.
Check SameAs(PictureReader read, std::function<Bytes()> other) {
  return [read, other](const WorkImage& image) {
    const WorkImage expected = Play(read, other());
    return Difference(expected, image, TRect{0, 0, expected.Width(), expected.Height()});
  };
}

// The pixels at the points are of the colours.
Check PixelsAre(std::vector<std::tuple<int, int, TColor>> expected) {
  return [expected](const WorkImage& image) -> std::string {
    for (const auto& [x, y, colour] : expected)
      if (image.Pixel(x, y) != colour)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(image.Pixel(x, y)) + ", not " + std::to_string(colour);
    return "";
  };
}

// A record whose own size is intact but whose content cannot be played is
// skipped: the file draws as the good file without it.
RuleCase Skipped(std::string name, PictureReader read, std::function<Bytes()> file) {
  const bool wmf = read == ReadWindowsMetafilePicture;
  return {std::move(name), read, std::move(file),
          SameAs(read, [wmf] { return wmf ? GoodWmf() : GoodEmf(); })};
}

// The red ink of text runs up the picture: its box is taller than wide.
Check InkRunsUp() {
  return [](const WorkImage& image) -> std::string {
    const Pixels ink = Find(image, kRed);
    if (ink.count < 30) return "no text drawn";
    if (ink.bottom - ink.top < 2 * (ink.right - ink.left))
      return "ink " + std::to_string(ink.right - ink.left + 1) + " wide, " +
             std::to_string(ink.bottom - ink.top + 1) + " tall";
    return "";
  };
}

// Text in a font turned by `escapement` (tenths of a degree) with a spacing
// table of 16 units a character, on a 100 x 200 picture.
Bytes EscapedEmfText(int escapement) {
  EmfWriter w;
  w.CreateFont(1, -14, u"DejaVu Sans", escapement)
      .SelectObject(1)
      .SetTextColor(kRed)
      .SetBkMode(kTransparent)
      .ExtTextOutW(40, 180, u"HHHHHHHH", 0, {}, {16, 16, 16, 16, 16, 16, 16, 16});
  return w.Finish(0, 0, 2646, 5292);
}

Bytes EscapedWmfText(int escapement) {
  WmfWriter w;
  w.SetMapMode(1)
      .CreateFont(-14, "DejaVu Sans", escapement)
      .SelectObject(0)
      .SetTextColor(kRed)
      .SetBkMode(kTransparent)
      .ExtTextOut(40, 180, "HHHHHHHH", {16, 16, 16, 16, 16, 16, 16, 16});
  return w.Finish(0, 0, 100, 200, 96);
}

// A 100 x 100 enhanced metafile: `draw` records, then the whole picture
// filled violet (no pen) through the clipping they leave.
Bytes FilledThroughClip(const std::function<void(EmfWriter&)>& draw) {
  EmfWriter w;
  draw(w);
  w.SetWorldTransform(1, 0, 0, 1, 0, 0)
      .CreateBrush(7, kBsSolid, kViolet)
      .SelectObject(7)
      .SelectObject(kStock | 8)
      .Rectangle(0, 0, 101, 101);
  return w.Finish(0, 0, 2646, 2646);
}

// The picture clipped to the path of a square (20, 20) - (60, 60) combined
// by `mode` with a clip of x below 40.
Bytes ClipPathByMode(int mode) {
  return FilledThroughClip([mode](EmfWriter& w) {
    w.Record(30, {0, 0, 40, 100})  // IntersectClipRect
        .Record(59, {})            // BeginPath
        .Rectangle(20, 20, 60, 60)
        .Record(60, {})  // EndPath
        .Record(67, {mode});
  });
}

// EMR_GRADIENTFILL of `mode` over vertices (x, y, colour) and indices.
Bytes Gradient(int mode, const std::vector<std::tuple<int, int, TColor>>& vertices,
               const std::vector<int>& indices) {
  Bytes p(16, 0);  // bounds
  Put32(p, static_cast<std::int64_t>(vertices.size()));
  Put32(p, static_cast<std::int64_t>(indices.size() / (mode == 2 ? 3 : 2)));
  Put32(p, mode);
  for (const auto& [x, y, c] : vertices) {
    Put32(p, x);
    Put32(p, y);
    for (unsigned channel : {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0u})
      Put16(p, channel << 8);
  }
  for (int i : indices) Put32(p, i);
  EmfWriter w;
  w.RecordBytes(118, p);
  return w.Finish(0, 0, 2646, 2646);
}

// The red channel grows from pixel to pixel of `pixels`, with no green.
Check RedRises(std::vector<std::pair<int, int>> pixels) {
  return [pixels](const WorkImage& image) -> std::string {
    int last = -1;
    for (const auto& [x, y] : pixels) {
      const int red = static_cast<int>(RedOf(image.Pixel(x, y)));
      if (red <= last || GreenOf(image.Pixel(x, y)) != 0)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(image.Pixel(x, y));
      last = red;
    }
    return "";
  };
}

// EMR_TRANSPARENTBLT of a 2 x 1 bitmap (red, green) with red as the key,
// each pixel stretched to 10 x 10 at (10, 10), over a blue picture.
Bytes TransparentBlit() {
  const Bytes dib = PackedDib(2, 1, 24, {kRed, kGreen});
  Bytes p(16, 0);  // bounds
  for (int v : {10, 10, 20, 10}) Put32(p, v);
  Put32(p, kRed);  // the key
  Put32(p, 0);
  Put32(p, 0);
  for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) test::PutFloat(p, v);
  Put32(p, 0);  // background
  Put32(p, 0);  // DIB_RGB_COLORS
  for (std::int64_t v : {std::int64_t{108}, std::int64_t{40}, std::int64_t{148},
                         static_cast<std::int64_t>(dib.size()) - 40})
    Put32(p, v);
  Put32(p, 2);
  Put32(p, 1);
  p.insert(p.end(), dib.begin(), dib.end());
  EmfWriter w;
  w.CreateBrush(1, kBsSolid, kBlue).SelectObject(1).SelectObject(kStock | 8);
  w.Rectangle(0, 0, 101, 101).RecordBytes(116, p);
  return w.Finish(0, 0, 2646, 2646);
}

const RuleCase kRules[] = {
    // --- a damaged record is skipped, the file is read

    Skipped("WmfPolygonCountBeyondTheRecord", ReadWindowsMetafilePicture,
            [] {
              return GoodWmf(WmfWriter().Raw(WmfRecord(7, 0x0324, {0xFFFF, 1, 2, 3})));
            }),
    Skipped("WmfPolyPolygonCountsBeyondTheRecord", ReadWindowsMetafilePicture,
            [] {
              return GoodWmf(WmfWriter().Raw(WmfRecord(7, 0x0538, {2, 0xFFFF, 0xFFFF, 0})));
            }),
    Skipped("WmfTextLongerThanTheRecord", ReadWindowsMetafilePicture,
            [] {
              return GoodWmf(WmfWriter().Raw(WmfRecord(6, 0x0521, {200, 0, 0})));
            }),
    Skipped("WmfExtTextOutLongerThanTheRecord", ReadWindowsMetafilePicture,
            [] {
              return GoodWmf(WmfWriter().Raw(WmfRecord(8, 0x0A32, {0, 0, 300, 0, 0})));
            }),
    Skipped("WmfFontRecordCutShort", ReadWindowsMetafilePicture,
            [] {
              return GoodWmf(WmfWriter().Raw(WmfRecord(5, 0x02FB, {12, 0})));
            }),
    Skipped("WmfSelectBeyondTheObjectTable", ReadWindowsMetafilePicture,
            [] { return GoodWmf(WmfWriter().SelectObject(2)); }),
    Skipped("WmfDeleteBeyondTheObjectTable", ReadWindowsMetafilePicture,
            [] { return GoodWmf(WmfWriter().DeleteObject(0xFFFF)); }),
    Skipped("WmfBitmapRowsBeyondTheRecord", ReadWindowsMetafilePicture,
            [] { return GoodWmf(WmfBitmapClaim(40, 1000, 1000)); }),
    Skipped("WmfBitmapHeaderOfUnknownSize", ReadWindowsMetafilePicture,
            [] { return GoodWmf(WmfBitmapClaim(20, 1, 1)); }),
    Skipped("WmfBitmapHeaderBeyondTheRecord", ReadWindowsMetafilePicture,
            [] { return GoodWmf(WmfBitmapClaim(0x7FFFFFFF, 1, 1)); }),
    Skipped("WmfBitmapOfZeroWidth", ReadWindowsMetafilePicture,
            [] { return GoodWmf(WmfBitmapClaim(40, 0, 1)); }),
    Skipped("EmfPolygonCountOverflowing32Bits", ReadEnhancedMetafilePicture,
            [] {
              // 0x40000000 points of 4 bytes: 2^32 bytes, 0 in 32-bit arithmetic.
              return GoodEmf(EmfWriter().Raw(EmfRecord(86, 32, {0, 0, 0, 0, 0x40000000, 0})));
            }),
    Skipped("EmfPolyPolygonCountsOverflowing32Bits", ReadEnhancedMetafilePicture,
            [] {
              // Two polygons of 2^31 points each: 2^32 in all, 0 in 32 bits.
              return GoodEmf(EmfWriter().Raw(
                  EmfRecord(91, 44, {0, 0, 0, 0, 2, 0, 0x80000000, 0x80000000, 0})));
            }),
    Skipped("EmfPolyPolygonCountsNotAddingUp", ReadEnhancedMetafilePicture,
            [] {
              // Two polygons of 1 point each, but 3 points in all.
              return GoodEmf(EmfWriter().Raw(EmfRecord(91, 52, {0, 0, 0, 0, 2, 3, 1, 1, 0, 0, 0})));
            }),
    Skipped("EmfPolyPolygonOfAbsurdCount", ReadEnhancedMetafilePicture,
            [] {
              return GoodEmf(EmfWriter().Raw(EmfRecord(8, 40, {0, 0, 0, 0, 0xFFFFFFFF, 1, 1, 0})));
            }),
    Skipped("EmfTextLengthOverflowing32Bits", ReadEnhancedMetafilePicture,
            [] {
              Bytes r =
                  EmfRecord(84, 76, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0x80000000, 76, 0, 0, 0, 0, 0, 0});
              return GoodEmf(EmfWriter().Raw(r));
            }),
    Skipped(
        "EmfTextAdvancesBeyondTheRecord", ReadEnhancedMetafilePicture,
        [] {
          Bytes r = EmfRecord(84, 80, {0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 72, 0, 0, 0, 0, 0, 76, 0x41});
          return GoodEmf(EmfWriter().Raw(r));
        }),
    Skipped("EmfSelectBeyondTheHandleTable", ReadEnhancedMetafilePicture,
            [] { return GoodEmf(EmfWriter().SelectObject(2)); }),
    Skipped("EmfCreateAtHandleZero", ReadEnhancedMetafilePicture,
            [] { return GoodEmf(EmfWriter().CreateBrush(0, kBsSolid, 0)); }),
    Skipped("EmfCreateAtAStockIndex", ReadEnhancedMetafilePicture,
            [] { return GoodEmf(EmfWriter().CreatePen(kStock | 1, 0, 0, 0)); }),
    Skipped("EmfDeleteBeyondTheHandleTable", ReadEnhancedMetafilePicture,
            [] { return GoodEmf(EmfWriter().DeleteObject(5)); }),
    Skipped("EmfWorldTransformNotANumber", ReadEnhancedMetafilePicture,
            [] {
              return GoodEmf(EmfWriter().SetWorldTransform(std::numeric_limits<float>::quiet_NaN(),
                                                           0, 0, 1, 0, 0));
            }),
    Skipped("EmfClipRegionCountBeyondTheRecord", ReadEnhancedMetafilePicture,
            [] {
              return GoodEmf(EmfWriter().Raw(
                  EmfRecord(75, 64, {48, 5, 32, 1, 0x10000000, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
            }),
    Skipped("WmfStretchDibColourTableShorterThanItsBits", ReadWindowsMetafilePicture,
            [] {
              // 8 bits, no colour count (so 256 entries), only 100 there.
              Bytes dib = PackedDib(2, 2, 8, {kRed, kRed, kRed, kRed},
                                    std::vector<std::uint32_t>(100, kRed));
              Set32(dib, 32, 0);
              WmfWriter w;
              w.StretchDib(0, 0, 10, 10, 0, 0, 2, 2, dib);
              return GoodWmf(w);
            }),
    Skipped("EmfExtTextOutATextBeyondTheRecord", ReadEnhancedMetafilePicture,
            [] {
              return GoodEmf(EmfWriter().Raw(
                  EmfRecord(83, 76, {0, 0, 0, 0, 1, 0, 0, 0, 0, 40, 76, 0, 0, 0, 0, 0, 0})));
            }),
    // --- object tables grow to the indices used
    {"WmfObjectsBeyondTheDeclaredTable", ReadWindowsMetafilePicture,
     [] {
       WmfWriter w;
       w.CreatePen(kPsNull, 0, 0).CreateBrush(kBsSolid, kViolet);  // slots 0 and 1 of 1
       w.SelectObject(0).SelectObject(1).Rectangle(10, 10, 50, 40);
       return w.Finish(0, 0, 100, 60, 96, 1);
     },
     PixelsAre({{30, 25, kViolet}, {60, 25, kWhite}})},
    {"EmfIndicesBeyondTheDeclaredTable", ReadEnhancedMetafilePicture,
     [] {
       EmfWriter w;
       w.CreateBrush(12, kBsSolid, kViolet).SelectObject(12).SelectObject(kStock | 8);
       w.Rectangle(10, 10, 50, 40);
       return w.Finish(0, 0, 2646, 2646, 960, 960, 254, 254, 2);
     },
     PixelsAre({{30, 25, kViolet}, {60, 25, kWhite}})},
    // --- the rectangle of EXTTEXTOUT is always there; ETO_NO_RECT leaves it unused
    {"EmfExtTextOutNoRectWithAdvances", ReadEnhancedMetafilePicture,
     [] {
       EmfWriter w;
       w.CreateFont(1, -20, u"DejaVu Sans").SelectObject(1).SetTextColor(kRed);
       w.SetBkMode(kTransparent).Record(25, {kGreen});  // background colour
       w.ExtTextOutW(10, 10, u"Hi", 0x102, {400, 0, 500, 100}, {15, 15});
       return w.Finish(0, 0, 2646, 2646);
     },
     [](const WorkImage& image) -> std::string {
       if (Find(image, kRed).count < 20) return "no text drawn";
       if (Find(image, kGreen).count != 0) return "the rectangle was filled";
       return "";
     }},
    // --- text with an escapement advances along it
    {"EmfEscapementWithSpacingTable", ReadEnhancedMetafilePicture,
     [] { return EscapedEmfText(900); }, InkRunsUp()},
    {"WmfEscapementWithSpacingTable", ReadWindowsMetafilePicture,
     [] { return EscapedWmfText(900); }, InkRunsUp()},
    // --- drawing records
    {"EmfTransparentBltLeavesOutItsKeyColour", ReadEnhancedMetafilePicture, TransparentBlit,
     PixelsAre({{15, 15, kBlue}, {25, 15, kGreen}, {35, 15, kBlue}})},
    {"EmfClipPathAnd", ReadEnhancedMetafilePicture, [] { return ClipPathByMode(1); },
     PixelsAre({{10, 10, kWhite}, {30, 30, kViolet}, {50, 50, kWhite}, {80, 80, kWhite}})},
    {"EmfClipPathOr", ReadEnhancedMetafilePicture, [] { return ClipPathByMode(2); },
     PixelsAre({{10, 10, kViolet}, {30, 30, kViolet}, {50, 50, kViolet}, {80, 80, kWhite}})},
    {"EmfClipPathXor", ReadEnhancedMetafilePicture, [] { return ClipPathByMode(3); },
     PixelsAre({{10, 10, kViolet}, {30, 30, kWhite}, {50, 50, kViolet}, {80, 80, kWhite}})},
    {"EmfClipPathDiff", ReadEnhancedMetafilePicture, [] { return ClipPathByMode(4); },
     PixelsAre({{10, 10, kViolet}, {30, 30, kWhite}, {50, 50, kWhite}, {80, 80, kWhite}})},
    {"EmfClipPathCopy", ReadEnhancedMetafilePicture, [] { return ClipPathByMode(5); },
     PixelsAre({{10, 10, kWhite}, {30, 30, kViolet}, {50, 50, kViolet}, {80, 80, kWhite}})},
    {"EmfClipPathOfATriangle", ReadEnhancedMetafilePicture,
     [] {
       return FilledThroughClip([](EmfWriter& w) {
         w.Record(59, {}).Polygon16({{20, 20}, {80, 20}, {20, 80}}).Record(60, {}).Record(67, {5});
       });
     },
     PixelsAre({{30, 30, kViolet}, {70, 70, kWhite}, {10, 10, kWhite}})},
    {"EmfClipRectangleUnderATurningTransform", ReadEnhancedMetafilePicture,
     [] {
       return FilledThroughClip([](EmfWriter& w) {
         const float c = 0.70710678f;
         w.SetWorldTransform(c, c, -c, c, 50, 50).Record(30, {-20, -20, 20, 20});
       });
     },
     // A diamond around (50, 50), not its upright bounds.
     PixelsAre({{50, 50, kViolet}, {50, 25, kViolet}, {32, 32, kWhite}, {68, 68, kWhite}})},
    {"EmfGradientRectangleAcross", ReadEnhancedMetafilePicture,
     [] {
       return Gradient(0, {{10, 10, 0}, {90, 50, kRed}}, {0, 1});
     },
     [](const WorkImage& image) {
       const std::string rise = RedRises({{10, 30}, {30, 30}, {50, 30}, {70, 30}, {89, 30}})(image);
       return rise.empty() ? PixelsAre({{50, 9, kWhite}, {90, 30, kWhite}, {50, 50, kWhite}})(image)
                           : rise;
     }},
    {"EmfGradientRectangleDown", ReadEnhancedMetafilePicture,
     [] {
       return Gradient(1, {{10, 10, 0}, {90, 90, kRed}}, {0, 1});
     },
     RedRises({{50, 10}, {50, 30}, {50, 50}, {50, 70}, {50, 89}})},
    {"EmfGradientTriangle", ReadEnhancedMetafilePicture,
     [] {
       return Gradient(2, {{10, 10, kRed}, {90, 10, kGreen}, {10, 90, kBlue}}, {0, 1, 2});
     },
     [](const WorkImage& image) -> std::string {
       const TColor corner = image.Pixel(11, 11), middle = image.Pixel(30, 30);
       if (RedOf(corner) < 240 || GreenOf(corner) > 15 || BlueOf(corner) > 15)
         return "the red corner is " + std::to_string(corner);
       if (RedOf(middle) < 60 || GreenOf(middle) < 40 || BlueOf(middle) < 40)
         return "the middle is " + std::to_string(middle);
       return PixelsAre({{70, 70, kWhite}})(image);
     }},
    {"WmfPatternBrushOfStyleBsPattern", ReadWindowsMetafilePicture,
     [] {
       Bytes p;
       Put16(p, 3);  // BS_PATTERN
       Put16(p, 0);  // DIB_RGB_COLORS
       const Bytes dib = PackedDib(2, 2, 24, {kGreen, kGreen, kGreen, kGreen});
       p.insert(p.end(), dib.begin(), dib.end());
       WmfWriter w;
       w.CreatePen(kPsNull, 0, 0).RecordBytes(0x0142, p);
       w.SelectObject(0).SelectObject(1).Rectangle(10, 10, 50, 40);
       return w.Finish(0, 0, 100, 60, 96);
     },
     PixelsAre({{30, 25, kGreen}, {60, 25, kWhite}})},
};

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, Hold) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(c.check(Play(c.read, c.file())), "");
}

INSTANTIATE_TEST_SUITE_P(RealFiles, Rules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return info.param.name; });

TEST(MetafileDamage, ThousandSavesAreStillFine) {
  EXPECT_EQ(Outcome(ReadWindowsMetafilePicture, WithSaves(1000, false)), "accepted");
  EXPECT_EQ(Outcome(ReadEnhancedMetafilePicture, WithSaves(1000, true)), "accepted");
}

TEST(MetafileDamage, AbsurdButWellFormedGeometryPlaysWithoutHarm) {
  constexpr std::int64_t kMin = -2147483647 - 1, kMax = 2147483647, k26 = 1 << 26;
  EmfWriter w;
  // Within GDI's 27-bit device range: a violet triangle around the image.
  w.CreateBrush(1, kBsSolid, kViolet).SelectObject(1).SelectObject(kStock | 8);
  w.Record(3, {0, 0, 0, 0, 3, -k26, -k26, k26, 0, 0, k26});
  // Beyond it, not drawn: red shapes around the image with a pen as wide as
  // 32 bits allow, at the ends of 32 bits and scaled by 2^31 on top, an arc
  // with its radials at the centre, text in a font as tall as can be.
  w.CreatePen(2, 0, kMax, kRed).CreateBrush(3, kBsSolid, kRed).SelectObject(2).SelectObject(3);
  w.Record(3, {0, 0, 0, 0, 3, kMin, kMin, kMax, 0, 0, kMax});
  w.SetMapMode(8).SetWindowExt(1, 1).SetViewportExt(kMax, kMax);
  w.Ellipse(-kMax, -kMax, kMax, kMax);
  w.Record(45, {-5, -5, 5, 5, 0, 0, 0, 0});
  w.CreateFont(4, kMax, u"").SelectObject(4).ExtTextOutW(1, 1, u"Huge");
  const WorkImage image = Play(ReadEnhancedMetafilePicture, w.Finish(0, 0, 2540, 2540));
  for (auto [x, y] : {std::pair{0, 0}, {95, 0}, {0, 95}, {95, 95}, {48, 48}})
    EXPECT_EQ(image.Pixel(x, y), kViolet) << x << "," << y;
}

// --- what a file pays for ---------------------------------------------------

// A picture too large to hold is refused as such when it is read, before a
// record is played: its records (1001 saves, beyond the save depth) are
// never met.
TEST(MetafileCost, APictureTooLargeToHoldIsRefusedBeforeItsRecords) {
  WmfWriter wmf;
  EmfWriter emf;
  for (int i = 0; i < 1001; ++i) wmf.SaveDc(), emf.SaveDc();
  const struct {
    const char* name;
    PictureReader read;
    Bytes file;
  } cases[] = {
      {"6291360 x 6291360 WMF", ReadWindowsMetafilePicture,
       wmf.Finish(-32768, -32768, 32767, 32767, 1)},
      {"17000 x 17000 EMF", ReadEnhancedMetafilePicture, emf.Finish(0, 0, 449792, 449792)},
      {"40582090 x 100 EMF", ReadEnhancedMetafilePicture, emf.Finish(0, 0, 1073744470, 2646)},
      {"within the limit, damaged records", ReadEnhancedMetafilePicture,
       emf.Finish(0, 0, 423333, 423333)},
  };
  const std::string expected[] = {"Out of system resources", "Out of system resources",
                                  "Out of system resources", kRefused};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Outcome(cases[i].read, cases[i].file), expected[i]) << cases[i].name;
}

// Clip rectangles turned by the world transform, each over a whole 16000 x
// 16000 picture: a file of a few hundred bytes pays for one such clip (the
// picture's pixels once) and a little more, not for two.
TEST(MetafileCost, ASmallFilePaysForItsPicturesPixelsAndALittleMore) {
  const auto turned_clips = [](int n) {
    EmfWriter w;
    w.SetWorldTransform(0.8F, 0.6F, -0.6F, 0.8F, 0, 0);
    for (int i = 0; i < n; ++i) w.Record(30, {-100000, -100000, 100000, 100000});
    return w.Finish(0, 0, 423333, 423333);
  };
  EXPECT_EQ(Outcome(ReadEnhancedMetafilePicture, turned_clips(1)), "accepted");
  EXPECT_EQ(Outcome(ReadEnhancedMetafilePicture, turned_clips(2)), kRefused);
}

// --- the fonts of metafile text ----------------------------------------------

// Text in the faces metafiles name most, and one no machine has.
WorkImage DrawFontFixture() {
  return Play(ReadEnhancedMetafilePicture, test::FontSampleText(5).Finish(0, 0, 5292, 2646));
}

// The pixels of the fixture as another process draws them: with its own
// environment (`environment`, NAME=VALUE each, added to this one's) and the
// fixed fonts or, with `machine_fonts`, the machine's configuration.
std::vector<TColor> FixtureOfChild(const std::vector<std::string>& environment,
                                   bool machine_fonts) {
  const std::string out =
      ::testing::TempDir() + "font-fixture-" + std::to_string(::getuid()) + ".pixels";
  std::filesystem::remove(out);
  std::vector<std::string> args = {"/proc/self/exe", "--draw-font-fixture=" + out};
  if (machine_fonts) args.push_back("--machine-fonts");
  std::vector<std::string> env = environment;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(out, std::ios::binary);
  std::vector<TColor> pixels;
  TColor p;
  while (in.read(reinterpret_cast<char*>(&p), sizeof p)) pixels.push_back(p);
  return pixels;
}

std::vector<TColor> PixelsOf(const WorkImage& image) {
  std::vector<TColor> pixels;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) pixels.push_back(image.Pixel(x, y));
  return pixels;
}

// A user's font configuration that sends every face of the fixture, and the
// families that stand in for them, to a serif face and turns hinting off:
// through FONTCONFIG_FILE and through the user's own file. Metafile text does not change; the same
// configuration does change what the machine's fonts draw.
TEST(MetafileFonts, TextIgnoresTheUsersFontConfiguration) {
  const std::string home = ::testing::TempDir() + "font-home";
  std::filesystem::create_directories(home + "/.config/fontconfig");
  std::string aliases;
  for (const char* face : {"Arial", "Times New Roman", "Courier New", "Liberation Sans",
                           "Liberation Serif", "Liberation Mono", "DejaVu Sans", "sans-serif"})
    aliases += std::string("<match target=\"pattern\"><test name=\"family\"><string>") + face +
               "</string></test><edit name=\"family\" mode=\"assign\" binding=\"strong\">"
               "<string>DejaVu Serif</string></edit></match>\n";
  const std::string conf =
      "<?xml version=\"1.0\"?>\n<fontconfig>\n"
      "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n" +
      aliases +
      "<match target=\"font\"><edit name=\"hintstyle\" "
      "mode=\"assign\"><const>hintnone</const></edit>"
      "</match>\n</fontconfig>\n";
  for (const std::string& file : {home + "/fonts.conf", home + "/.config/fontconfig/fonts.conf"})
    std::ofstream(file) << conf;
  const std::vector<std::string> user = {"FONTCONFIG_FILE=" + home + "/fonts.conf", "HOME=" + home,
                                         "XDG_CONFIG_HOME=" + home + "/.config"};

  const std::vector<TColor> here = PixelsOf(DrawFontFixture());
  ASSERT_LT(std::count(here.begin(), here.end(), kWhite), static_cast<long>(here.size()) - 500)
      << "the fixture draws its text";
  EXPECT_TRUE(FixtureOfChild({}, false) == here) << "another process, no user configuration";
  EXPECT_TRUE(FixtureOfChild(user, false) == here) << "another process, the user's configuration";
  const std::vector<TColor> machine = FixtureOfChild(user, true);
  ASSERT_EQ(machine.size(), here.size());
  EXPECT_FALSE(machine == here) << "the user's configuration moves the machine's fonts";
}

}  // namespace
}  // namespace kelvarn

int main(int argc, char** argv) {
  // Text needs fonts, and fonts need a QGuiApplication; the fonts are the
  // fixed set unless the fixture is to be drawn with the machine's.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string fixture_to;
  bool machine_fonts = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--draw-font-fixture=")) fixture_to = a.substr(20);
    if (a == "--machine-fonts") machine_fonts = true;
  }
  if (!machine_fonts) kelvarn::metafile::UseFixedFonts();
  QGuiApplication app(argc, argv);
  if (!fixture_to.empty()) {
    const std::vector<kelvarn::TColor> pixels = kelvarn::PixelsOf(kelvarn::DrawFontFixture());
    std::ofstream(fixture_to, std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()),
               static_cast<std::streamsize>(pixels.size() * sizeof pixels[0]));
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
