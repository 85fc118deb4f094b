// TIFF pictures whose samples the TIFF reader converts itself instead of
// going through libtiff's RGBA interface (which refuses them or gets their
// colours wrong). See tiff_samples.cpp for the kinds and their conversions.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "image/work_image.h"

namespace kelvarn {

// Whether the first directory of `tif` is one of the kinds that
// ReadTiffSamples decodes.
bool HasOwnTiffSamples(TIFF* tif);

// Columns [left, right) of rows [top, bottom) of a picture.
struct PixelRect {
  std::uint32_t left, top, right, bottom;
};

// Decodes the picture of a directory that HasOwnTiffSamples takes as final
// colours into the pixels of `part` of `pixels` (w x h, top row first,
// stored order), which must be zero; the others are left as they are. Every strip and tile is
// read, so that the refusals are those of the whole picture; they are read
// one at a time into a buffer of libtiff's size for one of them. Returns
// false at the first damaged strip or tile, or when one would need a
// buffer larger than `max_buffer`; throws "Out of system resources" when a
// buffer cannot be had.
bool ReadTiffSamples(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint64_t max_buffer,
                     TColor* pixels, const PixelRect& part);

}  // namespace kelvarn
