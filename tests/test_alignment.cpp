#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/quantity.h"
#include "batch/alignment.h"
#include "batch/file_record.h"
#include "batch/listing.h"

namespace kelvarn {
namespace {

TEST(Quantity, ANumberTakesItsUnitAtOnce) {
  struct Case {
    const char* text;
    QuantityKind kind;
    double value;  // pixels, metres or radians
  } cases[] = {
      {"2", QuantityKind::kPixels, 2},
      {"2.5px", QuantityKind::kPixels, 2.5},
      {"3.45um", QuantityKind::kLength, 3.45e-6},
      {"3.45\xC2\xB5m", QuantityKind::kLength, 3.45e-6},  // micro sign
      {"3.45\xCE\xBCm", QuantityKind::kLength, 3.45e-6},  // Greek mu
      {"0.00345mm", QuantityKind::kLength, 3.45e-6},
      {"3450nm", QuantityKind::kLength, 3.45e-6},
      {"200mm", QuantityKind::kLength, 0.2},
      {"20cm", QuantityKind::kLength, 0.2},
      {"0.2m", QuantityKind::kLength, 0.2},
      {"20urad", QuantityKind::kAngle, 20e-6},
      {"20\xC2\xB5rad", QuantityKind::kAngle, 20e-6},
      {"0.02mrad", QuantityKind::kAngle, 20e-6},
      {"0.00002rad", QuantityKind::kAngle, 20e-6},
  };
  for (const Case& c : cases) {
    const std::optional<Quantity> q = QuantityOf(c.text);
    ASSERT_TRUE(q) << c.text;
    EXPECT_EQ(q->kind, c.kind) << c.text;
    EXPECT_NEAR(q->value, c.value, c.value * 1e-12) << c.text;
  }
  for (const char* wrong : {"", "um", ".5um", "5.um", "1..2", "1.2.3px", "-3um", "+3um", "3 um",
                            "3UM", "3e-6m", "5ft", "3umm", "px2"})
    EXPECT_FALSE(QuantityOf(wrong)) << wrong;
}

TEST(NaturalOrder, RunsOfDigitsCompareAsNumbers) {
  struct Case {
    std::vector<std::string> names;  // in natural order
  } cases[] = {
      {{"img1.jpg", "img2.jpg", "img10.jpg", "img11.jpg"}},
      // Leading zeros aside, then the name order: the padded name first.
      {{"img01.jpg", "img1.jpg", "img2.jpg", "IMG3.jpg", "img20.jpg"}},
      {{"a.jpg", "a1.jpg", "a1b.jpg", "a2.jpg", "b.jpg"}},
      {{"run2-shot9.jpg", "run2-shot10.jpg", "run10-shot1.jpg"}},
      // Numbers beyond any integer type.
      {{"x99.jpg", "x123456789012345678901234.jpg", "x123456789012345678901235.jpg"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shuffled(c.names.rbegin(), c.names.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + 1, shuffled.end());
    std::sort(shuffled.begin(), shuffled.end(), NaturalOrder);
    EXPECT_EQ(shuffled, c.names);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_FALSE(NaturalOrder(c.names[i], c.names[i])) << c.names[i];
      for (std::size_t j = i + 1; j < c.names.size(); ++j)
        EXPECT_FALSE(NaturalOrder(c.names[j], c.names[i])) << c.names[j] << " " << c.names[i];
    }
  }
  // The name order keeps img10 before img2, as the window lists them.
  EXPECT_TRUE(ListingOrder("img10.jpg", "img2.jpg"));
}

// A spot whose first-100 centroid is (x, y) with largest radius r.
SpotResult SpotAt(double x, double y, double r) {
  SpotResult s;
  s.SpotX = s.AllX = x;
  s.SpotY = s.AllY = y;
  s.SpotMaxRadius = s.AllMaxRadius = r;
  s.count = 20;
  s.groups = 1;
  return s;
}

// A 3.45 um pixel behind a 200 mm lens.
Alignment Bench() {
  Alignment a;
  a.pixel_size = 3.45e-6;
  a.focal_length = 0.2;
  return a;
}

TEST(Alignment, OffsetsInEachUnitFromTheReference) {
  Alignment a = Bench();
  a.reference_x = 2;
  a.reference_y = -1;
  a.reference = true;
  const std::optional<Offset> o = OffsetOf(SpotAt(8, 7, 3), CentroidRule::kFirst100, a);
  ASSERT_TRUE(o);
  EXPECT_DOUBLE_EQ(o->x, 6);
  EXPECT_DOUBLE_EQ(o->y, 8);
  EXPECT_DOUBLE_EQ(o->r, 10);
  EXPECT_DOUBLE_EQ(*InUnit(a, o->r, OffsetUnit::kPixel), 10);
  EXPECT_NEAR(*InUnit(a, o->r, OffsetUnit::kMicrometre), 34.5, 1e-12);
  EXPECT_NEAR(*InUnit(a, o->r, OffsetUnit::kMicroradian), std::atan(34.5e-6 / 0.2) * 1e6, 1e-9);
  EXPECT_NEAR(*UnitsPerPixel(a, OffsetUnit::kMicroradian), 17.25, 1e-12);
  // No spot by the rule: no offset (the main spot's rules without one too).
  EXPECT_FALSE(OffsetOf(SpotResult{}, CentroidRule::kFirst100, a));
  EXPECT_FALSE(OffsetOf(SpotAt(1, 1, 1), CentroidRule::kWeighted, a));
  // A scale not given: nothing in its unit.
  Alignment pixels;
  EXPECT_FALSE(InUnit(pixels, 1, OffsetUnit::kMicrometre));
  pixels.pixel_size = 1e-6;
  EXPECT_FALSE(InUnit(pixels, 1, OffsetUnit::kMicroradian));
}

TEST(Alignment, TheToleranceIsComparedInItsOwnUnit) {
  struct Case {
    const char* tolerance;
    OffsetUnit unit;
    double offset_pixels;  // along x
    bool off;
  } cases[] = {
      {"2", OffsetUnit::kPixel, 2, false},  // on the circle is within
      {"2px", OffsetUnit::kPixel, 2.001, true},
      {"6.9um", OffsetUnit::kMicrometre, 2, false},  // 2 px = 6.9 um
      {"6.9um", OffsetUnit::kMicrometre, 2.01, true},
      {"34.5urad", OffsetUnit::kMicroradian, 1.99, false},  // 2 px = 34.4999... urad
      {"34.4urad", OffsetUnit::kMicroradian, 2, true},
  };
  for (const Case& c : cases) {
    Alignment a = Bench();
    a.tolerance = QuantityOf(c.tolerance);
    ASSERT_TRUE(a.tolerance) << c.tolerance;
    EXPECT_EQ(a.Unit(), c.unit) << c.tolerance;
    const Offset o{c.offset_pixels, 0, c.offset_pixels};
    EXPECT_EQ(OffTarget(a, o), c.off) << c.tolerance << " at " << c.offset_pixels << " px";
    // The plot's circle lies where the tolerance does.
    const double r = *ToleranceInPixels(a);
    EXPECT_NEAR(*InUnit(a, r, c.unit), ToleranceInUnit(*a.tolerance), 1e-9) << c.tolerance;
  }
  EXPECT_FALSE(OffTarget(Bench(), Offset{100, 0, 100}));  // no tolerance, never off
}

TEST(Alignment, AFrameOffTargetIsFlaggedAndItsCellsFilled) {
  Alignment a = Bench();
  a.tolerance = QuantityOf("5um");
  FileRecord near, far, none;
  near.result = SpotAt(1, 0, 2);
  far.result = SpotAt(0, -2, 2);
  CompleteMeasured(near, CentroidRule::kFirst100, a);
  CompleteMeasured(far, CentroidRule::kFirst100, a);
  CompleteMeasured(none, CentroidRule::kFirst100, a);
  EXPECT_EQ(near.flags_text, "");
  EXPECT_EQ(far.flags_text, "off-target");
  EXPECT_EQ(none.flags_text, "none");
  EXPECT_EQ(far.cells.offset_y, "-2.000");
  EXPECT_EQ(far.cells.offset_y_um, "-6.900");
  EXPECT_EQ(far.cells.offset_um, "6.900");
  EXPECT_EQ(far.cells.radius_um, "6.900");
  EXPECT_EQ(far.cells.offset_urad, "34.500");
  EXPECT_EQ(none.cells.offset, "");
  // Without an alignment the same frame is clean and its scaled cells empty.
  CompleteMeasured(far);
  EXPECT_EQ(far.flags_text, "");
  EXPECT_EQ(far.cells.offset_y, "-2.000");
  EXPECT_EQ(far.cells.offset_um, "");
}

}  // namespace
}  // namespace kelvarn
