// Writes the files of the cost measurements (bench/cut_cost.sh and others) into a folder:
// JPEG and JPEG-in-TIFF files that claim large pictures but are cut after a
// few hundred bytes of data, and complete large ones.
//
//   make_cut_files DIR
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/jpeg_writer.h"
#include "support/tiff_writer.h"

namespace {

using namespace kelvarn;
using namespace kelvarn::test_support;

// A w x h picture: a gradient with `noise` levels of pseudo-random noise.
WorkImage Picture(int w, int h, unsigned noise) {
  WorkImage p(w, h);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    TColor* row = p.Row(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const unsigned n = noise == 0 ? 0 : (seed >> 24) % noise;
      const unsigned r = (x * 255u / w + n) & 0xFF, g = (y * 255u / h + n) & 0xFF;
      row[x] = r | g << 8 | ((r + g) / 2 & 0xFF) << 16;
    }
  }
  return p;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  if (bytes.size() > size) bytes.resize(size);
  return bytes;
}

// A file of `size` bytes claiming width x height, cut out of a coded
// noisy picture.
std::vector<std::uint8_t> CutJpeg(const JpegOptions& o, int width, int height, std::size_t size) {
  return Cut(ClaimFrameSize(EncodeJpeg(Picture(256, 256, 256), o), width, height), size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cut_files DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  JpegOptions progressive;
  progressive.progressive = true;
  JpegOptions gray;
  gray.color = JpegColor::kGrayscale;
  WriteBytesFile(dir + "/prog-cut-1019-16384.jpg", CutJpeg(progressive, 16384, 16384, 1019));
  WriteBytesFile(dir + "/prog-cut-2000-16000.jpg", CutJpeg(progressive, 16000, 16000, 2000));
  WriteBytesFile(dir + "/prog-cut-3000-12000.jpg", CutJpeg(progressive, 12000, 12000, 3000));
  WriteBytesFile(dir + "/base-cut-1210-16384.jpg", CutJpeg({}, 16384, 16384, 1210));
  WriteBytesFile(dir + "/gray-cut-704-16384.jpg", CutJpeg(gray, 16384, 16384, 704));
  WriteBytesFile(
      dir + "/cmyk-cut-1210-16384.jpg",
      CutJpeg(JpegCoding(JpegSubsampling::k444, false, JpegColor::kCmyk), 16384, 16384, 1210));
  WriteBytesFile(dir + "/444-cut-1210-16384.jpg",
                 CutJpeg(JpegCoding(JpegSubsampling::k444), 16384, 16384, 1210));
  WriteBytesFile(dir + "/strip-cut-8192.tif",
                 EncodeTiffJpegStrip(8192, 8192, PHOTOMETRIC_YCBCR, CutJpeg({}, 8192, 8192, 1300)));
  WriteJpegFile(dir + "/whole-12000.jpg", Picture(12000, 12000, 4));
  for (int i = 1; i <= 4; ++i)
    WriteJpegFile(dir + "/prog-8000-" + std::to_string(i) + ".jpg", Picture(8000, 8000, 2 * i),
                  progressive);
  return 0;
}
