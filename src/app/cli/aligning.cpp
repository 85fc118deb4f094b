/*
 * Turns a spot's offset in pixels into the text the commands print, and can first take the
 * reference from a measured frame. ResolvedAlignment runs before the other work, and its result is
 * passed to the text functions. These convert through InUnit to the alignment's unit, so the
 * fields, the line and the move agree on numbers.
 */
#include "app/cli/aligning.h"

#include "base/errors.h"
#include "base/radius.h"
#include "batch/file_record.h"
#include "batch/scheduler.h"
#include "image/kinds/module_kinds.h"
#include "image/work_state.h"

namespace kelvarn::cli {

Alignment ResolvedAlignment(const Options& o, std::string& subject) {
  Alignment a = o.alignment;
  if (o.reference_from.empty()) return a;
  // Set before measuring, so that a failure below names the reference file.
  subject = o.reference_from;
  WorkState state(KindsWithMetafileModule());
  FixedRadiusText radius(o.radius);
  MainSpotSettings main;
  main.min_pixels = o.min_pixels;
  std::vector<std::string> lines;
  const SpotResult result =
      MeasureInSquare(state, Directory::Current(), o.reference_from, radius, RadiusOfText(o.radius),
                      o.centroid, main, nullptr, lines);
  // Against a default alignment the offset is the spot's own position, which then serves as the
  // reference.
  const std::optional<Offset> centre = OffsetOf(result, o.centroid, Alignment{});
  if (!centre) throw Exception("No spot to take the reference from.");
  a.reference_x = centre->x;
  a.reference_y = centre->y;
  a.reference = true;
  return a;
}

namespace {

// A distance in the alignment's unit, as the reports write numbers.
std::string InUnitText(const Alignment& a, double pixels) {
  const std::optional<double> value = InUnit(a, pixels, a.Unit());
  return value ? NumberText(*value) : "-";
}

// Callers ask for it only when a tolerance is set.
const char* Verdict(const Alignment& a, const Offset& offset) {
  return OffTarget(a, offset) ? "OFF" : "OK";
}

}  // namespace

std::string OffsetFields(const Alignment& a, const std::optional<Offset>& offset) {
  const std::string unit = UnitName(a.Unit());
  // Keeps five fields, so a line's columns stay in place without a spot.
  if (!offset) return " - - - " + unit + " -";
  return " " + InUnitText(a, offset->x) + " " + InUnitText(a, offset->y) + " " +
         InUnitText(a, offset->r) + " " + unit + " " + (a.tolerance ? Verdict(a, *offset) : "-");
}

std::string OffsetLine(const Alignment& a, const std::optional<Offset>& offset) {
  if (!offset) return "Offset: no spot";
  return "Offset: (" + InUnitText(a, offset->x) + ", " + InUnitText(a, offset->y) + ") " +
         InUnitText(a, offset->r) + " " + UnitName(a.Unit()) +
         (a.tolerance ? std::string(" ") + Verdict(a, *offset) : "");
}

std::string MoveText(const Alignment& a, const Offset& offset, bool utf8) {
  const std::string unit = UnitName(a.Unit(), utf8);
  std::string text;
  const auto part = [&](double pixels, const char* positive, const char* negative) {
    // The spot moves against its offset: right of the reference, left.
    const std::optional<double> value = InUnit(a, pixels, a.Unit());
    if (!value) return;
    // The sign is dropped before the zero test, which looks at the rounded text: 0.0004 becomes
    // 0.000 and is left out.
    const std::string magnitude = NumberText(*value < 0 ? -*value : *value);
    if (magnitude.find_first_not_of("0.") == std::string::npos) return;
    text += (text.empty() ? "move " : ", ") + magnitude + " " + unit + " " +
            (*value > 0 ? negative : positive);
  };
  part(offset.x, "right", "left");
  part(offset.y, "up", "down");
  return text.empty() ? "on the reference" : text;
}

}  // namespace kelvarn::cli
