// JPEG-compressed TIFF strips are read row by row (and a cut strip only down
// to the decoder's fill): the pixels and the refusals must be those of
// libtiff's RGBA interface reading whole strips, and the memory held stays
// within the picture's 4 bytes per pixel and a small constant.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "support/address_limit.h"
#include "support/jpeg_writer.h"
#include "support/resident_memory.h"
#include "support/tiff_writer.h"

namespace kelvarn {
namespace {

using test_support::ClaimFrameSize;
using test_support::EncodeJpeg;
using test_support::EncodeTiffJpegStrip;
using test_support::JpegColor;
using test_support::JpegOptions;
using test_support::JpegSubsampling;
using test_support::NoisePicture;
using Bytes = std::vector<std::uint8_t>;

// libtiff's RGBA interface on the whole file, or "Invalid image".
std::pair<std::string, std::vector<std::uint32_t>> ThroughRgbaInterface(const Bytes& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kelvarn-tiff-jpeg-" + std::to_string(::getpid()) + ".tif"))
                               .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  std::filesystem::remove(path);
  if (tif == nullptr) return {"Invalid image", {}};
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> raster(std::size_t{w} * h);
  const int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
  TIFFClose(tif);
  if (!ok) return {"Invalid image", {}};
  for (std::uint32_t& p : raster) p &= 0x00FFFFFF;  // opaque: laid over white unchanged
  return {"", raster};
}

std::pair<std::string, std::vector<std::uint32_t>> ThroughReader(const Bytes& bytes) {
  try {
    std::unique_ptr<Picture> picture = ReadTiffPicture(bytes);
    WorkImage image(picture->Width(), picture->Height());
    picture->Draw(image);
    std::vector<std::uint32_t> pixels;
    for (std::int32_t y = 0; y < image.Height(); ++y)
      pixels.insert(pixels.end(), image.Row(y), image.Row(y) + image.Width());
    return {"", pixels};
  } catch (const Exception& e) {
    return {e.Message(), {}};
  }
}

// Strips of YCbCr (4:2:0), RGB and gray data, whole, cut at several places
// and claiming more rows than their data covers (one strip or several).
TEST(TiffJpegStrips, SamePixelsAndRefusalsAsWholeStripReading) {
  const WorkImage picture = NoisePicture(96, 80, 5);
  JpegOptions rgb;
  rgb.color = JpegColor::kRgb;
  rgb.subsampling = JpegSubsampling::k444;
  JpegOptions gray;
  gray.color = JpegColor::kGrayscale;
  JpegOptions progressive;
  progressive.progressive = true;
  struct Kind {
    std::string name;
    int photometric;
    JpegOptions options;
  };
  for (const Kind& k : {Kind{"ycbcr", PHOTOMETRIC_YCBCR, {}}, Kind{"rgb", PHOTOMETRIC_RGB, rgb},
                        Kind{"gray", PHOTOMETRIC_MINISBLACK, gray},
                        Kind{"progressive", PHOTOMETRIC_YCBCR, progressive}}) {
    const Bytes jpeg = EncodeJpeg(picture, k.options);
    for (double f : {0.1, 0.4, 0.8, 1.0}) {
      const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * f));
      for (int claim : {80, 700}) {
        const Bytes tiff =
            EncodeTiffJpegStrip(96, claim, k.photometric, ClaimFrameSize(cut, 96, claim));
        const auto want = ThroughRgbaInterface(tiff);
        const auto got = ThroughReader(tiff);
        EXPECT_EQ(got.first, want.first) << k.name << " " << f << " " << claim;
        EXPECT_TRUE(got.second == want.second) << k.name << " " << f << " " << claim;
      }
    }
  }
}

// A strip of 1,300 bytes claiming 8192 x 8192 is read within 4 bytes per
// pixel and 64 MiB of address space beyond what the process held before.
TEST(TiffJpegStrips, CutStripFitsFourBytesPerPixel) {
  const Bytes small = EncodeJpeg(NoisePicture(256, 64, 5));
  const Bytes tiff =
      EncodeTiffJpegStrip(8192, 8192, PHOTOMETRIC_YCBCR,
                          ClaimFrameSize(Bytes(small.begin(), small.begin() + 1300), 8192, 8192));
  const int status =
      test_support::WithinAddressSpace(rlim_t{8192} * 8192 * 4 + (rlim_t{64} << 20), [&] {
        try {
          std::unique_ptr<Picture> picture = ReadTiffPicture(tiff);
          return picture->Width() == 8192 ? 0 : 3;
        } catch (...) {
          return 1;
        }
      });
  EXPECT_EQ(status, 0);
}

// A cut strip claiming more rows than its data covers keeps the rows of the
// decoder's fill once; a load that reads only a region gives that region's
// pixels of libtiff's whole-strip reading.
TEST(TiffJpegStrips, RegionsOfACutStripAreThoseOfTheWholePicture) {
  constexpr int kWidth = 1024, kClaim = 640;
  const WorkImage picture = NoisePicture(kWidth, 64, 5);
  JpegOptions rgb;
  rgb.color = JpegColor::kRgb;
  rgb.subsampling = JpegSubsampling::k444;
  JpegOptions gray;
  gray.color = JpegColor::kGrayscale;
  for (auto [photometric, options] : {std::pair{PHOTOMETRIC_YCBCR, JpegOptions{}},
                                      {PHOTOMETRIC_RGB, rgb},
                                      {PHOTOMETRIC_MINISBLACK, gray}}) {
    const Bytes jpeg = EncodeJpeg(picture, options);
    const Bytes tiff = EncodeTiffJpegStrip(
        kWidth, kClaim, photometric,
        ClaimFrameSize(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)),
                       kWidth, kClaim));
    const auto whole = ThroughRgbaInterface(tiff);
    ASSERT_EQ(whole.first, "") << photometric;
    for (const TRect& r : {TRect{0, 0, kWidth, 8}, TRect{10, 30, 500, 75},
                           TRect{5, kClaim - 40, 900, kClaim}, TRect{0, 300, kWidth, 301}}) {
      std::unique_ptr<Picture> read = ReadTiffPicture(tiff);
      ASSERT_TRUE(read->RegionCheaperThanTaking()) << photometric;
      WorkImage image(kWidth, kClaim, WorkImage::kWhiteOnDemand);
      read->DrawRegion(image, r);
      for (std::int32_t y = r.Top; y < r.Bottom; ++y)
        for (std::int32_t x = r.Left; x < r.Right; ++x)
          ASSERT_EQ(image.Pixel(x, y), whole.second[std::size_t(y) * kWidth + x])
              << photometric << " at " << x << "," << y;
    }
  }
}

// A load that reads only a region of a cut strip claiming 8192 x 8192 takes
// little memory: the rows of the decoder's fill are neither written by the
// reader nor by the load. (In a child process, whose peak is its own.)
TEST(TiffJpegStrips, RegionLoadOfACutStripTakesLittleMemory) {
  const Bytes small = EncodeJpeg(NoisePicture(256, 64, 5));
  const Bytes tiff =
      EncodeTiffJpegStrip(8192, 8192, PHOTOMETRIC_YCBCR,
                          ClaimFrameSize(Bytes(small.begin(), small.begin() + 1300), 8192, 8192));
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kelvarn-tiff-region-" + std::to_string(::getpid()) + ".tif"))
                               .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
  PictureKinds kinds;
  kinds.Register("tif", "TIFF image", &ReadTiffPicture);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::int64_t before = test_support::ResidentBytes("VmRSS:");
    WorkState state(kinds);
    try {
      state.LoadWorkBitmap(path, [](std::int32_t, std::int32_t) {
        return TRect{4000, 4000, 4200, 4200};
      });
    } catch (...) {
      ::_exit(3);
    }
    // The fill, drawn: grey, neither the white of a row left untouched nor
    // the black of memory never written.
    const TColor fill = state.WorkBitmap->Pixel(4100, 4100);
    const bool drawn = fill != kWhite && fill != 0;
    const std::int64_t grown = test_support::ResidentBytes("VmHWM:") - before;
    ::_exit(before > 0 && drawn && grown <= (std::int64_t{64} << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelvarn
