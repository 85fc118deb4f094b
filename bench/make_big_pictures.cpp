// Writes the large pictures of bench/tiff_region.sh and bench/whole_search.sh,
// row by row (none is ever held whole): a desktop in soft bands with a dark
// central circle and a violet spot of radius 12 at the centre.
//
//   make_big_pictures tiff FILE W H none|packbits|lzw|deflate|tiled
//   make_big_pictures jpeg FILE W H
//
// TIFF strips are libtiff's default size (about 8 KB); tiles are 256 x 256
// and LZW-compressed. The JPEG is baseline, quality 90, 4:2:0, with a
// little seeded noise.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// The colour of pixel (x, y) as red, green, blue.
void Pixel(int x, int y, int w, int h, unsigned char* rgb) {
  const double dx = x - w / 2, dy = y - h / 2, d = std::sqrt(dx * dx + dy * dy);
  const int band = 150 + 40 * ((y / 37 + x / 211) % 3);
  int r = band, g = band, b = band + 10;
  if (d < h / 8.0) r = g = b = 40;
  if (d <= 12) {
    r = 150;
    g = 40;
    b = 230;
  }
  rgb[0] = static_cast<unsigned char>(r);
  rgb[1] = static_cast<unsigned char>(g);
  rgb[2] = static_cast<unsigned char>(b);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "make_big_pictures: %s\n", what);
  std::exit(1);
}

void WriteTiff(const char* name, int w, int h, const std::string& kind) {
  TIFF* tif = TIFFOpen(name, "w");
  if (tif == nullptr) Fail("cannot write the TIFF file");
  const bool tiled = kind == "tiled";
  const int compression = kind == "packbits"  ? COMPRESSION_PACKBITS
                          : kind == "lzw"     ? COMPRESSION_LZW
                          : kind == "deflate" ? COMPRESSION_ADOBE_DEFLATE
                          : tiled             ? COMPRESSION_LZW
                                              : COMPRESSION_NONE;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  std::vector<unsigned char> row(std::size_t{3} * w);
  if (!tiled) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) Pixel(x, y, w, h, &row[std::size_t{3} * x]);
      if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) Fail("cannot write a row");
    }
  } else {
    constexpr int kTile = 256;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    std::vector<unsigned char> tile(std::size_t{3} * kTile * kTile);
    for (int ty = 0; ty < h; ty += kTile)
      for (int tx = 0; tx < w; tx += kTile) {
        for (int y = 0; y < kTile; ++y)
          for (int x = 0; x < kTile; ++x)
            Pixel(tx + x, ty + y, w, h, &tile[std::size_t{3} * (y * kTile + x)]);
        if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) Fail("cannot write a tile");
      }
  }
  TIFFClose(tif);
}

void WriteJpeg(const char* name, int w, int h) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) Fail("cannot write the JPEG file");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::mt19937 noise(2027);
  std::vector<unsigned char> row(std::size_t{3} * w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &row[std::size_t{3} * x];
      Pixel(x, y, w, h, p);
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<unsigned char>(std::clamp<int>(p[k] + int(noise() % 7) - 3, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) Fail("usage: make_big_pictures tiff|jpeg FILE W H [KIND]");
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (w <= 0 || h <= 0) Fail("bad size");
  if (std::strcmp(argv[1], "tiff") == 0 && argc == 6)
    WriteTiff(argv[2], w, h, argv[5]);
  else if (std::strcmp(argv[1], "jpeg") == 0)
    WriteJpeg(argv[2], w, h);
  else
    Fail("usage: make_big_pictures tiff|jpeg FILE W H [KIND]");
  return 0;
}
