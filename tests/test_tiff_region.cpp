// The command line's TIFF reader draws a region from the strips or tiles
// that hold it, and the whole picture straight into the working image: the
// pixels and the damage are those of the whole decode, for every
// compression and layout, whether it reads the file's bytes or the file in
// parts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "support/tiff_parts.h"
#include "support/tiff_writer.h"

namespace kelvarn {
namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 70, kH = 45;

RgbaPicture Colourful(TiffAlpha alpha) {
  RgbaPicture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::uint32_t a = alpha == TiffAlpha::kNone ? 255u : (x * 37 + y * 11) % 256u;
      p.Set(x, y, a << 24 | RgbColor(x * 3 + y, 255 - y * 5, (x * y) & 0xFF));
    }
  return p;
}

// One bit a pixel, black and white, for the fax codings.
Bytes Bilevel(int compression, unsigned rows_per_strip) {
  SampleImage image(kW, kH, PHOTOMETRIC_MINISWHITE, 1, 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) image.samples.push_back((x / 3 + y / 2) % 3 == 0 ? 1 : 0);
  TiffOptions o;
  o.compression = compression;
  o.rows_per_strip = rows_per_strip;
  return EncodeTiffSamples(image, o);
}

// Twelve-bit grey, a kind whose samples this reader converts itself.
Bytes Grey12(const TiffOptions& o) {
  SampleImage image(kW, kH, PHOTOMETRIC_MINISBLACK, 12, 1);
  for (int i = 0; i < kW * kH; ++i) image.samples.push_back((i * 97) % 4096);
  return EncodeTiffSamples(image, o);
}

struct Coding {
  const char* name;
  int compression;
  unsigned predictor = 1;
};

struct Layout {
  const char* name;
  unsigned rows_per_strip = 0;
  unsigned tile = 0;
  bool separate = false;
  TiffAlpha alpha = TiffAlpha::kNone;
};

struct File {
  std::string what;
  Bytes bytes;
};

std::vector<File> Files() {
  const Coding codings[] = {{"none", COMPRESSION_NONE},
                            {"PackBits", COMPRESSION_PACKBITS},
                            {"LZW", COMPRESSION_LZW},
                            {"LZW with a predictor", COMPRESSION_LZW, 2},
                            {"Deflate", COMPRESSION_ADOBE_DEFLATE},
                            {"JPEG", COMPRESSION_JPEG}};
  const Layout layouts[] = {{"strips of 8 rows", 8},
                            {"one strip", kH},
                            {"tiles of 16", 0, 16},
                            {"separate planes in strips of 8", 8, 0, true},
                            {"separate planes in tiles of 16", 0, 16, true},
                            {"alpha in strips of 8", 8, 0, false, TiffAlpha::kUnassociated}};
  std::vector<File> files;
  for (const Coding& c : codings)
    for (const Layout& l : layouts) {
      if (c.compression == COMPRESSION_JPEG && l.alpha != TiffAlpha::kNone) continue;
      TiffOptions o;
      o.compression = c.compression;
      o.predictor = c.predictor;
      o.rows_per_strip = l.rows_per_strip;
      o.tile = l.tile;
      o.planar_separate = l.separate;
      o.alpha = l.alpha;
      files.push_back({std::string(c.name) + ", " + l.name, EncodeTiff({Colourful(l.alpha)}, o)});
    }
  for (const auto& [name, compression] :
       {std::pair{"CCITT RLE", COMPRESSION_CCITTRLE}, std::pair{"CCITT G3", COMPRESSION_CCITTFAX3},
        std::pair{"CCITT G4", COMPRESSION_CCITTFAX4}}) {
    files.push_back({std::string(name) + ", strips of 8", Bilevel(compression, 8)});
    files.push_back({std::string(name) + ", one strip", Bilevel(compression, kH)});
  }
  TiffOptions lzw;
  lzw.compression = COMPRESSION_LZW;
  lzw.rows_per_strip = 8;
  files.push_back({"12-bit grey, LZW strips of 8", Grey12(lzw)});
  lzw.tile = 16;
  files.push_back({"12-bit grey, LZW tiles of 16", Grey12(lzw)});
  return files;
}

// Searches' squares: inside one strip or tile, across their edges, at the
// corners, past the picture, and the whole picture.
const TRect kRegions[] = {{30, 20, 41, 29}, {10, 5, 60, 19},  {0, 0, 1, 1},   {69, 44, 70, 45},
                          {-9, 30, 12, 99}, {-5, -5, 99, 99}, {0, 0, kW, kH}, {16, 16, 32, 32}};

// Each region drawn from the file's bytes and from the file read in parts.
std::vector<std::pair<TRect, bool>> Regions() {
  std::vector<std::pair<TRect, bool>> regions;
  for (const TRect& r : kRegions)
    for (const bool from_file : {false, true}) regions.emplace_back(r, from_file);
  return regions;
}

TEST(TiffRegion, RegionsAndWholeDrawsAreThoseOfTheWholeDecode) {
  for (const File& f : Files()) {
    SCOPED_TRACE(f.what);
    std::unique_ptr<Picture> whole = ReadTiffPicture(f.bytes);
    WorkImage all(kW, kH);
    whole->Draw(all);
    for (const auto& [r, from_file] : Regions()) {
      std::unique_ptr<Picture> parts = PartsPicture(f.bytes, from_file);
      ASSERT_EQ(parts->Width(), kW);
      ASSERT_EQ(parts->Height(), kH);
      WorkImage image(kW, kH, WorkImage::kWhiteOnDemand);
      parts->DrawRegion(image, r);
      EXPECT_EQ(parts->Damaged(), whole->Damaged());
      for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, kH); ++y)
        for (int x = std::max(r.Left, 0); x < std::min(r.Right, kW); ++x)
          ASSERT_EQ(image.Pixel(x, y), all.Pixel(x, y))
              << (from_file ? "from the file, " : "") << "at " << x << ", " << y << " of " << r.Left
              << ", " << r.Top << " - " << r.Right << ", " << r.Bottom;
    }
    std::unique_ptr<Picture> parts = ReadTiffPictureInParts(f.bytes);
    WorkImage drawn(kW, kH);
    parts->Draw(drawn);
    EXPECT_TRUE(drawn == all);
    EXPECT_FALSE(parts->Damaged());
  }
}

// A region load reads a file larger than its head in parts (its
// directory and the strips it needs), with the pixels of the whole decode:
// strips and tiles, uncompressed (which libtiff cannot read as tiles so: the
// file is read whole) and compressed, and a small file, read whole; a file
// of other content is refused as the reader of its bytes refuses it.
TEST(TiffRegion, ALoadReadsALargeFileInParts) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("kelvarn-tiff-parts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  RgbaPicture p(400, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) p.Set(x, y, 0xFF000000u | RgbColor(x, y, x ^ y));
  TiffOptions strips, tiles, lzw;
  strips.rows_per_strip = 8;
  tiles.tile = 32;
  lzw.compression = COMPRESSION_LZW;
  lzw.rows_per_strip = 8;
  PictureKinds kinds;
  kinds.Register("tif", "TIFF image", &ReadTiffPictureInParts, &ReadTiffFileInParts);
  WorkState state(kinds);
  for (const TiffOptions& o : {strips, tiles, lzw}) {
    const Bytes file = EncodeTiff({p}, o);
    ASSERT_TRUE(o.compression != COMPRESSION_NONE || file.size() > kPictureHeadBytes);
    std::ofstream(dir / "shot.tif", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    WorkImage whole(400, 300);
    ReadTiffPicture(file)->Draw(whole);
    for (const TRect& r : {TRect{180, 130, 221, 171}, TRect{-1, -1, 9999, 9999}}) {
      state.LoadWorkBitmap((dir / "shot.tif").string(),
                           [&](std::int32_t, std::int32_t) { return r; });
      ASSERT_EQ(state.PicRect, (TRect{0, 0, 400, 300}));
      EXPECT_FALSE(state.LoadedPicture->Damaged());
      for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, 300); ++y)
        for (int x = std::max(r.Left, 0); x < std::min(r.Right, 400); ++x)
          ASSERT_EQ(state.WorkBitmap->Pixel(x, y), whole.Pixel(x, y)) << x << ", " << y;
    }
  }
  std::ofstream(dir / "other.tif", std::ios::binary) << std::string(300000, 'x');
  try {
    state.LoadWorkBitmap((dir / "other.tif").string(), [](std::int32_t w, std::int32_t h) {
      return TRect{0, 0, w, h};
    });
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid image");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvarn
