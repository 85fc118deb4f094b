// The floor of `find` with a square past the picture on a JPEG file: for
// each file named on the command line, read it, decode it whole with the
// program's settings (float inverse DCT, 4 bytes a pixel) into one buffer,
// and count the pixels that pass the colour test, one at a time in row
// order. Prints the count; exits 1 on a failure.
//
//   whole_search_floor FILE...
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "spot/hls.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

bool Measure(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!read) return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.out_color_space = JCS_EXT_RGBX;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height;
  auto* pixels = static_cast<kelvarn::TColor*>(std::malloc(w * h * 4));
  if (pixels == nullptr) return false;
  while (cinfo.output_scanline < h) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + cinfo.output_scanline * w);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::size_t count = 0;
  for (std::size_t i = 0; i < w * h; ++i) count += kelvarn::IsSpotColor(pixels[i]);
  std::printf("%zu\n", count);
  std::free(pixels);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!Measure(argv[i])) return 1;
  return 0;
}
