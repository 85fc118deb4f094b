/*
 * Checks the probe, which on a press prints the position, colour and hue values of a pixel, then
 * counts violet pixels and marks the canvas. A press needs a WorkBitmap and a matching PicRect,
 * set here by hand in place of a load. Presses through the fixture share one canvas, but each has
 * its own console. The region test runs the same press on two images that differ only outside the
 * region computed for it, and compares the text.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "spot/probe.h"
#include "support/captured_console.h"

namespace kelvarn {
namespace {

using testing_support::CapturedConsole;

// Red is in the lowest byte, so this is red A0, green 00, blue FF. On a scale of 240 its hue is
// 160 + 40 * 160 / 255, about 185, as the expected lines show.
constexpr TColor kViolet = 0x00FF00A0;
constexpr TColor kBlack = 0;

// The 10 x 10 image of the worked example: four violet pixels at the centre.
class ProbeOnSmallImage : public testing::Test {
 protected:
  void SetUp() override {
    state.WorkBitmap = std::make_unique<WorkImage>(10, 10);
    for (auto [x, y] : {std::pair{5, 5}, {6, 5}, {5, 6}, {6, 6}})
      state.WorkBitmap->SetPixel(x, y, kViolet);
    state.WorkBitmap->SetPixel(0, 0, 0x000000FF);
    state.PicRect = {0, 0, 10, 10};
  }
  // Runs a press; returns the console text, or "<no hit>".
  std::string Press(int x, int y, const std::string& radius = "2") {
    FixedRadiusText field(radius);
    CapturedConsole console;
    if (!ProbePixel(state, x, y, field, canvas, console)) return "<no hit>";
    return console.Text();
  }

  PictureKinds kinds;  // none: these probes never load
  // Built from kinds, so it has to stay declared after it: members are initialised in declaration
  // order.
  WorkState state{kinds};
  CanvasSurface canvas{20, 20, kBlack};
};

TEST_F(ProbeOnSmallImage, WorkedProbe) {
  EXPECT_EQ(Press(5, 5),
            "X=5 Y=5\nPixel color=FF00A0\nHue=185 Luminance=120 Saturation=240\n\n"
            "4 pixels found\n");
  EXPECT_EQ(canvas.ColorAt(6, 6), kWhite);
  EXPECT_EQ(canvas.ColorAt(4, 4), kBlack);
}

// The count is 4 from the corner too, though the nearest violet pixel, (5, 5), is about 7 pixels
// away; radius 2 is not a plain distance of two pixels.
TEST_F(ProbeOnSmallImage, PressOnAPlainPixelStillCounts) {
  EXPECT_EQ(Press(0, 0),
            "X=0 Y=0\nPixel color=0000FF\nHue=0 Luminance=120 Saturation=240\n\n"
            "4 pixels found\n");
}

// The hit test takes in the right and bottom edges, so 10 passes on a side of 10 pixels. The image
// has no pixel there: the colour prints as FFFFFFFF and the other values are those of white.
TEST_F(ProbeOnSmallImage, TheEdgesOnePastTheImagePass) {
  const std::string outside =
      "Pixel color=FFFFFFFF\nHue=160 Luminance=240 Saturation=0\n\n4 pixels found\n";
  EXPECT_EQ(Press(10, 3), "X=10 Y=3\n" + outside);
  EXPECT_EQ(Press(3, 10), "X=3 Y=10\n" + outside);
  EXPECT_EQ(Press(10, 10), "X=10 Y=10\n" + outside);
}

TEST_F(ProbeOnSmallImage, PressesBeyondTheImageDoNothing) {
  for (auto [x, y] : {std::pair{11, 3}, {3, 11}, {-1, 0}, {0, -1}}) {
    EXPECT_EQ(Press(x, y), "<no hit>");
  }
  EXPECT_EQ(canvas.ColorAt(5, 5), kBlack);
}

TEST_F(ProbeOnSmallImage, RadiusVariants) {
  // The whole count line is compared, since a search for "0 pixels found" would also match "10
  // pixels found".
  EXPECT_EQ(Press(5, 5, "-3").substr(Press(5, 5, "-3").rfind("\n\n") + 2), "0 pixels found\n");
  EXPECT_NE(Press(5, 5, "2147483647").find("4 pixels found"), std::string::npos);
  EXPECT_NE(Press(5, 5, "0").find("1 pixels found"), std::string::npos);
}

// ProbePixel is called directly because Press would lose the console's text when the exception
// passes through it. The checks pin the order: colour lines first, then the radius, and painting
// last.
TEST_F(ProbeOnSmallImage, ABadRadiusFailsAfterTheFourLinesWithNothingPainted) {
  FixedRadiusText field("8 0");
  CapturedConsole console;
  EXPECT_THROW(ProbePixel(state, 5, 5, field, canvas, console), EConvertError);
  EXPECT_EQ(console.Text(),
            "X=5 Y=5\nPixel color=FF00A0\nHue=185 Luminance=120 Saturation=240\n\n");
  EXPECT_EQ(canvas.ColorAt(5, 5), kBlack);
}

// The canvas already carries the marks of one press when the other runs, so equal lines show that
// the marks do not affect the result.
TEST_F(ProbeOnSmallImage, PressingTwiceGivesTheSameLinesTwice) {
  EXPECT_EQ(Press(5, 6), Press(5, 6));
}

TEST(Probe, WithoutAWorkingImageFailsBeforePrintingAnything) {
  const PictureKinds kinds;
  WorkState state{kinds};
  CanvasSurface canvas(5, 5, kBlack);
  CapturedConsole console;
  FixedRadiusText field("80");
  // Before the first load only (0, 0) passes the hit test.
  EXPECT_FALSE(ProbePixel(state, 1, 0, field, canvas, console));
  try {
    ProbePixel(state, 0, 0, field, canvas, console);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No picture is loaded.");
  }
  // After a batch run PicRect keeps the last file's size.
  state.PicRect = {0, 0, 40, 30};
  // (40, 30) is the far corner, which the hit test still accepts, so the press gets as far as
  // needing the image and throws instead of returning false.
  EXPECT_THROW(ProbePixel(state, 40, 30, field, canvas, console), Exception);
  EXPECT_EQ(console.Text(), "");
}

// The press's lines on a 20 x 15 image (the lines before a failure, then
// its message), with the pixels outside `outside_of` painted violet.
std::string PressOn(std::int64_t x, std::int64_t y, const std::string& radius,
                    const TRect* outside_of) {
  PictureKinds kinds;
  WorkState state{kinds};
  state.WorkBitmap = std::make_unique<WorkImage>(20, 15);
  state.PicRect = {0, 0, 20, 15};
  for (int py = 0; py < 15; ++py)
    for (int px = 0; px < 20; ++px) {
      // One pixel in five of each row is violet: 0, 5, 10 and 15 in row 0, 1, 6, 11 and 16 in row
      // 1. The other colours all differ, as py stays below 16, so a wrong pixel would show in the
      // colour line.
      const bool violet = (px * 7 + py * 3) % 5 == 0;
      const bool outside =
          outside_of != nullptr && !(outside_of->Left <= px && px < outside_of->Right &&
                                     outside_of->Top <= py && py < outside_of->Bottom);
      state.WorkBitmap->SetPixel(px, py,
                                 violet || outside ? kViolet : 0x00102030u + px * 0x10 + py);
    }
  FixedRadiusText field(radius);
  CanvasSurface canvas{20, 15, kBlack};
  CapturedConsole console;
  try {
    if (!ProbePixel(state, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), field,
                    canvas, console))
      return "<no hit>";
  } catch (const Exception& e) {
    return console.Text() + e.Message();
  }
  return console.Text();
}

// The probe reads nothing outside its region: painting every pixel there
// violet changes none of its lines. A press that misses reads nothing.
TEST(ProbeRegion, HoldsEveryPixelTheProbeReads) {
  struct Case {
    std::int64_t x, y;
    const char* radius;
  };
  for (const Case& c : {Case{5, 5, "2"}, Case{0, 0, "2"}, Case{19, 14, "3"}, Case{20, 15, "1"},
                        Case{20, 3, "4"}, Case{2, 15, "0"}, Case{1, 1, "-1"}, Case{12, 7, "100"},
                        Case{3, 12, "$2"}, Case{4, 4, "x"}, Case{18, 1, "1"}}) {
    // A region that is too small can change the colour or count of the first press. One larger
    // than needed still passes, so this shows that the region is sufficient, not that it is the
    // smallest.
    const TRect r = ProbeRegion(20, 15, c.x, c.y, RadiusOfText(c.radius));
    EXPECT_EQ(PressOn(c.x, c.y, c.radius, &r), PressOn(c.x, c.y, c.radius, nullptr))
        << c.x << "," << c.y << " radius " << c.radius;
  }
  for (auto [x, y] : {std::pair{-1, 3}, {21, 3}, {4, 16}, {4, -1}})
    EXPECT_EQ(ProbeRegion(20, 15, x, y, 3), TRect{}) << x << "," << y;
}

}  // namespace
}  // namespace kelvarn
