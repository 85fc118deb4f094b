/*
 * Checks ReadTiffPicture by building TIFF files in memory, decoding them and comparing the drawn
 * pixels with colours worked out from the stored samples. EncodeTiff takes ready RGBA pictures,
 * EncodeTiffSamples takes raw samples of a chosen depth, format and colour kind, and TiffOptions
 * sets the layout in the file. Good files go through Decode, bad ones through FailureOf, which
 * gives the message to compare. Damaged files are made from good ones by cutting them or by
 * changing directory entries with Patched and PatchedValue, which expect little-endian classic
 * TIFF.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "support/picture_check.h"
#include "support/tiff_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::EncodeTiff;
using test_support::EncodeTiffSamples;
using test_support::RgbaPicture;
using test_support::SampleImage;
using test_support::TiffAlpha;
using test_support::TiffOptions;
using Bytes = std::vector<std::uint8_t>;

// Every pixel a different colour; odd sizes leave partial strips and tiles.
RgbaPicture Colourful(int w = 37, int h = 21) {
  // At the default size red goes up to 36 * 7 = 252 and green down to 255 - 20 * 11 = 35, so red
  // and green together name the pixel and a misplaced one shows. A width above 37 or a height
  // above 24 would leave the range of a byte.
  RgbaPicture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.Set(x, y, 0xFF000000u | RgbColor(x * 7, 255 - y * 11, (x * y) & 0xFF));
  return p;
}

WorkImage Decode(const Bytes& bytes) { return test_support::DrawnPicture(&ReadTiffPicture, bytes); }

void WriteFile(const fs::path& path, const Bytes& bytes) {
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when the function returns and can be loaded at once. Binary mode keeps the bytes from being
  // translated.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The counterpart of Decode for files that must be refused: the tests compare the returned text
// with the exact message expected.
std::string FailureOf(const Bytes& bytes) {
  return test_support::DrawFailure(&ReadTiffPicture, bytes);
}

// One way to lay the same pixels out in a file. No case in the table below sets both
// rows_per_strip and tile, since a TIFF is stored either in strips or in tiles.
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
  // With 16 x 16 tiles, 37 x 21 pixels need 3 x 2 tiles, of which the last column holds 5 picture
  // columns and the last row 5 picture rows. With 5 rows per strip the last strip holds a single
  // row. A reader that copied the padding or misjudged the last piece would fail here.
  const RgbaPicture p = Colourful();
  const WorkImage img = Decode(EncodeTiff({p}, o));
  ASSERT_EQ(img.Width(), 37);
  ASSERT_EQ(img.Height(), 21);
  // The source pixel has its alpha in the top byte, which a decoded pixel does not carry, so the
  // mask drops it before comparing.
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(img.Pixel(x, y), p.At(x, y) & 0xFFFFFF) << x << "," << y;
}

// The Orientation tag is not applied: every value gives the stored rows,
// top row first, each left to right (as the platform's decoder does).
TEST(TiffOrientation, PixelsComeInTheirStoredOrder) {
  const RgbaPicture p = Colourful();
  // Values 5 to 8 of the tag stand for pictures with rows and columns exchanged. As 37 and 21
  // differ, a reader that applied them would already fail at the width check.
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

// The last argument names each test after its case. GoogleTest needs these names to be unique and
// made of letters, digits and underscores, which is why the case names have no spaces.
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
  // Alpha varies along a row and the colour from row to row, so the 7 x 4 picture holds each pair
  // once. The values 0, 1, 254 and 255 cover both ends, where rounding mistakes show first.
  const unsigned alphas[] = {255, 0, 1, 64, 128, 200, 254};
  const unsigned colours[][3] = {{0, 0, 0}, {255, 255, 255}, {200, 100, 50}, {1, 128, 254}};
  for (TiffAlpha kind : {TiffAlpha::kUnassociated, TiffAlpha::kAssociated}) {
    RgbaPicture p(7, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 7; ++x) {
        const unsigned a = alphas[x];
        unsigned c[3];
        // Associated alpha means that the file stores the colour already multiplied by alpha: 200
        // at alpha 64 is stored as (12800 + 127) / 255 = 50. Unassociated alpha stores the 200
        // itself.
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
        // One formula serves both kinds because 255 * (255 - a) is a multiple of 255 and passes
        // through the division unrounded. For 200 at alpha 64 it gives 61632 / 255 = 241, the same
        // as the stored 50 plus 255 - 64 = 191.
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
  // The second picture differs in size and in colour, so reading it instead of the first, or
  // drawing it over the first, would show.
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
  // The top byte is made unsigned before the shift, since shifting a byte of 128 or more by 24
  // would run into the sign bit of int.
  auto le32 = [&](std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  // 0 can stand for "not found" because the 8 bytes of the file header come first and no entry can
  // start there. Big-endian files begin with M and give 0 as well.
  if (b.size() < 8 || b[0] != 'I') return 0;
  const std::size_t ifd = le32(4);
  const unsigned count = b[ifd] | (b[ifd + 1] << 8);
  for (unsigned i = 0; i < count; ++i) {
    // The directory starts with a 2-byte count, followed by entries of 12 bytes. The second entry,
    // for instance, starts at ifd + 14.
    const std::size_t e = ifd + 2 + 12 * i;
    if ((b[e] | (b[e + 1] << 8)) == tag) return e;
  }
  return 0;
}

// The single SHORT or LONG value of an entry.
std::uint32_t TagValue(const Bytes& b, std::uint16_t tag) {
  const std::size_t e = EntryOf(b, tag);
  // A missing tag also reads as 0, so a caller that needs the value has to rule out 0, as the
  // check on packed_count does further down.
  if (e == 0) return 0;
  // Type 3 is SHORT. Its value takes the first two bytes of the 4-byte value field; any other type
  // is read as four bytes.
  if (b[e + 2] == 3) return b[e + 8] | (b[e + 9] << 8);
  return b[e + 8] | (b[e + 9] << 8) | (b[e + 10] << 16) |
         (static_cast<std::uint32_t>(b[e + 11]) << 24);
}

// A copy with entries set to one LONG value each.
Bytes Patched(Bytes b, std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> tags) {
  // The bytes came in by value, so the caller's file stays as it was and can serve as the base for
  // several damaged cases.
  for (auto [tag, value] : tags) {
    const std::size_t e = EntryOf(b, tag);
    // Throwing keeps a case from passing or failing on a file that was never changed.
    if (e == 0) throw std::runtime_error("no tag " + std::to_string(tag));
    // These ten bytes replace all of the entry but its tag: type 4 (LONG), count 1, then the
    // value, low byte first. 100000 becomes A0 86 01 00. Writing the type as well matters where
    // the file had a SHORT, which could not hold such a value.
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

// (Short and damaged strips are read as far as they go: test_tiff_damaged.cpp.)
TEST(TiffRead, DamagedFilesAreInvalidAndQuiet) {
  // One strip each; libtiff writes the directory after the pixel data.
  TiffOptions one_strip;
  // 100 rows are more than the picture's 21, so everything goes into one strip. The strip entries
  // then hold a single value, the only form that Patched can write without losing others.
  one_strip.rows_per_strip = 100;
  const Bytes plain = EncodeTiff({Colourful()}, one_strip);
  const std::string text = "not a tiff at all\n";
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message = "Invalid image";
  };
  // Sizes the reader understands but will not hold give the resource message: 100000 x 100000 is
  // 10^10 pixels, far above 2^28. The largest size, 0xFFFFFFFF each way, is expected to fail as an
  // invalid image instead.
  const Case cases[] = {
      {"empty", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"big-endian mark, no directory", {'M', 'M', 0, 42, 0, 0, 0, 0}},
      {"header only", Bytes(plain.begin(), plain.begin() + 8)},
      {"cut before the directory", Bytes(plain.begin(), plain.end() - 40)},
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
  // Unless told otherwise, libtiff prints its warnings and errors to stderr. Capturing it around
  // all the cases shows that the reader keeps them quiet; the capture has to be ended by
  // GetCapturedStderr.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.bytes), c.message) << c.what;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TiffRead, RefusalChangesNothing) {
  // Follows a good load by a failing one on the same WorkState and checks that the state still
  // belongs to the good picture. The upper-case ending of good.TIFF also shows that it finds the
  // kind registered as tiff.
  PictureKinds kinds;
  kinds.Register("tif", "TIFF image", &ReadTiffPicture);
  kinds.Register("tiff", "TIFF image", &ReadTiffPicture);
  WorkState state(kinds);
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("kelvarn-tiff-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const RgbaPicture p = Colourful();
  WriteFile(dir / "good.TIFF", EncodeTiff({p}));
  const Bytes good = EncodeTiff({p});
  WriteFile(dir / "bad.tif", Bytes(good.begin(), good.begin() + 100));

  state.LoadWorkBitmap((dir / "good.TIFF").string());
  EXPECT_EQ(state.PicRect, (TRect{0, 0, 37, 21}));
  EXPECT_EQ(state.WorkBitmap->Pixel(36, 20), p.At(36, 20) & 0xFFFFFF);
  // The addresses are kept, not copies of the contents: after the failed load the same objects
  // must still be there, so even a replacement by an equal picture would be noticed.
  const Picture* picture = state.LoadedPicture.get();
  const WorkImage* image = state.WorkBitmap.get();
  try {
    state.LoadWorkBitmap((dir / "bad.tif").string());
    // ADD_FAILURE, unlike FAIL, does not leave the test, so the checks below and the removal of
    // the directory still run.
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid image");
  }
  EXPECT_EQ(state.LoadedPicture.get(), picture);
  EXPECT_EQ(state.WorkBitmap.get(), image);
  EXPECT_EQ(state.PicRect, (TRect{0, 0, 37, 21}));
  fs::remove_all(dir);
}

// A picture of `values` as one row and then again in reverse as a second
// row (so that packed rows are seen to start on a byte).
SampleImage TwoRows(int photometric, int bits, int samples, std::vector<double> values) {
  // The values are interleaved, so the width is their number divided by the samples per pixel. The
  // second row reverses whole pixels and keeps the samples inside each in order. Nine 12-bit
  // values take 108 bits, or 13.5 bytes, so the second row starts at byte 14 and not in the middle
  // of byte 13.
  const int w = static_cast<int>(values.size()) / samples;
  SampleImage im(w, 2, photometric, bits, samples);
  im.samples = values;
  for (int x = w - 1; x >= 0; --x)
    for (int s = 0; s < samples; ++s) im.samples.push_back(values[x * samples + s]);
  return im;
}

// Works on a copy and returns it, so it can wrap TwoRows inside the table of cases. Both fields
// are set each time: leaving out ink_set puts 0 there.
SampleImage WithFormat(SampleImage im, int sample_format, int ink_set = 0) {
  im.sample_format = sample_format;
  im.ink_set = ink_set;
  return im;
}

std::vector<TColor> Greys(std::initializer_list<unsigned> levels) {
  std::vector<TColor> out;
  for (unsigned g : levels) out.push_back(RgbColor(g, g, g));
  return out;
}

struct SampleCase {
  const char* name;
  SampleImage image;
  std::vector<TColor> want;  // the first row; the second is its reverse
};

// Values that compare or convert oddly: the reader is expected to show NaN and minus infinity as
// level 0 and plus infinity as 255. For MinIsWhite these levels are inverted afterwards, so NaN
// becomes white there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The kinds libtiff's RGBA interface refuses that the reader converts
// itself, with the colours the platform's decoder gives them.
std::vector<SampleCase> SampleCases() {
  // Float grey: 0..1 to 0..255 rounded (half up), held at 0 and 255.
  const std::vector<double> floats = {0,    1,    0.5,   0.25,        0.75,        -0.5, 1.5,
                                      kNaN, kInf, -kInf, 100.4 / 255, 100.6 / 255, 1e-30};
  // 0.5 * 255 = 127.5 goes up to 128, while 0.25 gives 63.75 and so 64. The pair 100.4 / 255 and
  // 100.6 / 255 lies on the two sides of a rounding step and gives 100 and 101.
  const std::vector<TColor> float_levels =
      Greys({0, 255, 128, 64, 191, 0, 255, 0, 255, 0, 100, 101, 0});
  std::vector<TColor> float_inverted;
  // Subtracting the whole colour from white inverts each channel by itself, because no channel is
  // above 255 and so nothing is borrowed from the next.
  for (TColor c : float_levels) float_inverted.push_back(kWhite - c);
  // 12-bit grey: v * 255 / 4095 rounded.
  const std::vector<double> twelve = {0, 4095, 2048, 2047, 8, 9, 4094, 1000, 3000};
  // 8 and 9 lie around the first rounding step: 8 * 255 / 4095 is 0.498 and gives 0, 9 gives 0.56
  // and so 1. Likewise 2047 and 2048 give 127 and 128. Simply dropping the low four bits would get
  // several of these wrong.
  const std::vector<TColor> twelve_levels = Greys({0, 255, 128, 127, 0, 1, 255, 62, 187});
  std::vector<TColor> twelve_inverted;
  for (TColor c : twelve_levels) twelve_inverted.push_back(kWhite - c);
  // 16-bit CMYK: each ink to 8 bits rounded (128 -> 0, 129 -> 1; 257 n -> n),
  // then red = (255 - K) (255 - C) div 255 and so on, truncated.
  const std::vector<double> cmyk = {
      0,     0,     0,     0,      //
      65535, 0,     0,     0,      //
      0,     65535, 0,     0,      //
      0,     0,     65535, 0,      //
      0,     0,     0,     65535,  //
      32768, 16384, 49151, 0,      //
      0,     0,     0,     32768,  //
      129,   128,   0,     0,      //
      0,     0,     32639, 16448,  // 191 * 128 / 255 = 95.9: truncated
      65535, 32768, 0,     16384,
  };
  // In the sixth pixel 32768, 16384 and 49151 become inks of 128, 64 and 191, and with no black
  // the colour is 127, 191, 64. In the last one black is 64 and magenta 128, so green is 191 * 127
  // / 255 = 95.1, truncated to 95.
  const std::vector<TColor> cmyk_colours = {RgbColor(255, 255, 255), RgbColor(0, 255, 255),
                                            RgbColor(255, 0, 255),   RgbColor(255, 255, 0),
                                            RgbColor(0, 0, 0),       RgbColor(127, 191, 64),
                                            RgbColor(127, 127, 127), RgbColor(254, 255, 255),
                                            RgbColor(191, 191, 95),  RgbColor(0, 95, 191)};
  // A fifth sample (say, alpha) is ignored.
  std::vector<double> cmyk_and_more;
  // Copies each group of four inks and adds a value that differs from pixel to pixel, up to 36000.
  // A reader that stepped by four samples instead of five, or used the fifth, would give other
  // colours.
  for (std::size_t i = 0; i < cmyk.size(); i += 4) {
    cmyk_and_more.insert(cmyk_and_more.end(), cmyk.begin() + static_cast<long>(i),
                         cmyk.begin() + static_cast<long>(i) + 4);
    cmyk_and_more.push_back(static_cast<double>(i * 1000));
  }
  return {
      {"FloatGreyMinIsBlack",
       WithFormat(TwoRows(PHOTOMETRIC_MINISBLACK, 32, 1, floats), SAMPLEFORMAT_IEEEFP),
       float_levels},
      {"FloatGreyMinIsWhite",
       WithFormat(TwoRows(PHOTOMETRIC_MINISWHITE, 32, 1, floats), SAMPLEFORMAT_IEEEFP),
       float_inverted},
      {"Grey12MinIsBlack", TwoRows(PHOTOMETRIC_MINISBLACK, 12, 1, twelve), twelve_levels},
      {"Grey12MinIsWhite", TwoRows(PHOTOMETRIC_MINISWHITE, 12, 1, twelve), twelve_inverted},
      {"Cmyk16", TwoRows(PHOTOMETRIC_SEPARATED, 16, 4, cmyk), cmyk_colours},
      {"Cmyk16InkSetTag",
       WithFormat(TwoRows(PHOTOMETRIC_SEPARATED, 16, 4, cmyk), SAMPLEFORMAT_UINT, INKSET_CMYK),
       cmyk_colours},
      {"Cmyk16FifthSample", TwoRows(PHOTOMETRIC_SEPARATED, 16, 5, cmyk_and_more), cmyk_colours},
  };
}

TEST(TiffSamples, ConvertedAsThePlatformDecoderDoes) {
  for (const SampleCase& c : SampleCases()) {
    const WorkImage img = Decode(EncodeTiffSamples(c.image));
    const int w = static_cast<int>(c.want.size());
    ASSERT_EQ(img.Width(), w) << c.name;
    ASSERT_EQ(img.Height(), 2) << c.name;
    // The second row is the first one reversed, so the pixel for want[x] lies at w - 1 - x there.
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(img.Pixel(x, 0), c.want[x]) << c.name << " at " << x;
      EXPECT_EQ(img.Pixel(w - 1 - x, 1), c.want[x]) << c.name << " second row at " << w - 1 - x;
    }
  }
}

// Pictures with alpha and samples of any depth, each laid over white. The
// expected colours are worked out here from the stored samples:
//  - an n-bit integer sample is v * 255 / (2^n - 1) rounded; a float's
//    0..1 is scaled to 0..255 and rounded, held at 0 and 255;
//  - grey g (255 - g for MinIsWhite), palette entries' high bytes, RGB, and
//    CMYK as red = (255 - K) (255 - C) div 255 (and so on);
//  - unassociated alpha a: c a / 255 rounded, plus the white 255 - a;
//    associated: c + 255 - a, held at 255; associated CMYK inks are divided
//    by a (rounded, held at 255) and then laid over white as unassociated.
enum class Over { kOpaque, kAssociated, kUnassociated };

// One kind of picture for the tests over white. The extra_tag is what the file says about its
// extra samples and read is what the reader should make of them. The two are separate because they
// can differ: an unspecified extra sample counts as alpha for RGB but not for grey.
struct OverWhiteCase {
  const char* name;
  int photometric;
  int bits;
  int format;     // SAMPLEFORMAT_*
  int extra_tag;  // the ExtraSamples value of the samples after the colour samples; -1: none
  int after;      // samples after the colour samples
  Over read;      // how the first of them is read
  bool separate = false;
  bool photometric_tag = true;
  bool old_map = false;  // palette: a colour map of 8-bit entries
};

// Grey of either direction and palette pictures fall under the default: one sample, a level or an
// index. The first sample after these is the one that may be alpha.
int ColourSamples(int photometric) {
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      return 3;
    case PHOTOMETRIC_SEPARATED:
      return 4;
    default:
      return 1;
  }
}

unsigned LevelOf(const OverWhiteCase& c, double v) {
  // NaN is caught before the conversion, since turning it into an integer is undefined. Infinities
  // are dealt with by the two comparisons.
  if (c.format == SAMPLEFORMAT_IEEEFP)
    return v <= 0 || std::isnan(v) ? 0
           : v >= 1                ? 255
                                   : static_cast<unsigned>(std::floor(v * 255 + 0.5));
  // For 10 bits the value 512 gives 512 * 255 / 1023 = 127.6 and so 128. The power of two is
  // computed as a double, so that 32 bits work without overflowing an integer shift.
  return static_cast<unsigned>(std::floor(v * 255 / (std::ldexp(1.0, c.bits) - 1) + 0.5));
}

// Sample `s` of pixel `x`: the extremes first, then values across the
// range (floats in steps a half float holds, from -0.25 to 1.125).
double SampleValue(const OverWhiteCase& c, int x, int s) {
  // The remainder runs from 0 to 22, and 22 / 16 - 0.25 is 1.125. Some values thus lie below 0 and
  // some above 1, which exercises the holding at both ends for colours and for alpha.
  if (c.format == SAMPLEFORMAT_IEEEFP) return ((x * 7 + s * 3) % 23) / 16.0 - 0.25;
  const double top = std::ldexp(1.0, c.bits) - 1;
  // For grey with alpha, pixel 0 is black at full alpha and pixel 1 is full grey at alpha 0.
  if (x == 0) return s == 0 ? 0 : top;
  if (x == 1) return s == 0 ? top : 0;
  // The fractional part is below 1, so after multiplying by 2^n and rounding down the result lies
  // in 0 to 2^n - 1. With 8 bits, x = 2 and s = 0 give a fraction of 0.652 and the value 167.
  return std::floor(std::fmod((x * 0.618034 + s * 0.414214) * 7.0, 1.0) * (top + 1));
}

std::vector<std::uint16_t> ColourMap(int bits, bool old_map) {
  // A TIFF colour map holds all the reds, then all the greens, then all the blues, so channel k of
  // entry i is at k * n + i.
  const std::size_t n = std::size_t{1} << bits;
  std::vector<std::uint16_t> map(3 * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      const unsigned level = (i * (37 + 54 * k) + 11 * k) % 256;
      // Entry 1 has the levels 37, 102 and 167. In a normal map its red is stored as 37 * 256 + 1
      // = 9473; the low byte is there to show that it is dropped and not rounded in. In an old map
      // the 37 is stored as it is, and no entry goes above 255.
      map[k * n + i] = static_cast<std::uint16_t>(old_map ? level : level * 256 + (i % 200));
    }
  return map;
}

constexpr int kOverWhiteWidth = 29;

// Builds the one-row picture for a case. It depends on nothing but the case, so ExpectedOverWhite
// can call it again and get the very samples that were encoded.
SampleImage OverWhitePicture(const OverWhiteCase& c) {
  const int samples = ColourSamples(c.photometric) + c.after;
  SampleImage im(kOverWhiteWidth, 1, c.photometric, c.bits, samples);
  im.sample_format = c.format;
  im.extra_samples = c.extra_tag;
  im.photometric_tag = c.photometric_tag;
  const int colours = ColourSamples(c.photometric);
  // The value that stands for full scale, used to turn an alpha sample into a factor: 1 for
  // floats, 2^n - 1 for integers.
  const double top = c.format == SAMPLEFORMAT_IEEEFP ? 1 : std::ldexp(1.0, c.bits) - 1;
  for (int x = 0; x < kOverWhiteWidth; ++x) {
    // Associated alpha: colours multiplied by alpha, but for the second
    // pixel (full colour, alpha 0: damaged data).
    const double scale =
        c.read == Over::kAssociated && x >= 2 ? SampleValue(c, x, colours) / top : 1;
    // The order of the branches matters: a palette index comes first because it must not be
    // multiplied by alpha, and the samples after the colours are stored unscaled. An 8-bit colour
    // of 200 under associated alpha 128 is stored as floor(200 * 128 / 255) = 100. Indexes wrap at
    // 2^bits, so a 3-bit palette goes through its 8 entries again and again.
    for (int s = 0; s < samples; ++s) {
      if (c.photometric == PHOTOMETRIC_PALETTE && s == 0)
        im.samples.push_back(x % (1 << c.bits));
      else if (s < colours)
        im.samples.push_back(c.format == SAMPLEFORMAT_IEEEFP
                                 ? SampleValue(c, x, s) * scale
                                 : std::floor(SampleValue(c, x, s) * scale));
      else
        im.samples.push_back(SampleValue(c, x, s));
    }
  }
  if (c.photometric == PHOTOMETRIC_PALETTE) im.colour_map = ColourMap(c.bits, c.old_map);
  return im;
}

// Works out one pixel by the rules stated above Over, apart from the reader's own code: first the
// alpha level, then the three colour levels for the kind of picture, and last the laying over
// white.
TColor ExpectedOverWhite(const OverWhiteCase& c, int x) {
  const SampleImage im = OverWhitePicture(c);
  const int colours = ColourSamples(c.photometric);
  auto sample = [&](int s) {
    return im.samples[static_cast<std::size_t>(x) * im.samples_per_pixel + s];
  };
  // An opaque reading takes alpha as 255, which makes the last step below change nothing: v * 255
  // / 255 + 0.
  const unsigned a = c.read == Over::kOpaque ? 255 : LevelOf(c, sample(colours));
  unsigned rgb[3];
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    const std::size_t n = std::size_t{1} << c.bits, i = static_cast<std::size_t>(sample(0));
    for (int k = 0; k < 3; ++k)
      rgb[k] = c.old_map ? im.colour_map[k * n + i] : im.colour_map[k * n + i] / 256;
  } else if (c.photometric == PHOTOMETRIC_SEPARATED) {
    unsigned inks[4];
    for (int k = 0; k < 4; ++k) {
      inks[k] = LevelOf(c, sample(k));
      // An ink of 50 under alpha 128 goes back to 99.6 and so 100. At alpha 0 there is nothing to
      // divide by; the inks are set to 0, and the step over white gives 255 whatever they are.
      if (c.read == Over::kAssociated)
        inks[k] =
            a == 0 ? 0 : std::min(255u, static_cast<unsigned>(std::lround(inks[k] * 255.0 / a)));
    }
    for (int k = 0; k < 3; ++k) rgb[k] = (255 - inks[3]) * (255 - inks[k]) / 255;
  } else {
    // Grey uses its one sample for all three channels. MinIsWhite is inverted before the picture
    // is laid over white, since the white behind it is not part of the stored scale.
    for (int k = 0; k < 3; ++k) rgb[k] = LevelOf(c, sample(colours == 3 ? k : 0));
    if (c.photometric == PHOTOMETRIC_MINISWHITE)
      for (unsigned& v : rgb) v = 255 - v;
  }
  for (unsigned& v : rgb) {
    // Associated CMYK takes the second branch, because its inks were already divided by alpha
    // above. In the first branch the limit of 255 is needed for data whose colour exceeds its
    // alpha: full colour at alpha 0 would come to 510.
    if (c.read == Over::kAssociated && c.photometric != PHOTOMETRIC_SEPARATED)
      v = std::min(255u, v + 255 - a);
    else
      v = static_cast<unsigned>(std::lround(v * a / 255.0)) + 255 - a;
  }
  return RgbColor(rgb[0], rgb[1], rgb[2]);
}

// Short names that keep each row of the table below readable.
constexpr int kUint = SAMPLEFORMAT_UINT, kFloat = SAMPLEFORMAT_IEEEFP;
constexpr int kAssoc = EXTRASAMPLE_ASSOCALPHA, kUnassoc = EXTRASAMPLE_UNASSALPHA,
              kUnspecified = EXTRASAMPLE_UNSPECIFIED;
constexpr int kGrey = PHOTOMETRIC_MINISBLACK, kGreyInverted = PHOTOMETRIC_MINISWHITE,
              kPalette = PHOTOMETRIC_PALETTE, kRgb = PHOTOMETRIC_RGB, kCmyk = PHOTOMETRIC_SEPARATED;

// The fields follow the order of OverWhiteCase. The flags at the end have defaults, so a row that
// sets a later one has to write out those before it: the old colour map needs false, true, true.
const OverWhiteCase kOverWhiteCases[] = {
    // Grey with alpha (libtiff leaves it unmultiplied or ignores it).
    {"Grey8Unassociated", kGrey, 8, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Grey8Associated", kGrey, 8, kUint, kAssoc, 1, Over::kAssociated},
    {"Grey8UnassociatedPlanes", kGrey, 8, kUint, kUnassoc, 1, Over::kUnassociated, true},
    {"Grey16Unassociated", kGrey, 16, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Grey16AssociatedPlanes", kGrey, 16, kUint, kAssoc, 1, Over::kAssociated, true},
    {"Grey4MinIsWhiteUnassociated", kGreyInverted, 4, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Grey1Associated", kGrey, 1, kUint, kAssoc, 1, Over::kAssociated},
    {"Grey12Associated", kGrey, 12, kUint, kAssoc, 1, Over::kAssociated},
    {"Grey8UnassociatedAndOneMore", kGrey, 8, kUint, kUnassoc, 2, Over::kUnassociated},
    {"GreyFloat32Unassociated", kGrey, 32, kFloat, kUnassoc, 1, Over::kUnassociated},
    {"GreyFloat16Associated", kGrey, 16, kFloat, kAssoc, 1, Over::kAssociated},
    // An unspecified extra sample of grey is not alpha.
    {"Grey8Unspecified", kGrey, 8, kUint, kUnspecified, 1, Over::kOpaque},
    {"Grey10Unspecified", kGrey, 10, kUint, kUnspecified, 1, Over::kOpaque},
    // Grey of the other depths.
    {"Grey3", kGrey, 3, kUint, -1, 0, Over::kOpaque},
    {"Grey5MinIsWhite", kGreyInverted, 5, kUint, -1, 0, Over::kOpaque},
    {"Grey7", kGrey, 7, kUint, -1, 0, Over::kOpaque},
    {"Grey10", kGrey, 10, kUint, -1, 0, Over::kOpaque},
    {"Grey14", kGrey, 14, kUint, -1, 0, Over::kOpaque},
    {"Grey24", kGrey, 24, kUint, -1, 0, Over::kOpaque},
    {"Grey31", kGrey, 31, kUint, -1, 0, Over::kOpaque},
    {"Grey32", kGrey, 32, kUint, -1, 0, Over::kOpaque},
    {"GreyFloat16", kGrey, 16, kFloat, -1, 0, Over::kOpaque},
    {"GreyFloat64MinIsWhite", kGreyInverted, 64, kFloat, -1, 0, Over::kOpaque},
    // Palette with alpha (libtiff ignores it), and of other depths.
    {"Palette8Unassociated", kPalette, 8, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Palette8Associated", kPalette, 8, kUint, kAssoc, 1, Over::kAssociated},
    {"Palette8OldMapUnassociated", kPalette, 8, kUint, kUnassoc, 1, Over::kUnassociated, false,
     true, true},
    {"Palette4Unassociated", kPalette, 4, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Palette2AssociatedPlanes", kPalette, 2, kUint, kAssoc, 1, Over::kAssociated, true},
    {"Palette3", kPalette, 3, kUint, -1, 0, Over::kOpaque},
    {"Palette12", kPalette, 12, kUint, -1, 0, Over::kOpaque},
    // RGB: 8 and 16 bits through libtiff's RGBA interface, the others here.
    {"Rgb16Unassociated", kRgb, 16, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Rgb16AssociatedPlanes", kRgb, 16, kUint, kAssoc, 1, Over::kAssociated, true},
    {"Rgb10Unassociated", kRgb, 10, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Rgb12Associated", kRgb, 12, kUint, kAssoc, 1, Over::kAssociated},
    {"Rgb14UnassociatedPlanes", kRgb, 14, kUint, kUnassoc, 1, Over::kUnassociated, true},
    // libtiff takes an unspecified fourth sample of RGB for associated alpha.
    {"Rgb12Unspecified", kRgb, 12, kUint, kUnspecified, 1, Over::kAssociated},
    {"Rgb4", kRgb, 4, kUint, -1, 0, Over::kOpaque},
    {"Rgb32", kRgb, 32, kUint, -1, 0, Over::kOpaque},
    {"RgbFloat16Unassociated", kRgb, 16, kFloat, kUnassoc, 1, Over::kUnassociated},
    {"RgbFloat32", kRgb, 32, kFloat, -1, 0, Over::kOpaque},
    {"RgbFloat64Associated", kRgb, 64, kFloat, kAssoc, 1, Over::kAssociated},
    // CMYK with alpha (libtiff ignores it), and of other depths.
    {"Cmyk8Unassociated", kCmyk, 8, kUint, kUnassoc, 1, Over::kUnassociated},
    {"Cmyk8Associated", kCmyk, 8, kUint, kAssoc, 1, Over::kAssociated},
    {"Cmyk16AssociatedPlanes", kCmyk, 16, kUint, kAssoc, 1, Over::kAssociated, true},
    {"Cmyk8UnassociatedAndOneMore", kCmyk, 8, kUint, kUnassoc, 2, Over::kUnassociated},
    {"Cmyk8Unspecified", kCmyk, 8, kUint, kUnspecified, 1, Over::kOpaque},
    {"Cmyk10", kCmyk, 10, kUint, -1, 0, Over::kOpaque},
    {"Cmyk32", kCmyk, 32, kUint, -1, 0, Over::kOpaque},
    {"CmykFloat32Unassociated", kCmyk, 32, kFloat, kUnassoc, 1, Over::kUnassociated},
    // Without a Photometric tag the picture is grey (libtiff takes the
    // samples after the first for extra samples).
    {"Grey10NoPhotometric", kGrey, 10, kUint, -1, 0, Over::kOpaque, false, false},
    {"GreyFloat32NoPhotometric", kGrey, 32, kFloat, -1, 0, Over::kOpaque, false, false},
    {"Grey8UnassociatedNoPhotometric", kGrey, 8, kUint, kUnassoc, 1, Over::kUnassociated, false,
     false},
    {"ThreeSamples12NoPhotometric", kGrey, 12, kUint, -1, 2, Over::kOpaque, false, false},
};

class TiffOverWhiteTest : public testing::TestWithParam<OverWhiteCase> {};

TEST_P(TiffOverWhiteTest, ColoursAreLaidOverWhite) {
  const OverWhiteCase& c = GetParam();
  TiffOptions o;
  o.planar_separate = c.separate;
  // The same options type as for the RGBA pictures is used, here only to choose between
  // interleaved samples and separate planes.
  const WorkImage img = Decode(EncodeTiffSamples(OverWhitePicture(c), o));
  ASSERT_EQ(img.Width(), kOverWhiteWidth);
  std::set<TColor> colours;
  for (int x = 0; x < kOverWhiteWidth; ++x) {
    EXPECT_EQ(img.Pixel(x, 0), ExpectedOverWhite(c, x)) << "at " << x;
    colours.insert(img.Pixel(x, 0));
  }
  // Guards against a picture and an expectation that agree because both are almost one colour. Up
  // to 3 bits few levels exist, so two colours are enough there; from 4 bits on more than ten are
  // asked for.
  EXPECT_GT(colours.size(), c.bits <= 3 ? 1u : 10u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffOverWhiteTest, testing::ValuesIn(kOverWhiteCases),
                         [](const testing::TestParamInfo<OverWhiteCase>& info) {
                           return info.param.name;
                         });

// The colours other viewers show over white for a grey and a palette
// picture with unassociated alpha.
TEST(TiffOverWhite, AsOtherViewersShowThem) {
  // Fixed numbers, independent of the formulas in ExpectedOverWhite. Grey 69 at alpha 189 is 69 *
  // 189 / 255 = 51 rounded, plus the white 255 - 189 = 66, which makes 117.
  SampleImage grey(1, 1, PHOTOMETRIC_MINISBLACK, 8, 2);
  grey.extra_samples = EXTRASAMPLE_UNASSALPHA;
  grey.samples = {69, 189};
  EXPECT_EQ(Decode(EncodeTiffSamples(grey)).Pixel(0, 0), RgbColor(117, 117, 117));
  SampleImage palette(1, 1, PHOTOMETRIC_PALETTE, 8, 2);
  palette.extra_samples = EXTRASAMPLE_UNASSALPHA;
  palette.samples = {1, 183};
  palette.colour_map.assign(3 * 256, 0);
  // Multiplying by 257 repeats the byte, so the high byte of the 16-bit entry is 73 again. At
  // alpha 183 that gives 52 + 72 = 124 for red, and in the same way 126 and 132 for the others.
  palette.colour_map[1] = 73 * 257;
  palette.colour_map[256 + 1] = 75 * 257;
  palette.colour_map[512 + 1] = 84 * 257;
  EXPECT_EQ(Decode(EncodeTiffSamples(palette)).Pixel(0, 0), RgbColor(124, 126, 132));
}

// A 37 x 21 picture of each converted kind with many different values.
std::vector<std::pair<const char*, SampleImage>> BusyPictures() {
  // These pictures are compared with themselves in other layouts, so no expected colours are
  // needed; what counts is that neighbouring pixels, rows and planes differ enough for a mix-up to
  // show.
  SampleImage f(37, 21, PHOTOMETRIC_MINISBLACK, 32, 1);
  f.sample_format = SAMPLEFORMAT_IEEEFP;
  SampleImage g(37, 21, PHOTOMETRIC_MINISWHITE, 12, 1);
  SampleImage k(37, 21, PHOTOMETRIC_SEPARATED, 16, 4);
  SampleImage lab(37, 21, PHOTOMETRIC_CIELAB, 8, 3);
  lab.white_point = {0.3457f, 0.3585f};
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 37; ++x) {
      // The values run from -0.1 to about 1.07, so both ends of the float range are passed.
      f.samples.push_back(((x * 7 + y * 11) % 300) / 255.0 - 0.1);
      g.samples.push_back((x * 113 + y * 37) % 4096);
      for (int s = 0; s < 4; ++s) k.samples.push_back((x * 1789 + y * 4099 + s * 12345) % 65536);
      // L* runs from 60 to 204, a* from -128 to 124 and b* from -120 to 120, which stays inside
      // the 8-bit samples: the first unsigned, the other two signed.
      lab.samples.insert(lab.samples.end(), {60.0 + x * 4, x * 7.0 - 128, y * 12.0 - 120});
    }
  }
  // With alpha, read first in separate planes.
  auto with_alpha = [](int photometric, int bits, int samples, int alpha_kind, int format) {
    SampleImage im(37, 21, photometric, bits, samples);
    im.extra_samples = alpha_kind;
    im.sample_format = format;
    const double top = format == SAMPLEFORMAT_IEEEFP ? 1 : std::ldexp(1.0, bits) - 1;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x)
        for (int s = 0; s < samples; ++s) {
          // The arithmetic is unsigned, so it wraps in a defined way and gives the same samples on
          // every run. The sample number takes part as well, which keeps the planes different from
          // each other.
          const unsigned hash = (x * 73856093u) ^ (y * 19349663u) ^ (s * 83492791u);
          const double v = (hash % 1000003) / 1000003.0;
          // Floats are cut to steps of 1/1024, which a 16-bit float holds exactly below 1, so
          // nothing is rounded on writing. Integers use the whole range from 0 to top.
          im.samples.push_back(format == SAMPLEFORMAT_IEEEFP ? std::floor(v * 1024) / 1024
                                                             : std::floor(v * (top + 1)));
        }
    if (photometric == PHOTOMETRIC_PALETTE) {
      const std::size_t n = std::size_t{1} << bits;
      for (std::size_t i = 0; i < 3 * n; ++i)
        im.colour_map.push_back(static_cast<std::uint16_t>(i * 9973 % 65536));
    }
    return im;
  };
  return {
      {"FloatGrey", f},
      {"Grey12", g},
      {"Cmyk16", k},
      {"Lab8", lab},
      {"Grey8Alpha",
       with_alpha(PHOTOMETRIC_MINISBLACK, 8, 2, EXTRASAMPLE_UNASSALPHA, SAMPLEFORMAT_UINT)},
      {"Palette4Alpha",
       with_alpha(PHOTOMETRIC_PALETTE, 4, 2, EXTRASAMPLE_ASSOCALPHA, SAMPLEFORMAT_UINT)},
      {"Cmyk8Alpha",
       with_alpha(PHOTOMETRIC_SEPARATED, 8, 5, EXTRASAMPLE_ASSOCALPHA, SAMPLEFORMAT_UINT)},
      {"Rgb10Alpha", with_alpha(PHOTOMETRIC_RGB, 10, 4, EXTRASAMPLE_UNASSALPHA, SAMPLEFORMAT_UINT)},
      {"FloatGrey16Alpha",
       with_alpha(PHOTOMETRIC_MINISBLACK, 16, 2, EXTRASAMPLE_UNASSALPHA, SAMPLEFORMAT_IEEEFP)}};
}

// A layout for the pictures converted from raw samples. It adds byte order and predictor to what
// LayoutCase varies, since both act on samples wider than a byte.
struct SampleLayout {
  const char* name;
  int compression;
  unsigned rows_per_strip;
  unsigned tile;
  bool planar_separate;
  bool big_endian;
  // Horizontal (integers) or floating point (floats); only for 8, 16, 32
  // and 64 bits, and not big-endian (libtiff 4.5 writes floats of a
  // big-endian file with the floating-point predictor byte-swapped).
  bool predictor;
};

class TiffSampleLayoutTest : public testing::TestWithParam<SampleLayout> {};

// Every layout gives the picture of one uncompressed strip per 8 KB.
TEST_P(TiffSampleLayoutTest, GivesThePlainPicture) {
  const SampleLayout& l = GetParam();
  for (const auto& [kind, im] : BusyPictures()) {
    const int bits = im.bits_per_sample;
    // This leaves out the 4, 10 and 12-bit pictures for the predictor layout only; the other
    // layouts run them all.
    if (l.predictor && bits != 8 && bits != 16 && bits != 32 && bits != 64) continue;
    const WorkImage plain = Decode(EncodeTiffSamples(im));
    std::set<TColor> colours;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x) colours.insert(plain.Pixel(x, y));
    // Makes sure that the reference has real content. Otherwise two equally blank pictures would
    // pass the comparison below.
    ASSERT_GT(colours.size(), 100u) << kind;
    TiffOptions o;
    o.compression = l.compression;
    o.rows_per_strip = l.rows_per_strip;
    o.tile = l.tile;
    o.planar_separate = l.planar_separate;
    o.big_endian = l.big_endian;
    // The floating-point predictor works on float samples only, so the choice follows the format
    // of each picture and not the layout.
    if (l.predictor)
      o.predictor =
          im.sample_format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
    const WorkImage img = Decode(EncodeTiffSamples(im, o));
    ASSERT_EQ(img.Width(), 37) << kind;
    ASSERT_EQ(img.Height(), 21) << kind;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(img.Pixel(x, y), plain.Pixel(x, y)) << kind << " at " << x << "," << y;
  }
}

// Tiles of 32 are larger than the height of 21, so each tile has unused rows at the bottom, and
// the second one holds just 5 picture columns.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffSampleLayoutTest,
    testing::Values(SampleLayout{"LzwStrips", COMPRESSION_LZW, 3, 0, false, false, false},
                    SampleLayout{"PackBitsRows", COMPRESSION_PACKBITS, 1, 0, false, false, false},
                    SampleLayout{"DeflatePredictor", COMPRESSION_ADOBE_DEFLATE, 4, 0, false, false,
                                 true},
                    SampleLayout{"Tiles", COMPRESSION_NONE, 0, 16, false, false, false},
                    SampleLayout{"LzwTiles", COMPRESSION_LZW, 0, 32, false, false, false},
                    SampleLayout{"SeparatePlanes", COMPRESSION_LZW, 4, 0, true, false, false},
                    SampleLayout{"SeparatePlaneTiles", COMPRESSION_NONE, 0, 16, true, false, false},
                    SampleLayout{"BigEndian", COMPRESSION_NONE, 5, 0, false, true, false},
                    SampleLayout{"BigEndianLzwTiles", COMPRESSION_LZW, 0, 16, false, true, false}),
    [](const testing::TestParamInfo<SampleLayout>& info) { return info.param.name; });

// Sets value `index` of a SHORT or LONG entry of the first directory.
Bytes PatchedValue(Bytes b, std::uint16_t tag, std::uint32_t index, std::uint32_t value) {
  // Unlike Patched, this keeps the type and count of the entry and changes one value of several,
  // so that a single plane or tile can be damaged while the others stay readable.
  const std::size_t e = EntryOf(b, tag);
  if (e == 0) throw std::runtime_error("no tag " + std::to_string(tag));
  const unsigned size = b[e + 2] == 3 ? 2 : 4;
  const std::uint32_t count =
      b[e + 4] | (b[e + 5] << 8) | (b[e + 6] << 16) | (static_cast<std::uint32_t>(b[e + 7]) << 24);
  if (index >= count) throw std::runtime_error("no value " + std::to_string(index));
  std::size_t at = e + 8;
  // Values that fit into 4 bytes lie in the entry itself; otherwise the field holds the offset
  // where they are stored. Four LONG strip offsets take 16 bytes, so they lie elsewhere, and index
  // 3 is 12 bytes after their start.
  if (count * size > 4)
    at = b[e + 8] | (b[e + 9] << 8) | (b[e + 10] << 16) |
         (static_cast<std::uint32_t>(b[e + 11]) << 24);
  at += index * size;
  for (unsigned i = 0; i < size; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return b;
}

// What neither libtiff's RGBA interface nor the conversions above read stays
// refused; damaged data in a converted kind fails as in any other.
TEST(TiffSamples, OthersAndDamagedDataAreInvalid) {
  // Gives a small picture with every sample 1. Its content does not matter, because each case must
  // fail on its kind or on its damage.
  auto image = [](int photometric, int bits, int samples, int format = SAMPLEFORMAT_UINT) {
    SampleImage im(9, 7, photometric, bits, samples);
    im.sample_format = format;
    im.samples.assign(9 * 7 * samples, 1);
    return im;
  };
  SampleImage inks = image(PHOTOMETRIC_SEPARATED, 16, 4);
  inks.ink_set = INKSET_MULTIINK;
  SampleImage inks_and_alpha = image(PHOTOMETRIC_SEPARATED, 8, 5);
  inks_and_alpha.ink_set = INKSET_MULTIINK;
  inks_and_alpha.extra_samples = EXTRASAMPLE_UNASSALPHA;
  SampleImage grey_alpha = image(PHOTOMETRIC_MINISBLACK, 10, 2);
  grey_alpha.extra_samples = EXTRASAMPLE_UNASSALPHA;
  TiffOptions one_strip;
  one_strip.rows_per_strip = 100;
  const Bytes grey12 = EncodeTiffSamples(image(PHOTOMETRIC_MINISBLACK, 12, 1), one_strip);
  TiffOptions lzw = one_strip;
  lzw.compression = COMPRESSION_LZW;
  // One strip of 64 * 64 * 4 samples of 16 bits, 32768 bytes before compression. The varied values
  // keep LZW from shrinking it to almost nothing, so that a third of the data is still a real
  // beginning that breaks off.
  SampleImage big_cmyk(64, 64, PHOTOMETRIC_SEPARATED, 16, 4);
  for (int i = 0; i < 64 * 64 * 4; ++i) big_cmyk.samples.push_back((i * 7919) % 65536);
  const Bytes packed = EncodeTiffSamples(big_cmyk, lzw);
  // Works because there is one strip: TagValue reads a single value from the entry itself.
  const std::uint32_t packed_count = TagValue(packed, TIFFTAG_STRIPBYTECOUNTS);
  ASSERT_GT(packed_count, 1000u);
  TiffOptions planes = one_strip;
  // With separate planes each sample has its own strip. Strip 3 of the CMYK file is therefore
  // black, and in the grey file strip 0 is grey and strip 1 alpha.
  planes.planar_separate = true;
  const Bytes separate = EncodeTiffSamples(image(PHOTOMETRIC_SEPARATED, 16, 4), planes);
  const Bytes alpha_planes = EncodeTiffSamples(grey_alpha, planes);
  TiffOptions tiles;
  // The 9 x 7 picture fits into one tile, which is stored whole: 16 * 16 * 4 = 1024 bytes of
  // 32-bit samples. A byte count of 100 therefore cuts it short.
  tiles.tile = 16;
  SampleImage tiled_float = image(PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_IEEEFP);
  const Bytes tiled = EncodeTiffSamples(tiled_float, tiles);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The first six cases are intact files of kinds that are refused; the others are kinds that can
  // be read, with damaged data. For the 12-bit rows, 9 samples take 14 bytes, so 5000 rows would
  // need 70000 bytes where the file has 7 rows.
  const Case cases[] = {
      {"12-bit signed grey",
       EncodeTiffSamples(image(PHOTOMETRIC_MINISBLACK, 12, 1, SAMPLEFORMAT_INT))},
      {"10-bit signed RGB", EncodeTiffSamples(image(PHOTOMETRIC_RGB, 10, 3, SAMPLEFORMAT_INT))},
      {"64-bit integer grey", EncodeTiffSamples(image(PHOTOMETRIC_MINISBLACK, 64, 1))},
      {"16-bit inks other than CMYK", EncodeTiffSamples(inks)},
      {"16-bit inks other than CMYK, with alpha", EncodeTiffSamples(inks_and_alpha)},
      {"16-bit separated, three samples", EncodeTiffSamples(image(PHOTOMETRIC_SEPARATED, 16, 3))},
      {"12-bit strip beyond the end", Patched(grey12, {{TIFFTAG_STRIPOFFSETS, 1u << 30}})},
      {"12-bit rows the file cannot hold",
       Patched(grey12, {{TIFFTAG_IMAGELENGTH, 5000}, {TIFFTAG_ROWSPERSTRIP, 5000}})},
      {"16-bit CMYK LZW data cut short",
       Patched(packed, {{TIFFTAG_STRIPBYTECOUNTS, packed_count / 3}})},
      {"last CMYK plane beyond the end", PatchedValue(separate, TIFFTAG_STRIPOFFSETS, 3, 1u << 30)},
      {"alpha plane beyond the end", PatchedValue(alpha_planes, TIFFTAG_STRIPOFFSETS, 1, 1u << 30)},
      {"grey plane beyond the end", PatchedValue(alpha_planes, TIFFTAG_STRIPOFFSETS, 0, 1u << 30)},
      {"float tile beyond the end", PatchedValue(tiled, TIFFTAG_TILEOFFSETS, 0, 1u << 30)},
      {"float tile cut short", PatchedValue(tiled, TIFFTAG_TILEBYTECOUNTS, 0, 100)},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.bytes), "Invalid image") << c.what;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// White points as the x and y chromaticities that the WhitePoint tag stores.
const std::vector<float> kD65 = {0.3127f, 0.3290f};
const std::vector<float> kD50 = {0.3457f, 0.3585f};

// An 8-bit CIE L*a*b* picture of w x h pixels of one colour, as a file
// stores it: L* * 255 / 100 and a*, b* rounded.
SampleImage LabPicture(int w, int h, double l, double a, double b,
                       const std::vector<float>& white_point) {
  SampleImage im(w, h, PHOTOMETRIC_CIELAB, 8, 3);
  im.white_point = white_point;
  // Rounds as a file has to: an L* of 53.24 is 135.76 on the scale of 255 and is stored as 136.
  // The a* and b* values may be negative and are kept as signed whole numbers.
  for (int i = 0; i < w * h; ++i)
    im.samples.insert(im.samples.end(), {std::round(l * 255 / 100), std::round(a), std::round(b)});
  return im;
}

struct LabCase {
  const char* name;
  std::vector<float> white_point;  // empty: no WhitePoint tag
  double l, a, b;                  // L*a*b* of the sRGB colour under that white
  unsigned red, green, blue;
  // Levels either way. The file holds L* in steps of 0.39 and a*, b* in
  // whole steps, which moves colours at the corners of the sRGB gamut by
  // several levels in their weak channels.
  int tolerance;
};

// sRGB colours and their published L*a*b* values, D65 and (Bradford-adapted)
// D50; the violet (sRGB 148, 0, 211) computed with the same formulas.
const LabCase kLabCases[] = {
    {"red D65", kD65, 53.24, 80.09, 67.20, 255, 0, 0, 2},
    {"red D50", kD50, 54.29, 80.80, 69.89, 255, 0, 0, 2},
    {"green D65", kD65, 87.73, -86.18, 83.18, 0, 255, 0, 8},
    {"green D50", kD50, 87.82, -79.27, 80.99, 0, 255, 0, 11},
    {"blue D65", kD65, 32.30, 79.19, -107.86, 0, 0, 255, 2},
    {"blue D50", kD50, 29.57, 68.30, -112.03, 0, 0, 255, 2},
    {"grey 50% D65", kD65, 53.59, 0, 0, 128, 128, 128, 1},
    {"grey 50% D50", kD50, 53.59, 0, 0, 128, 128, 128, 1},
    {"white D65", kD65, 100, 0, 0, 255, 255, 255, 0},
    {"white D50", kD50, 100, 0, 0, 255, 255, 255, 0},
    {"black D65", kD65, 0, 0, 0, 0, 0, 0, 0},
    {"black D50", kD50, 0, 0, 0, 0, 0, 0, 0},
    {"violet D65", kD65, 39.58, 76.32, -70.37, 148, 0, 211, 2},
    {"violet D50", kD50, 38.79, 70.44, -71.24, 148, 0, 211, 3},
    // Without a WhitePoint tag (or with one that is no chromaticity) the
    // white is D65.
    {"blue, no white point", {}, 32.30, 79.19, -107.86, 0, 0, 255, 2},
    {"violet, no white point", {}, 39.58, 76.32, -70.37, 148, 0, 211, 2},
    {"blue, white point (0, 0)", {0.0f, 0.0f}, 32.30, 79.19, -107.86, 0, 0, 255, 2},
};

TEST(TiffLab, ConvertedColorimetricallyToSrgb) {
  for (const LabCase& c : kLabCases) {
    // The same L*a*b* triple means a different colour under another white, so each case passes its
    // own white point, or an empty one to leave the tag out.
    const WorkImage img = Decode(EncodeTiffSamples(LabPicture(3, 2, c.l, c.a, c.b, c.white_point)));
    ASSERT_EQ(img.Width(), 3) << c.name;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const TColor p = img.Pixel(x, y);
        // The tolerance is applied to each channel on its own. It is 0 for white and black, which
        // have to come out exactly.
        EXPECT_NEAR(RedOf(p), c.red, c.tolerance) << c.name << " red";
        EXPECT_NEAR(GreenOf(p), c.green, c.tolerance) << c.name << " green";
        EXPECT_NEAR(BlueOf(p), c.blue, c.tolerance) << c.name << " blue";
      }
    }
  }
}

// A neutral grey (a* = b* = 0) under any white is the sRGB encoding of its
// CIE luminance Y = g((L* + 16) / 116), rounded: levels to the unit.
TEST(TiffLab, GreysAreTheirLuminanceInSrgb) {
  struct Grey {
    unsigned stored_l;  // L* * 255 / 100
    unsigned level;     // sRGB(Y) * 255, rounded
  };
  // Stored 94 is L* 36.86, so Y is (52.86 / 116)^3 = 0.0946, which sRGB encodes as 0.340, or 86.71
  // of 255. Stored 3 is L* 1.18, on the straight part of both curves near black, and comes to
  // 4.29.
  const Grey greys[] = {{0, 0},     {3, 4},     {48, 46},   {94, 87},  // 4.29, 45.76, 86.71
                        {160, 152}, {204, 198}, {237, 235},            // 151.74, 198.33, 234.70
                        {255, 255}};
  // The expected levels are the same for all three whites, as a neutral colour has to stay neutral
  // whatever white the file names.
  for (const std::vector<float>& white : {std::vector<float>{}, kD65, kD50}) {
    SampleImage im(static_cast<int>(std::size(greys)), 1, PHOTOMETRIC_CIELAB, 8, 3);
    im.white_point = white;
    // The cast is needed because a braced list of doubles does not accept an unsigned variable
    // without one.
    for (const Grey& g : greys) im.samples.insert(im.samples.end(), {double(g.stored_l), 0, 0});
    const WorkImage img = Decode(EncodeTiffSamples(im));
    for (int x = 0; x < img.Width(); ++x)
      EXPECT_EQ(img.Pixel(x, 0), RgbColor(greys[x].level, greys[x].level, greys[x].level))
          << "L " << greys[x].stored_l << ", white point " << (white.empty() ? 0.0f : white[0]);
  }
}

// The neighbours of a pixel do not change its colour (nor it theirs).
TEST(TiffLab, EachPixelOnItsOwn) {
  // Two equal greys stand on either side of a white pixel. Stored 137 is L* 53.73 and gives level
  // 128; any smoothing or sharing of values between neighbours would move the greys up or the
  // white down.
  SampleImage im(3, 1, PHOTOMETRIC_CIELAB, 8, 3);
  im.samples = {137, 0, 0, 255, 0, 0, 137, 0, 0};
  const WorkImage img = Decode(EncodeTiffSamples(im));
  EXPECT_EQ(img.Pixel(0, 0), RgbColor(128, 128, 128));
  EXPECT_EQ(img.Pixel(1, 0), kWhite);
  EXPECT_EQ(img.Pixel(2, 0), RgbColor(128, 128, 128));
}

}  // namespace
}  // namespace kelvarn
