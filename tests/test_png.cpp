/*
 * Checks the PNG reader against libpng's own decode: files are encoded in memory from a synthetic
 * sample function, drawn into a WorkImage and compared pixel by pixel with the reference laid over
 * white. Cut files and files with a rewritten header start from the same encoder, so the expected
 * pixels or failure are known. Reading and drawing can each fail, and damage is asked of the
 * picture after a draw. The last test goes through files on disk and WorkState to check how a
 * reader is chosen.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/kinds/kinds.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "support/picture_check.h"
#include "support/png_writer.h"
#include "support/resident_memory.h"

namespace kelvarn {
namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

// What a draw leaves in the rows the data did not reach; the tests below find the end of the
// decoded rows by it.
constexpr TColor kGrey = RgbColor(128, 128, 128);

// Samples that reach every value of small depths and spread over 16 bits.
unsigned Sample(int x, int y, int channel) {
  // The multiplication is unsigned, so it wraps at 2^32 instead of overflowing, and the shift then
  // drops the 7 lowest bits. Sample(1, 0, 0) is 37 * 2654435761, which wraps to 3724842645 and
  // gives 29100333, whose low byte is 45.
  return static_cast<unsigned>(x * 37 + y * 101 + channel * 4099) * 2654435761u >> 7;
}

// Every pixel of `image` in rows [top, bottom) (columns [left, right)) is
// libpng's decode of `png` laid over white.
void ExpectLibpngRows(const Bytes& png, const WorkImage& image, int top, int bottom, int left = 0,
                      int right = -1) {
  // The reference is indexed with the image's width, so the image must be as wide as the file. The
  // ASSERT stops this helper at the first wrong pixel, but not the test that called it.
  const std::vector<std::uint32_t> reference = LibpngPixels(png);
  if (right < 0) right = image.Width();
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      ASSERT_EQ(image.Pixel(x, y), OverWhite(reference[y * image.Width() + x]))
          << "at " << x << ", " << y;
}

struct Kind {
  const char* name;
  PngOptions options;
};

// Options left out keep the defaults of PngOptions. C++ wants designators in member order, so a
// new entry names color_type, bit_depth, interlaced and transparency in that order.
const Kind kKinds[] = {
    {"grey 1-bit", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1}},
    {"grey 2-bit", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2}},
    {"grey 4-bit", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 4}},
    {"grey 8-bit", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 8}},
    {"grey 16-bit", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16}},
    {"grey with a transparent value", {.color_type = PNG_COLOR_TYPE_GRAY, .transparency = true}},
    {"grey and alpha 8-bit", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 8}},
    {"grey and alpha 16-bit", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 16}},
    {"RGB 8-bit", {.color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 8}},
    {"RGB 16-bit", {.color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16}},
    {"RGB with a transparent colour", {.color_type = PNG_COLOR_TYPE_RGB, .transparency = true}},
    {"RGBA 8-bit", {.color_type = PNG_COLOR_TYPE_RGBA, .bit_depth = 8}},
    {"RGBA 16-bit", {.color_type = PNG_COLOR_TYPE_RGBA, .bit_depth = 16}},
    {"palette 1-bit", {.color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 1}},
    {"palette 4-bit", {.color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 4}},
    {"palette 8-bit", {.color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 8}},
    {"palette with tRNS alphas",
     {.color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 8, .transparency = true}},
    {"Adam7 RGBA", {.color_type = PNG_COLOR_TYPE_RGBA, .interlaced = true}},
    {"Adam7 grey 1-bit", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1, .interlaced = true}},
    {"Adam7 palette with tRNS",
     {.color_type = PNG_COLOR_TYPE_PALETTE,
      .bit_depth = 4,
      .interlaced = true,
      .transparency = true}},
};

// Neither 23 nor 17 is a multiple of 8: a 1-bit row ends 7 bits into its third byte, and Adam7's 8
// x 8 blocks are cut at both edges.
TEST(PngReader, EveryKindDrawsLibpngsPixelsOverWhite) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const Bytes png = EncodePng(23, 17, k.options, Sample);
    const WorkImage image = DrawnPicture(&ReadPngPicture, png);
    ASSERT_EQ(image.Width(), 23);
    ASSERT_EQ(image.Height(), 17);
    ExpectLibpngRows(png, image, 0, 17);
  }
}

TEST(PngReader, ARegionDrawGivesTheWholeDrawsPixelsThere) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const Bytes png = EncodePng(23, 17, k.options, Sample);
    std::unique_ptr<Picture> picture = ReadPngPicture(png);
    WorkImage part(23, 17, WorkImage::kWhiteOnDemand);
    // Columns 3 to 11 of rows 5 to 8, as right and bottom are exclusive. Below 8 bits a pixel,
    // column 3 starts in the middle of a byte.
    picture->DrawRegion(part, TRect{3, 5, 12, 9});
    EXPECT_FALSE(picture->Damaged());
    ExpectLibpngRows(png, part, 5, 9, 3, 12);
  }
}

// The file cut `keep` bytes from its start.
Bytes Cut(Bytes png, std::size_t keep) {
  png.resize(keep);
  return png;
}

TEST(PngReader, ACutFileKeepsItsRowsAndTheRestIsGreyAndDamaged) {
  const Bytes whole = EncodePng(64, 48, {.color_type = PNG_COLOR_TYPE_RGB}, Sample);
  const Bytes cut = Cut(whole, whole.size() / 2);
  std::unique_ptr<Picture> picture = ReadPngPicture(cut);
  WorkImage image(64, 48);
  picture->Draw(image);
  EXPECT_TRUE(picture->Damaged());
  // Where the data runs out depends on the compression, so the row is found by the first grey in
  // column 0 and then checked: rows above it must match libpng, and every pixel from it down must
  // be grey.
  int rows = 0;
  while (rows < 48 && image.Pixel(0, rows) != kGrey) ++rows;
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 48);
  ExpectLibpngRows(whole, image, 0, rows);
  for (int y = rows; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(image.Pixel(x, y), kGrey) << x << ", " << y;

  // A region below the cut is grey and damaged too, one above it decoded.
  WorkImage below(64, 48, WorkImage::kWhiteOnDemand);
  picture->DrawRegion(below, TRect{10, 40, 20, 44});
  EXPECT_TRUE(picture->Damaged());
  EXPECT_EQ(below.Pixel(15, 42), kGrey);

  // Without its end chunk every row is there, and the file is damaged.
  std::unique_ptr<Picture> endless = ReadPngPicture(Cut(whole, whole.size() - 12));
  // The 12 bytes cut off are the end chunk's length, type and CRC, 4 bytes each; it carries no
  // data, so no pixel is lost.
  WorkImage all(64, 48);
  endless->Draw(all);
  EXPECT_TRUE(endless->Damaged());
  ExpectLibpngRows(whole, all, 0, 48);
}

// Adam7's passes spread over the whole picture, so a cut leaves no row at which good pixels end.
// The test checks one pixel of the first pass and that some others differ, without fixing which.
TEST(PngReader, ACutAdam7FileKeepsWhatItsPassesReachedAndIsDamaged) {
  const Bytes whole =
      EncodePng(64, 48, {.color_type = PNG_COLOR_TYPE_RGB, .interlaced = true}, Sample);
  std::unique_ptr<Picture> picture = ReadPngPicture(Cut(whole, whole.size() * 3 / 4));
  WorkImage image(64, 48);
  picture->Draw(image);
  EXPECT_TRUE(picture->Damaged());
  const std::vector<std::uint32_t> reference = LibpngPixels(whole);
  EXPECT_EQ(image.Pixel(0, 0), OverWhite(reference[0]));  // the first pass
  int differ = 0;  // the pixels of the passes the data did not reach
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) differ += image.Pixel(x, y) != OverWhite(reference[y * 64 + x]);
  EXPECT_GT(differ, 0);
}

// The file with its IHDR's width and height replaced (and its CRC made
// right again).
Bytes Claiming(Bytes png, std::uint32_t w, std::uint32_t h) {
  // PNG stores both numbers high byte first: 65536 becomes 0, 1, 0, 0. The width starts at byte
  // 16, after the 8-byte signature and the chunk's length and type.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  // The CRC covers the 4 type bytes and 13 data bytes but not the length, hence 17 bytes from 12.
  // It has to be computed after the new sizes are in.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(PngReader, RefusesWhatLibpngRefusesAndPicturesTooLargeToHold) {
  const Bytes png = EncodePng(8, 8, {}, Sample);
  const struct {
    const char* name;
    Bytes file;
    const char* read;  // the read's message, or nullptr when it reads
    const char* draw;
  } cases[] = {
      {"empty", {}, "PNG image is not valid", nullptr},
      {"not a PNG", Bytes(png.begin() + 1, png.end()), "PNG image is not valid", nullptr},
      {"cut inside the header", Cut(png, 30), "PNG image is not valid", nullptr},
      {"cut before the first row", Cut(png, 45), nullptr, "PNG image is not valid"},
      {"2^32 pixels", Claiming(png, 65536, 65536), "Out of system resources", nullptr},
      // 2^27 x 1: a row of 384 MiB, which no 300 bytes of deflated data hold.
      {"a row longer than the data can hold", Claiming(png, 1u << 27, 1), "PNG image is not valid",
       nullptr},
      {"no pixels", Claiming(png, 0, 8), "PNG image is not valid", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case names either a read or a draw message. The signature and header end at byte 33, so a
    // file of 30 bytes fails in the read, while one of 45 bytes reads and fails when drawn.
    if (c.read != nullptr) {
      EXPECT_EQ(ReadFailure(&ReadPngPicture, c.file), c.read);
    } else {
      EXPECT_EQ(DrawFailure(&ReadPngPicture, c.file), c.draw);
    }
  }
}

// A file of a few rows claiming 16384 x 16384: a region draw holds what
// its rows need, not the claimed picture (run in a child process, whose
// peak memory is its own).
TEST(PngReader, AHugeClaimOfAFewRowsCostsWhatTheRegionNeeds) {
  const Bytes few = EncodePng(16384, 4, {.color_type = PNG_COLOR_TYPE_RGB}, Sample);
  const Bytes claim = Claiming(few, 16384, 16384);
  // The child reports through its exit status alone, because a gtest failure recorded in its
  // memory would not reach the parent; _exit also keeps it from running the parent's exit
  // handlers.
  const pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<Picture> picture = ReadPngPicture(claim);
    WorkImage image(16384, 16384, WorkImage::kWhiteOnDemand);
    picture->DrawRegion(image, TRect{0, 0, 16384, 64});
    const bool grey_below = image.Pixel(100, 10) == kGrey && image.Pixel(100, 3) != kGrey;
    const std::int64_t peak = ResidentBytes("VmHWM:");
    // The claim is 2^28 pixels, so even one byte held for each would reach the limit of 256 MiB. A
    // peak that is not positive counts as a failure.
    _exit(picture->Damaged() && grey_below && peak > 0 && peak < (std::int64_t{256} << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The command line's kinds read a file by its content; the window's keep
// reading by the name.
TEST(PngKinds, TheCommandLineReadsContentOfAnotherKindAndTheWindowByTheName) {
  const std::filesystem::path dir = ::testing::TempDir() + "png_kinds";
  std::filesystem::create_directories(dir);
  const Bytes png = EncodePng(5, 3, {}, Sample);
  // Every name gets the same PNG bytes, so only the extension can make a difference. Each stream
  // is a temporary that closes at the end of its statement, before the files are read.
  for (const char* name : {"shot.png", "shot.jpg", "shot.jpe", "shot.jfif", "shot.tif"})
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const PictureKinds command_line =
      KindsWithMetafileReaders(nullptr, nullptr, KindSet::kCommandLine);
  const PictureKinds window = KindsWithMetafileReaders(nullptr, nullptr, KindSet::kWindow);
  for (const char* name : {"shot.png", "shot.jpg", "shot.jpe", "shot.jfif", "shot.tif"}) {
    SCOPED_TRACE(name);
    WorkState state(command_line);
    state.LoadWorkBitmap((dir / name).string());
    ExpectLibpngRows(png, *state.WorkBitmap, 0, 3);
  }
  const struct {
    const char* name;
    const char* message;
  } stored[] = {{"shot.png", "Unknown picture file extension (.png)"},
                {"shot.jpe", "Unknown picture file extension (.jpe)"},
                {"shot.jpg", "JPEG error #53"},
                {"shot.tif", "Invalid image"}};
  // The window's kinds fail in two ways: .png and .jpe are turned away by extension, while .jpg
  // and .tif are known names that then fail on the PNG content.
  for (const auto& s : stored) {
    WorkState state(window);
    try {
      state.LoadWorkBitmap((dir / s.name).string());
      ADD_FAILURE() << s.name << " was read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), s.message) << s.name;
    }
  }
}

}  // namespace
}  // namespace kelvarn
