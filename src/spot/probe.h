// The pixel probe of a mouse press on the shown image.
#pragma once

#include <cstdint>
#include <optional>

#include "base/radius.h"
#include "base/text_file.h"
#include "image/color.h"
#include "image/surface.h"
#include "image/work_state.h"

namespace kelvarn {

// True when (x, y) lies within PicRect, all four edges included.
bool ProbeHitTest(const TRect& pic_rect, std::int32_t x, std::int32_t y);

// Runs the probe for a press at client position (x, y): when the hit test
// passes, prints "X=.. Y=..", "Pixel color=..", "Hue=.. Luminance=..
// Saturation=..", an empty line, then reads the radius and counts (painting
// white) the spot pixels of the search square, printing "<n> pixels found".
// Returns false when the press fails the hit test (nothing happens).
// Before anything is printed, a missing working image fails with
// "No picture is loaded.".
bool ProbePixel(const WorkState& state, std::int32_t x, std::int32_t y, const RadiusSource& radius,
                Surface& surface, TextFile& console);

// The part of a w x h picture that ProbePixel reads for a press at client
// position (x, y) once the picture is loaded (shown at (0, 0)): the pressed
// pixel when it lies inside the picture, and the search square of `radius`
// when that text's radius is known (a radius text that is no integer fails
// before the square is read), as the smallest rectangle holding both. Empty
// when the press misses the picture.
TRect ProbeRegion(std::int32_t w, std::int32_t h, std::int64_t x, std::int64_t y,
                  std::optional<std::int32_t> radius);

// Counts (painting white) the spot pixels of the search square of radius R.
std::int64_t CountSpotPixels(const WorkImage& image, std::int32_t radius, Surface& surface);

}  // namespace kelvarn
