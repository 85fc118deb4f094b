#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "image/picture.h"
#include "image/work_state.h"
#include "shell/errors.h"
#include "support/picture_check.h"
#include "support/tiff_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::EncodeTiff;
using test_support::RgbaPicture;
using test_support::TiffAlpha;
using test_support::TiffOptions;
using Bytes = std::vector<std::uint8_t>;

// Every pixel a different colour; odd sizes leave partial strips and tiles.
RgbaPicture Colourful(int w = 37, int h = 21) {
  RgbaPicture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.Set(x, y, 0xFF000000u | RgbColor(x * 7, 255 - y * 11, (x * y) & 0xFF));
  return p;
}

WorkImage Decode(const Bytes& bytes) { return test_support::DrawnPicture(&ReadTiffPicture, bytes); }

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string FailureOf(const Bytes& bytes) {
  return test_support::DrawFailure(&ReadTiffPicture, bytes);
}

struct LayoutCase {
  const char* name;
  int compression;
  unsigned rows_per_strip;
  unsigned tile;
  bool planar_separate;
};

class TiffLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(TiffLayoutTest, OpaquePixelsLandUnchanged) {
  const LayoutCase& c = GetParam();
  TiffOptions o;
  o.compression = c.compression;
  o.rows_per_strip = c.rows_per_strip;
  o.tile = c.tile;
  o.planar_separate = c.planar_separate;
  const RgbaPicture p = Colourful();
  const WorkImage img = Decode(EncodeTiff({p}, o));
  ASSERT_EQ(img.Width(), 37);
  ASSERT_EQ(img.Height(), 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(img.Pixel(x, y), p.At(x, y) & 0xFFFFFF) << x << "," << y;
}

// The Orientation tag is not applied: every value gives the stored rows,
// top row first, each left to right (as the platform's decoder does).
TEST(TiffOrientation, PixelsComeInTheirStoredOrder) {
  const RgbaPicture p = Colourful();
  for (unsigned orientation = 1; orientation <= 8; ++orientation) {
    TiffOptions o;
    o.orientation = orientation;
    const WorkImage img = Decode(EncodeTiff({p}, o));
    ASSERT_EQ(img.Width(), 37) << orientation;
    ASSERT_EQ(img.Height(), 21) << orientation;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(img.Pixel(x, y), p.At(x, y) & 0xFFFFFF)
            << "orientation " << orientation << " at " << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffLayoutTest,
    testing::Values(LayoutCase{"Uncompressed", COMPRESSION_NONE, 0, 0, false},
                    LayoutCase{"LzwStrips", COMPRESSION_LZW, 3, 0, false},
                    LayoutCase{"DeflateStrips", COMPRESSION_ADOBE_DEFLATE, 5, 0, false},
                    LayoutCase{"PackBits", COMPRESSION_PACKBITS, 1, 0, false},
                    LayoutCase{"Tiles", COMPRESSION_NONE, 0, 16, false},
                    LayoutCase{"LzwTiles", COMPRESSION_LZW, 0, 16, false},
                    LayoutCase{"SeparatePlanes", COMPRESSION_LZW, 4, 0, true},
                    LayoutCase{"SeparatePlaneTiles", COMPRESSION_NONE, 0, 16, true}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Over white: c' = (c a + 255 (255 - a) + 127) div 255 for the colour c.
TEST(TiffAlphaTest, PixelsAreLaidOverWhiteByAlpha) {
  const unsigned alphas[] = {255, 0, 1, 64, 128, 200, 254};
  const unsigned colours[][3] = {{0, 0, 0}, {255, 255, 255}, {200, 100, 50}, {1, 128, 254}};
  for (TiffAlpha kind : {TiffAlpha::kUnassociated, TiffAlpha::kAssociated}) {
    RgbaPicture p(7, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 7; ++x) {
        const unsigned a = alphas[x];
        unsigned c[3];
        for (int i = 0; i < 3; ++i)
          c[i] = kind == TiffAlpha::kAssociated ? (colours[y][i] * a + 127) / 255 : colours[y][i];
        p.Set(x, y, (a << 24) | RgbColor(c[0], c[1], c[2]));
      }
    }
    TiffOptions o;
    o.alpha = kind;
    const WorkImage img = Decode(EncodeTiff({p}, o));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 7; ++x) {
        const unsigned a = alphas[x];
        unsigned want[3];
        for (int i = 0; i < 3; ++i) want[i] = (colours[y][i] * a + 255 * (255 - a) + 127) / 255;
        EXPECT_EQ(img.Pixel(x, y), RgbColor(want[0], want[1], want[2]))
            << (kind == TiffAlpha::kAssociated ? "associated " : "unassociated ") << x << "," << y;
      }
    }
    // Alpha 255 keeps the colour, alpha 0 is white.
    EXPECT_EQ(img.Pixel(0, 2), RgbColor(200, 100, 50));
    EXPECT_EQ(img.Pixel(1, 2), kWhite);
  }
}

TEST(TiffRead, OnlyTheFirstDirectoryIsRead) {
  RgbaPicture second(5, 5);
  for (auto& px : second.pixels) px = 0xFF00FF00u;
  const RgbaPicture first = Colourful(9, 3);
  const WorkImage img = Decode(EncodeTiff({first, second}));
  ASSERT_EQ(img.Width(), 9);
  ASSERT_EQ(img.Height(), 3);
  EXPECT_EQ(img.Pixel(4, 1), first.At(4, 1) & 0xFFFFFF);
}

// The first directory of a little-endian classic TIFF: where the entry of
// `tag` starts (12 bytes: tag, type, count, value), or 0.
std::size_t EntryOf(const Bytes& b, std::uint16_t tag) {
  auto le32 = [&](std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  if (b.size() < 8 || b[0] != 'I') return 0;
  const std::size_t ifd = le32(4);
  const unsigned count = b[ifd] | (b[ifd + 1] << 8);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if ((b[e] | (b[e + 1] << 8)) == tag) return e;
  }
  return 0;
}

// The single SHORT or LONG value of an entry.
std::uint32_t TagValue(const Bytes& b, std::uint16_t tag) {
  const std::size_t e = EntryOf(b, tag);
  if (e == 0) return 0;
  if (b[e + 2] == 3) return b[e + 8] | (b[e + 9] << 8);
  return b[e + 8] | (b[e + 9] << 8) | (b[e + 10] << 16) |
         (static_cast<std::uint32_t>(b[e + 11]) << 24);
}

// A copy with entries set to one LONG value each.
Bytes Patched(Bytes b, std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> tags) {
  for (auto [tag, value] : tags) {
    const std::size_t e = EntryOf(b, tag);
    if (e == 0) throw std::runtime_error("no tag " + std::to_string(tag));
    const std::uint8_t entry[10] = {4,
                                    0,
                                    1,
                                    0,
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(value),
                                    static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 24)};
    std::copy(entry, entry + 10, b.begin() + static_cast<long>(e) + 2);
  }
  return b;
}

TEST(TiffRead, DamagedFilesAreInvalidAndQuiet) {
  // One strip each; libtiff writes the directory after the pixel data.
  TiffOptions one_strip;
  one_strip.rows_per_strip = 100;
  const Bytes plain = EncodeTiff({Colourful()}, one_strip);
  TiffOptions lzw = one_strip;
  lzw.compression = COMPRESSION_LZW;
  const Bytes packed = EncodeTiff({Colourful(64, 64)}, lzw);
  const std::uint32_t packed_count = TagValue(packed, TIFFTAG_STRIPBYTECOUNTS);
  ASSERT_GT(packed_count, 300u);
  const std::string text = "not a tiff at all\n";
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message = "Invalid image";
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"big-endian mark, no directory", {'M', 'M', 0, 42, 0, 0, 0, 0}},
      {"header only", Bytes(plain.begin(), plain.begin() + 8)},
      {"cut before the directory", Bytes(plain.begin(), plain.end() - 40)},
      {"LZW data cut short", Patched(packed, {{TIFFTAG_STRIPBYTECOUNTS, packed_count / 3}})},
      {"strip beyond the end", Patched(plain, {{TIFFTAG_STRIPOFFSETS, 1u << 30}})},
      {"width 0", Patched(plain, {{TIFFTAG_IMAGEWIDTH, 0}})},
      {"size not matching the strips, too large to hold",
       Patched(plain, {{TIFFTAG_IMAGEWIDTH, 100000}, {TIFFTAG_IMAGELENGTH, 100000}}),
       "Out of system resources"},
      // libtiff accepts this directory; the picture is too large to hold.
      {"above 2^28 pixels",
       Patched(plain, {{TIFFTAG_IMAGEWIDTH, 100000},
                       {TIFFTAG_IMAGELENGTH, 100000},
                       {TIFFTAG_ROWSPERSTRIP, 100000}}),
       "Out of system resources"},
      {"largest size", Patched(plain, {{TIFFTAG_IMAGEWIDTH, 0xFFFFFFFF},
                                       {TIFFTAG_IMAGELENGTH, 0xFFFFFFFF},
                                       {TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFF}})},
      {"unknown compression", Patched(plain, {{TIFFTAG_COMPRESSION, 12345}})},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.bytes), c.message) << c.what;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TiffRead, RefusalChangesNothing) {
  PictureKinds kinds;
  kinds.Register("tif", "TIFF image", &ReadTiffPicture);
  kinds.Register("tiff", "TIFF image", &ReadTiffPicture);
  WorkState state(kinds);
  const fs::path dir = fs::temp_directory_path() / ("kelvarn-tiff-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const RgbaPicture p = Colourful();
  WriteFile(dir / "good.TIFF", EncodeTiff({p}));
  const Bytes good = EncodeTiff({p});
  WriteFile(dir / "bad.tif", Bytes(good.begin(), good.begin() + 100));

  state.LoadWorkBitmap((dir / "good.TIFF").string());
  EXPECT_EQ(state.PicRect, (TRect{0, 0, 37, 21}));
  EXPECT_EQ(state.WorkBitmap->Pixel(36, 20), p.At(36, 20) & 0xFFFFFF);
  const Picture* picture = state.LoadedPicture.get();
  const WorkImage* image = state.WorkBitmap.get();
  try {
    state.LoadWorkBitmap((dir / "bad.tif").string());
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid image");
  }
  EXPECT_EQ(state.LoadedPicture.get(), picture);
  EXPECT_EQ(state.WorkBitmap.get(), image);
  EXPECT_EQ(state.PicRect, (TRect{0, 0, 37, 21}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvarn
