// TIFF files with a short or damaged strip or tile give the rows they have,
// the rest mid grey, and the damage flag; a file none of whose strips can
// be read stays refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "support/jpeg_writer.h"
#include "support/picture_check.h"
#include "support/resident_memory.h"
#include "support/tiff_parts.h"
#include "support/tiff_writer.h"

namespace kelvarn {
namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

constexpr TColor kGrey = RgbColor(128, 128, 128);

RgbaPicture Colourful(int w, int h) {
  RgbaPicture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.Set(x, y, 0xFF000000u | RgbColor(x * 7, 255 - y * 11, (x * y) & 0xFF));
  return p;
}

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An uncompressed 8-bit RGB TIFF as cameras and scanners write it: the
// directory first, then the strips, the last one ending the file (so that
// a cut file cuts its last strip). With `claimed_height` above the
// picture's, the directory claims that many rows and the file ends after
// the picture's rows.
Bytes DirectoryFirst(const RgbaPicture& p, std::uint32_t rows_per_strip,
                     std::uint32_t claimed_height = 0) {
  const std::uint32_t w = p.width, h = std::max<std::uint32_t>(p.height, claimed_height),
                      strips = (h + rows_per_strip - 1) / rows_per_strip;
  const std::uint32_t entries = 10, ifd_end = 8 + 2 + entries * 12 + 4;
  const std::uint32_t bits_at = ifd_end, offsets_at = bits_at + 6,
                      counts_at = offsets_at + 4 * strips;
  const std::uint32_t data_at = counts_at + 4 * strips;
  Bytes b = {'I', 'I', 42, 0};
  Put32(b, 8);
  Put16(b, entries);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint32_t value) {
    Put16(b, tag);
    Put16(b, type);
    Put32(b, count);
    Put32(b, type == 3 && count == 1 ? value & 0xFFFF : value);
  };
  entry(TIFFTAG_IMAGEWIDTH, 4, 1, w);
  entry(TIFFTAG_IMAGELENGTH, 4, 1, h);
  entry(TIFFTAG_BITSPERSAMPLE, 3, 3, bits_at);
  entry(TIFFTAG_COMPRESSION, 3, 1, COMPRESSION_NONE);
  entry(TIFFTAG_PHOTOMETRIC, 3, 1, PHOTOMETRIC_RGB);
  entry(TIFFTAG_STRIPOFFSETS, 4, strips, strips == 1 ? data_at : offsets_at);
  entry(TIFFTAG_SAMPLESPERPIXEL, 3, 1, 3);
  entry(TIFFTAG_ROWSPERSTRIP, 4, 1, rows_per_strip);
  entry(TIFFTAG_STRIPBYTECOUNTS, 4, strips, strips == 1 ? w * h * 3 : counts_at);
  entry(TIFFTAG_PLANARCONFIG, 3, 1, PLANARCONFIG_CONTIG);
  Put32(b, 0);
  for (int i = 0; i < 3; ++i) Put16(b, 8);
  for (std::uint32_t s = 0; s < strips; ++s) Put32(b, data_at + s * rows_per_strip * w * 3);
  for (std::uint32_t s = 0; s < strips; ++s)
    Put32(b, std::min(rows_per_strip, h - s * rows_per_strip) * w * 3);
  for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(p.height); ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t c = p.At(static_cast<int>(x), static_cast<int>(y));
      b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                         static_cast<std::uint8_t>(c >> 16)});
    }
  return b;
}

// The first directory's entry of `tag` in a little-endian classic TIFF.
std::size_t EntryOf(const Bytes& b, std::uint16_t tag) {
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
  };
  const std::size_t ifd = le(4, 4);
  for (std::uint32_t i = 0; i < le(ifd, 2); ++i)
    if (le(ifd + 2 + 12 * i, 2) == tag) return ifd + 2 + 12 * i;
  throw std::runtime_error("no tag " + std::to_string(tag));
}

// Where value `index` of an array entry (SHORT or LONG) lies, and its size.
std::pair<std::size_t, int> PlaceOf(const Bytes& b, std::uint16_t tag, std::uint32_t index) {
  const std::size_t e = EntryOf(b, tag);
  const int size = b[e + 2] == 3 ? 2 : 4;
  const std::uint32_t count = b[e + 4] | b[e + 5] << 8 | b[e + 6] << 16 | b[e + 7] << 24;
  std::size_t at = e + 8;
  if (count * size > 4) at = b[e + 8] | b[e + 9] << 8 | b[e + 10] << 16 | b[e + 11] << 24;
  return {at + index * size, size};
}

// A copy with value `index` of an array entry set to `value`.
Bytes WithValue(Bytes b, std::uint16_t tag, std::uint32_t index, std::uint32_t value) {
  const auto [at, size] = PlaceOf(b, tag, index);
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return b;
}

