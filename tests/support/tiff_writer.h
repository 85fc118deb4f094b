// Writes TIFF files for tests with libtiff, into memory.
//
//   RgbaPicture p(8, 8);            // pixels 0xAABBGGRR, all opaque black
//   p.Set(1, 2, 0xFF0000FF);        // opaque red
//   TiffOptions o;
//   o.compression = COMPRESSION_LZW;
//   o.tile = 16;                    // tiles of 16 x 16 instead of strips
//   auto bytes = EncodeTiff({p}, o);
//
// Failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvarn::test_support {

// 8-bit red, green, blue and alpha per pixel as 0xAABBGGRR words (libtiff's
// RGBA layout).
struct RgbaPicture {
  RgbaPicture(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0xFF000000u) {}
  void Set(int x, int y, std::uint32_t rgba) {
    pixels[static_cast<std::size_t>(y) * width + x] = rgba;
  }
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  int width;
  int height;
  std::vector<std::uint32_t> pixels;
};

enum class TiffAlpha {
  kNone,          // RGB, alpha ignored
  kUnassociated,  // RGBA, colours as given
  kAssociated,    // RGBA, the colours stored as given (must already be premultiplied)
};

struct TiffOptions {
  int compression = 1;           // a COMPRESSION_* value (1: none)
  unsigned rows_per_strip = 0;   // 0: libtiff's default
  unsigned tile = 0;             // tile width and height (multiple of 16); 0: strips
  bool planar_separate = false;  // one plane per sample instead of interleaved
  TiffAlpha alpha = TiffAlpha::kNone;
  unsigned orientation = 1;  // the Orientation tag (1: top-left); pixels are stored as given
  unsigned predictor = 1;    // the Predictor tag (1: none, 2: horizontal, 3: floating point)
  bool big_endian = false;   // "MM" instead of "II"
};

// One directory per picture, in order.
std::vector<std::uint8_t> EncodeTiff(const std::vector<RgbaPicture>& pages,
                                     const TiffOptions& options = {});

// A picture given by its samples, for the photometric interpretations and
// sample formats an RgbaPicture does not cover:
//
//   SampleImage g(2, 1, PHOTOMETRIC_MINISBLACK, 12, 1);
//   g.samples = {0, 4095};          // black, white
//   auto bytes = EncodeTiffSamples(g);
struct SampleImage {
  SampleImage(int w, int h, int photometric_value, int bits, int samples)
      : width(w),
        height(h),
        photometric(photometric_value),
        bits_per_sample(bits),
        samples_per_pixel(samples) {}
  int width;
  int height;
  int photometric;  // a PHOTOMETRIC_* value
  int bits_per_sample;
  int samples_per_pixel;
  int sample_format = 1;  // a SAMPLEFORMAT_* value (1: unsigned integer)
  int ink_set = 0;        // the InkSet tag; 0: none
  // The WhitePoint tag (x, y chromaticity); empty: none.
  std::vector<float> white_point;
  // The ExtraSamples tag: this value (EXTRASAMPLE_*) for each sample after
  // the colour samples (1 for grey and palette, 3 for RGB and CIELab, 4 for
  // separated); -1: no tag.
  int extra_samples = -1;
  // Whether the Photometric tag is written.
  bool photometric_tag = true;
  // The ColorMap tag: 2^bits red entries, then green, then blue; empty:
  // none.
  std::vector<std::uint16_t> colour_map;
  // width * height * samples_per_pixel values, pixel by pixel, each
  // pixel's samples in order. Integers keep their low bits_per_sample bits
  // (so -86 is stored as 8-bit 170); IEEE floats are stored as 16 (values
  // a half float holds exactly), 32 or 64 bits.
  std::vector<double> samples;
};

std::vector<std::uint8_t> EncodeTiffSamples(const SampleImage& image,
                                            const TiffOptions& options = {});

// A width x height picture of one strip whose data is `strip` as it is
// (TIFFWriteRawStrip), for data no encoder writes, such as a cut JPEG
// stream: JPEG compression (7), 8-bit samples, contiguous.
//   photometric PHOTOMETRIC_YCBCR (3 samples, subsampling 2 x 2),
//   PHOTOMETRIC_RGB (3) or PHOTOMETRIC_MINISBLACK (1).
std::vector<std::uint8_t> EncodeTiffJpegStrip(int width, int height, int photometric,
                                              const std::vector<std::uint8_t>& strip);

}  // namespace kelvarn::test_support
