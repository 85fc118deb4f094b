// The GDI semantics of the metafile player, a table of tiny metafiles each:
// binary raster operations, PatBlt codes, arc direction with chords and
// pies, hatched brushes, clip-region modes, text alignment and the current
// position, character sets, and the world-transform modes. Every expected
// pixel is worked out by hand from GDI's rules; the pictures map logical
// units one to one onto image pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "image/metafile/player.h"
#include "image/metafile/readers.h"
#include "image/picture.h"
#include "image/work_image.h"
#include "support/metafile_writer.h"

namespace kelvarn {
namespace {

using test::Bytes;
using test::EmfWriter;
using test::WmfWriter;

constexpr TColor kWhite = 0x00FFFFFF;
constexpr TColor kRed = 0x000000FF;
constexpr TColor kGreen = 0x0000FF00;
constexpr TColor kBlue = 0x00FF0000;

constexpr int kPsNull = 5;
constexpr int kBsSolid = 0;
constexpr int kBsHatched = 2;

// A pixel to check: where, and the colour it must have.
struct Expect {
  int x, y;
  TColor color;
};

WorkImage Draw(std::unique_ptr<Picture> picture) {
  WorkImage image(picture->Width(), picture->Height());
  picture->Draw(image);
  return image;
}

// A placeable metafile of `size` x `size` pixels, one logical unit a pixel.
WorkImage DrawWmf(const WmfWriter& w, int size) {
  return Draw(ReadWindowsMetafilePicture(w.Finish(0, 0, size, size, 96)));
}

// An enhanced metafile of 24 x 24 pixels at 96 pixels per inch (the frame,
// 635 hundredths of a millimetre, is 24 reference pixels), one logical unit
// a pixel.
WorkImage DrawEmf24(const EmfWriter& w) {
  return Draw(ReadEnhancedMetafilePicture(w.Finish(0, 0, 635, 635)));
}

void ExpectPixels(const WorkImage& image, const std::vector<Expect>& expected,
                  const std::string& row) {
  for (const Expect& e : expected)
    EXPECT_EQ(image.Pixel(e.x, e.y), e.color) << row << ": pixel " << e.x << "," << e.y;
}

// Records of colours and raster operations, as the writers have none.
void SetRop2(WmfWriter& w, int rop2) { w.Record(0x0104, {rop2}); }
void SetBkColor(WmfWriter& w, TColor c) { w.Record(0x0201, {c & 0xFFFF, c >> 16}); }
void PatBlt(WmfWriter& w, std::uint32_t rop, int x, int y, int width, int height) {
  w.Record(0x061D, {rop & 0xFFFF, rop >> 16, height, width, y, x});
}

// The colours the raster operations are shown with: P = RGB(CC, F0, 0F) over
// D = RGB(AA, 0F, F0).
constexpr TColor kPattern = 0x000FF0CC, kDestination = 0x00F00FAA;

// An 8 x 8 picture filled with D, the brush then P, and no pen.
WmfWriter OverDestination() {
  WmfWriter w;
  w.CreatePen(kPsNull, 0, 0)
      .SelectObject(0)
      .CreateBrush(kBsSolid, kDestination)
      .SelectObject(1)
      .Rectangle(0, 0, 9, 9)
      .CreateBrush(kBsSolid, kPattern)
      .SelectObject(2);
  return w;
}

// --- binary raster operations (SetROP2) -------------------------------------

// The brush P drawn over D: in red the
// sixteen operations give 00, 11, .. FF in order; green and blue, whose P and
// D are complements, give 00 or FF for the merges and masks of both.
struct Rop2Case {
  int rop2;
  const char* name;
  TColor result;  // 0x00BBGGRR
};

class Rop2 : public ::testing::TestWithParam<Rop2Case> {};

TEST_P(Rop2, FillsByTheOperationOfBrushAndDestination) {
  WmfWriter w = OverDestination();
  SetRop2(w, GetParam().rop2);
  w.Rectangle(0, 0, 5, 9);  // the left half only
  const WorkImage image = DrawWmf(w, 8);
  ExpectPixels(image, {{2, 4, GetParam().result}, {6, 4, kDestination}}, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, Rop2,
    ::testing::Values(
        Rop2Case{1, "R2_BLACK", 0x00000000}, Rop2Case{2, "R2_NOTMERGEPEN", 0x00000011},
        Rop2Case{3, "R2_MASKNOTPEN", 0x00F00F22}, Rop2Case{4, "R2_NOTCOPYPEN", 0x00F00F33},
        Rop2Case{5, "R2_MASKPENNOT", 0x000FF044}, Rop2Case{6, "R2_NOT", 0x000FF055},
        Rop2Case{7, "R2_XORPEN", 0x00FFFF66}, Rop2Case{8, "R2_NOTMASKPEN", 0x00FFFF77},
        Rop2Case{9, "R2_MASKPEN", 0x00000088}, Rop2Case{10, "R2_NOTXORPEN", 0x00000099},
        Rop2Case{11, "R2_NOP", 0x00F00FAA}, Rop2Case{12, "R2_MERGENOTPEN", 0x00F00FBB},
        Rop2Case{13, "R2_COPYPEN", 0x000FF0CC}, Rop2Case{14, "R2_MERGEPENNOT", 0x000FF0DD},
        Rop2Case{15, "R2_MERGEPEN", 0x00FFFFEE}, Rop2Case{16, "R2_WHITE", 0x00FFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

// --- PatBlt -----------------------------------------------------------------

struct PatBltCase {
  std::uint32_t rop;
  const char* name;
  TColor result;
};

class PatBltCodes : public ::testing::TestWithParam<PatBltCase> {};

// The brush P over D; the binary raster operation (here R2_BLACK) plays no
// part in PatBlt.
TEST_P(PatBltCodes, FillTheBlockByTheCode) {
  WmfWriter w = OverDestination();
  SetRop2(w, 1);
  PatBlt(w, GetParam().rop, 0, 0, 4, 8);
  const WorkImage image = DrawWmf(w, 8);
  ExpectPixels(image, {{0, 0, GetParam().result}, {3, 7, GetParam().result}, {4, 4, kDestination}},
               GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Metafile, PatBltCodes,
                         ::testing::Values(PatBltCase{0x00F00021, "PATCOPY", 0x000FF0CC},
                                           PatBltCase{0x005A0049, "PATINVERT", 0x00FFFF66},
                                           PatBltCase{0x00550009, "DSTINVERT", 0x000FF055},
                                           PatBltCase{0x00000042, "BLACKNESS", 0x00000000},
                                           PatBltCase{0x00FF0062, "WHITENESS", 0x00FFFFFF},
                                           // D alone (a no-op), a code that is not played.
                                           PatBltCase{0x00AA0029, "DSTCOPY", 0x00F00FAA}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- arc direction, chords and pies -----------------------------------------

// The box (2, 2) - (22, 22) is the circle of pixels 2 .. 21 about (11.5,
// 11.5), radius 9.5. The start point lies right of the centre, the end point
// above it: counterclockwise (the default) the figure takes the top-right
// quarter, clockwise the other three. A pie reaches the centre; a chord is
// cut by the line from (21, 11.5) to (11.5, 2), so it holds (17, 5) beyond
// that line but not (14, 9) before it.
struct ArcCase {
  const char* name;
  std::uint32_t type;       // EMR_CHORD or EMR_PIE
  std::uint32_t direction;  // AD_COUNTERCLOCKWISE 1, AD_CLOCKWISE 2
  std::vector<Expect> expected;
};

class ArcDirection : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcDirection, FillsTheSideTheDirectionGives) {
  const ArcCase& c = GetParam();
  EmfWriter w;
  w.CreatePen(1, kPsNull, 0, 0).SelectObject(1).CreateBrush(2, kBsSolid, kRed).SelectObject(2);
  w.Record(57, {c.direction});
  w.Record(c.type, {2, 2, 22, 22, 22, 12, 12, 2});
  ExpectPixels(DrawEmf24(w), c.expected, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, ArcDirection,
    ::testing::Values(
        ArcCase{"PieCounterclockwise", 47, 1, {{14, 9, kRed}, {9, 14, kWhite}, {9, 9, kWhite}}},
        ArcCase{"PieClockwise", 47, 2, {{14, 9, kWhite}, {9, 14, kRed}, {9, 9, kRed}}},
        ArcCase{"ChordCounterclockwise", 46, 1, {{17, 5, kRed}, {14, 9, kWhite}, {9, 14, kWhite}}},
        ArcCase{"ChordClockwise", 46, 2, {{17, 5, kWhite}, {14, 9, kRed}, {9, 14, kRed}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- hatched brushes --------------------------------------------------------

// Along the lines of a hatch every pixel has the same colour; across them
// both colours show. HS_FDIAGONAL runs down from left to right (\),
// HS_BDIAGONAL up (/). In the opaque background mode the gaps take the
// background colour; in the transparent mode they keep the destination.
struct HatchCase {
  const char* name;
  int hatch;
  int dx, dy;  // a step along the hatch lines
};

class HatchedBrush : public ::testing::TestWithParam<HatchCase> {};

TEST_P(HatchedBrush, DrawsLinesInTheBrushColourAndGapsByTheBackgroundMode) {
  const HatchCase& c = GetParam();
  for (const int mode : {1, 2}) {  // TRANSPARENT, OPAQUE
    WmfWriter w;
    w.CreatePen(kPsNull, 0, 0)
        .SelectObject(0)
        .CreateBrush(kBsHatched, kRed, c.hatch)
        .SelectObject(1);
    w.SetBkMode(mode);
    SetBkColor(w, kGreen);
    w.Rectangle(0, 0, 17, 17);
    const WorkImage image = DrawWmf(w, 16);
    const TColor gap = mode == 2 ? kGreen : kWhite;
    const std::string row = std::string(c.name) + (mode == 2 ? " opaque" : " transparent");
    int lines = 0, gaps = 0;
    for (int y = 2; y < 12; ++y) {
      for (int x = 2; x < 12; ++x) {
        const TColor p = image.Pixel(x, y);
        ASSERT_TRUE(p == kRed || p == gap) << row << ": pixel " << x << "," << y << " is " << p;
        (p == kRed ? lines : gaps) += 1;
        EXPECT_EQ(image.Pixel(x + c.dx, y + c.dy), p)
            << row << ": along the lines from " << x << "," << y;
      }
    }
    EXPECT_GT(lines, 0) << row;
    EXPECT_GT(gaps, lines) << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Metafile, HatchedBrush,
                         ::testing::Values(HatchCase{"Horizontal", 0, 1, 0},
                                           HatchCase{"Vertical", 1, 0, 1},
                                           HatchCase{"ForwardDiagonal", 2, 1, 1},
                                           HatchCase{"BackwardDiagonal", 3, 1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// HS_CROSS holds a whole row and a whole column of the brush colour;
// HS_DIAGCROSS a whole diagonal each way.
TEST(MetafileHatchedBrush, CrossesHoldLinesBothWays) {
  for (const int hatch : {4, 5}) {
    WmfWriter w;
    w.CreatePen(kPsNull, 0, 0).SelectObject(0).CreateBrush(kBsHatched, kRed, hatch).SelectObject(1);
    w.Rectangle(0, 0, 17, 17);
    const WorkImage image = DrawWmf(w, 16);
    // Whether the line through (x, y) with step (dx, dy) is all brush colour
    // over 8 pixels (one period of the pattern).
    const auto line = [&](int x, int y, int dx, int dy) {
      for (int i = 0; i < 8; ++i)
        if (image.Pixel(x + i * dx, y + i * dy) != kRed) return false;
      return true;
    };
    bool first = false, second = false;
    for (int at = 0; at < 8; ++at) {
      first = first || (hatch == 4 ? line(0, at, 1, 0) : line(at, 0, 1, 1));
      second = second || (hatch == 4 ? line(at, 0, 0, 1) : line(at, 8, 1, -1));
    }
    EXPECT_TRUE(first && second) << "hatch " << hatch;
    int gaps = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) gaps += image.Pixel(x, y) == kWhite ? 1 : 0;
    EXPECT_GT(gaps, 32) << "hatch " << hatch << ": the lines leave gaps";
  }
}

// --- clip-region modes ------------------------------------------------------

// The clip region starts as the left half (IntersectClipRect); the region
// combined with it is the top half, in device units. A red fill of the whole
// 24 x 24 picture then shows the quarters the clip region holds.
struct ClipCase {
  const char* name;
  int mode;  // RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5
  bool no_region;
  bool top_left, top_right, bottom_left, bottom_right;
};

class ClipRegionMode : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipRegionMode, CombinesTheRegionWithTheClip) {
  const ClipCase& c = GetParam();
  EmfWriter w;
  w.CreatePen(1, kPsNull, 0, 0).SelectObject(1).CreateBrush(2, kBsSolid, kRed).SelectObject(2);
  w.Record(30, {0, 0, 12, 24});  // EMR_INTERSECTCLIPRECT: the left half
  if (c.no_region) {
    w.Record(75, {0, c.mode});
  } else {
    // EMR_EXTSELECTCLIPRGN: RGNDATA of one rectangle, the top half.
    w.Record(75, {32 + 16, c.mode, 32, 1, 1, 16, 0, 0, 24, 12, 0, 0, 24, 12});
  }
  w.Rectangle(0, 0, 25, 25);
  const auto at = [](bool red) { return red ? kRed : kWhite; };
  ExpectPixels(DrawEmf24(w),
               {{4, 4, at(c.top_left)},
                {18, 4, at(c.top_right)},
                {4, 18, at(c.bottom_left)},
                {18, 18, at(c.bottom_right)}},
               c.name);
}

INSTANTIATE_TEST_SUITE_P(Metafile, ClipRegionMode,
                         ::testing::Values(ClipCase{"And", 1, false, true, false, false, false},
                                           ClipCase{"Or", 2, false, true, true, true, false},
                                           ClipCase{"Xor", 3, false, false, true, true, false},
                                           ClipCase{"Diff", 4, false, false, false, true, false},
                                           ClipCase{"Copy", 5, false, true, true, false, false},
                                           ClipCase{"CopyNothing", 5, true, true, true, true,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- text alignment and the current position --------------------------------

// Text of two spaces with advances of 4 pixels each: a run 8 pixels wide that
// draws no glyph, only its opaque background cell (green), as tall as the
// font. The reference point is (12, 12).
void Spaces(WmfWriter& w, int x, int y) {
  w.Record(0x0A32, {y, x, 2, 0, 0x2020, 4, 4});  // META_EXTTEXTOUT with advances
}

struct AlignCase {
  const char* name;
  int align;
  std::vector<Expect> expected;
};

class TextAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(TextAlignment, PlacesTheCellByTheReferencePoint) {
  WmfWriter w;
  SetBkColor(w, kGreen);
  w.Record(0x012E, {GetParam().align});  // META_SETTEXTALIGN
  Spaces(w, 12, 12);
  ExpectPixels(DrawWmf(w, 24), GetParam().expected, GetParam().name);
}

// TA_LEFT the cell runs x 12 .. 19, TA_RIGHT 4 .. 11, TA_CENTER 8 .. 15;
// TA_TOP it starts at row 12, TA_BOTTOM it ends at row 11, TA_BASELINE it
// holds rows 11 and 12 (ascent above the baseline, descent below).
INSTANTIATE_TEST_SUITE_P(
    Metafile, TextAlignment,
    ::testing::Values(
        AlignCase{
            "LeftTop", 0, {{12, 13, kGreen}, {19, 13, kGreen}, {11, 13, kWhite}, {20, 13, kWhite}}},
        AlignCase{
            "RightTop", 2, {{4, 13, kGreen}, {11, 13, kGreen}, {3, 13, kWhite}, {12, 13, kWhite}}},
        AlignCase{
            "CenterTop", 6, {{8, 13, kGreen}, {15, 13, kGreen}, {7, 13, kWhite}, {16, 13, kWhite}}},
        AlignCase{"LeftTopStartsAtTheReferenceRow", 0, {{13, 12, kGreen}, {13, 11, kWhite}}},
        AlignCase{"LeftBottom", 8, {{13, 11, kGreen}, {13, 12, kWhite}}},
        AlignCase{"LeftBaseline", 24, {{13, 11, kGreen}, {13, 12, kGreen}}}),
    [](const auto& info) { return std::string(info.param.name); });

// TA_UPDATECP: the runs start at the current position, not at their
// reference point, and move it along by their width: rightward from the left
// edge, leftward from the right edge. The first run is green, the second
// blue; the first starts where MoveTo left the position, and neither is
// drawn at its own reference point (0, 16).
TEST(MetafileText, UpdateCurrentPositionPlacesRunsOneAfterTheOther) {
  struct Case {
    const char* name;
    int align, start_x;
    int first_x, second_x;  // the left pixel of each run's cell
  };
  for (const Case& c : {Case{"left", 1, 4, 4, 12}, Case{"right", 1 | 2, 20, 12, 4}}) {
    WmfWriter w;
    w.Record(0x012E, {c.align});
    w.Record(0x0214, {4, c.start_x});  // META_MOVETO y, x
    SetBkColor(w, kGreen);
    Spaces(w, 0, 16);
    SetBkColor(w, kBlue);
    Spaces(w, 0, 16);
    const WorkImage image = DrawWmf(w, 24);
    ExpectPixels(image,
                 {{c.first_x, 5, kGreen},
                  {c.first_x + 7, 5, kGreen},
                  {c.second_x, 5, kBlue},
                  {c.second_x + 7, 5, kBlue},
                  {c.first_x, 3, kWhite},
                  {1, 20, kWhite}},
                 c.name);
  }
}

// --- character sets ---------------------------------------------------------

// 8-bit text is read in the code page of the selected font's character set;
// ANSI and sets without a code page of their own read as Windows-1252.
TEST(MetafileText, EightBitTextFollowsTheFontsCharacterSet) {
  struct Case {
    int charset;
    std::vector<std::uint8_t> bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {0,
       {0x80, 0x41, 0x81, 0xE9},
       u"\u20AC"
       u"A\u0081\u00E9"},                    // ANSI: Windows-1252
      {1, {0x80}, u"\u20AC"},                // DEFAULT_CHARSET: the same
      {204, {0xC0, 0xFF}, u"\u0410\u044F"},  // Cyrillic: 1251
      {161, {0xC1}, u"\u0391"},              // Greek: 1253
      {177, {0xE0}, u"\u05D0"},              // Hebrew: 1255
      {238, {0x8A}, u"\u0160"},              // Eastern Europe: 1250
      {162, {0xD0}, u"\u011E"},              // Turkish: 1254
      {128, {0x82, 0xA0}, u"\u3042"},        // Shift JIS
      {134, {0xC4, 0xE3}, u"\u4F60"},        // GBK
  };
  for (const Case& c : cases) {
    metafile::Player player(metafile::Placement{}, 1, nullptr);
    metafile::GdiObject font;
    font.kind = metafile::GdiObject::Kind::kFont;
    font.font.charset = static_cast<std::uint8_t>(c.charset);
    player.Select(font);
    EXPECT_EQ(player.AnsiText(c.bytes.data(), c.bytes.size()).toStdU16String(), c.text)
        << "charset " << c.charset;
  }
}

// --- ModifyWorldTransform ---------------------------------------------------

// The world transform is first a move 8 pixels right; ModifyWorldTransform
// then takes a scale by 2. The red square (0, 0) - (4, 4) lands by the mode:
// MWT_IDENTITY at (0, 0) - (4, 4); MWT_LEFTMULTIPLY scaled then moved, at
// (8, 0) - (16, 8); MWT_RIGHTMULTIPLY moved then scaled, at (16, 0) - (24,
// 8); MWT_SET scaled only, at (0, 0) - (8, 8).
struct TransformCase {
  const char* name;
  int mode;
  std::vector<Expect> expected;
};

class WorldTransformMode : public ::testing::TestWithParam<TransformCase> {};

TEST_P(WorldTransformMode, ComposesByTheMode) {
  EmfWriter w;
  w.CreatePen(1, kPsNull, 0, 0).SelectObject(1).CreateBrush(2, kBsSolid, kRed).SelectObject(2);
  w.SetWorldTransform(1, 0, 0, 1, 8, 0);
  Bytes modify;
  for (const float v : {2.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f}) test::PutFloat(modify, v);
  test::Put32(modify, GetParam().mode);
  w.RecordBytes(36, modify);
  w.Rectangle(0, 0, 4, 4);
  ExpectPixels(DrawEmf24(w), GetParam().expected, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, WorldTransformMode,
    ::testing::Values(TransformCase{"Identity", 1, {{1, 1, kRed}, {5, 5, kWhite}, {9, 1, kWhite}}},
                      TransformCase{"LeftMultiply",
                                    2,
                                    {{9, 1, kRed}, {14, 6, kRed}, {1, 1, kWhite}, {17, 1, kWhite}}},
                      TransformCase{"RightMultiply",
                                    3,
                                    {{17, 1, kRed}, {22, 6, kRed}, {9, 1, kWhite}, {1, 1, kWhite}}},
                      TransformCase{"Set", 4, {{1, 1, kRed}, {6, 6, kRed}, {9, 1, kWhite}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvarn
