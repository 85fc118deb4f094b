#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

// jpeglib.h needs <cstdio> before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "base/errors.h"
#include "image/formats/jpeg_decoder.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "support/jpeg_writer.h"
#include "support/picture_check.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::EncodeJpeg;
using test_support::EncodeJpegSamples;
using test_support::JpegCoding;
using test_support::JpegColor;
using test_support::JpegOptions;
using test_support::JpegSamples;
using test_support::JpegSubsampling;
using Bytes = std::vector<std::uint8_t>;

// A smooth background with saturated blocks of red, green, blue and violet,
// so that swapped or mis-converted channels show as large errors. Odd sizes
// leave partial blocks at the right and bottom.
WorkImage TestPicture(int w = 61, int h = 45) {
  WorkImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      TColor c = RgbColor(std::min(255, 40 + 3 * x), std::min(255, 60 + 2 * y),
                          std::max(0, 200 - (x + y) / 2));
      if (y >= 8 && y < 24) {
        if (x >= 8 && x < 24) c = RgbColor(230, 20, 20);
        if (x >= 24 && x < 40) c = RgbColor(20, 200, 30);
        if (x >= 40 && x < 56) c = RgbColor(30, 30, 220);
      }
      if (y >= 32 && y < 40 && x >= 16 && x < 32) c = RgbColor(150, 60, 200);
      img.SetPixel(x, y, c);
    }
  }
  return img;
}

WorkImage Decode(Picture& picture) {
  WorkImage img(picture.Width(), picture.Height());
  picture.Draw(img);
  return img;
}

WorkImage Decode(const Bytes& bytes) { return test_support::DrawnPicture(&ReadJpegPicture, bytes); }
std::string FailureOf(const Bytes& bytes) {
  return test_support::DrawFailure(&ReadJpegPicture, bytes);
}

// The largest difference of any channel of any pixel.
unsigned MaxDifference(const WorkImage& a, const WorkImage& b) {
  unsigned worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const TColor p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
        worst = std::max(worst, static_cast<unsigned>(std::abs(d)));
      }
    }
  }
  return worst;
}

double MeanDifference(const WorkImage& a, const WorkImage& b) {
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const TColor p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (int shift = 0; shift < 24; shift += 8)
        sum +=
            std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
    }
  }
  return sum / (3.0 * a.Width() * a.Height());
}

