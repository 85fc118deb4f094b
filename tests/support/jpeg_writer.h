// Writes JPEG files for tests with libjpeg's compressor.
//
//   kelvarn::WorkImage picture(64, 48);            // fill it
//   auto bytes = EncodeJpeg(picture);               // baseline 4:2:0, quality 90
//   JpegOptions o;
//   o.progressive = true;
//   o.subsampling = JpegSubsampling::k444;
//   WriteJpegFile(dir + "/shot.jpg", picture, o);
//
// Failures of the compressor throw std::runtime_error with libjpeg's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/work_image.h"

namespace kelvarn::test_support {

enum class JpegSubsampling { k420, k422, k444 };

// The colour space of the coded data.
enum class JpegColor {
  kYCbCr,      // the usual colour JPEG
  kRgb,        // red, green and blue coded as they are (no YCbCr transform)
  kGrayscale,  // one component, the luminance of the picture
  kCmyk,       // four components with an Adobe marker, stored as given
  kYcck,       // four components, Adobe marker, YCbCr transform of C, M, Y
  kUnknown,    // the samples coded as they are, any number of components
};

struct JpegOptions {
  int quality = 90;  // 1..100
  // Chroma subsampling of YCbCr and YCCK data (component 0, and K for YCCK,
  // at full size); other colour spaces use no subsampling.
  JpegSubsampling subsampling = JpegSubsampling::k420;
  bool progressive = false;
  // A progressive file that sends each AC coefficient bit by bit in its own
  // scan: about 630 scans per component (a valid but absurd file).
  bool many_scans = false;
  JpegColor color = JpegColor::kYCbCr;
  bool arithmetic = false;        // arithmetic instead of Huffman coding
  unsigned restart_interval = 0;  // in MCUs; 0: no restart markers
};

// The options of one coding: chroma subsampling, progressive or not, and
// colour space; the rest as by default.
inline JpegOptions JpegCoding(JpegSubsampling subsampling, bool progressive = false,
                              JpegColor color = JpegColor::kYCbCr) {
  JpegOptions o;
  o.subsampling = subsampling;
  o.progressive = progressive;
  o.color = color;
  return o;
}

// Raw samples: `components` bytes per pixel, row after row. For kCmyk and
// kYcck the four bytes are C, M, Y, K as they are to be stored (Adobe
// style: 255 means no ink); for kGrayscale one byte; for kYCbCr and kRgb
// the red, green and blue.
struct JpegSamples {
  int width = 0;
  int height = 0;
  int components = 3;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> EncodeJpegSamples(const JpegSamples& samples,
                                            const JpegOptions& options = {});

// The picture coded in options.color: for kYCbCr and kRgb its red, green and
// blue; for kGrayscale its luminance (libjpeg's conversion); for kCmyk and
// kYcck the samples C = R, M = G, Y = B, K = 255, which decode to the
// picture's own colours.
std::vector<std::uint8_t> EncodeJpeg(const kelvarn::WorkImage& picture,
                                     const JpegOptions& options = {});

// The coded file with the frame header (SOFn) claiming width x height: its
// scan data then covers only the top-left part of the frame, as if the file
// were cut there. Throws std::runtime_error when there is no frame header.
std::vector<std::uint8_t> ClaimFrameSize(std::vector<std::uint8_t> jpeg, int width, int height);

// A w x h picture of pseudo-random noise on a gradient (the same for the
// same seed): every block has data, so a cut shows where it falls.
kelvarn::WorkImage NoisePicture(int w, int h, unsigned seed);

// Writes bytes to a file (throws std::runtime_error when it cannot).
void WriteBytesFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

void WriteJpegFile(const std::string& path, const kelvarn::WorkImage& picture,
                   const JpegOptions& options = {});

}  // namespace kelvarn::test_support
