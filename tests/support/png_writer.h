// Writes PNG files for tests with libpng, into memory, and decodes them the
// way libpng's own programs do (png_read_png), for comparison.
//
//   PngOptions o{.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 4};
//   auto bytes = EncodePng(16, 9, o, [](int x, int y, int channel) { return x + y; });
//
// Failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvarn::test_support {

struct PngOptions {
  int color_type = 2;  // a PNG_COLOR_TYPE_* value (2: RGB)
  int bit_depth = 8;
  bool interlaced = false;    // Adam7
  bool transparency = false;  // a tRNS chunk: palette alphas, or one transparent colour
};

// Sample `channel` of pixel (x, y), taken modulo 2^bit_depth; for a palette
// file channel 0 is the index (the palette has 2^bit_depth entries of its
// own colours and, with transparency, alphas).
using PngSamples = std::function<unsigned(int x, int y, int channel)>;

std::vector<std::uint8_t> EncodePng(int width, int height, const PngOptions& options,
                                    const PngSamples& samples);

// libpng's decode of a whole file (png_read_png with its expand and
// 16-to-8 scaling transforms, grey made RGB, opaque alpha added): width x
// height pixels 0xAABBGGRR.
std::vector<std::uint32_t> LibpngPixels(const std::vector<std::uint8_t>& png);

}  // namespace kelvarn::test_support