// FNV-1a over the pixels, row after row, red, green, blue.
std::uint64_t Checksum(const WorkImage& img) {
  std::uint64_t h = 14695981039346656037ull;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const TColor c = img.Pixel(x, y);
      for (unsigned byte : {RedOf(c), GreenOf(c), BlueOf(c)}) {
        h ^= byte;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

// Where a marker (0xFF, code) first occurs, or npos.
std::size_t FindMarker(const Bytes& bytes, std::uint8_t code) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
  return std::string::npos;
}

struct CodingCase {
  const char* name;
  JpegOptions options;
};

class JpegCodingTest : public testing::TestWithParam<CodingCase> {};

TEST_P(JpegCodingTest, DecodesCloseToThePicture) {
  const WorkImage original = TestPicture();
  auto picture = ReadJpegPicture(EncodeJpeg(original, GetParam().options));
  ASSERT_EQ(picture->Width(), 61);
  ASSERT_EQ(picture->Height(), 45);
  const WorkImage decoded = Decode(*picture);
  EXPECT_FALSE(picture->Damaged());
  EXPECT_LT(MeanDifference(decoded, original), 8.0);
  // The middle of each saturated block keeps its colour.
  for (auto [x, y] : {std::pair{16, 16}, {32, 16}, {48, 16}, {24, 36}}) {
    const TColor want = original.Pixel(x, y), got = decoded.Pixel(x, y);
    EXPECT_NEAR(RedOf(got), RedOf(want), 12) << x << "," << y;
    EXPECT_NEAR(GreenOf(got), GreenOf(want), 12) << x << "," << y;
    EXPECT_NEAR(BlueOf(got), BlueOf(want), 12) << x << "," << y;
  }
}

JpegOptions Arithmetic() {
  JpegOptions o;
  o.arithmetic = true;
  return o;
}
JpegOptions Restarts() {
  JpegOptions o;
  o.restart_interval = 2;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, JpegCodingTest,
    testing::Values(CodingCase{"Baseline420", JpegCoding(JpegSubsampling::k420)},
                    CodingCase{"Baseline422", JpegCoding(JpegSubsampling::k422)},
                    CodingCase{"Baseline444", JpegCoding(JpegSubsampling::k444)},
                    CodingCase{"Progressive420", JpegCoding(JpegSubsampling::k420, true)},
                    CodingCase{"Progressive444", JpegCoding(JpegSubsampling::k444, true)},
                    CodingCase{"RgbCoded",
                               JpegCoding(JpegSubsampling::k444, false, JpegColor::kRgb)},
                    CodingCase{"Cmyk", JpegCoding(JpegSubsampling::k444, false, JpegColor::kCmyk)},
                    CodingCase{"Ycck", JpegCoding(JpegSubsampling::k420, false, JpegColor::kYcck)},
                    CodingCase{"Arithmetic", Arithmetic()},
                    CodingCase{"RestartInterval", Restarts()}),
    [](const testing::TestParamInfo<CodingCase>& info) { return info.param.name; });

// Entropy coding, restart markers and progression change how the quantized
// coefficients are sent, not the coefficients: a complete file of each kind
// decodes to exactly the same pixels as the plain baseline file.
TEST(JpegDecode, CodingOfTheSameCoefficientsGivesIdenticalPixels) {
  const WorkImage original = TestPicture();
  const WorkImage baseline = Decode(EncodeJpeg(original));
  JpegOptions arith = Arithmetic();
  JpegOptions arith_progressive = Arithmetic();
  arith_progressive.progressive = true;
  for (const JpegOptions& o :
       {JpegCoding(JpegSubsampling::k420, true), arith, arith_progressive, Restarts()})
    EXPECT_EQ(Decode(EncodeJpeg(original, o)), baseline);
}

// The reader reads libjpeg-turbo's private fields exactly when the build
// says it may (the headers of the release whose layout it knows, the
// public API not forced), and keeps to the public API otherwise.
TEST(JpegDecode, ReadsLibraryInternalsOnlyWhereTheBuildKnowsThem) {
  EXPECT_EQ(KelvarnJpegUsesLibraryInternals(), KELVARN_EXPECT_JPEG_INTERNALS);
}

TEST(JpegDecode, RgbCodedFileKeepsItsChannels) {
  const WorkImage original = TestPicture();
  const WorkImage ycc = Decode(EncodeJpeg(original, JpegCoding(JpegSubsampling::k444)));
  const WorkImage rgb =
      Decode(EncodeJpeg(original, JpegCoding(JpegSubsampling::k444, false, JpegColor::kRgb)));
  EXPECT_LT(MeanDifference(rgb, ycc), 2.0);
  EXPECT_LT(MeanDifference(rgb, original), 2.0);
}

TEST(JpegDecode, SameFileDecodedTwiceIsIdentical) {
  const Bytes bytes = EncodeJpeg(TestPicture(), JpegCoding(JpegSubsampling::k420, true));
  auto picture = ReadJpegPicture(bytes);
  const WorkImage first = Decode(*picture);
  EXPECT_EQ(Decode(*picture), first);
  EXPECT_EQ(Decode(bytes), first);
}

// CMYK as Adobe stores it: 255 means no ink, so K = 255 keeps C, M and Y as
// red, green and blue, and K = 0 is black whatever the other three.
TEST(JpegDecode, CmykSamplesScaleByBlack) {
  for (JpegColor color : {JpegColor::kCmyk, JpegColor::kYcck}) {
    JpegSamples s;
    s.width = 32;
    s.height = 16;
    s.components = 4;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        const std::uint8_t k = x < 16 ? 255 : (x < 24 ? 0 : 128);
        s.data.insert(s.data.end(), {200, 100, 50, k});
      }
    }
    JpegOptions o = JpegCoding(JpegSubsampling::k444, false, color);
    o.quality = 100;
    const WorkImage img = Decode(EncodeJpegSamples(s, o));
    if (color == JpegColor::kCmyk) {
      EXPECT_EQ(img.Pixel(4, 4), 0x003264C8u);
      EXPECT_EQ(img.Pixel(19, 11), 0x00000000u);
      // 200 * 128 / 255 = 100, 100 * 128 / 255 = 50, 50 * 128 / 255 = 25.
      EXPECT_EQ(img.Pixel(28, 4), RgbColor(100, 50, 25));
    } else {
      // YCCK passes C, M and Y through a YCbCr transform: nearly exact.
      for (auto [x, want] : {std::pair{4, RgbColor(200, 100, 50)}, {19, RgbColor(0, 0, 0)}}) {
        const TColor got = img.Pixel(x, 4);
        EXPECT_NEAR(RedOf(got), RedOf(want), 2);
        EXPECT_NEAR(GreenOf(got), GreenOf(want), 2);
        EXPECT_NEAR(BlueOf(got), BlueOf(want), 2);
      }
    }
  }
}

