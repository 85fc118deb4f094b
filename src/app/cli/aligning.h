// What the command line shows of an alignment (--pixel-size, --reference,
// --tolerance ...): the reference measured from a golden frame, the offset
// fields of find's and the watch's lines, and the direction to move.
#pragma once

#include <optional>
#include <string>

#include "app/cli/options.h"
#include "batch/alignment.h"

namespace kelvarn::cli {

// The alignment of a run: o.alignment, with its reference taken from the
// spot of o.reference_from when that is given, measured by o's radius,
// centroid rule and min-pixels. `subject` names that file while it is
// measured; a file without a spot is a failure.
Alignment ResolvedAlignment(const Options& o, std::string& subject);

// The fields a watch line gains when an alignment is given:
// " <DX> <DY> <D> <UNIT> <VERDICT>": the offset from the reference in the
// alignment's unit (right, up and its length; "-" each without a spot),
// the unit's ASCII name (px, um, urad) and OK or OFF against the
// tolerance ("-" without a tolerance or a spot).
std::string OffsetFields(const Alignment& a, const std::optional<Offset>& offset);

// find's line of the offset, after its own lines:
// "Offset: (DX, DY) D UNIT" and " OK" or " OFF" with a tolerance, or
// "Offset: no spot".
std::string OffsetLine(const Alignment& a, const std::optional<Offset>& offset);

// The way to move the spot onto the reference, e.g.
// "move 3.200 µm left, 1.100 µm down": the opposite of the offset, along x
// then y, each part left out where it is zero at three decimals; "on the
// reference" when both are. The unit as UnitName(a.Unit(), utf8).
std::string MoveText(const Alignment& a, const Offset& offset, bool utf8);

}  // namespace kelvarn::cli