std::uint32_t ValueOf(const Bytes& b, std::uint16_t tag, std::uint32_t index) {
  const auto [at, size] = PlaceOf(b, tag, index);
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// The reader's drawing of a file.
WorkImage Drawn(const Bytes& file, bool* damaged = nullptr) {
  std::unique_ptr<Picture> picture = ReadTiffPicture(file);
  WorkImage image(picture->Width(), picture->Height());
  picture->Draw(image);
  if (damaged != nullptr) *damaged = picture->Damaged();
  return image;
}

// A damaged file, the file it was made from, the pixels that must be those
// of the intact file and the pixels that must be grey.
struct Damage {
  const char* what;
  Bytes file;
  Bytes intact;
  TRect kept;
  TRect grey;
};

// Files with a strip or tile cut or damaged, the last of each kind cut.
std::vector<Damage> DamageCases() {
  const Bytes strips = DirectoryFirst(Colourful(40, 30), 8);  // rows 0-7, 8-15, 16-23, 24-29
  TiffOptions lzw;
  lzw.compression = COMPRESSION_LZW;
  lzw.rows_per_strip = 100;
  const Bytes packed = EncodeTiff({Colourful(64, 64)}, lzw);
  const std::uint32_t packed_count = ValueOf(packed, TIFFTAG_STRIPBYTECOUNTS, 0);
  TiffOptions tiled;
  tiled.tile = 16;
  const Bytes tiles = EncodeTiff({Colourful(40, 30)}, tiled);  // 3 x 2 tiles
  const Bytes jpeg = EncodeJpeg(NoisePicture(96, 80, 5));
  const Bytes in_tiff = EncodeTiffJpegStrip(96, 80, PHOTOMETRIC_YCBCR, jpeg);
  const std::uint32_t jpeg_count = ValueOf(in_tiff, TIFFTAG_STRIPBYTECOUNTS, 0);
  return {
      {"the last strip one byte short",
       Cut(strips, strips.size() - 1),
       strips,
       {0, 0, 40, 29},
       {0, 29, 40, 30}},
      // The file ends 5 bytes before the end of row 19 (in strip 2); strip
      // 3 lies beyond the end.
      {"cut inside a strip",
       Cut(strips, strips.size() - 40 * 3 * 10 - 5),
       strips,
       {0, 0, 40, 19},
       {0, 19, 40, 30}},
      {"a cut LZW strip",
       WithValue(packed, TIFFTAG_STRIPBYTECOUNTS, 0, packed_count / 3),
       packed,
       {0, 0, 64, 10},
       {0, 40, 64, 64}},
      {"a cut JPEG strip",
       WithValue(in_tiff, TIFFTAG_STRIPBYTECOUNTS, 0, jpeg_count / 2),
       in_tiff,
       {0, 0, 96, 16},
       {0, 72, 96, 80}},
      {"a short tile, the last of the first row of tiles",
       WithValue(tiles, TIFFTAG_TILEBYTECOUNTS, 2, 100),
       tiles,
       {0, 0, 32, 30},
       {32, 0, 40, 16}},
  };
}

TEST(TiffDamaged, ShortAndDamagedStripsAndTilesGiveTheRowsTheyHave) {
  const std::vector<Damage> cases = DamageCases();
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    bool damaged = false;
    const WorkImage image = Drawn(c.file, &damaged);
    const WorkImage intact = Drawn(c.intact);
    EXPECT_TRUE(damaged);
    for (int y = c.kept.Top; y < c.kept.Bottom; ++y)
      for (int x = c.kept.Left; x < c.kept.Right; ++x)
        ASSERT_EQ(image.Pixel(x, y), intact.Pixel(x, y)) << x << ", " << y;
    for (int y = c.grey.Top; y < c.grey.Bottom; ++y)
      for (int x = c.grey.Left; x < c.grey.Right; ++x)
        ASSERT_EQ(image.Pixel(x, y), kGrey) << x << ", " << y;
  }
  // Intact files are not damaged.
  for (const Damage& c : cases) {
    bool damaged = true;
    Drawn(c.intact, &damaged);
    EXPECT_FALSE(damaged) << c.what;
  }
}

// The command line's region draw of such a file: the region's pixels are
// the whole decode's, grey where its data is missing, whether the region
// lies in the rows kept, in those lost (its strips unreadable, others not),
// or across both; and the picture is damaged when the region touches the
// damaged strip or tile (the rows kept may lie in others); from the bytes
// and from the file read in parts.
TEST(TiffDamaged, RegionsOfADamagedFileAreThoseOfTheWholeDecode) {
  for (const Damage& c : DamageCases()) {
    SCOPED_TRACE(c.what);
    const WorkImage whole = Drawn(c.file);
    const struct {
      TRect rect;
      bool touches_the_damage;
    } regions[] = {{c.kept, false},
                   {c.grey, true},
                   {TRect{c.kept.Left, c.kept.Bottom - 2, c.grey.Right, c.kept.Bottom + 2}, false},
                   {TRect{0, 0, whole.Width(), whole.Height()}, true}};
    for (const auto& [r, touches] : regions)
      for (const bool from_file : {false, true}) {
        std::unique_ptr<Picture> parts = PartsPicture(c.file, from_file);
        WorkImage image(whole.Width(), whole.Height(), WorkImage::kWhiteOnDemand);
        parts->DrawRegion(image, r);
        if (touches) {
          EXPECT_TRUE(parts->Damaged());
        }
        for (int y = r.Top; y < r.Bottom; ++y)
          for (int x = r.Left; x < r.Right; ++x)
            ASSERT_EQ(image.Pixel(x, y), whole.Pixel(x, y)) << x << ", " << y;
      }
  }
}