// Gray files go through the one-pass quantizer: 236 levels (255 j + 117) div
// 235, dithered by Floyd-Steinberg.
TEST(JpegDecode, GrayscaleUsesTheLevelsOfTheQuantizer) {
  const std::set<unsigned> not_levels = {6,   19,  32,  45,  57,  70,  83,  96,  108, 121,
                                         134, 147, 159, 172, 185, 198, 210, 223, 236, 249};
  // Flat 8 x 8 blocks of each value that is no level, then a ramp of all.
  JpegSamples s;
  s.width = 8 * 20;
  s.height = 16;
  s.components = 1;
  std::vector<unsigned> flat(not_levels.begin(), not_levels.end());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < s.width; ++x)
      s.data.push_back(static_cast<std::uint8_t>(y < 8 ? flat[x / 8] : (x * 255) / (s.width - 1)));
  JpegOptions o = JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale);
  o.quality = 100;
  const WorkImage img = Decode(EncodeJpegSamples(s, o));

  std::set<unsigned> seen;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const TColor c = img.Pixel(x, y);
      ASSERT_EQ(RedOf(c), GreenOf(c)) << x << "," << y;
      ASSERT_EQ(RedOf(c), BlueOf(c)) << x << "," << y;
      seen.insert(RedOf(c));
    }
  }
  for (unsigned v : not_levels) EXPECT_EQ(seen.count(v), 0u) << v;
  // Each level is (255 j + 117) div 235.
  std::set<unsigned> levels;
  for (unsigned j = 0; j < 236; ++j) levels.insert((255 * j + 117) / 235);
  for (unsigned v : seen) EXPECT_EQ(levels.count(v), 1u) << v;
  // A flat area of 32 comes out as a mix of its neighbours 31 and 33.
  unsigned sum = 0, n31 = 0, n33 = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 16; x < 24; ++x) {
      const unsigned v = RedOf(img.Pixel(x, y));
      n31 += v == 31;
      n33 += v == 33;
      sum += v;
    }
  }
  EXPECT_EQ(n31 + n33, 64u);
  EXPECT_GT(n31, 0u);
  EXPECT_GT(n33, 0u);
  EXPECT_NEAR(sum / 64.0, 32.0, 0.5);
}

// Pinned pixels of three generated files: any change of the decoder settings
// (IDCT, upsampling, quantizer) changes them.
TEST(JpegDecode, GoldenChecksums) {
  const WorkImage picture = TestPicture(97, 71);
  EXPECT_EQ(Checksum(Decode(EncodeJpeg(picture))), 0x9c4679b759ab161dull);
  // A progressive file cut after its first scans: what is missing of the
  // coefficients is estimated by block smoothing.
  const Bytes progressive = EncodeJpeg(picture, JpegCoding(JpegSubsampling::k422, true));
  EXPECT_EQ(
      Checksum(Decode(Bytes(progressive.begin(),
                            progressive.begin() + static_cast<long>(progressive.size() / 2)))),
      0x1bb3ac9533f69d46ull);
  EXPECT_EQ(Checksum(Decode(EncodeJpeg(
                picture, JpegCoding(JpegSubsampling::k444, false, JpegColor::kGrayscale)))),
            0x66fc20f2268a927bull);
}

// The floating-point IDCT is in force: the integer IDCT gives other pixels.
TEST(JpegDecode, FloatIdctDiffersFromIntegerIdct) {
  const Bytes bytes = EncodeJpeg(TestPicture(97, 71));
  const WorkImage drawn = Decode(bytes);
  KelvarnJpegSettings settings = KelvarnJpegStandardSettings();
  settings.dct_method = JDCT_ISLOW;
  WorkImage islow(97, 71);
  int damaged = 0;
  ASSERT_EQ(
      KelvarnJpegDecode(bytes.data(), bytes.size(), &settings, islow.Row(0), 97, 71, &damaged), 0);
  EXPECT_NE(islow, drawn);
  EXPECT_LT(MaxDifference(islow, drawn), 4u);
}

// Headers are parsed when the file is read, so these fail before anything
// is replaced.
TEST(JpegRead, RefusedHeaders) {
  const Bytes good = EncodeJpeg(TestPicture());
  const std::size_t sof = FindMarker(good, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  const std::size_t sos = FindMarker(good, 0xDA);
  // SOF: FF C0, length (2), precision (1), height (2), width (2), components.
  auto with_size = [&](unsigned w, unsigned h) {
    Bytes b = good;
    b[sof + 5] = static_cast<std::uint8_t>(h >> 8);
    b[sof + 6] = static_cast<std::uint8_t>(h);
    b[sof + 7] = static_cast<std::uint8_t>(w >> 8);
    b[sof + 8] = static_cast<std::uint8_t>(w);
    return b;
  };
  Bytes lossless = good;
  lossless[sof + 1] = 0xC3;
  const std::string text = "This is not a picture.\r\n";
  JpegSamples two;
  two.width = 8;
  two.height = 8;
  two.components = 2;
  two.data.assign(128, 100);
  // libjpeg's compressor makes no more than 4 components: a fifth is added
  // to the frame header of a CMYK file.
  JpegSamples cmyk = two;
  cmyk.components = 4;
  cmyk.data.assign(256, 100);
  Bytes five = EncodeJpegSamples(cmyk, JpegCoding(JpegSubsampling::k444, false, JpegColor::kCmyk));
  const std::size_t sof4 = FindMarker(five, 0xC0);
  five[sof4 + 3] += 3;  // length
  five[sof4 + 9] = 5;   // components
  five.insert(five.begin() + static_cast<long>(sof4) + 10 + 4 * 3, {5, 0x11, 0});
  JpegOptions raw;
  raw.color = JpegColor::kUnknown;

  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"text", Bytes(text.begin(), text.end()), "JPEG error #53"},
      {"cut inside the frame header",
       Bytes(good.begin(), good.begin() + static_cast<long>(sof) + 4), "JPEG error #11"},
      {"cut before the first scan", Bytes(good.begin(), good.begin() + static_cast<long>(sos)),
       "JPEG error #59"},
      {"lossless frame", lossless, "JPEG error #60"},
      {"height 0", with_size(61, 0), "JPEG error #32"},
      {"beyond libjpeg's dimension", with_size(65535, 10), "JPEG error #41"},
      {"above 2^28 pixels", with_size(65500, 65500), "Out of system resources"},
      {"two components", EncodeJpegSamples(two, raw), "JPEG error #27"},
      {"five components", five, "JPEG error #27"},
  };
  for (const Case& c : cases) {
    try {
      ReadJpegPicture(c.bytes);
      ADD_FAILURE() << c.what << ": read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
  // Just below the limit the frame is accepted (nothing is allocated yet).
  auto big = ReadJpegPicture(with_size(16384, 16384));
  EXPECT_EQ(big->Width(), 16384);
}

TEST(JpegDraw, EmptyFileFailsWhenDrawn) {
  auto picture = ReadJpegPicture({});
  EXPECT_EQ(picture->Width(), 0);
  EXPECT_EQ(picture->Height(), 0);
  WorkImage img(0, 0);
  try {
    picture->Draw(img);
    ADD_FAILURE() << "drawn";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "JPEG error #42");
  }
}

// A second scan in a single-scan file is refused when the decoding is
// finished, after every row was decoded: the working image stays blank.
TEST(JpegDraw, FailureAfterTheRowsLeavesTheImageWhite) {
  const Bytes good = EncodeJpeg(TestPicture());
  const std::size_t sos = FindMarker(good, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  Bytes bad(good.begin(), good.end() - 2);  // without EOI
  bad.insert(bad.end(), good.begin() + static_cast<long>(sos), good.end());
  EXPECT_EQ(FailureOf(bad), "JPEG error #35");
  auto picture = ReadJpegPicture(bad);
  WorkImage img(61, 45);
  EXPECT_THROW(picture->Draw(img), Exception);
  EXPECT_EQ(img, WorkImage(61, 45));
}

TEST(JpegDraw, UndefinedHuffmanTableFailsWhenDrawn) {
  Bytes bytes = EncodeJpeg(TestPicture());
  const std::size_t sos = FindMarker(bytes, 0xDA);
  // SOS: FF DA, length (2), count (1), then component id and table selectors.
  bytes[sos + 6] = 0x33;
  auto picture = ReadJpegPicture(bytes);
  EXPECT_EQ(picture->Width(), 61);
  EXPECT_EQ(FailureOf(bytes), "JPEG error #50");
}

TEST(JpegDraw, TruncatedFileDecodesAsFarAsItGoesAndIsDamaged) {
  const WorkImage original = TestPicture(64, 64);
  const Bytes full = EncodeJpeg(original, JpegCoding(JpegSubsampling::k444));
  const WorkImage whole = Decode(full);
  // Cut in the middle of the scan data.
  const std::size_t sos = FindMarker(full, 0xDA);
  const std::size_t half = sos + (full.size() - sos) / 2;
  auto picture = ReadJpegPicture(Bytes(full.begin(), full.begin() + static_cast<long>(half)));
  const WorkImage cut = Decode(*picture);
  EXPECT_TRUE(picture->Damaged());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(cut.Pixel(x, y), whole.Pixel(x, y)) << x << "," << y;
  EXPECT_NE(cut, whole);
}

TEST(JpegLimits, AbsurdNumberOfScansIsRefused) {
  JpegOptions o;
  o.many_scans = true;
  const WorkImage picture = TestPicture(16, 16);
  const Bytes bytes = EncodeJpeg(picture, o);
  EXPECT_EQ(FailureOf(bytes), "JPEG error #16");
  // The file itself is sound: with room for its 1891 scans it decodes.
  KelvarnJpegSettings settings = KelvarnJpegStandardSettings();
  settings.max_scans = 2000;
  WorkImage img(16, 16);
  int damaged = 0;
  EXPECT_EQ(KelvarnJpegDecode(bytes.data(), bytes.size(), &settings, img.Row(0), 16, 16, &damaged),
            0);
  EXPECT_EQ(img, Decode(EncodeJpeg(picture)));
}

TEST(JpegLimits, MemoryCapRefusesLargeCoefficientBuffers) {
  const Bytes bytes = EncodeJpeg(TestPicture(256, 256), JpegCoding(JpegSubsampling::k444, true));
  KelvarnJpegSettings settings = KelvarnJpegStandardSettings();
  settings.max_memory_to_use = 64 * 1024;
  WorkImage img(256, 256);
  int damaged = 0;
  EXPECT_EQ(
      KelvarnJpegDecode(bytes.data(), bytes.size(), &settings, img.Row(0), 256, 256, &damaged), 49);
  settings = KelvarnJpegStandardSettings();
  EXPECT_EQ(
      KelvarnJpegDecode(bytes.data(), bytes.size(), &settings, img.Row(0), 256, 256, &damaged), 0);
}

// libjpeg's failures of memory, its buffers beyond the cap (no backing
// store) and an allocation refused, keep libjpeg's message ("JPEG error #49",
// "#54": the window shows it) and are refused allocations, whose type tells
// a batch to measure the file again alone and the command line to name them
// "Out of system resources".
TEST(JpegLimits, FailuresOfMemoryAreRefusedAllocations) {
  const Bytes bytes = EncodeJpeg(TestPicture(256, 256), JpegCoding(JpegSubsampling::k444, true));
  KelvarnJpegSettings beyond_the_cap = KelvarnJpegStandardSettings();
  beyond_the_cap.max_memory_to_use = 64 * 1024;
  KelvarnJpegSettings refused = KelvarnJpegStandardSettings();
  refused.refuse_allocations_from = 1;
  const std::pair<KelvarnJpegSettings, std::string> cases[] = {{beyond_the_cap, "JPEG error #49"},
                                                               {refused, "JPEG error #54"}};
  for (const auto& [settings, message] : cases) {
    const std::unique_ptr<Picture> picture = ReadJpegPicture(bytes, settings);
    WorkImage img(256, 256);
    try {
      picture->Draw(img);
      ADD_FAILURE() << "drawn";
    } catch (const RefusedAllocation& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

// Loading through the working state, with the two extensions registered.
class JpegLoadTest : public testing::Test {
 protected:
  JpegLoadTest() : state_(kinds_) {
    kinds_.Register("jpeg", "JPEG image", &ReadJpegPicture);
    kinds_.Register("jpg", "JPEG image", &ReadJpegPicture);
    dir_ = fs::temp_directory_path() / ("kelvarn-jpeg-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~JpegLoadTest() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    test_support::WriteBytesFile(path, bytes);
    return path;
  }
  std::string FailureOf(const std::string& path) {
    try {
      state_.LoadWorkBitmap(path);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "<loaded>";
  }
  void LoadFirst() {
    state_.LoadWorkBitmap(Write("first.jpg", EncodeJpeg(TestPicture(20, 10))));
    first_picture_ = state_.LoadedPicture.get();
    first_image_ = state_.WorkBitmap.get();
    ASSERT_EQ(state_.PicRect, (TRect{0, 0, 20, 10}));
  }

  PictureKinds kinds_;
  WorkState state_;
  fs::path dir_;
  const Picture* first_picture_ = nullptr;
  const WorkImage* first_image_ = nullptr;
};

TEST_F(JpegLoadTest, ExtensionsInAnyCase) {
  const Bytes bytes = EncodeJpeg(TestPicture());
  const WorkImage want = Decode(bytes);
  for (const char* name : {"shot.JPG", "shot.Jpeg", "shot.jpg"}) {
    state_.LoadWorkBitmap(Write(name, bytes));
    EXPECT_EQ(*state_.WorkBitmap, want) << name;
    EXPECT_EQ(state_.PicRect, (TRect{0, 0, 61, 45})) << name;
  }
}

TEST_F(JpegLoadTest, TextFileChangesNothing) {
  LoadFirst();
  const std::string text = "hello\n";
  EXPECT_EQ(FailureOf(Write("shot.jpg", Bytes(text.begin(), text.end()))), "JPEG error #53");
  EXPECT_EQ(state_.LoadedPicture.get(), first_picture_);
  EXPECT_EQ(state_.WorkBitmap.get(), first_image_);
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 20, 10}));
}

TEST_F(JpegLoadTest, EmptyFileLeavesAnEmptyWorkingImage) {
  LoadFirst();
  EXPECT_EQ(FailureOf(Write("shot.jpg", {})), "JPEG error #42");
  ASSERT_NE(state_.LoadedPicture.get(), first_picture_);
  EXPECT_EQ(state_.LoadedPicture->Width(), 0);
  ASSERT_NE(state_.WorkBitmap, nullptr);
  EXPECT_EQ(state_.WorkBitmap->Width(), 0);
  EXPECT_EQ(state_.WorkBitmap->Height(), 0);
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 20, 10}));
}

TEST_F(JpegLoadTest, TruncatedFileLoadsWithoutMessage) {
  const Bytes full = EncodeJpeg(TestPicture(64, 64));
  const std::string path =
      Write("cut.jpg", Bytes(full.begin(), full.begin() + static_cast<long>(full.size() * 2 / 3)));
  EXPECT_EQ(FailureOf(path), "<loaded>");
  EXPECT_TRUE(state_.LoadedPicture->Damaged());
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 64, 64}));
}

}  // namespace
}  // namespace kelvarn
