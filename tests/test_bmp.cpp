/*
 * Tests the Windows bitmap reader on files built in memory, checking either the drawn colours or
 * the exact failure message. A test fills a DibFields, supplies packed rows or raw codes, joins
 * them with BitmapFile and passes the bytes to Decode or FailureOf, which both use
 * ReadBitmapPicture. Parameterised suites cover palette depths, channel masks, RLE codes and
 * damaged input. Many damaged cases cut or patch one small sound file at fixed byte positions, so
 * a change to that file's layout moves those positions too. The last fixture writes real files and
 * loads them through WorkState, to check that a failed load changes nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "support/address_limit.h"
#include "support/bmp_writer.h"
#include "support/picture_check.h"

namespace kelvarn {
namespace {

using namespace test_support;

// The tests compare colours where they mean indices, so the entries must differ from each other:
// two equal colours would hide a wrong index.
std::vector<TColor> Palette(int count) { return DistinctPalette(count); }
WorkImage Decode(const ByteVector& file) { return DrawnPicture(&ReadBitmapPicture, file); }
std::string FailureOf(const ByteVector& file) { return ReadFailure(&ReadBitmapPicture, file); }

// --- Palette images -------------------------------------------------------

struct IndexedCase {
  int bits;
  // The size also decides the palette's layout: after a 12-byte header an entry takes 3 bytes,
  // otherwise 4. At 8 bits the pixels thus start at 14 + 12 + 768 = 794, against 14 + 40 + 1024 =
  // 1078 with a 40-byte header.
  std::uint32_t header_size;
  // Stored in the file as a negative height; the decoded image still reports a positive one.
  bool top_down;
};

// GoogleTest finds this overload by argument type and uses it to name the parameter in failure
// messages, in place of a dump of the struct's bytes.
void PrintTo(const IndexedCase& c, std::ostream* os) {
  *os << c.bits << " bits, header " << c.header_size << (c.top_down ? ", top-down" : "");
}

class IndexedBitmap : public ::testing::TestWithParam<IndexedCase> {};

TEST_P(IndexedBitmap, EveryPixelTakesItsPaletteColour) {
  const IndexedCase c = GetParam();
  const int w = 7, h = 3;  // 7 columns: a part-used byte and row padding at every depth
  const int count = 1 << c.bits;
  std::vector<std::uint32_t> indices;
  // The indices are listed top row first whatever the storage order. At 4 bits, pixel (3, 1) gets
  // (15 + 3 + 1) % 16 = 3. The step of 3 per row gives neighbouring rows different indices at each
  // depth.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      indices.push_back(static_cast<std::uint32_t>(x * 5 + y * 3 + 1) % count);
  DibFields fields;
  fields.header_size = c.header_size;
  fields.width = w;
  fields.height = c.top_down ? -h : h;
  fields.bit_count = static_cast<std::uint16_t>(c.bits);
  fields.palette = Palette(count);

  const WorkImage image = Decode(BitmapFile(fields, PackRows(indices, w, c.bits, c.top_down)));

  ASSERT_EQ(image.Width(), w);
  ASSERT_EQ(image.Height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(image.Pixel(x, y), fields.palette[indices[y * w + x]]) << x << "," << y;
}

// The 12-byte header holds its height as an unsigned 16-bit number and cannot mark an image as
// top-down, so its three cases are bottom-up.
INSTANTIATE_TEST_SUITE_P(Depths, IndexedBitmap,
                         ::testing::Values(IndexedCase{1, 40, false}, IndexedCase{1, 40, true},
                                           IndexedCase{4, 40, false}, IndexedCase{4, 40, true},
                                           IndexedCase{8, 40, false}, IndexedCase{8, 40, true},
                                           IndexedCase{1, 12, false}, IndexedCase{4, 12, false},
                                           IndexedCase{8, 12, false}, IndexedCase{8, 124, true}));

TEST(BitmapPalette, ShortPaletteIsFollowedByThePixelsAndUnknownIndicesAreBlack) {
  DibFields fields;
  fields.width = 4;
  fields.bit_count = 8;
  // Three entries take 12 bytes, so the row starts at 54 + 12 = 66. A reader that assumed 256
  // entries for 8 bits would run over the pixels.
  fields.colors_used = 3;
  fields.palette = Palette(3);
  const WorkImage image = Decode(BitmapFile(fields, PackRows({0, 1, 2, 3}, 4, 8)));
  EXPECT_EQ(image.Pixel(0, 0), fields.palette[0]);
  EXPECT_EQ(image.Pixel(1, 0), fields.palette[1]);
  EXPECT_EQ(image.Pixel(2, 0), fields.palette[2]);
  // Index 3 lies one past the short palette; it must neither fail nor read beyond the entries.
  EXPECT_EQ(image.Pixel(3, 0), RgbColor(0, 0, 0));
}

TEST(BitmapOffset, PixelsStartWhereTheFileHeaderSays) {
  DibFields fields;
  fields.width = 2;
  ByteVector file = BitmapFile(fields, PackRows({0x112233, 0x445566}, 2, 24));
  // Move the pixels 6 bytes further on, leaving a gap of junk after the headers.
  file.insert(file.begin() + 54, {9, 9, 9, 9, 9, 9});
  // Bytes 10 to 13 of the file header hold the pixel offset: 14 + 40 bytes of headers plus 6 of
  // junk make 60. Left at 54, the reader would take the junk for two pixels of colour (9, 9, 9).
  SetLe32(file, 10, 60);
  const WorkImage image = Decode(file);
  EXPECT_EQ(image.Pixel(0, 0), RgbColor(0x11, 0x22, 0x33));
  EXPECT_EQ(image.Pixel(1, 0), RgbColor(0x44, 0x55, 0x66));
}

// --- True colour rows -----------------------------------------------------

TEST(BitmapRows, TwentyFourBitRowsBottomUpAndTopDown) {
  // Pixel words 0xRRGGBB, top row first; width 3 leaves 3 bytes of padding.
  const std::vector<std::uint32_t> words = {0x112233, 0x445566, 0x778899,
                                            0xAABBCC, 0xDDEEFF, 0x010203};
  const std::vector<TColor> expected = {RgbColor(0x11, 0x22, 0x33), RgbColor(0x44, 0x55, 0x66),
                                        RgbColor(0x77, 0x88, 0x99), RgbColor(0xAA, 0xBB, 0xCC),
                                        RgbColor(0xDD, 0xEE, 0xFF), RgbColor(0x01, 0x02, 0x03)};
  for (bool top_down : {false, true}) {
    DibFields fields;
    fields.width = 3;
    // The sign only tells the row order, so both rounds must give the same picture of height 2.
    fields.height = top_down ? -2 : 2;
    const WorkImage image = Decode(BitmapFile(fields, PackRows(words, 3, 24, top_down)));
    ASSERT_EQ(image.Height(), 2);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(image.Pixel(i % 3, i / 3), expected[i])
          << "top_down " << top_down << " pixel " << i;
  }
}

// These bytes do not pass through PackRows, so a row order mistaken in the same way by that helper
// and the reader would still show here. Each row is one pixel as blue, green, red, then a byte of
// padding to reach 4.
TEST(BitmapRows, BottomUpStoresTheLastRowFirst) {
  DibFields fields;
  fields.width = 1;
  fields.height = 2;
  // Written by hand: first stored row blue, second red.
  const ByteVector rows = {0xFF, 0, 0, 0, 0, 0, 0xFF, 0};
  const WorkImage image = Decode(BitmapFile(fields, rows));
  EXPECT_EQ(image.Pixel(0, 0), RgbColor(255, 0, 0));
  EXPECT_EQ(image.Pixel(0, 1), RgbColor(0, 0, 255));
}

// One pixel format with sample words. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct MaskedCase {
  const char* name;
  std::uint32_t header_size;
  int bits;
  std::uint32_t compression;
  // In the order red, green, blue, alpha. A zero mask means that the channel is absent; a missing
  // colour channel reads as 0.
  std::array<std::uint32_t, 4> masks;
  std::vector<std::pair<std::uint32_t, TColor>> pixels;  // stored word, colour seen
};

void PrintTo(const MaskedCase& c, std::ostream* os) { *os << c.name; }

class MaskedBitmap : public ::testing::TestWithParam<MaskedCase> {};

TEST_P(MaskedBitmap, ChannelsComeFromTheMasks) {
  const MaskedCase& c = GetParam();
  DibFields fields;
  fields.header_size = c.header_size;
  // One row with a column for each sample word, so Rgb555 with its six samples is 6 pixels wide.
  fields.width = static_cast<std::int32_t>(c.pixels.size());
  fields.bit_count = static_cast<std::uint16_t>(c.bits);
  fields.compression = c.compression;
  fields.masks = c.masks;
  std::vector<std::uint32_t> words;
  for (const auto& p : c.pixels) words.push_back(p.first);
  const WorkImage image = Decode(BitmapFile(fields, PackRows(words, fields.width, c.bits)));
  for (std::size_t x = 0; x < c.pixels.size(); ++x)
    EXPECT_EQ(image.Pixel(static_cast<std::int64_t>(x), 0), c.pixels[x].second)
        << std::hex << "word 0x" << c.pixels[x].first;
}

// A channel narrower than 8 bits is widened by repeating its bits from the top; a wider one keeps
// its top 8 bits. In 0xF14F with 3-bit masks, red 101 becomes 10110110 = 0xB6, green 001 becomes
// 0x24 and blue 111 becomes 0xFF. The 10-bit 0x155 is cut to 0x55, and a 1-bit channel can only
// give 0 or 255. The last case carries swapped masks that must have no effect, since compression 0
// at 24 bits has a fixed channel order.
INSTANTIATE_TEST_SUITE_P(
    Masks, MaskedBitmap,
    ::testing::Values(
        // 16-bit BI_RGB is 5-5-5 with the top bit unused; 5 bits abcde scale to abcdeabc.
        MaskedCase{"Rgb555",
                   40,
                   16,
                   0,
                   {},
                   {{0x7C00, RgbColor(255, 0, 0)},
                    {0x03E0, RgbColor(0, 255, 0)},
                    {0x001F, RgbColor(0, 0, 255)},
                    {0x4210, RgbColor(132, 132, 132)},
                    {0x8000, RgbColor(0, 0, 0)},
                    {0x7FFF, RgbColor(255, 255, 255)}}},
        MaskedCase{"Bitfields565AfterInfoHeader",
                   40,
                   16,
                   3,
                   {0xF800, 0x07E0, 0x001F, 0},
                   {{0xF800, RgbColor(255, 0, 0)},
                    {0x07E0, RgbColor(0, 255, 0)},
                    {0x001F, RgbColor(0, 0, 255)},
                    {0x0841, RgbColor(8, 8, 8)},
                    {0x8410, RgbColor(132, 130, 132)}}},
        MaskedCase{"Rgb32IgnoresAlpha",
                   40,
                   32,
                   0,
                   {},
                   {{0x80112233, RgbColor(0x11, 0x22, 0x33)},
                    {0xFFFFFFFF, RgbColor(255, 255, 255)},
                    {0x00000000, RgbColor(0, 0, 0)}}},
        MaskedCase{"V5RgbaOrder",
                   124,
                   32,
                   3,
                   {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
                   {{0x00332211, RgbColor(0x11, 0x22, 0x33)}, {0xFF0000FF, RgbColor(255, 0, 0)}}},
        MaskedCase{"V4TenBitChannelsKeepTopBits",
                   108,
                   32,
                   3,
                   {0x3FF00000, 0x000FFC00, 0x000003FF, 0},
                   {{0x3FFFFFFF, RgbColor(255, 255, 255)},
                    {(0x155u << 20) | (0x2AAu << 10) | 0x3FFu, RgbColor(0x55, 0xAA, 0xFF)}}},
        MaskedCase{"Header52FourBitChannels",
                   52,
                   16,
                   3,
                   {0x0F00, 0x00F0, 0x000F, 0},
                   {{0x0F00, RgbColor(255, 0, 0)}, {0x0123, RgbColor(0x11, 0x22, 0x33)}}},
        MaskedCase{"Header56ThreeBitChannelsAlphaIgnored",
                   56,
                   16,
                   3,
                   {0x01C0, 0x0038, 0x0007, 0xF000},
                   {{0xF14F, RgbColor(0xB6, 0x24, 0xFF)}}},
        MaskedCase{"OneBitChannelAndMissingChannel",
                   40,
                   16,
                   3,
                   {0x8000, 0x0000, 0x001F, 0},
                   {{0x8000, RgbColor(255, 0, 0)}, {0x7FFF, RgbColor(0, 0, 255)}}},
        MaskedCase{"V5RgbIgnoresHeaderMasks",
                   124,
                   24,
                   0,
                   {0xFF, 0xFF00, 0xFF0000, 0},
                   {{0x112233, RgbColor(0x11, 0x22, 0x33)}}}),
    [](const auto& info) { return info.param.name; });

// --- RLE ------------------------------------------------------------------

struct RleCase {
  const char* name;
  int bits;  // 8: RLE8, 4: RLE4
  int width;
  int height;
  // The raw codes, with the bottom row first, unlike the expected indices.
  ByteVector data;
  std::vector<int> indices;  // top row first; pixels never set stay entry 0
};

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RleBitmap : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleBitmap, RunsEscapesAndUnsetPixels) {
  const RleCase& c = GetParam();
  DibFields fields;
  fields.width = c.width;
  fields.height = c.height;
  fields.bit_count = static_cast<std::uint16_t>(c.bits);
  // Compression 1 is RLE8 and 2 is RLE4, and each is valid only with its own bit depth. Both
  // depths share a palette of 16 entries, so the expected indices must stay below 16.
  fields.compression = c.bits == 8 ? 1 : 2;
  fields.colors_used = 16;
  fields.palette = Palette(16);
  const WorkImage image = Decode(BitmapFile(fields, c.data));
  ASSERT_EQ(image.Width(), c.width);
  ASSERT_EQ(image.Height(), c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      EXPECT_EQ(image.Pixel(x, y), fields.palette[c.indices[y * c.width + x]]) << x << "," << y;
}

// In Rle4RunAlternatesNibbles, 05 12 writes 1 2 1 2 1 on the bottom row, 00 00 moves up a row, and
// 00 03 34 50 copies 3 4 5; those two data bytes need no padding. The five pixels of
// Rle4AbsoluteOddCountPadded take three bytes, so a zero byte follows to keep codes on even
// positions. Rle4Delta moves 3 right and 1 up before its single 7. A run too long for its row is
// clipped and does not wrap: 05 01 at width 3 drops two pixels.
INSTANTIATE_TEST_SUITE_P(
    Escapes, RleBitmap,
    ::testing::Values(
        // Bottom row: run of two 1s, absolute 2 3 1 (padded), end of line.
        // Middle row: one 3, delta (2, 1) to the top row. Top row: one 2 at x 3.
        RleCase{"Rle8RunAbsoluteDeltaEnd",
                8,
                5,
                3,
                {0x02, 0x01, 0x00, 0x03, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00,
                 0x01, 0x03, 0x00, 0x02, 0x02, 0x01, 0x01, 0x02, 0x00, 0x01},
                {0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 1, 1, 2, 3, 1}},
        RleCase{"Rle8RunClippedAtRightEdge",
                8,
                3,
                2,
                {0x05, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01},
                {2, 2, 0, 1, 1, 1}},
        RleCase{"Rle8EndOfLastLineEndsTheBitmap", 8, 2, 1, {0x02, 0x03, 0x00, 0x00}, {3, 3}},
        RleCase{"Rle8EndOfBitmapEarly", 8, 2, 2, {0x01, 0x04, 0x00, 0x01}, {0, 0, 4, 0}},
        RleCase{"Rle4RunAlternatesNibbles",
                4,
                5,
                2,
                {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x50, 0x00, 0x01},
                {3, 4, 5, 0, 0, 1, 2, 1, 2, 1}},
        RleCase{"Rle4AbsoluteOddCountPadded",
                4,
                6,
                1,
                {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x01, 0x66, 0x00, 0x01},
                {1, 2, 3, 4, 5, 6}},
        RleCase{"Rle4Delta",
                4,
                4,
                2,
                {0x00, 0x02, 0x03, 0x01, 0x01, 0x70, 0x00, 0x01},
                {0, 0, 0, 7, 0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// --- Damaged files --------------------------------------------------------

constexpr const char* kInvalid = "Bitmap image is not valid";
// Expected when the file ends before the bytes that its headers or codes promise.
constexpr const char* kReadError = "Stream read error";
// Expected when the pixel count is too large. 16384 x 16384, which is 2^28 pixels or 1 GiB at 4
// bytes each, still passes that check in the cut RLE test below; 16385 x 16384 does not.
constexpr const char* kResources = "Out of system resources";

// 2 x 2 pixels, 8 bits, 2 palette entries: file header 0-13, info header
// 14-53 (width 18, height 22, planes 26, bits 28, compression 30, colours
// used 46), palette 54-61, rows 62-69.
ByteVector Sound() {
  DibFields fields;
  fields.width = 2;
  fields.height = 2;
  fields.bit_count = 8;
  fields.colors_used = 2;
  fields.palette = Palette(2);
  // Each row is 2 index bytes and 2 of padding, so the file is 70 bytes long. Byte 69 is padding,
  // and leaving out even that must count as a short read.
  return BitmapFile(fields, PackRows({0, 1, 1, 0}, 2, 8));
}

// Works on its own copy, so the shared base file stays whole. The size must be below the file's,
// because resize would otherwise append zeros.
ByteVector Cut(ByteVector file, std::size_t size) {
  file.resize(size);
  return file;
}

// Overwrites a field in little-endian order: 257 in 4 bytes becomes 01 01 00 00. Two-byte fields
// must pass 2, or the write runs on into the next field; planes at 26, for instance, would clear
// the bit count at 28. At most 4 bytes make sense, as the value has 32 bits.
ByteVector Patched(ByteVector file, std::size_t at, std::uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  return file;
}

// The caller supplies the pixel bytes with any padding, such as {1, 2, 0, 0} for one 16-bit pixel,
// or too few of them to make a short file.
ByteVector Made(DibFields fields, ByteVector pixels) { return BitmapFile(fields, pixels); }

DibFields Fields(std::uint32_t header_size, std::int32_t w, std::int32_t h, int bits,
                 std::uint32_t compression, std::array<std::uint32_t, 4> masks = {}) {
  DibFields fields;
  fields.header_size = header_size;
  fields.width = w;
  fields.height = h;
  fields.bit_count = static_cast<std::uint16_t>(bits);
  fields.compression = compression;
  fields.masks = masks;
  // A full palette, 256 entries for 8 bits and 16 for 4, keeps the palette sound so that the case
  // fails for its intended reason.
  if (bits <= 8) fields.palette = Palette(1 << bits);
  return fields;
}

struct DamagedCase {
  std::string name;
  ByteVector file;
  std::string message;
};

// The expected messages also fix the order of the reader's checks. A palette count of 257, a huge
// header size and a huge offset all reach past the end of this small file, yet must be reported as
// invalid and not as a short read, so such fields have to be judged before the bytes they refer to
// are fetched.
std::vector<DamagedCase> DamagedCases() {
  const ByteVector sound = Sound();
  // Cut to 100 of its 124 header bytes, this file still holds the masks at header bytes 40 to 55,
  // so the failure must come from the declared header size.
  const ByteVector v5 = Made(Fields(124, 1, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}), {1, 2, 3, 4});
  // Three 4-byte masks follow the 40-byte header at 54 to 65; the cut at 60 ends inside the
  // second.
  const ByteVector masked =
      Made(Fields(40, 1, 1, 16, 3, {0xF800, 0x07E0, 0x001F, 0}), {1, 2, 0, 0});
  // Some numbers behind the cases: WidestRowsInATinyFile asks for (2^31 - 1) x 4 x (2^31 - 1)
  // bytes, too many for a signed 64-bit product, and must still end as a short read.
  // Rle8EndsBeforeEndOfBitmap completes one of two rows. The overlapping masks share bit 0x0800,
  // 0x0015 is 10101 and so has gaps, and 0xF8000 reaches bit 19 of a 16-bit pixel. Offset 71 is
  // just past the 70-byte file, and 60 falls in the palette at 54 to 61.
  return {
      // The file ends inside its headers.
      {"Empty", {}, kReadError},
      {"OnlyTheSignature", Cut(sound, 2), kReadError},
      {"InsideFileHeader", Cut(sound, 13), kReadError},
      {"FileHeaderOnly", Cut(sound, 14), kReadError},
      {"InsideHeaderSize", Cut(sound, 17), kReadError},
      {"InsideInfoHeader", Cut(sound, 53), kReadError},
      {"AtPaletteStart", Cut(sound, 54), kReadError},
      {"InsidePalette", Cut(sound, 58), kReadError},
      {"InsideV5Header", Cut(v5, 14 + 100), kReadError},
      {"InsideMasksAfterInfoHeader", Cut(masked, 14 + 40 + 6), kReadError},
      // The pixel rows are shorter than the headers say.
      {"NoRows", Cut(sound, 62), kReadError},
      {"HalfTheRows", Cut(sound, 66), kReadError},
      {"LastByteMissing", Cut(sound, 69), kReadError},
      {"Rle8EndsBeforeEndOfBitmap", Made(Fields(40, 4, 2, 8, 1), {0x04, 0x01, 0x00, 0x00}),
       kReadError},
      {"Rle8AbsoluteRunCutShort", Made(Fields(40, 4, 1, 8, 1), {0x00, 0x04, 0x01, 0x02}),
       kReadError},
      {"Rle4DeltaCutShort", Made(Fields(40, 4, 2, 4, 2), {0x00, 0x02, 0x01}), kReadError},
      {"HugeRowsInATinyFile", Made(Fields(40, 100000, 100000, 24, 0), {1, 2, 3, 4}), kReadError},
      {"WidestRowsInATinyFile", Made(Fields(40, INT32_MAX, -INT32_MAX, 32, 0), {1, 2, 3, 4}),
       kReadError},
      // Headers that make no sense.
      {"NoSignature", Patched(sound, 0, 'B' | ('A' << 8), 2), kInvalid},
      {"LowerCaseSignature", Patched(sound, 0, 'b' | ('m' << 8), 2), kInvalid},
      {"HeaderSize41", Patched(sound, 14, 41), kInvalid},
      {"HeaderSize0", Patched(sound, 14, 0), kInvalid},
      {"HeaderSizeHuge", Patched(sound, 14, 0xFFFFFFFF), kInvalid},
      {"Planes0", Patched(sound, 26, 0, 2), kInvalid},
      {"Planes2", Patched(sound, 26, 2, 2), kInvalid},
      {"Width0", Patched(sound, 18, 0), kInvalid},
      {"WidthNegative", Patched(sound, 18, static_cast<std::uint32_t>(-2)), kInvalid},
      {"Height0", Patched(sound, 22, 0), kInvalid},
      {"HeightMostNegative", Patched(sound, 22, 0x80000000u), kInvalid},
      {"Bits0", Patched(sound, 28, 0, 2), kInvalid},
      {"Bits3", Patched(sound, 28, 3, 2), kInvalid},
      {"Bits64", Patched(sound, 28, 64, 2), kInvalid},
      {"CompressionJpeg", Patched(sound, 30, 4), kInvalid},
      {"CompressionUnknown", Patched(sound, 30, 0x12345678), kInvalid},
      {"Rle4WithEightBits", Patched(sound, 30, 2), kInvalid},
      {"BitfieldsWithEightBits", Patched(sound, 30, 3), kInvalid},
      {"Rle8TopDown", Made(Fields(40, 2, -2, 8, 1), {0x00, 0x01}), kInvalid},
      {"BitfieldsWith24Bits",
       Made(Fields(40, 1, 1, 24, 3, {0xFF0000, 0xFF00, 0xFF, 0}), {1, 2, 3, 0}), kInvalid},
      {"CoreHeaderWith32Bits", Made(Fields(12, 1, 1, 32, 0), {1, 2, 3, 4}), kInvalid},
      {"MasksOverlap", Made(Fields(40, 1, 1, 16, 3, {0xF800, 0x0FE0, 0x001F, 0}), {1, 2, 0, 0}),
       kInvalid},
      {"MaskWithAGap", Made(Fields(40, 1, 1, 16, 3, {0xF800, 0x07E0, 0x0015, 0}), {1, 2, 0, 0}),
       kInvalid},
      {"MaskBeyondThePixel",
       Made(Fields(40, 1, 1, 16, 3, {0xF8000, 0x07E0, 0x001F, 0}), {1, 2, 0, 0}), kInvalid},
      {"PaletteCount257", Patched(sound, 46, 257), kInvalid},
      {"PaletteCountHuge", Patched(sound, 46, 0xFFFFFFFF), kInvalid},
      {"OffsetPastTheEnd", Patched(sound, 10, 71), kInvalid},
      {"OffsetHuge", Patched(sound, 10, 0xFFFFFFFF), kInvalid},
      {"OffsetInsidePalette", Patched(sound, 10, 60), kInvalid},
      {"OffsetZero", Patched(sound, 10, 0), kInvalid},
      // Too many pixels to hold, though the data may be all there.
      {"HugeRle8", Made(Fields(40, 100000, 100000, 8, 1), {0x00, 0x01}), kResources},
      {"Rle4OnePixelAboveTheLimit", Made(Fields(40, 16385, 16384, 4, 2), {0x00, 0x01}), kResources},
  };
}

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest lists the parameterised tests under Corpus/DamagedBitmap, so the plain tests below
// can use the same suite name without this fixture.
class DamagedBitmap : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedBitmap, FailsWithItsMessage) {
  EXPECT_EQ(FailureOf(GetParam().file), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedBitmap, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return info.param.name; });

// An RLE bitmap claiming 16384 x 16384 whose codes end after its first row
// fails as cut short within 64 MiB of address space beyond what the process
// holds: the codes are checked before its 1 GiB picture, which the colour of
// palette entry 0 would fill, is allocated.
TEST(DamagedBitmap, ACutRleBitmapIsRefusedBeforeItsPictureIsAllocated) {
  // The code 10 01 sets 16 pixels and 00 00 ends the bottom row, so 16383 rows are still owed when
  // the data stops.
  DibFields fields = Fields(40, 16384, 16384, 8, 1);
  fields.palette[0] = 0x00336699;
  const ByteVector file = Made(fields, {0x10, 0x01, 0x00, 0x00});
  // The callback's 0 stands for the expected message and 1 for a different one.
  EXPECT_EQ(
      WithinAddressSpace(rlim_t{64} << 20, [&] { return FailureOf(file) == kReadError ? 0 : 1; }),
      0)
      << "1: another failure";
  // Repeated without the limit, to show that the message does not depend on scarce memory.
  EXPECT_EQ(FailureOf(file), kReadError);
}

TEST(DamagedBitmap, SoundBaseFileReads) {
  // The corpus above damages this file; it must be sound to begin with.
  const WorkImage image = Decode(Sound());
  // The indices are 0 1 over 1 0, so a picture with its rows swapped would fail here.
  EXPECT_EQ(image.Pixel(0, 0), Palette(2)[0]);
  EXPECT_EQ(image.Pixel(1, 0), Palette(2)[1]);
  EXPECT_EQ(image.Pixel(0, 1), Palette(2)[1]);
}

// --- Loading through the working state -----------------------------------

class BitmapLoad : public ::testing::Test {
 protected:
  BitmapLoad() {
    kinds_.Register("bmp", "Windows bitmap", &ReadBitmapPicture);
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal. Each test gets a directory of its own, which the destructor removes.
    char pattern[] = "/tmp/kelvarn-bmp-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~BitmapLoad() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const ByteVector& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Top row red, bottom row blue, so that a check of one pixel in each row also proves the row
  // order.
  static ByteVector RedAndBlue() {
    DibFields fields;
    fields.width = 3;
    fields.height = 2;
    return BitmapFile(
        fields, PackRows({0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF}, 3, 24));
  }

  PictureKinds kinds_;
  std::string dir_;
};

TEST_F(BitmapLoad, ExtensionIsTakenWithoutRegardToCase) {
  for (const char* name : {"shot.BMP", "shot.Bmp", "shot.bmp"}) {
    // A fresh state for each name, so that an image left by an earlier round cannot make this one
    // pass.
    WorkState state(kinds_);
    state.LoadWorkBitmap(Write(name, RedAndBlue()));
    EXPECT_EQ(state.PicRect, (TRect{0, 0, 3, 2})) << name;
    EXPECT_EQ(state.RequireWorkBitmap().Pixel(2, 0), RgbColor(255, 0, 0)) << name;
    EXPECT_EQ(state.RequireWorkBitmap().Pixel(0, 1), RgbColor(0, 0, 255)) << name;
  }
}

TEST_F(BitmapLoad, FailedReadLeavesTheStateAsItWas) {
  WorkState state(kinds_);
  state.LoadWorkBitmap(Write("good.bmp", RedAndBlue()));
  const Picture* picture = state.LoadedPicture.get();
  const WorkImage* image = state.WorkBitmap.get();
  // The pointers show whether the objects were replaced; this copy is needed as well, because a
  // write into the existing image would leave the pointers equal.
  const WorkImage before = *image;

  // The loads fail at different depths: inside the info header, at the signature, halfway through
  // the rows and at the size limit. All run on one state, so damage done by one would also show in
  // the next.
  const struct {
    ByteVector file;
    const char* message;
  } failures[] = {
      {Cut(Sound(), 30), kReadError},
      {Patched(Sound(), 0, 'X', 1), kInvalid},
      {Cut(Sound(), 66), kReadError},
      {Made(Fields(40, 100000, 100000, 8, 1), {0x00, 0x01}), kResources},
  };
  for (const auto& f : failures) {
    try {
      state.LoadWorkBitmap(Write("bad.bmp", f.file));
      // Does not end the test, so the checks of the state below still run for this file.
      ADD_FAILURE() << "no failure for " << f.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), f.message);
    }
    EXPECT_EQ(state.LoadedPicture.get(), picture);
    EXPECT_EQ(state.WorkBitmap.get(), image);
    EXPECT_EQ(*state.WorkBitmap, before);
    // The good file is 3 x 2 while the sound base of the bad ones is 2 x 2, so a rectangle set too
    // early would be noticed.
    EXPECT_EQ(state.PicRect, (TRect{0, 0, 3, 2}));
  }
}

}  // namespace
}  // namespace kelvarn