TEST(TiffDamaged, AFileWithNoReadableStripStaysRefused) {
  const Bytes strips = DirectoryFirst(Colourful(40, 30), 8);
  const std::size_t data_at = strips.size() - 40 * 30 * 3;
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"cut inside the first row", Cut(strips, data_at + 40 * 3 - 1)},
      {"cut before the data", Cut(strips, data_at)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadFailure(&ReadTiffPicture, c.file), "Invalid image") << c.what;
    // The command line's reader refuses it when the region is drawn, an
    // empty one (a probe outside the picture) too.
    for (const TRect& r : {TRect{10, 10, 20, 20}, TRect{50, 50, 60, 60}}) {
      std::unique_ptr<Picture> parts = ReadTiffPictureInParts(c.file);
      WorkImage image(40, 30, WorkImage::kWhiteOnDemand);
      try {
        parts->DrawRegion(image, r);
        ADD_FAILURE() << c.what << ": drawn";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid image") << c.what;
      }
    }
  }
  // An intact file's empty region draws nothing and fails nothing.
  std::unique_ptr<Picture> parts = ReadTiffPictureInParts(strips);
  WorkImage image(40, 30, WorkImage::kWhiteOnDemand);
  EXPECT_NO_THROW(parts->DrawRegion(image, TRect{50, 50, 60, 60}));
}

// Three rows of data claiming 16384 x 16384 in 1,024 strips: the missing
// rows are one grey row repeated, so the file costs what its data backs
// (run in a child process, whose peak memory is its own).
TEST(TiffDamaged, ACutFileClaimingALargePictureCostsWhatItsDataBacks) {
  if (!test_support::kResidentMemoryIsOwn)
    GTEST_SKIP() << "resident memory is AddressSanitizer's own here";
  const Bytes cut = DirectoryFirst(Colourful(16384, 3), 16, 16384);
  const pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<Picture> picture = ReadTiffPicture(cut);
    WorkImage image(16384, 16384, WorkImage::kWhiteOnDemand);
    picture->DrawRegion(image, TRect{8000, 8000, 8400, 8400});
    const bool right = picture->Damaged() && image.Pixel(8200, 8200) == kGrey;
    const std::int64_t peak = ResidentBytes("VmHWM:");
    _exit(right && peak > 0 && peak < (std::int64_t{64} << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A G4 fax strip of 8 rows of 32,787 pixels whose directory claims `rows`:
// the decoder fills every row after its data.
Bytes ShortFax(std::uint32_t rows) {
  SampleImage image(32787, 8, PHOTOMETRIC_MINISWHITE, 1, 1);
  for (int i = 0; i < 32787 * 8; ++i) image.samples.push_back(i % 7 == 0 ? 1 : 0);
  TiffOptions o;
  o.compression = COMPRESSION_CCITTFAX4;
  o.rows_per_strip = 8;
  const Bytes file = EncodeTiffSamples(image, o);
  return WithValue(WithValue(file, TIFFTAG_IMAGELENGTH, 0, rows), TIFFTAG_ROWSPERSTRIP, 0, rows);
}

// The command line's region of such a file costs what the rows down to the
// region do: the rows are those of the whole decode, and a search square in
// the middle of 6,655 claimed rows takes little memory (in a child process,
// whose peak memory is its own).
TEST(TiffDamaged, AShortFaxStripClaimingManyRowsCostsWhatTheRegionNeeds) {
  if (test_support::kResidentMemoryIsOwn) {
    const Bytes large = ShortFax(6655);
    const pid_t child = fork();
    if (child == 0) {
      std::unique_ptr<Picture> picture = ReadTiffPictureInParts(large);
      WorkImage region(32787, 6655, WorkImage::kWhiteOnDemand);
      picture->DrawRegion(region, TRect{16313, 3247, 16474, 3408});
      const std::int64_t peak = ResidentBytes("VmHWM:");
      _exit(peak > 0 && peak < (std::int64_t{64} << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Bytes small = ShortFax(600);
  const WorkImage whole = Drawn(small);
  const TRect square{16313, 220, 16474, 381};
  std::unique_ptr<Picture> parts = ReadTiffPictureInParts(small);
  WorkImage image(32787, 600, WorkImage::kWhiteOnDemand);
  parts->DrawRegion(image, square);
  for (int y = square.Top; y < square.Bottom; ++y)
    for (int x = square.Left; x < square.Right; ++x)
      ASSERT_EQ(image.Pixel(x, y), whole.Pixel(x, y)) << x << ", " << y;
}

}  // namespace
}  // namespace kelvarn
