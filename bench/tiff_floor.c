/* The floor of `find` on a TIFF file: for each file named on the command
 * line, open it with libtiff and read (decode) the strips or tiles that the
 * search square of radius R about the centre needs, of every plane, into
 * one buffer of a strip's or tile's size. Prints nothing; exits 1 on a
 * failure.
 *
 *   tiff_floor R FILE... */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

static int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static int Measure(const char* name, int64_t radius) {
  TIFF* tif = TIFFOpen(name, "r");
  if (tif == NULL) return 1;
  uint32_t w = 0, h = 0;
  uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  const int64_t x0 = Clamp(w / 2 - radius, 0, w - 1), x1 = Clamp(w / 2 + radius, 0, w - 1);
  const int64_t y0 = Clamp(h / 2 - radius, 0, h - 1), y1 = Clamp(h / 2 + radius, 0, h - 1);
  int failed = 0;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t size = TIFFTileSize(tif);
    void* buffer = malloc((size_t)size);
    for (uint16_t p = 0; p < planes; ++p)
      for (int64_t y = y0 / th * th; y <= y1; y += th)
        for (int64_t x = x0 / tw * tw; x <= x1; x += tw)
          failed |= TIFFReadEncodedTile(tif, TIFFComputeTile(tif, (uint32_t)x, (uint32_t)y, 0, p),
                                        buffer, size) < 0;
    free(buffer);
  } else {
    uint32_t rows = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    if (rows == 0 || rows > h) rows = h;
    const tmsize_t size = TIFFStripSize(tif);
    void* buffer = malloc((size_t)size);
    for (uint16_t p = 0; p < planes; ++p)
      for (int64_t y = y0 / rows * rows; y <= y1; y += rows)
        failed |=
            TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, (uint32_t)y, p), buffer, size) < 0;
    free(buffer);
  }
  TIFFClose(tif);
  return failed;
}

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const int64_t radius = atoll(argv[1]);
  for (int i = 2; i < argc; ++i)
    if (Measure(argv[i], radius) != 0) return 1;
  return 0;
}
