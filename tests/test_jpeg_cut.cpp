// JPEG files whose data ends early (cut files, and files whose frame claims
// more than their scan data covers): the reader stops decoding once only the
// decoder's fill is left, and its pixels, damage flag and failures must be
// exactly those of a plain libjpeg decode that reads every row.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/formats/jpeg_decoder.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_image.h"
#include "support/jpeg_reference.h"
#include "support/jpeg_writer.h"
#include "support/resident_memory.h"

namespace kelvarn {
namespace {

using test_support::ClaimFrameSize;
using test_support::EncodeJpeg;
using test_support::JpegColor;
using test_support::JpegOptions;
using test_support::JpegSubsampling;
using test_support::NoisePicture;
using Bytes = std::vector<std::uint8_t>;

struct Coding {
  std::string name;
  JpegOptions options;
};

std::vector<Coding> Codings() {
  auto with = [](JpegSubsampling s, JpegColor c, unsigned restarts = 0, bool progressive = false) {
    JpegOptions o;
    o.subsampling = s;
    o.color = c;
    o.restart_interval = restarts;
    o.progressive = progressive;
    return o;
  };
  return {
      {"420", with(JpegSubsampling::k420, JpegColor::kYCbCr)},
      {"422", with(JpegSubsampling::k422, JpegColor::kYCbCr)},
      {"444", with(JpegSubsampling::k444, JpegColor::kYCbCr)},
      {"gray", with(JpegSubsampling::k444, JpegColor::kGrayscale)},
      {"rgb", with(JpegSubsampling::k444, JpegColor::kRgb)},
      {"cmyk", with(JpegSubsampling::k444, JpegColor::kCmyk)},
      {"ycck", with(JpegSubsampling::k420, JpegColor::kYcck)},
      {"420 restarts", with(JpegSubsampling::k420, JpegColor::kYCbCr, 2)},
      {"gray restarts", with(JpegSubsampling::k444, JpegColor::kGrayscale, 3)},
      // Several scans: libjpeg's coefficient arrays, rows no data reached.
      {"420 progressive", with(JpegSubsampling::k420, JpegColor::kYCbCr, 0, true)},
      {"444 progressive", with(JpegSubsampling::k444, JpegColor::kYCbCr, 0, true)},
      {"gray progressive", with(JpegSubsampling::k444, JpegColor::kGrayscale, 0, true)},
      {"422 progressive restarts", with(JpegSubsampling::k422, JpegColor::kYCbCr, 2, true)},
      {"cmyk progressive", with(JpegSubsampling::k444, JpegColor::kCmyk, 0, true)},
  };
}

struct Outcome {
  int code = 0;
  int damaged = 0;
  std::vector<std::uint32_t> pixels;
};

Outcome Reference(const Bytes& b, std::uint32_t w, std::uint32_t h) {
  Outcome o;
  o.pixels.assign(std::size_t{w} * h, 0xFFFFFFFF);
  o.code = ReferenceJpegDecode(b.data(), b.size(), o.pixels.data(), w, h, &o.damaged);
  return o;
}

// The reader's decode, of the whole picture or of a region.
Outcome Reader(const Bytes& b, std::uint32_t w, std::uint32_t h,
               const KelvarnJpegRegion* region = nullptr) {
  Outcome o;
  o.pixels.assign(std::size_t{w} * h, 0xFFFFFFFF);
  const KelvarnJpegSettings s = KelvarnJpegStandardSettings();
  o.code = region != nullptr
               ? KelvarnJpegDecodeRegion(b.data(), b.size(), &s, o.pixels.data(), w, h, region,
                                         &o.damaged)
               : KelvarnJpegDecode(b.data(), b.size(), &s, o.pixels.data(), w, h, &o.damaged);
  return o;
}

// Where two outcomes differ inside the region ("" when they agree).
std::string Difference(const Outcome& want, const Outcome& got, std::uint32_t w,
                       const KelvarnJpegRegion& r) {
  if (want.code != got.code)
    return "code " + std::to_string(want.code) + " / " + std::to_string(got.code);
  if (want.code != 0) return "";
  if (want.damaged != got.damaged) return "damage flag";
  for (std::uint32_t y = r.top; y < r.bottom; ++y)
    for (std::uint32_t x = r.left; x < r.right; ++x)
      if (want.pixels[y * w + x] != got.pixels[y * w + x])
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

// Each coding cut at several places, and claiming a frame larger than its
// data: the whole decode and region decodes (above, across and below the
// end of the data) agree with the plain decode. One exception: a region
// above the end of the data of a single-scan file that claims more rows
// than its data holds but ends with its end-of-image marker, and has no
// restart markers to count, is not flagged (its decode stops after the
// region, and the end looks like the end of a whole file).
TEST(CutJpeg, PixelsFlagAndFailureAreThoseOfAPlainDecode) {
  const WorkImage picture = NoisePicture(157, 119, 11);
  for (const Coding& c : Codings()) {
    const Bytes whole = EncodeJpeg(picture, c.options);
    struct Variant {
      std::string what;
      Bytes bytes;
      std::uint32_t w, h;
    };
    std::vector<Variant> variants;
    for (double f : {0.03, 0.1, 0.3, 0.6, 0.9, 0.99})
      variants.push_back({"cut at " + std::to_string(f),
                          Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * f)),
                          157, 119});
    variants.push_back({"claiming 157 x 700", ClaimFrameSize(whole, 157, 700), 157, 700});
    variants.push_back(
        {"claiming 160 x 640, cut",
         ClaimFrameSize(Bytes(whole.begin(), whole.begin() + whole.size() / 2), 160, 640), 160,
         640});
    for (const Variant& v : variants) {
      const std::string what = c.name + ", " + v.what;
      const Outcome want = Reference(v.bytes, v.w, v.h);
      const KelvarnJpegRegion all{0, 0, v.w, v.h};
      EXPECT_EQ(Difference(want, Reader(v.bytes, v.w, v.h), v.w, all), "") << what;
      const bool unseen_end = v.what == "claiming 157 x 700" && c.options.restart_interval == 0 &&
                              !c.options.progressive;
      for (const KelvarnJpegRegion& r :
           {KelvarnJpegRegion{10, 5, 60, 40}, KelvarnJpegRegion{40, v.h / 2 - 20, 120, v.h / 2 + 9},
            KelvarnJpegRegion{0, v.h - 70, v.w, v.h}, KelvarnJpegRegion{33, v.h - 3, 34, v.h}}) {
        Outcome expected = want;
        if (unseen_end && r.bottom < 100) expected.damaged = 0;
        EXPECT_EQ(Difference(expected, Reader(v.bytes, v.w, v.h, &r), v.w, r), "")
            << what << ", region " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
      }
    }
  }
}

// A file of a few hundred bytes claiming 16384 x 16384 pixels (one scan or
// progressive): a region decode touches the region's rows only (every other row of the pixel
// memory is inaccessible, so a whole-picture decode would crash), and gives
// the fill a plain decode gives below the data.
TEST(CutJpeg, HugeClaimDecodesOnlyTheRegion) {
  constexpr std::uint32_t kSide = 16384;
  for (const Coding& c : Codings()) {
    if (c.name != "420" && c.name != "gray" && c.name != "420 progressive" &&
        c.name != "gray progressive")
      continue;
    const Bytes small = EncodeJpeg(NoisePicture(64, 64, 11), c.options);
    // 700 bytes; a progressive file 300 bytes into its first scan.
    std::size_t cut = 700;
    if (c.options.progressive) {
      cut = 2;
      while (cut + 1 < small.size() && !(small[cut] == 0xFF && small[cut + 1] == 0xDA)) ++cut;
      cut += 300;
    }
    const Bytes data(small.begin(), small.begin() + static_cast<long>(cut));
    const Bytes bytes = ClaimFrameSize(data, kSide, kSide);
    // The same data claiming only 256 rows: its fill, by row parity (a gray
    // file's dithering repeats every two rows there).
    const Outcome low = Reference(ClaimFrameSize(data, kSide, 256), kSide, 256);
    ASSERT_EQ(low.code, 0) << c.name;

    const std::size_t row_bytes = kSide * sizeof(std::uint32_t);
    void* memory = ::mmap(nullptr, row_bytes * kSide, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* pixels = static_cast<std::uint32_t*>(memory);
    const KelvarnJpegRegion r{8000, 8100, 8300, 8301};
    ASSERT_EQ(::mprotect(pixels + std::size_t{r.top} * kSide, row_bytes * (r.bottom - r.top),
                         PROT_READ | PROT_WRITE),
              0);
    const KelvarnJpegSettings s = KelvarnJpegStandardSettings();
    int damaged = 0;
    EXPECT_EQ(
        KelvarnJpegDecodeRegion(bytes.data(), bytes.size(), &s, pixels, kSide, kSide, &r, &damaged),
        0)
        << c.name;
    EXPECT_EQ(damaged, 1) << c.name;
    for (std::uint32_t y = r.top; y < r.bottom; ++y) {
      const std::uint32_t* want = low.pixels.data() + std::size_t{254 + (y & 1)} * kSide;
      EXPECT_EQ(std::memcmp(pixels + std::size_t{y} * kSide + r.left, want + r.left,
                            (r.right - r.left) * sizeof(std::uint32_t)),
                0)
          << c.name << ", row " << y;
    }
    ::munmap(memory, row_bytes * kSide);
  }
}

// A progressive file cut early in its first scan, claiming 8192 x 8192 pixels
// (libjpeg's coefficient arrays: 200 MB) is decoded whole with the memory of
// its pixels and 64 MiB more: the rows of the arrays that no data reached
// take address space, not memory. (In a child process, whose peak is its
// own.)
// (Not under AddressSanitizer: kResidentMemoryIsOwn.)
TEST(CutJpeg, ProgressiveClaimUsesTheMemoryOfItsPixels) {
  if (!test_support::kResidentMemoryIsOwn)
    GTEST_SKIP() << "resident memory is AddressSanitizer's own here";
  constexpr std::uint32_t kSide = 8192;
  for (const Coding& c : Codings()) {
    if (!c.options.progressive) continue;
    // Kept to libjpeg's public API, the reader cannot tell whether a restart
    // gave the decoder bits again: with restart markers those rows are
    // libjpeg's own, zeroed and kept (jpeg_internals.c).
    if (c.options.restart_interval != 0 && !KelvarnJpegUsesLibraryInternals()) continue;
    const Bytes small = EncodeJpeg(NoisePicture(64, 64, 11), c.options);
    // Cut 400 bytes into the first scan.
    std::size_t sos = 2;
    while (sos + 1 < small.size() && !(small[sos] == 0xFF && small[sos + 1] == 0xDA)) ++sos;
    const Bytes bytes = ClaimFrameSize(
        Bytes(small.begin(), small.begin() + static_cast<long>(sos) + 400), kSide, kSide);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::int64_t before = test_support::ResidentBytes("VmRSS:");
      const std::size_t pixel_bytes = std::size_t{kSide} * kSide * sizeof(std::uint32_t);
      auto* pixels =
          static_cast<std::uint32_t*>(::mmap(nullptr, pixel_bytes, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
      if (pixels == MAP_FAILED || before <= 0) ::_exit(2);
      const KelvarnJpegSettings s = KelvarnJpegStandardSettings();
      int damaged = 0;
      if (KelvarnJpegDecode(bytes.data(), bytes.size(), &s, pixels, kSide, kSide, &damaged) != 0)
        ::_exit(3);
      const std::int64_t grown = test_support::ResidentBytes("VmHWM:") - before;
      ::_exit(grown <= static_cast<std::int64_t>(pixel_bytes) + (std::int64_t{64} << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
  }
}

// The cut 16384 x 16384 files of find, probe and batch (one scan: 4:2:0,
// gray, CMYK and 4:4:4) drawn as they draw them, into a white-on-demand
// working image: find's search square, and probe's rectangle from a press
// near the bottom left corner up to that square, rows far below the data.
// The rows the data never reached take no memory (in a child process, whose
// peak is its own: under 256 MB in all) and read as the fill a plain decode
// gives there, by row parity, through Pixel, RowFor and once handed out.
TEST(CutJpeg, HugeClaimInAWorkingImageTakesTheMemoryOfItsData) {
  // Under AddressSanitizer resident memory is its own: the pixels alone.
#if defined(__SANITIZE_ADDRESS__) || defined(KELVARN_ASAN)
  constexpr bool kMemoryCounts = false;
#else
  constexpr bool kMemoryCounts = true;
#endif
  constexpr std::int32_t kSide = 16384;
  const TRect regions[] = {{7992, 7992, 8392, 8392}, {100, 7992, 8392, 16001}};
  for (const Coding& c : Codings()) {
    if (c.name != "420" && c.name != "gray" && c.name != "cmyk" && c.name != "444") continue;
    const Bytes small = EncodeJpeg(NoisePicture(64, 64, 11), c.options);
    const Bytes data(small.begin(), small.begin() + 700);
    const Outcome low = Reference(ClaimFrameSize(data, kSide, 256), kSide, 256);
    ASSERT_EQ(low.code, 0) << c.name;
    const Bytes bytes = ClaimFrameSize(data, kSide, kSide);
    for (const TRect& r : regions) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const std::int64_t before = test_support::ResidentBytes("VmRSS:");
        std::unique_ptr<Picture> picture = ReadJpegPicture(bytes);
        WorkImage image(kSide, kSide, WorkImage::kWhiteOnDemand);
        picture->DrawRegion(image, r);
        const std::int64_t grown = test_support::ResidentBytes("VmHWM:") - before;
        if (kMemoryCounts && (before <= 0 || grown >= (std::int64_t{256} << 20))) ::_exit(1);
        const auto fill = [&](std::int32_t x, std::int32_t y) {
          return low.pixels[static_cast<std::size_t>(254 + (y & 1)) * kSide +
                            static_cast<std::size_t>(x)];
        };
        for (const std::int32_t y : {r.Bottom - 2, r.Bottom - 1})
          for (std::int32_t x = r.Left; x < r.Right; ++x)
            if (image.Pixel(x, y) != fill(x, y) || image.Pixel(r.Left - 1, y) != kWhite) ::_exit(2);
        const TColor* part = image.RowFor(r.Bottom - 2, r.Left, r.Right);
        for (std::int32_t x = r.Left; x < r.Right; ++x)
          if (part[x] != fill(x, r.Bottom - 2)) ::_exit(2);
        const TColor* row = image.Row(r.Bottom - 1);
        for (std::int32_t x = r.Left; x < r.Right; ++x)
          if (row[x] != fill(x, r.Bottom - 1) || row[r.Right] != kWhite) ::_exit(3);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ", region from column " << r.Left;
    }
  }
}

}  // namespace
}  // namespace kelvarn
