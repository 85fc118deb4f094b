// The picture of a file's search square in the HTML report: the square as
// the window shows it after Find (spot pixels white, the green cross),
// reduced to at most 161 pixels a side (the square of the default radius,
// 80, shown pixel for pixel) and to at most 125 colours of its
// own, so that its PNG stays small and its colours stay its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_run.h"

namespace kelvarn::report {

constexpr std::int32_t kThumbnailMaxSide = 161;
// The most bytes of a thumbnail's PNG in the report (see ReportThumbnail).
constexpr std::size_t kThumbnailMaxBytes = 3072;

// The side of the thumbnail of a square of `side` pixels: the square's own
// side up to `most`, 0 for an empty square.
std::int32_t ThumbnailSide(std::int64_t side, std::int32_t most = kThumbnailMaxSide);

// The thumbnail pixel (along one axis) that holds position `at` (0 to
// side - 1) of the square: floor(at * thumb / side). Every thumbnail pixel
// gathers one or more neighbouring positions, their numbers differing by at
// most one; with thumb == side it is the identity.
std::int32_t ThumbnailBin(std::int64_t at, std::int64_t side, std::int32_t thumb);

// A thumbnail as palette indices (side x side, top row first) and its
// palette (0xAABBGGRR). Entry 0 is transparent: no picture there (the
// square reaches past the image). Then the picture's colours: each
// thumbnail pixel falls in a cell of the colour cube of 5 levels a channel
// (its nearest levels of 0, 64, 128, 191, 255), and each cell met has one
// entry, in the order first met (rows top down, each left to right), the
// mean of the thumbnail pixels in it. Then the colours drawn by the search,
// exactly, in the order first drawn. So few cells leave the noise of most
// pictures out, and their PNG small, while each keeps the picture's own
// colour: a near-black background stays near black, not the cube's nearest
// colour.
// The indices are kept as the PNG's image data holds them: each row a
// filter byte 0 (none) and then its `side` indices.
struct Thumbnail {
  std::int32_t side = 0;
  std::vector<std::uint8_t> rows;  // side x (1 + side) bytes
  std::vector<std::uint32_t> palette;

  std::size_t RowBytes() const { return static_cast<std::size_t>(side) + 1; }
  // The index of the thumbnail pixel (x, y), both 0 to side - 1.
  std::uint8_t Index(std::int32_t x, std::int32_t y) const {
    return rows[static_cast<std::size_t>(y) * RowBytes() + 1 + static_cast<std::size_t>(x)];
  }
  // Every index, top row first (side x side).
  std::vector<std::uint8_t> Indices() const;
};

// The cube cell of `color` (rounding each channel to its nearest level):
// 25 red + 5 green + blue, red, green and blue the levels' numbers 0 to 4.
int CubeIndex(TColor color);

// The thumbnail, at most `most` pixels a side, of a measured file's search
// square: each thumbnail pixel is
// the mean of the picture pixels it gathers (transparent when none of them
// lies on the picture), then what the search drew over them is laid on top,
// each drawn pixel on the thumbnail pixel that holds it. So the cross stays
// one pixel wide and a spot pixel stays white at any reduction, and a square
// of at most `most` pixels gives the window's view pixel for pixel. Empty
// (side 0) when the square is (a negative radius).
Thumbnail MakeThumbnail(const MeasuredFile& file, std::int32_t most = kThumbnailMaxSide);
// The same into `t`, whose room is used again (a caller making one
// thumbnail after another allocates nothing once it has the largest).
void MakeThumbnail(const MeasuredFile& file, std::int32_t most, Thumbnail& t);

// The thumbnail as a PNG file (8-bit palette). Failure: "Out of system
// resources".
std::string ThumbnailPng(const Thumbnail& thumbnail);

// The PNG of the report's thumbnail of a file: at most 161 pixels a side,
// or half that (and half again, down to 40) while the PNG would take more
// than kThumbnailMaxBytes, so that a report stays small whatever noise its
// pictures hold. Empty for an empty square.
std::string ReportThumbnail(const MeasuredFile& file);

}  // namespace kelvarn::report
