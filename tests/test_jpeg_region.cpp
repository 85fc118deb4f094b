// Decoding only the part of a JPEG that a caller reads: the pixels of that
// part, the damage flag and any failure must be exactly those of the full
// decode, wherever the part lies on the block grid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>

#include "base/errors.h"
#include "batch/batch_run.h"
#include "batch/results_file.h"
#include "image/formats/jpeg_decoder.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "spot/find_spot.h"
#include "support/captured_console.h"
#include "support/jpeg_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::EncodeJpeg;
using test_support::JpegCoding;
using test_support::JpegColor;
using test_support::JpegOptions;
using test_support::JpegSubsampling;
using testing_support::CapturedConsole;
using Bytes = std::vector<std::uint8_t>;

// Where a marker (0xFF, code) first occurs after `from`, or npos.
std::size_t FindMarker(const Bytes& bytes, std::uint8_t code, std::size_t from = 0) {
  for (std::size_t i = from; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
  return std::string::npos;
}

// Noise on a gradient (so that any misplaced block, upsampled edge or
// dithering error shows), a violet disk near the centre and violet 2 x 2
// dots scattered about it, some of them on the edges of the search squares.
WorkImage Screen(int w, int h, unsigned seed = 7) {
  std::mt19937 random(seed);
  WorkImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned n = random() % 48;
      img.SetPixel(x, y,
                   RgbColor((40 + x + n) % 256, (90 + 2 * y + n) % 256, (200 - x / 2 + n) % 256));
    }
  }
  for (int k = 0; k < w * h / 200; ++k) {
    const int x = static_cast<int>(random() % static_cast<unsigned>(w - 1));
    const int y = static_cast<int>(random() % static_cast<unsigned>(h - 1));
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) img.SetPixel(x + dx, y + dy, RgbColor(160, 0, 255));
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::hypot(x - (w / 2 + 6.0), y - (h / 2 - 4.0)) <= 4)
        img.SetPixel(x, y, RgbColor(160, 0, 255));
  return img;
}

// The screen for a coding. For a gray file its middle half is a flat gray
// that is no level of the quantizer: Floyd-Steinberg dithering turns it into
// a pattern of the two neighbouring levels that depends on the error carried
// from the left edge of each row and from the rows above.
WorkImage ScreenFor(const JpegOptions& o, int w, int h, unsigned seed = 7) {
  WorkImage img = Screen(w, h, seed);
  if (o.color == JpegColor::kGrayscale)
    for (int y = h / 4; y < h * 3 / 4; ++y)
      for (int x = 0; x < w; ++x) img.SetPixel(x, y, RgbColor(45, 45, 45));
  return img;
}

// What a draw gave: the image, the damage flag and the failure, if any.
struct Drawn {
  WorkImage image;
  bool damaged = false;
  std::string failure;
};

// The whole picture (region == nullptr) or only a region.
Drawn DrawJpeg(const Bytes& bytes, const TRect* region) {
  auto picture = ReadJpegPicture(bytes);
  Drawn d{WorkImage(picture->Width(), picture->Height()), false, ""};
  try {
    if (region != nullptr)
      picture->DrawRegion(d.image, *region);
    else
      picture->Draw(d.image);
  } catch (const Exception& e) {
    d.failure = e.Message();
  }
  d.damaged = picture->Damaged();
  return d;
}

// The outcome of a region draw against the full draw: same failure, same
// damage flag, the same pixels inside the region (clipped to the picture),
// and after a failure the same (blank) image.
testing::AssertionResult SameInRegion(const Drawn& full, const Drawn& part, const TRect& r) {
  if (part.failure != full.failure)
    return testing::AssertionFailure()
           << "failure \"" << part.failure << "\", full decode \"" << full.failure << "\"";
  if (part.damaged != full.damaged)
    return testing::AssertionFailure()
           << "damaged " << part.damaged << ", full decode " << full.damaged;
  if (!full.failure.empty()) {
    if (part.image == full.image) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the failed draws left different images";
  }
  const int w = full.image.Width(), h = full.image.Height();
  for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, h); ++y)
    for (int x = std::max(r.Left, 0); x < std::min(r.Right, w); ++x)
      if (part.image.Pixel(x, y) != full.image.Pixel(x, y))
        return testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << std::hex << part.image.Pixel(x, y)
               << ", full decode " << full.image.Pixel(x, y);
  return testing::AssertionSuccess();
}

std::string Describe(const TRect& r) {
  std::ostringstream s;
  s << "region (" << r.Left << ", " << r.Top << ") - (" << r.Right << ", " << r.Bottom << ")";
  return s.str();
}

struct CodingCase {
  const char* name;
  JpegOptions options;
};
void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

// A coding with a restart marker every `interval` MCUs.
JpegOptions WithRestarts(JpegOptions o, unsigned interval) {
  o.restart_interval = interval;
  return o;
}
JpegOptions Arithmetic() {
  JpegOptions o;
  o.arithmetic = true;
  return o;
}

class RegionDecodeTest : public testing::TestWithParam<CodingCase> {};

// The region's left and top edges go through every position modulo 16 (and
// with its odd size so do its right and bottom edges), away from the
// picture's edges, so that the decoded band is cut on all four sides.
TEST_P(RegionDecodeTest, EveryPhaseOfTheBlockGridGivesTheFullDecodesPixels) {
  const Bytes bytes = EncodeJpeg(ScreenFor(GetParam().options, 157, 119), GetParam().options);
  const Drawn full = DrawJpeg(bytes, nullptr);
  ASSERT_EQ(full.failure, "");
  ASSERT_FALSE(full.damaged);
  for (int dy = 0; dy < 16; ++dy) {
    for (int dx = 0; dx < 16; ++dx) {
      for (auto [w, h] : {std::pair{23, 19}, {40, 34}}) {
        const TRect r{48 + dx, 40 + dy, 48 + dx + w, 40 + dy + h};
        const Drawn part = DrawJpeg(bytes, &r);
        ASSERT_TRUE(SameInRegion(full, part, r)) << Describe(r);
        // Only the region was decoded: the last row was not.
        ASSERT_EQ(part.image.Pixel(78, 118), kWhite) << Describe(r);
      }
    }
  }
}

// Regions at and beyond the picture's edges, of odd sizes of the picture:
// the band then reaches the edge on some sides.
TEST_P(RegionDecodeTest, RegionsAtThePictureEdgesGiveTheFullDecodesPixels) {
  for (auto [w, h] : {std::pair{157, 119}, {161, 129}, {35, 21}}) {
    const Bytes bytes = EncodeJpeg(ScreenFor(GetParam().options, w, h, static_cast<unsigned>(w)),
                                   GetParam().options);
    const Drawn full = DrawJpeg(bytes, nullptr);
    ASSERT_EQ(full.failure, "");
    const TRect regions[] = {
        {0, 0, 20, 20},                        // top-left corner
        {w - 20, h - 20, w, h},                // bottom-right corner
        {w - 1, 0, w, h},                      // last column
        {0, h - 1, w, h},                      // last row
        {0, h / 2, w, h / 2 + 9},              // a full-width band
        {w / 3, 0, w / 3 + 9, h},              // a full-height band
        {w / 2, h / 2, w / 2 + 1, h / 2 + 1},  // one pixel
        {17, 17, w - 17, h - 17},
        {-40, -40, w + 40, h + 40},  // all of it and more
        {-40, h / 2, 5, h + 40},
    };
    for (const TRect& r : regions)
      EXPECT_TRUE(SameInRegion(full, DrawJpeg(bytes, &r), r))
          << w << "x" << h << " " << Describe(r);
  }
}

// An empty region decodes no pixel: the picture stays white (the file is
// still read to its end: see the damage cases below).
TEST_P(RegionDecodeTest, EmptyRegionLeavesThePictureWhite) {
  const Bytes bytes = EncodeJpeg(Screen(157, 119), GetParam().options);
  for (const TRect& r : {TRect{50, 50, 50, 80}, TRect{60, 40, 30, 20}, TRect{-9, -9, -1, -1}}) {
    const Drawn part = DrawJpeg(bytes, &r);
    EXPECT_EQ(part.failure, "") << Describe(r);
    EXPECT_FALSE(part.damaged) << Describe(r);
    EXPECT_EQ(part.image, WorkImage(157, 119)) << Describe(r);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, RegionDecodeTest,
    testing::Values(
        CodingCase{"Baseline420", JpegCoding(JpegSubsampling::k420)},
        CodingCase{"Baseline422", JpegCoding(JpegSubsampling::k422)},
        CodingCase{"Baseline444", JpegCoding(JpegSubsampling::k444)},
        CodingCase{"Progressive420", JpegCoding(JpegSubsampling::k420, true)},
        CodingCase{"Progressive422", JpegCoding(JpegSubsampling::k422, true)},
        CodingCase{"Progressive444", JpegCoding(JpegSubsampling::k444, true)},
        CodingCase{"RgbCoded", JpegCoding(JpegSubsampling::k444, false, JpegColor::kRgb)},
        CodingCase{"Cmyk", JpegCoding(JpegSubsampling::k444, false, JpegColor::kCmyk)},
        CodingCase{"Ycck420", JpegCoding(JpegSubsampling::k420, false, JpegColor::kYcck)},
        CodingCase{"Grayscale", JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale)},
        CodingCase{"GrayscaleProgressive",
                   JpegCoding(JpegSubsampling::k444, true, JpegColor::kGrayscale)},
        CodingCase{"RestartEveryMcu", WithRestarts(JpegOptions(), 1)},
        // Intervals that start in the middle of an MCU row (10 MCUs wide for
        // 4:2:0, 20 for 4:4:4 and 4:2:2), a row, two rows.
        CodingCase{"Restart420Every7", WithRestarts(JpegOptions(), 7)},
        CodingCase{"Restart420EveryRow", WithRestarts(JpegOptions(), 10)},
        CodingCase{"Restart422Every3", WithRestarts(JpegCoding(JpegSubsampling::k422), 3)},
        CodingCase{"Restart444EveryTwoRows", WithRestarts(JpegCoding(JpegSubsampling::k444), 40)},
        CodingCase{"CmykRestarts",
                   WithRestarts(JpegCoding(JpegSubsampling::k444, false, JpegColor::kCmyk), 5)},
        CodingCase{
            "GrayRestarts",
            WithRestarts(JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale), 4)},
        CodingCase{"Arithmetic", Arithmetic()}),
    [](const testing::TestParamInfo<CodingCase>& info) { return info.param.name; });

// A progressive file that ends properly after its first scans: nothing is
// damaged, but the coefficients are incomplete and block smoothing estimates
// them from the DC values of the blocks around (two on each side), also
// across the edges of a cropped band; the region's pixels are still the full
// decode's, wherever the region lies on the block grid.
TEST(RegionDecodeProgressive, FileWithoutItsLastScansGivesTheFullDecodesPixels) {
  for (JpegSubsampling sub :
       {JpegSubsampling::k420, JpegSubsampling::k422, JpegSubsampling::k444}) {
    const Bytes whole = EncodeJpeg(Screen(400, 300), JpegCoding(sub, true));
    for (int scans : {1, 2, 3, 5}) {
      // The first scans, then the end-of-image marker.
      std::size_t sos = 0;
      for (int k = 0; k <= scans; ++k) sos = FindMarker(whole, 0xDA, sos + 2);
      ASSERT_NE(sos, std::string::npos);
      Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(sos));
      bytes.insert(bytes.end(), {0xFF, 0xD9});
      const Drawn full = DrawJpeg(bytes, nullptr);
      ASSERT_EQ(full.failure, "");
      ASSERT_FALSE(full.damaged);
      for (int d = 0; d < 34; d += 3) {
        for (const TRect& r :
             {TRect{150 + d, 100 + d, 190 + d, 140 + d}, TRect{300 + d, 10 + d, 301 + d, 11 + d},
              TRect{20 + d, 200 + d, 380, 300}}) {
          EXPECT_TRUE(SameInRegion(full, DrawJpeg(bytes, &r), r))
              << scans << " scans, " << Describe(r);
        }
      }
    }
  }
}

Bytes Cut(const Bytes& bytes, double fraction) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * fraction));
}

// The file with `extra` put in just before its end-of-image marker.
Bytes BeforeEnd(Bytes bytes, const Bytes& extra) {
  bytes.insert(bytes.end() - 2, extra.begin(), extra.end());
  return bytes;
}

// Where a case's damage lies: near the end of the data, below the upper
// squares of the test; or in the first fifth, above the lower squares (of a
// file with restart markers, which they can start below).
enum class Place { kBelowUpperSquares, kAboveLowerSquares };

struct DamageCase {
  std::string what;
  Bytes bytes;
  bool damaged;         // the full decode warns
  std::string failure;  // the full decode fails with this
  // Seen by every region decode, wherever its rows are: the data ends
  // before its end-of-image marker, or a marker is out of its place.
  bool seen_anywhere;
  Place place = Place::kBelowUpperSquares;
};

// The file with bytes `from` .. `from` + n - 1 of its scan data (from its
// start of scan on, as a fraction) overwritten by `with`, which holds no
// 0xFF (the data's markers stay where they are).
Bytes Overwritten(Bytes bytes, double from, const Bytes& with) {
  const std::size_t sos = FindMarker(bytes, 0xDA);
  auto at = sos + static_cast<std::size_t>(static_cast<double>(bytes.size() - sos) * from);
  for (std::uint8_t b : with) {
    while (bytes[at] == 0xFF || bytes[at - 1] == 0xFF) ++at;
    bytes[at++] = b;
  }
  return bytes;
}

// The file with its restart marker number `k` (from 0) removed, or replaced.
Bytes RestartMarker(Bytes bytes, int k, std::optional<std::uint8_t> code) {
  std::size_t at = FindMarker(bytes, 0xDA);
  for (int i = 0; i <= k; ++i) {
    at = FindMarker(bytes, static_cast<std::uint8_t>(0xD0 + i % 8), at + 2);
    if (at == std::string::npos) return {};
  }
  if (code)
    bytes[at + 1] = *code;
  else
    bytes.erase(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 2));
  return bytes;
}

// The file cut to `fraction` with an end-of-image marker after it.
Bytes EndedEarly(const Bytes& bytes, double fraction) {
  Bytes early = Cut(bytes, fraction);
  while (early.back() == 0xFF) early.pop_back();
  early.insert(early.end(), {0xFF, 0xD9});
  return early;
}

std::vector<DamageCase> DamageCases() {
  const WorkImage screen = Screen(157, 119);
  const Bytes baseline = EncodeJpeg(screen);
  const Bytes progressive = EncodeJpeg(screen, JpegCoding(JpegSubsampling::k420, true));
  const Bytes gray =
      EncodeJpeg(screen, JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale));
  JpegOptions with_restarts;
  with_restarts.restart_interval = 3;
  const Bytes restarts = EncodeJpeg(screen, with_restarts);
  const int last_restart = 10 * 8 / 3 - 1;  // 10 x 8 MCUs
  // A second scan in a single-scan file is refused only when the decoding
  // is finished, after every row.
  auto second_scan = [](const Bytes& good) {
    const std::size_t sos = FindMarker(good, 0xDA);
    Bytes bad(good.begin(), good.end() - 2);
    bad.insert(bad.end(), good.begin() + static_cast<long>(sos), good.end());
    return bad;
  };
  Bytes no_table = baseline;
  no_table[FindMarker(no_table, 0xDA) + 6] = 0x33;  // the first component's tables
  // A marker where none is due, three quarters into the scan data.
  auto stray = [](const Bytes& good, const Bytes& marker) {
    const std::size_t sos = FindMarker(good, 0xDA);
    Bytes bad = good;
    auto at = sos + (good.size() - sos) * 3 / 4;
    while (bad[at - 1] == 0xFF) ++at;
    bad.insert(bad.begin() + static_cast<long>(at), marker.begin(), marker.end());
    return bad;
  };
  const Bytes garbage(120, 0xFE);  // no Huffman code is all ones
  Bytes after_end = baseline;
  after_end.insert(after_end.end(), 9, 0x33);
  const Bytes comment{0xFF, 0xFE, 0, 4, 'h', 'i'};
  return {
      {"progressive cut in half", Cut(progressive, 0.5), true, "", true},
      {"progressive cut near its end", Cut(progressive, 0.97), true, "", true},
      {"baseline cut near its end", Cut(baseline, 0.9), true, "", true},
      {"baseline cut before the region", Cut(baseline, 0.3), true, "", true},
      {"gray cut near its end", Cut(gray, 0.9), true, "", true},
      {"restarts, cut near its end", Cut(restarts, 0.9), true, "", true},
      {"stray restart marker below the region", stray(baseline, {0xFF, 0xD5}), true, "", true},
      {"gray, stray restart marker", stray(gray, {0xFF, 0xD5}), true, "", true},
      {"a comment inside the scan data", stray(baseline, comment), true, "", true},
      {"a number-of-lines marker inside the scan data", stray(baseline, {0xFF, 0xDC, 0, 4, 0, 119}),
       true, "", true},
      {"a number-of-lines marker before the end", BeforeEnd(baseline, {0xFF, 0xDC, 0, 4, 0, 119}),
       false, "", true},
      {"a comment before the end", BeforeEnd(baseline, comment), false, "", true},
      {"restarts, one missing", RestartMarker(restarts, last_restart - 2, std::nullopt), true, "",
       true},
      {"restarts, one out of turn",
       RestartMarker(restarts, last_restart - 2, 0xD0 + (last_restart + 1) % 8), true, "", true},
      {"restarts, the last one doubled",
       stray(restarts, {0xFF, static_cast<std::uint8_t>(0xD0 + last_restart % 8)}), true, "", true},
      {"restarts, ending early", EndedEarly(restarts, 0.8), true, "", true},
      {"ending early", EndedEarly(baseline, 0.85), true, "", false},
      {"gray, ending early", EndedEarly(gray, 0.85), true, "", false},
      {"bytes before the end marker", BeforeEnd(baseline, Bytes(100, 0x55)), true, "", false},
      {"progressive with bytes before the end marker", BeforeEnd(progressive, Bytes(100, 0x55)),
       true, "", true},
      {"gray with bytes before the end marker", BeforeEnd(gray, Bytes(100, 0x55)), true, "", false},
      {"fill bytes before the end marker", BeforeEnd(baseline, Bytes(5, 0xFF)), false, "", false},
      {"bytes after the end marker", after_end, false, "", false},
      {"garbled data near the end", Overwritten(baseline, 0.85, garbage), true, "", false},
      {"restarts, garbled data near the end", Overwritten(restarts, 0.85, garbage), true, "",
       false},
      {"restarts, garbled data near the start", Overwritten(restarts, 0.1, garbage), true, "",
       false, Place::kAboveLowerSquares},
      {"second scan after the rows", second_scan(baseline), false, "JPEG error #35", true},
      {"gray, second scan after the rows", second_scan(gray), false, "JPEG error #35", true},
      {"undefined Huffman table", no_table, false, "JPEG error #50", true},
      {"a second frame header before the end",
       BeforeEnd(baseline, {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0}), false,
       "JPEG error #58", true},
  };
}

// The flag of a region decode: damage that a region decode sees wherever it
// lies (a cut, a marker out of place, which gives the full decode's flag),
// and damage in the rows it decodes. Damage inside the coded bits outside
// those rows is not seen: the data below the search square is not decoded
// (nor, with restart markers, the intervals above it, where the reader may
// read libjpeg-turbo's private fields), and is only looked at for markers.
// The pixels and the failures are always the full decode's.
TEST(RegionDecodeDamage, SameOutcomeAsTheFullDecodeAndTheFlagOfWhatItSees) {
  const TRect upper[] = {{0, 0, 30, 30}, {60, 16, 100, 40}};
  const TRect lower[] = {{60, 100, 100, 119}, {20, 90, 157, 119}};
  const TRect none{5, 5, 5, 5};
  const bool jumps = KelvarnJpegUsesLibraryInternals() != 0;
  for (const DamageCase& c : DamageCases()) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    const Drawn full = DrawJpeg(c.bytes, nullptr);
    // The case is what it claims to be.
    EXPECT_EQ(full.damaged, c.damaged) << c.what;
    EXPECT_EQ(full.failure, c.failure) << c.what;
    auto check = [&](const TRect& r, bool covers) {
      Drawn expected{full.image, full.damaged && (covers || c.seen_anywhere), full.failure};
      EXPECT_TRUE(SameInRegion(expected, DrawJpeg(c.bytes, &r), r))
          << c.what << ", " << Describe(r);
    };
    const bool below = c.place == Place::kBelowUpperSquares;
    for (const TRect& r : upper) check(r, !below);
    for (const TRect& r : lower) check(r, below || !jumps);
    check(none, false);
  }
}

// Loading with the search square as the needed region gives the same
// search results and lines as loading the whole picture, for squares whose
// edges fall on every position of the block grid.
TEST(RegionLoad, SpotSearchGivesTheSameResults) {
  PictureKinds kinds;
  kinds.Register("jpg", "JPEG image", &ReadJpegPicture);
  const fs::path dir = fs::temp_directory_path() / ("kelvarn-region-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const JpegOptions codings[] = {
      JpegCoding(JpegSubsampling::k420), JpegCoding(JpegSubsampling::k420, true),
      JpegCoding(JpegSubsampling::k422), JpegCoding(JpegSubsampling::k444),
      JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale)};
  std::int64_t found = 0;
  for (const JpegOptions& coding : codings) {
    for (auto [w, h] : {std::pair{150, 111}, {167, 128}}) {
      const std::string path = (dir / "shot.jpg").string();
      test_support::WriteJpegFile(path, ScreenFor(coding, w, h, static_cast<unsigned>(h)), coding);
      WorkState whole(kinds), part(kinds);
      whole.LoadWorkBitmap(path);
      for (std::int32_t radius = 6; radius < 40; ++radius) {
        part.LoadWorkBitmap(path, [&](std::int32_t pw, std::int32_t ph) {
          const SearchSquare s = SquareAbout(pw, ph, radius);
          return TRect{static_cast<std::int32_t>(s.x_first), static_cast<std::int32_t>(s.y_first),
                       static_cast<std::int32_t>(s.x_last + 1),
                       static_cast<std::int32_t>(s.y_last + 1)};
        });
        EXPECT_EQ(part.PicRect, whole.PicRect);
        FixedRadiusText field(std::to_string(radius));
        NullSurface surface;
        LineRecorder whole_lines, part_lines;
        const SpotResult a = FindSpot(*whole.WorkBitmap, field, surface, whole_lines);
        const SpotResult b = FindSpot(*part.WorkBitmap, field, surface, part_lines);
        const std::string where =
            std::to_string(w) + "x" + std::to_string(h) + " radius " + std::to_string(radius);
        ASSERT_EQ(b.recorded, a.recorded) << where;
        EXPECT_EQ(b.count, a.count) << where;
        EXPECT_EQ(b.SpotX, a.SpotX) << where;
        EXPECT_EQ(b.SpotY, a.SpotY) << where;
        EXPECT_EQ(b.SpotMaxRadius, a.SpotMaxRadius) << where;
        EXPECT_EQ(part_lines.lines, whole_lines.lines) << where;
        found += a.count;
      }
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(found, 0);  // the squares did hold spot pixels
}

// A JPEG reader whose decoder is refused memory inside libjpeg ("JPEG error
// #54", JERR_OUT_OF_MEMORY) the first time each file is drawn, as the system
// may refuse it while other pictures are held; or every time.
std::mutex g_refused_mutex;
std::set<std::size_t> g_refused;  // hashes of the files' bytes
bool g_refuse_always = false;

std::unique_ptr<Picture> ReadJpegRefusedOnce(Bytes bytes) {
  bool refuse;
  {
    std::lock_guard lock(g_refused_mutex);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    refuse = g_refused.insert(std::hash<std::string_view>{}(view)).second || g_refuse_always;
  }
  KelvarnJpegSettings settings = KelvarnJpegStandardSettings();
  if (refuse) settings.refuse_allocations_from = 1;
  return ReadJpegPicture(std::move(bytes), settings);
}

// The command line's parallel run decodes only the search square; its
// results file and lines are the window's run's, byte for byte.
class ParallelRegionTest : public testing::Test {
 protected:
  ParallelRegionTest() {
    kinds_.Register("jpg", "JPEG image", &ReadJpegPicture);
    dir_ = fs::temp_directory_path() / ("kelvarn-region-batch-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    int i = 0;
    for (const JpegOptions& o :
         {JpegCoding(JpegSubsampling::k420), JpegCoding(JpegSubsampling::k420, true),
          JpegCoding(JpegSubsampling::k422),
          JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale)}) {
      for (auto [w, h] : {std::pair{120, 96}, {143, 101}}) {
        char name[32];
        std::snprintf(name, sizeof name, "shot%02d.jpg", i++);
        test_support::WriteJpegFile((dir_ / name).string(), Screen(w, h, static_cast<unsigned>(i)),
                                    o);
      }
    }
    // A damaged file among them.
    test_support::WriteBytesFile((dir_ / "shot99.jpg").string(),
                                 Cut(EncodeJpeg(Screen(130, 90)), 0.8));
  }
  ~ParallelRegionTest() override { fs::remove_all(dir_); }

  struct Run {
    std::string failure, results, console;
  };
  struct NoPause : BatchObserver {
    void Pause(double) override {}
  };

  std::string Results() {
    std::ifstream in(dir_ / kResultsFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The window's run: every picture decoded whole.
  Run Serial(const RadiusSource& radius) {
    WorkState state(kinds_);
    NullSurface surface;
    CapturedConsole console;
    NoPause observer;
    Run run;
    try {
      RunBatch(state, Directory(dir_.string()), radius, surface, console, observer);
    } catch (const Exception& e) {
      run.failure = e.Message();
    }
    run.results = Results();
    run.console = console.Text();
    return run;
  }
  Run Parallel(const RadiusSource& radius, int jobs) {
    CapturedConsole console;
    BatchSettings settings;
    settings.scheduler.jobs = jobs;
    Run run;
    try {
      RunBatchInParallel(kinds_, Directory(dir_.string()), radius, settings, console, {});
    } catch (const Exception& e) {
      run.failure = e.Message();
    }
    run.results = Results();
    run.console = console.Text();
    return run;
  }

  PictureKinds kinds_;
  fs::path dir_;
};

TEST_F(ParallelRegionTest, ResultsAreTheWindowRunsForEveryRadiusText) {
  // Radii that cut the pictures, one beyond them, a negative one (an empty
  // square) and texts that are no integer.
  for (const char* text : {"12", "20", "33", "$1A", "500", "-3", "abc", ""}) {
    const FixedRadiusText radius(text);
    const Run serial = Serial(radius);
    for (int jobs : {1, 2}) {
      const Run parallel = Parallel(radius, jobs);
      EXPECT_EQ(parallel.failure, serial.failure) << text << ", " << jobs << " jobs";
      EXPECT_EQ(parallel.results, serial.results) << text << ", " << jobs << " jobs";
      EXPECT_EQ(parallel.console, serial.console) << text << ", " << jobs << " jobs";
    }
  }
}

// libjpeg's refused allocation counts as one for the parallel run: each file
// is measured again alone and the run gives one job's results; a file
// refused alone too keeps its failure, as one job gives it.
TEST_F(ParallelRegionTest, FilesRefusedMemoryInsideLibjpegAreMeasuredAgainAlone) {
  const FixedRadiusText radius("20");
  const Run serial = Serial(radius);
  ASSERT_EQ(serial.failure, "");
  kinds_ = PictureKinds();
  kinds_.Register("jpg", "JPEG image", &ReadJpegRefusedOnce);
  g_refused.clear();
  EXPECT_EQ(Parallel(radius, 1).failure, "JPEG error #54") << "one job measures no file again";
  for (int jobs : {2, 4}) {
    g_refused.clear();
    const Run parallel = Parallel(radius, jobs);
    EXPECT_EQ(parallel.failure, "") << jobs << " jobs";
    EXPECT_EQ(parallel.results, serial.results) << jobs << " jobs";
    EXPECT_EQ(parallel.console, serial.console) << jobs << " jobs";
  }
  g_refuse_always = true;
  const Run alone = Parallel(radius, 1);
  EXPECT_EQ(alone.failure, "JPEG error #54");
  for (int jobs : {2, 4}) {
    const Run parallel = Parallel(radius, jobs);
    EXPECT_EQ(parallel.failure, alone.failure) << jobs << " jobs";
    EXPECT_EQ(parallel.results, alone.results) << jobs << " jobs";
    EXPECT_EQ(parallel.console, alone.console) << jobs << " jobs";
  }
  g_refuse_always = false;
}

// A radius source whose text changes after it was first read: the decoded
// region then no longer covers the square the search reads, and the file is
// measured on the whole picture instead.
TEST_F(ParallelRegionTest, ARadiusThatChangesDuringTheRunIsStillMeasuredOnTheWholePicture) {
  class Changing : public RadiusSource {
   public:
    std::string RadiusText() const override { return reads_++ == 0 ? "8" : "30"; }

   private:
    mutable std::atomic<int> reads_{0};
  };
  const Run serial = Serial(FixedRadiusText("30"));
  ASSERT_EQ(serial.failure, "");
  for (int jobs : {1, 2}) {
    const Changing radius;
    const Run parallel = Parallel(radius, jobs);
    EXPECT_EQ(parallel.failure, "");
    EXPECT_EQ(parallel.results, serial.results) << jobs << " jobs";
    EXPECT_EQ(parallel.console, serial.console) << jobs << " jobs";
  }
}

}  // namespace
}  // namespace kelvarn
