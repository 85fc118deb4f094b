/*
 * Builds icon files in memory, reads them with ReadIconPicture and checks the drawn pixels, the
 * image picked or the failure message. Icon images come from IconDib, or from Png, which lets Qt
 * encode a QImage; IconFile then puts a directory in front of them. Decode returns the drawn image
 * and FailureOf the message, and the tests compare these with values worked out here or, for PNG
 * colour types, with Qt's own reader. The damaged files start from one small valid icon or PNG
 * whose byte offsets are fixed, so a change to Sound shifts the numbers used by Patched, CutImage
 * and DamagedCases.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <string>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "support/address_limit.h"
#include "support/bmp_writer.h"
#include "support/picture_check.h"

// No QGuiApplication is made here: the PNG images of icons must decode
// without one.

namespace kelvarn {
namespace {

using namespace test_support;

std::vector<TColor> Palette(int count) { return DistinctPalette(count); }
WorkImage Decode(const ByteVector& file) { return DrawnPicture(&ReadIconPicture, file); }
std::string FailureOf(const ByteVector& file) { return ReadFailure(&ReadIconPicture, file); }

// A PNG file of `image`, written by Qt.
ByteVector Png(const QImage& image) {
  // The buffer writes through a pointer to this array, so the array is declared first and outlives
  // it.
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT rather than ASSERT: googletest's fatal checks return without a value and do not compile
  // in a function that returns one.
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return ByteVector(data.begin(), data.end());
}

// An icon of one colour, opaque everywhere, as a DIB of `bits` per pixel.
ByteVector SolidDib(int w, int h, int bits, TColor color) {
  const std::size_t n = static_cast<std::size_t>(w * h);
  if (bits <= 8) {
    // Every pixel has index 0, so only the first entry should show. The others are white, which
    // makes a misread index visible.
    std::vector<TColor> palette(std::size_t{1} << bits, kWhite);
    palette[0] = color;
    return IconDib(w, h, bits, palette, std::vector<std::uint32_t>(n, 0), std::vector<bool>(n));
  }
  // A TColor keeps red in its low byte while a DIB word is 0xRRGGBB, so the channels change
  // places: RgbColor(10, 0, 99) is 0x0063000A and becomes 0x000A0063. The top byte stays 0, so at
  // 32 bits the image carries no alpha and its mask decides.
  const std::uint32_t word = (RedOf(color) << 16) | (GreenOf(color) << 8) | BlueOf(color);
  return IconDib(w, h, bits, {}, std::vector<std::uint32_t>(n, word), std::vector<bool>(n));
}

// --- DIB icons with masks -------------------------------------------------

class IconDepth : public ::testing::TestWithParam<int> {};

// Runs the same 5 x 3 pattern at each depth. The 32-bit run has alpha 0 in every word and still
// expects the mask to be obeyed; IconAlpha below covers the opposite case, where some alpha is
// set.
TEST_P(IconDepth, MaskedPixelsShowWhiteOthersTheirColour) {
  const int bits = GetParam();
  const int w = 5, h = 3;  // 5 columns: AND mask rows padded from 1 byte to 4
  std::vector<TColor> palette;
  std::vector<std::uint32_t> stored;  // palette indices or 0xRRGGBB words
  std::vector<TColor> colors;
  std::vector<bool> transparent;
  if (bits <= 8) palette = Palette(1 << bits);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (bits <= 8) {
        // The modulo matters only at 1 bit, where the indices alternate between 0 and 1. At 4 and
        // 8 bits the largest index is 4 + 2 * 2 = 8, which fits the palette.
        const std::uint32_t index = static_cast<std::uint32_t>(x + 2 * y) % palette.size();
        stored.push_back(index);
        colors.push_back(palette[index]);
      } else {
        // The largest values are r = 160 and g = 130, so each channel stays within its byte and
        // the shifts below do not overlap.
        const unsigned r = 40u * x, g = 60u * y + 10, b = 7;
        stored.push_back((r << 16) | (g << 8) | b);  // a 32-bit word's alpha stays 0
        colors.push_back(RgbColor(r, g, b));
      }
      // The masked columns differ from row to row (0 and 3, then 2, then 1 and 4), so a mask read
      // upside down or shifted fails the test.
      transparent.push_back((x + y) % 3 == 0);
    }
  }
  const WorkImage image = Decode(IconFile({{w, h, static_cast<std::uint16_t>(bits),
                                            IconDib(w, h, bits, palette, stored, transparent)}}));
  // Fatal, because the loop below would otherwise ask for pixels outside an image of the wrong
  // size.
  ASSERT_EQ(image.Width(), w);
  ASSERT_EQ(image.Height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(image.Pixel(x, y), transparent[y * w + x] ? kWhite : colors[y * w + x])
          << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Depths, IconDepth, ::testing::Values(1, 4, 8, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "Bits"; });

TEST(IconAlpha, ThirtyTwoBitAlphaBlendsOverWhiteAndOverridesTheMask) {
  // Words 0xAARRGGBB. Blend: (c * a + 255 * (255 - a) + 127) / 255, so the
  // last pixel's red, 254.502, rounds up to 255.
  const std::vector<std::uint32_t> words = {0xFF112233, 0x00FF0000, 0x80000000, 0x33C86400,
                                            0x01806432};
  // Third pixel, black at alpha 128: (0 + 255 * 127 + 127) / 255 = 127.498, cut to 127. Fourth,
  // red 200 at alpha 51: (10200 + 52020 + 127) / 255 = 244.498, cut to 244. The second has alpha
  // 0, so its red adds nothing and white remains.
  const std::vector<TColor> expected = {RgbColor(0x11, 0x22, 0x33), kWhite, RgbColor(127, 127, 127),
                                        RgbColor(244, 224, 204), RgbColor(255, 254, 254)};
  // The mask says the opaque pixel is transparent and the clear one opaque:
  // with alpha present the mask does not count.
  const std::vector<bool> mask = {true, false, false, false, false};
  const WorkImage image = Decode(IconFile({{5, 1, 32, IconDib(5, 1, 32, {}, words, mask)}}));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(image.Pixel(x, 0), expected[x]) << x;
}

TEST(IconPng, PngImageDecodesWithItsAlpha) {
  QImage png(4, 2, QImage::Format_ARGB32);
  png.setPixel(0, 0, qRgba(255, 0, 0, 255));
  png.setPixel(1, 0, qRgba(0, 0, 255, 0));
  png.setPixel(2, 0, qRgba(0, 0, 0, 128));
  png.setPixel(3, 0, qRgba(10, 20, 30, 255));
  // The same colour and alpha as the word 0x33C86400 in the DIB test above, so both kinds of image
  // must blend to (244, 224, 204).
  png.setPixel(0, 1, qRgba(200, 100, 0, 51));
  png.setPixel(1, 1, qRgba(1, 2, 3, 255));
  png.setPixel(2, 1, qRgba(250, 251, 252, 255));
  png.setPixel(3, 1, qRgba(0, 0, 0, 0));
  const WorkImage image = Decode(IconFile({{4, 2, 32, Png(png)}}));
  ASSERT_EQ(image.Width(), 4);
  ASSERT_EQ(image.Height(), 2);
  const TColor expected[2][4] = {
      {RgbColor(255, 0, 0), kWhite, RgbColor(127, 127, 127), RgbColor(10, 20, 30)},
      {RgbColor(244, 224, 204), RgbColor(1, 2, 3), RgbColor(250, 251, 252), kWhite}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.Pixel(x, y), expected[y][x]) << x << "," << y;
}

// A PNG image claiming 16384 x 16384 with the data of 4 x 2 is refused as
// damaged within 64 MiB of address space: its data cannot inflate to the
// rows it claims, so its 1 GiB picture is never allocated.
TEST(IconPng, DataTooShortForItsSizeIsRefusedBeforeItsPicture) {
  ByteVector png = Png(QImage(4, 2, QImage::Format_ARGB32));
  // The 8-byte signature and the chunk's length and type come first, which puts the width at 16 to
  // 19 and the height at 20 to 23. The bytes 00 00 40 00 are 0x4000 = 16384.
  for (std::size_t at : {16u, 20u}) {  // IHDR width and height, big-endian
    png[at] = 0;
    png[at + 1] = 0;
    png[at + 2] = 0x40;
    png[at + 3] = 0;
  }
  const ByteVector file = IconFile({{0, 0, 32, png}});
  // The file is built before this call, so only the reading runs inside it. The lambda reports 0
  // for the expected message and 1 for any other outcome.
  EXPECT_EQ(
      WithinAddressSpace(rlim_t{64} << 20,
                         [&] { return FailureOf(file) == "Icon image is not valid" ? 0 : 1; }),
      0);
}

// A 7 x 5 RGBA PNG, interlaced (Adam7), written by ImageMagick.
ByteVector InterlacedPng() {
  const std::string hex =
      "89504e470d0a1a0a0000000d4948445200000007000000050806000001fe9dc64e0000000467414d"
      "410000b18f0bfc6105000000206348524d00007a26000080840000fa00000080e8000075300000ea"
      "6000003a98000017709cba513c00000006624b474400ff00ff00ffa0bda7930000000774494d4507"
      "ea0c0f0e071327f99500000000364944415408d7636060606060e03a21f71f93c1c400058c30064c"
      "9a1199035786c16160606060382117550f538e8c199115c1ed85020014a6151f3d33118000000025"
      "74455874646174653a63726561746500323032362d31322d31355431343a30373a31392b30303a30"
      "307419c2440000002574455874646174653a6d6f6469667900323032362d31322d31355431343a30"
      "373a31392b30303a303005447af80000000049454e44ae426082";
  ByteVector bytes;
  // Two digits make one byte, "ff" giving 255, so the string needs an even length: a digit left
  // over at the end would become a byte of its own.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Every PNG colour type and depth, and an interlaced file: the pixels Qt's
// own PNG reader gives, laid over white.
TEST(IconPng, EveryColourTypeGivesThePixelsOfQtsReader) {
  // Alpha is 255 on every third diagonal and 90 elsewhere, so the formats that keep alpha test
  // both the opaque and the blended case.
  QImage source(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      source.setPixel(x, y, qRgba(x * 37, y * 51, (x * y * 23) % 256, (x + y) % 3 == 0 ? 255 : 90));
  const QImage::Format formats[] = {
      QImage::Format_ARGB32,     QImage::Format_RGB32,       QImage::Format_RGB888,
      QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_RGBA64,
      QImage::Format_RGBX64,     QImage::Format_Indexed8,    QImage::Format_Mono,
  };
  std::vector<ByteVector> files;
  for (QImage::Format format : formats) files.push_back(Png(source.convertToFormat(format)));
  // Added after the nine converted files, so it appears as "file 9" in a failure. It must also be
  // 7 x 5, since the loop below uses that size for every file.
  files.push_back(InterlacedPng());
  for (std::size_t f = 0; f < files.size(); ++f) {
    const ByteVector& png = files[f];
    // The reference is read back from the encoded file, not taken from the source image, so
    // colours lost in converting to grey, palette or mono do not count as errors.
    QImage reference;
    ASSERT_TRUE(reference.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    // Brings every file to 8 bits a channel with alpha not multiplied in, the form the blend below
    // expects.
    reference.convertTo(QImage::Format_ARGB32);
    const WorkImage image = Decode(IconFile({{7, 5, 32, png}}));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const QRgb p = reference.pixel(x, y);
        // Alpha 255 returns the channel unchanged. At (1, 0) red is 37 and alpha 90: (3330 + 42075
        // + 127) / 255 = 178.6, cut to 178.
        const auto over_white = [a = static_cast<unsigned>(qAlpha(p))](int c) {
          return (static_cast<unsigned>(c) * a + 255 * (255 - a) + 127) / 255;
        };
        EXPECT_EQ(image.Pixel(x, y),
                  RgbColor(over_white(qRed(p)), over_white(qGreen(p)), over_white(qBlue(p))))
            << "file " << f << " at " << x << "," << y;
      }
  }
}

// --- Which image of several is used ---------------------------------------

// The largest by the directory's width x height (0 meaning 256), then the
// greatest bit depth the image declares, then the first.
struct ChoiceImage {
  int width;
  int height;
  int bits;  // 0: a 32-bit PNG
};

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
// The field chosen is an index into images.
struct ChoiceCase {
  const char* name;
  std::vector<ChoiceImage> images;
  std::size_t chosen;
};

// Found by googletest through the argument's namespace; failures then show the case's name instead
// of a dump of its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class IconChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Gives each image a colour made from its index, so a single pixel tells which one was decoded,
// even where sizes and depths are equal.
TEST_P(IconChoice, ChoosesByAreaThenDepthThenOrder) {
  const ChoiceCase& c = GetParam();
  // Red is 10, 40, 70 and so on, which stays within a byte up to index 8.
  auto color_of = [](std::size_t i) { return RgbColor(static_cast<unsigned>(30 * i + 10), 0, 99); };
  std::vector<IconEntry> entries;
  for (std::size_t i = 0; i < c.images.size(); ++i) {
    const ChoiceImage& im = c.images[i];
    // The entry's depth is not set here, so a tie in size has to be settled by the depth in the
    // image's own header.
    IconEntry entry;
    entry.width = static_cast<std::uint8_t>(im.width);  // 256 is written as 0
    entry.height = static_cast<std::uint8_t>(im.height);
    if (im.bits == 0) {
      QImage png(im.width, im.height, QImage::Format_ARGB32);
      png.fill(qRgba(static_cast<int>(RedOf(color_of(i))), 0, 99, 255));
      entry.image = Png(png);
    } else {
      entry.image = SolidDib(im.width, im.height, im.bits, color_of(i));
    }
    entries.push_back(entry);
  }
  const WorkImage image = Decode(IconFile(entries));
  const ChoiceImage& chosen = c.images[c.chosen];
  EXPECT_EQ(image.Width(), chosen.width);
  EXPECT_EQ(image.Height(), chosen.height);
  EXPECT_EQ(image.Pixel(0, 0), color_of(c.chosen));
}

// Area comes before depth: 48 x 48 at 8 bits beats 32 x 32 at 32 bits, and 40 x 40 = 1600 beats 64
// x 16 = 1024 although it is narrower and has fewer colours. In ByteZeroMeans256 the larger image
// has size bytes of 0 and would lose to 48 x 48 if they were taken literally.
INSTANTIATE_TEST_SUITE_P(
    Images, IconChoice,
    ::testing::Values(
        ChoiceCase{"LargestWhereverItStands", {{16, 16, 32}, {48, 48, 8}, {32, 32, 32}}, 1},
        ChoiceCase{"AreaNotWidth", {{64, 16, 24}, {40, 40, 4}}, 1},
        ChoiceCase{"SameSizeGreatestDepth", {{32, 32, 8}, {32, 32, 32}, {32, 32, 24}}, 1},
        ChoiceCase{"FullTieTakesTheFirst", {{32, 32, 24}, {32, 32, 24}}, 0},
        ChoiceCase{"ByteZeroMeans256", {{48, 48, 32}, {256, 256, 1}}, 1},
        ChoiceCase{"PngDepthFromItsHeader", {{32, 32, 24}, {32, 32, 0}}, 1}),
    [](const auto& info) { return info.param.name; });

// --- Damaged files --------------------------------------------------------

constexpr const char* kInvalid = "Icon image is not valid";

// One 2 x 2 image, 24 bits: directory 0-5, entry 6-21 (bytes of the image
// at 14, offset at 18), image 22-85: info header 22-61 (width 26, height 30,
// bits 36, compression 38), XOR rows 62-77, AND rows 78-85.
ByteVector Sound() {
  // The image takes 64 bytes: a header of 40, two colour rows of 6 bytes padded to 8, and two mask
  // rows of 1 byte padded to 4. The whole file is therefore 86 bytes, the figure the damaged cases
  // rely on.
  return IconFile({{2, 2, 24,
                    IconDib(2, 2, 24, {}, {0x112233, 0x445566, 0x778899, 0xAABBCC},
                            {false, true, false, false})}});
}

// Works on its own copy, so patches can be nested and the base file stays whole. Values are
// written low byte first: 41 becomes 29 00 00 00. The 16-bit fields need bytes = 2, or the patch
// would also overwrite the field after them. A position past the end throws.
ByteVector Patched(ByteVector file, std::size_t at, std::uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  return file;
}

// The file cut to `size` bytes, with the entry's image size following.
ByteVector CutImage(std::size_t size) {
  // The size must be between 22 and 86: less would wrap the subtraction, more would pad with
  // zeros. Correcting the entry makes it agree with the shorter file, so the refusal has to come
  // from the DIB's own contents. A cut to 72 bytes records an image size of 50.
  ByteVector file = Sound();
  file.resize(size);
  return Patched(file, 14, static_cast<std::uint32_t>(size - 22));
}

struct DamagedCase {
  std::string name;
  ByteVector file;
  std::string message;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// Called by googletest while it registers the tests, before any of them runs.
std::vector<DamagedCase> DamagedCases() {
  const ByteVector sound = Sound();
  QImage small(8, 8, QImage::Format_ARGB32);
  small.fill(qRgba(1, 2, 3, 255));
  const ByteVector png = Png(small);
  ByteVector png_huge = png;  // IHDR width and height at 16 and 20, big-endian
  for (std::size_t at : {16u, 20u}) {
    png_huge[at] = 0;
    png_huge[at + 1] = 0x01;  // 100000 = 0x000186A0
    png_huge[at + 2] = 0x86;
    png_huge[at + 3] = 0xA0;
  }
  ByteVector png_bad_crc = png;
  // The header's 13 data bytes fill 16 to 28, so its CRC starts at 29. The XOR changes that byte
  // whatever it held.
  png_bad_crc[29] ^= 0xFF;  // the IHDR CRC
  const ByteVector png_cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  // Keeps the 8-byte signature, so the image still announces itself as a PNG and fails on what
  // follows.
  ByteVector png_garbage(png.begin(), png.begin() + 8);
  png_garbage.resize(60, 0x5A);
  ByteVector png_no_end = png;  // IEND removed
  // An IEND chunk has no data: 4 bytes each of length, type and CRC make 12.
  png_no_end.resize(png.size() - 12);

  // Several values sit just past a limit. An image of 65 bytes at offset 22 ends at 87, one past
  // the file; nine entries need 6 + 9 * 16 = 150 bytes. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32
  // bits, so a check of that sum alone would accept it. A DIB's height counts colour and mask rows
  // together and must be even. In the last case a damaged small image fails the file although the
  // larger one is sound.
  return {
      {"Empty", {}, kInvalid},
      {"ShortDirectory", ByteVector(sound.begin(), sound.begin() + 5), kInvalid},
      {"InsideEntry", ByteVector(sound.begin(), sound.begin() + 20), kInvalid},
      {"ReservedNotZero", Patched(sound, 0, 1, 2), kInvalid},
      {"CursorType", Patched(sound, 2, 2, 2), kInvalid},
      {"TypeZero", Patched(sound, 2, 0, 2), kInvalid},
      {"NoImages", Patched(sound, 4, 0, 2), kInvalid},
      {"MoreEntriesThanTheFileHolds", Patched(sound, 4, 9, 2), kInvalid},
      {"ImageSizeZero", Patched(sound, 14, 0), kInvalid},
      {"ImagePastTheEnd", Patched(sound, 14, 65), kInvalid},
      {"ImageOffsetPastTheEnd", Patched(sound, 18, 87), kInvalid},
      {"ImageOffsetAndSizeWrapAround", Patched(Patched(sound, 18, 0xFFFFFFF0), 14, 0x20), kInvalid},
      {"ImageInsideTheDirectory", Patched(sound, 18, 6), kInvalid},
      {"DibHeaderSize41", Patched(sound, 22, 41), kInvalid},
      {"DibWidthZero", Patched(sound, 26, 0), kInvalid},
      {"DibHeightOdd", Patched(sound, 30, 3), kInvalid},
      {"DibTopDown", Patched(sound, 30, static_cast<std::uint32_t>(-4)), kInvalid},
      {"DibBits3", Patched(sound, 36, 3, 2), kInvalid},
      {"DibRle8", Patched(Patched(sound, 36, 8, 2), 38, 1), kInvalid},
      {"DibInsideHeader", CutImage(22 + 30), kInvalid},
      {"DibXorRowsCut", CutImage(22 + 40 + 10), kInvalid},
      {"DibAndMaskMissing", CutImage(22 + 40 + 16), kInvalid},
      {"DibAndMaskCut", CutImage(22 + 40 + 16 + 6), kInvalid},
      {"DibHugeClaim", Patched(Patched(sound, 26, 100000), 30, 200000), kInvalid},
      {"PngGarbageAfterSignature", IconFile({{8, 8, 32, png_garbage}}), kInvalid},
      {"PngCutInHalf", IconFile({{8, 8, 32, png_cut}}), kInvalid},
      {"PngHeaderCrcWrong", IconFile({{8, 8, 32, png_bad_crc}}), kInvalid},
      {"PngWithoutEnd", IconFile({{8, 8, 32, png_no_end}}), kInvalid},
      {"PngHugeClaim", IconFile({{8, 8, 32, png_huge}}), "Out of system resources"},
      {"SoundImageAfterDamagedOne",
       IconFile({{2, 2, 24, ByteVector(10, 0)}, {32, 32, 24, SolidDib(32, 32, 24, 0)}}), kInvalid},
  };
}

class DamagedIcon : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedIcon, FailsWithItsMessage) {
  EXPECT_EQ(FailureOf(GetParam().file), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedIcon, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DamagedIcon, SoundBaseFileReads) {
  // The corpus above damages this file; it must be sound to begin with.
  const WorkImage image = Decode(Sound());
  EXPECT_EQ(image.Pixel(0, 0), RgbColor(0x11, 0x22, 0x33));
  // The one masked pixel: its stored 0x445566 must not show. The checks on both rows also fix the
  // row order, since a DIB stores its bottom row first.
  EXPECT_EQ(image.Pixel(1, 0), kWhite);
  EXPECT_EQ(image.Pixel(1, 1), RgbColor(0xAA, 0xBB, 0xCC));
}

}  // namespace
}  // namespace kelvarn
