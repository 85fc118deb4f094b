// Writes the seed corpus of each fuzzer with our own test writers:
//   make_seeds DIR   ->  DIR/<kind>/seeds/ for bmp, ico, jpeg, png, tiff, wmf, emf and text
// (fuzz/update-seeds.sh writes them into the checked-in corpus).
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bmp_writer.h"
#include "support/jpeg_writer.h"
#include "support/metafile_writer.h"
#include "support/png_writer.h"
#include "support/tiff_writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set once by main from DIR before the seed functions run, since Put builds its paths from it.
fs::path g_root;

// Makes the kind's folder if it is not there yet. A seed of the same name is replaced, so names
// must differ within a kind.
void Put(const std::string& kind, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / kind / "seeds");
  std::ofstream(g_root / kind / "seeds" / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A gradient that differs from pixel to pixel, so a block decoded to the wrong place shows.
kelvarn::WorkImage Picture(int w, int h) {
  kelvarn::WorkImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixel(x, y, kelvarn::RgbColor(x * 16, y * 16, (x ^ y) * 8));
  // Set after the loops, which would otherwise paint over it. In a 19 by 13 picture it is pixel
  // (9, 6).
  image.SetPixel(w / 2, h / 2, 0x00FF00A0);
  return image;
}

void JpegSeeds() {
  using namespace kelvarn::test_support;
  // Neither side is a multiple of 8, so the last blocks on the right and at the bottom are only
  // partly covered by the picture.
  const kelvarn::WorkImage p = Picture(19, 13);
  struct {
    const char* name;
    JpegOptions o;
  } cases[] = {{"baseline420.jpg", {}},
               {"p422.jpg", {.subsampling = JpegSubsampling::k422, .progressive = true}},
               {"s444.jpg", {.subsampling = JpegSubsampling::k444, .restart_interval = 1}},
               {"gray.jpg", {.color = JpegColor::kGrayscale}},
               {"cmyk.jpg", {.color = JpegColor::kCmyk}},
               {"ycck.jpg", {.color = JpegColor::kYcck}},
               {"rgb.jpg", {.color = JpegColor::kRgb}},
               {"arith.jpg", {.arithmetic = true}}};
  for (auto& c : cases) Put("jpeg", c.name, EncodeJpeg(p, c.o));
  // Taller than the harness's partial draw of the middle, so that the rows
  // above and below it are left undecoded or jumped over at a restart.
  const kelvarn::WorkImage tall = Picture(40, 150);
  // For a height of 150 the harness's middle covers rows 55 to 95, and for a width of 40 it covers
  // every column, so only whole rows fall outside it.
  Put("jpeg", "tall420.jpg", EncodeJpeg(tall, {}));
  // JPEG counts a restart interval in MCUs. The intervals here do not divide a row of MCUs (2
  // against 3 of 16 pixels, 7 and 3 against 5 of 8 pixels), so restarts also fall in mid-row.
  Put("jpeg", "tall420-restarts.jpg", EncodeJpeg(tall, {.restart_interval = 2}));
  Put("jpeg", "tall444-restarts.jpg",
      EncodeJpeg(tall, {.subsampling = JpegSubsampling::k444, .restart_interval = 7}));
  Put("jpeg", "tallgray-restarts.jpg",
      EncodeJpeg(tall, {.color = JpegColor::kGrayscale, .restart_interval = 3}));
}

void BitmapSeeds() {
  using namespace kelvarn::test_support;
  // The indices alternate 0, 1 and the width is even, so each row reads 0 1 0 1. Two palette
  // entries therefore cover them at every depth below.
  std::vector<std::uint32_t> values(4 * 3);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i % 2);
  for (int bits : {1, 4, 8}) {
    kelvarn::test_support::DibFields s{
        .width = 4, .height = 3, .bit_count = static_cast<std::uint16_t>(bits)};
    s.palette = {0x000000, 0xFF00A0};
    Put("bmp", "p" + std::to_string(bits) + ".bmp", BitmapFile(s, PackRows(values, 4, bits)));
  }
  std::vector<std::uint32_t> rgb(4 * 3, 0xA000FF);
  Put("bmp", "rgb24.bmp", BitmapFile({.width = 4, .height = 3}, PackRows(rgb, 4, 24)));
  // A negative height marks a DIB whose rows are stored from the top down.
  Put("bmp", "topdown32.bmp",
      BitmapFile({.header_size = 124, .width = 4, .height = -3, .bit_count = 32},
                 PackRows(rgb, 4, 32, true)));
  // Compression 3 takes the channels from the masks: five bits of red, six of green, five of blue.
  // A pixel value of 1 is thus the lowest step of blue.
  kelvarn::test_support::DibFields bf{.width = 4, .height = 3, .bit_count = 16, .compression = 3};
  bf.masks = {0xF800, 0x07E0, 0x001F, 0};
  Put("bmp", "bitfields16.bmp", BitmapFile(bf, PackRows(values, 4, 16)));
  kelvarn::test_support::DibFields rle{.width = 4, .height = 2, .bit_count = 8, .compression = 1};
  rle.palette = {0x000000, 0xFF00A0};
  // The pair 4 1 is a run of four pixels of index 1, 0 0 ends the row, 2 1 gives two pixels more
  // and 0 1 ends the bitmap, so the second row is only half covered by runs.
  Put("bmp", "rle8.bmp", BitmapFile(rle, {4, 1, 0, 0, 2, 1, 0, 1, 0, 0, 0, 1}));
  kelvarn::test_support::DibFields core{.header_size = 12, .width = 4, .height = 3, .bit_count = 1};
  core.palette = {0x000000, 0xFFFFFF};
  Put("bmp", "core.bmp", BitmapFile(core, PackRows(values, 4, 1)));

  // Icons: DIB images and a PNG one.
  std::vector<std::uint32_t> icon(8 * 8, 1);
  // One set bit gives the DIB icons both a masked pixel and unmasked ones.
  std::vector<bool> mask(8 * 8, false);
  mask[0] = true;
  Put("ico", "dib8.ico", IconFile({{8, 8, 8, IconDib(8, 8, 8, {0x000000, 0xFF00A0}, icon, mask)}}));
  std::vector<std::uint32_t> argb(8 * 8, 0x80A000FF);
  // Two images of one size but different depth, so the reader has to choose between them.
  Put("ico", "two.ico",
      IconFile({{8, 8, 32, IconDib(8, 8, 32, {}, argb, mask)},
                {8, 8, 1, IconDib(8, 8, 1, {0x000000, 0xFFFFFF}, icon, mask)}}));
  QImage png(8, 8, QImage::Format_ARGB32);
  png.fill(QColor(160, 0, 255, 200));
  QByteArray data;
  QBuffer buffer(&data);
  // The buffer must be open before save can write through it into data, which then holds the whole
  // PNG stream for the icon entry.
  buffer.open(QIODevice::WriteOnly);
  png.save(&buffer, "PNG");
  Put("ico", "png.ico", IconFile({{8, 8, 32, Bytes(data.begin(), data.end())}}));
}

void PngSeeds() {
  using namespace kelvarn::test_support;
  // The unsigned product wraps modulo 2^32 and the shift leaves 23 bits, so a value can exceed
  // even a 16-bit sample. For x = 1, y = 0, c = 0 the result is 7453645.
  const auto samples = [](int x, int y, int c) {
    return static_cast<unsigned>(x * 16 + y * 40 + c * 99) * 2654435761u >> 9;
  };
  // At one bit per sample a row of 19 pixels takes three bytes and leaves five bits of padding.
  struct {
    const char* name;
    PngOptions o;
  } cases[] = {{"grey1.png", {.color_type = 0, .bit_depth = 1}},
               {"grey16.png", {.color_type = 0, .bit_depth = 16}},
               {"grey-alpha.png", {.color_type = 4}},
               {"rgb16.png", {.color_type = 2, .bit_depth = 16}},
               {"rgba.png", {.color_type = 6}},
               {"palette-trns.png", {.color_type = 3, .bit_depth = 4, .transparency = true}},
               {"adam7.png", {.color_type = 6, .interlaced = true}}};
  for (auto& c : cases) Put("png", c.name, EncodePng(19, 13, c.o, samples));
}

void TiffSeeds() {
  using namespace kelvarn::test_support;
  RgbaPicture p(9, 7);
  // x * 20 + y reaches at most 166, so it stays within the lowest byte.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) p.Set(x, y, 0xFF000000u | static_cast<unsigned>(x * 20 + y));
  Put("tiff", "plain.tif", EncodeTiff({p}));
  Put("tiff", "lzw.tif", EncodeTiff({p}, {.compression = 5}));
  // The 9 by 7 picture is smaller than one tile, so most of the tile is padding.
  Put("tiff", "tiled.tif", EncodeTiff({p}, {.tile = 16}));
  Put("tiff", "alpha.tif", EncodeTiff({p}, {.alpha = TiffAlpha::kUnassociated}));
  Put("tiff", "planar.tif", EncodeTiff({p}, {.planar_separate = true}));
  // Kinds whose samples the reader converts itself.
  auto samples = [](int photometric, int bits, int count, int format, int alpha) {
    // count includes the alpha sample, as in 5 for CMYK with alpha. An alpha of 1 is associated, 2
    // unassociated, and -1 goes with the kinds that have no extra sample.
    SampleImage im(9, 7, photometric, bits, count);
    im.sample_format = format;
    im.extra_samples = alpha;
    // Format 3 is floating point, with samples from 0 to 1. Integers go up to the largest value of
    // their depth, 255 for 8 bits.
    const double top = format == 3 ? 1 : std::ldexp(1.0, bits) - 1;
    // For 8-bit samples i = 1 gives floor(0.37 * 255) = 94. The remainder is at most 100, so no
    // sample passes top.
    for (int i = 0; i < 9 * 7 * count; ++i)
      im.samples.push_back(format == 3 ? (i % 17) / 16.0
                                       : std::floor((i * 37 % 101) / 100.0 * top));
    // A TIFF colour map holds 2^bits entries for each of three channels, 48 values at 4 bits.
    if (photometric == 3) im.colour_map.assign(3u << bits, 0x1234);
    return im;
  };
  Put("tiff", "grey-alpha.tif", EncodeTiffSamples(samples(1, 8, 2, 1, 2)));
  Put("tiff", "palette-alpha.tif", EncodeTiffSamples(samples(3, 4, 2, 1, 1)));
  Put("tiff", "cmyk-alpha-planar.tif",
      EncodeTiffSamples(samples(5, 8, 5, 1, 1), {.planar_separate = true}));
  Put("tiff", "rgb10-alpha-tiled.tif", EncodeTiffSamples(samples(2, 10, 4, 1, 2), {.tile = 16}));
  Put("tiff", "grey24.tif", EncodeTiffSamples(samples(1, 24, 1, 1, -1)));
  Put("tiff", "half-grey-lzw.tif", EncodeTiffSamples(samples(1, 16, 1, 3, -1), {.compression = 5}));
}

void MetafileSeeds() {
  using namespace kelvarn::test;
  WmfWriter wmf;
  // Mode 8 is the anisotropic one. It comes first because the fixed modes ignore a window extent.
  wmf.SetMapMode(8).SetWindowOrg(0, 0).SetWindowExt(100, 100);
  // A WMF object has no number of its own and takes the lowest free slot: the pen 0, the brush 1.
  // Creating them in another order would change what the selections mean.
  wmf.CreatePen(0, 1, 0xFF00A0).SelectObject(0).CreateBrush(0, 0xFF00A0).SelectObject(1);
  wmf.Ellipse(10, 10, 60, 50).Rectangle(5, 5, 20, 20).Polygon({{0, 0}, {30, 5}, {10, 40}});
  wmf.SaveDc().TextOut(10, 80, "Kelvarn").RestoreDc(-1);
  wmf.StretchDib(0, 0, 4, 4, 0, 0, 2, 2, PackedDib(2, 2, 24, {0xFF00A0, 0, 0, 0xFFFFFF}));
  Put("wmf", "shapes.wmf", wmf.Finish(0, 0, 100, 100, 96));

  EmfWriter emf;
  // EMF records name their handles, starting at 1 because 0 is the metafile itself.
  emf.SetMapMode(1).CreatePen(1, 0, 1, 0xFF00A0).SelectObject(1);
  emf.CreateBrush(2, 0, 0xFF00A0).SelectObject(2).Ellipse(10, 10, 60, 50);
  emf.Polygon16({{0, 0}, {30, 5}, {10, 40}}).SaveDc().ExtTextOutW(5, 70, u"Kelvarn").RestoreDc(-1);
  // The identity with a shift of (3, 4) moves the rectangle's corners to (4, 5) and (12, 13).
  emf.SetWorldTransform(1, 0, 0, 1, 3, 4).Rectangle(1, 1, 9, 9);
  Put("emf", "shapes.emf", emf.Finish(0, 0, 2646, 2646));
}

void TextSeeds() {
  for (const char* t : {"80", " 80", "$50", "-0x7FFFFFFF", "2147483647", "8 0", "1e2"}) {
    const std::string s = t;
    // The texts hold blanks and signs, so a hash names the file. Its value depends on the standard
    // library, so another one may give other names.
    Put("text", std::string("r") + std::to_string(std::hash<std::string>{}(s) % 100000),
        Bytes(s.begin(), s.end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  g_root = argv[1];
  // Must precede the application object, which picks its platform plugin when constructed. With
  // offscreen no display is needed.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  JpegSeeds();
  BitmapSeeds();
  PngSeeds();
  TiffSeeds();
  MetafileSeeds();
  TextSeeds();
  return 0;
}
