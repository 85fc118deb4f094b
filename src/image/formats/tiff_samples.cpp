// The TIFF pictures whose samples are converted here rather than by
// libtiff's RGBA interface, which refuses them or gets their colours wrong:
//  - grey (MinIsBlack, MinIsWhite), palette, RGB or CMYK (Separated, InkSet
//    CMYK) samples of the integer depths the interface does not read (grey
//    other than 1, 2, 4, 8 or 16 bits, palette of 3, 5, 6, 7 or 9 to 16,
//    RGB other than 8 or 16, CMYK other than 8; unsigned integers of 1 to
//    32 bits, other integers only at the interface's depths, read as
//    unsigned as it reads them), and grey, RGB or CMYK of 16-, 32- or
//    64-bit IEEE floats;
//  - grey, palette, CMYK and 8-bit CIE L*a*b* with alpha (the interface
//    leaves the alpha of grey unmultiplied and ignores that of the others),
//    and RGB with alpha of the depths above;
//  - 8-bit CIE L*a*b*, converted colorimetrically to sRGB (see LabToSrgb),
//    not by the interface, whose display model washes the colours out.
// RGB of 8 or 16 bits, with or without alpha, stays with the interface;
// these pictures are converted to the same colours:
//  - an integer sample of n bits is v * 255 / (2^n - 1) rounded (n = 1, 2,
//    4 and 8 give the interface's levels);
//  - a float sample's 0..1 is scaled to 0..255, rounded, below 0 (or NaN)
//    held at 0 and above 1 at 255;
//  - grey is that level, MinIsWhite inverted (255 - level);
//  - palette colours are the colour map's entries as the interface takes
//    them: their high bytes, or the entries themselves when none is above
//    255 (an old 8-bit colour map);
//  - CMYK is red = (255 - K) (255 - C) div 255, and so on for green (M) and
//    blue (Y), each ink first reduced to 8 bits; further samples are ignored
//    unless one is alpha.
// Without a Photometric tag a picture is read as libtiff reads it: one
// colour sample is MinIsBlack (MinIsWhite with CCITT compression), three
// are RGB. (libtiff's directory reading already takes every sample after
// the first for an extra sample then, so such a picture is grey.)
//
// Alpha is the sample after the colour samples, when the first ExtraSamples
// value marks it associated or unassociated alpha (or, for RGB of more than
// three samples, leaves it unspecified: libtiff takes that as associated).
// The colour is laid over white as the interface's RGBA colours are (see
// tiff.cpp), with the 8-bit colour c and alpha a:
//   unassociated: (c * a + 255 * (255 - a) + 127) div 255,
//   associated:   c + 255 - a, held at 255.
// Associated CMYK holds inks multiplied by alpha: each ink is divided by it
// first (ink * 255 / a rounded, held at 255), then laid over white as
// unassociated.
//
// Each strip (or tile) is decoded by libtiff into a buffer of libtiff's
// size for one strip (or tile), one plane after the other when the samples
// are stored in separate planes. Every sample is reduced to 8 bits as it
// is read and kept in the pixel's word: the colour in the low three bytes
// (a palette index in the low two), alpha in the high byte. Alpha is read
// first, so that the four inks of CMYK become red, green and blue as the
// last of them (K) comes in. Once all planes are in, each word is turned
// into its colour.
#include "image/formats/tiff_samples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/errors.h"
#include "image/formats/tiff_library.h"

namespace kelvarn {

using tiff_library::Tiff;

namespace {

enum class Colour { kNone, kGrey, kPalette, kRgb, kCmyk, kLab };
enum class Alpha { kNone, kAssociated, kUnassociated };

struct Format {
  Colour colour = Colour::kNone;
  bool min_is_white = false;
  bool ieee = false;           // IEEE floats
  unsigned bits = 0;           // per sample
  std::uint64_t top = 0;       // the largest integer sample, 2^bits - 1
  unsigned samples = 0;        // samples per pixel in the file
  unsigned colours = 0;        // colour samples, the first ones
  Alpha alpha = Alpha::kNone;  // sample `colours`
  bool separate = false;
  // Palette: the colour map (2^bits entries each) and the shift that takes
  // an entry to 8 bits.
  const std::uint16_t* map[3] = {nullptr, nullptr, nullptr};
  unsigned map_shift = 0;

  // The samples in the order they are staged: alpha first.
  unsigned Count() const { return colours + (alpha == Alpha::kNone ? 0 : 1); }
  bool IsIndex(unsigned s) const { return colour == Colour::kPalette && s == 0; }
  unsigned Staged(unsigned k) const { return alpha == Alpha::kNone ? k : k == 0 ? colours : k - 1; }
};

bool IsCcitt(std::uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Whether libtiff's RGBA interface reads (and keeps reading) the colours of
// this picture itself.
bool LeftToTheInterface(const Format& f) {
  if (f.ieee) return false;
  switch (f.colour) {
    case Colour::kGrey:
      return f.alpha == Alpha::kNone &&
             (f.bits == 1 || f.bits == 2 || f.bits == 4 || f.bits == 8 || f.bits == 16);
    case Colour::kPalette:
      return f.alpha == Alpha::kNone && (f.bits == 1 || f.bits == 2 || f.bits == 4 || f.bits == 8);
    case Colour::kRgb:
      return f.bits == 8 || f.bits == 16;
    case Colour::kCmyk:
      return f.alpha == Alpha::kNone && f.bits == 8;
    case Colour::kLab:
    case Colour::kNone:
      break;
  }
  return false;
}

// The colour model that PHOTOMETRIC names, into f.colour (and f.min_is_white);
// false for one this reader does not take.
bool SetColourOf(TIFF* tif, std::uint16_t photometric, Format& f) {
  std::uint16_t ink_set = INKSET_CMYK;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      f.colour = Colour::kGrey;
      f.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
      return true;
    case PHOTOMETRIC_PALETTE:
      f.colour = Colour::kPalette;
      return true;
    case PHOTOMETRIC_RGB:
      f.colour = Colour::kRgb;
      return true;
    case PHOTOMETRIC_SEPARATED:
      Tiff().GetFieldDefaulted(tif, TIFFTAG_INKSET, &ink_set);
      if (ink_set != INKSET_CMYK) return false;
      f.colour = Colour::kCmyk;
      return true;
    case PHOTOMETRIC_CIELAB:
      f.colour = Colour::kLab;
      return true;
    default:
      return false;
  }
}

// Whether this reader takes samples of f's depth and SAMPLEFORMAT.
bool DepthTaken(const Format& f, std::uint16_t sample_format) {
  const std::uint16_t bits = f.bits;
  if (f.ieee)
    return (bits == 16 || bits == 32 || bits == 64) && f.colour != Colour::kPalette &&
           f.colour != Colour::kLab;
  // 8 bits, as the interface's CIELab other than 8 bits stays with it.
  if (f.colour == Colour::kLab) return bits == 8 && (f.samples == 3 || f.alpha != Alpha::kNone);
  // Signed and other integers only where the interface would read them
  // (as unsigned).
  const bool interface_depth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
  return !(bits < 1 || bits > 32 || (f.colour == Colour::kPalette && bits > 16) ||
           (sample_format != SAMPLEFORMAT_UINT && !interface_depth));
}

// A palette picture's colour map into f.map (and f.map_shift); false
// without one.
bool SetPaletteOf(TIFF* tif, Format& f) {
  std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!Tiff().GetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || r == nullptr || g == nullptr ||
      b == nullptr)
    return false;
  f.map[0] = r;
  f.map[1] = g;
  f.map[2] = b;
  const std::size_t entries = std::size_t{1} << f.bits;
  for (std::size_t i = 0; i < entries && f.map_shift == 0; ++i)
    if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256) f.map_shift = 8;
  return true;
}

Format FormatOf(TIFF* tif) {
  std::uint16_t bits = 1, samples = 1, sample_format = SAMPLEFORMAT_UINT,
                planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, extra_count = 0;
  std::uint16_t* extra = nullptr;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  std::uint16_t photometric = 0;
  if (!Tiff().GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    const int colour_samples = samples - extra_count;
    if (colour_samples == 1)
      photometric = IsCcitt(compression) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    else if (colour_samples == 3)
      photometric = PHOTOMETRIC_RGB;
    else
      return {};
  }
  Format f;
  f.bits = bits;
  f.samples = samples;
  f.separate = planar == PLANARCONFIG_SEPARATE;
  f.ieee = sample_format == SAMPLEFORMAT_IEEEFP;
  if (!SetColourOf(tif, photometric, f)) return {};
  f.colours = f.colour == Colour::kGrey || f.colour == Colour::kPalette ? 1
              : f.colour == Colour::kCmyk                               ? 4
                                                                        : 3;
  if (samples < f.colours) return {};
  if (samples > f.colours && extra_count >= 1 && extra != nullptr) {
    if (extra[0] == EXTRASAMPLE_ASSOCALPHA ||
        (extra[0] == EXTRASAMPLE_UNSPECIFIED && f.colour == Colour::kRgb && samples > 3))
      f.alpha = Alpha::kAssociated;
    else if (extra[0] == EXTRASAMPLE_UNASSALPHA)
      f.alpha = Alpha::kUnassociated;
  }
  if (!DepthTaken(f, sample_format)) return {};
  if (!f.ieee) f.top = (std::uint64_t{1} << bits) - 1;
  if (LeftToTheInterface(f)) return {};
  if (f.colour == Colour::kPalette && !SetPaletteOf(tif, f)) return {};
  return f;
}

std::uint8_t FloatLevel(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): v is in (0, 1): + 0.5 rounds
  return static_cast<std::uint8_t>(v * 255.0 + 0.5);
}

double HalfFloat(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  double v = 0;
  if (exponent == 0)
    v = std::ldexp(mantissa, -24);
  else if (exponent == 0x1F)
    v = mantissa != 0 ? std::numeric_limits<double>::quiet_NaN()
                      : std::numeric_limits<double>::infinity();
  else
    v = std::ldexp(mantissa + 1024, exponent - 25);
  return (h & 0x8000) != 0 ? -v : v;
}

// Sample `i` of a row as 8 bits (`index`: as it is). libtiff gives
// samples of 16, 24, 32 and 64 bits in the machine's byte order; others
// are packed from the high bit of each byte.
unsigned Level(const Format& f, const std::uint8_t* row, std::size_t i, bool index) {
  if (f.ieee) {
    double v = 0;
    if (f.bits == 16) {
      std::uint16_t h;
      std::memcpy(&h, row + 2 * i, sizeof h);
      v = HalfFloat(h);
    } else if (f.bits == 32) {
      float single;
      std::memcpy(&single, row + 4 * i, sizeof single);
      v = single;
    } else {
      std::memcpy(&v, row + 8 * i, sizeof v);
    }
    return FloatLevel(v);
  }
  std::uint64_t v = 0;
  switch (f.bits) {
    case 8:
      v = row[i];
      break;
    case 16: {
      std::uint16_t n;
      std::memcpy(&n, row + 2 * i, sizeof n);
      v = n;
      break;
    }
    case 24: {
      const std::uint8_t* p = row + 3 * i;
      v = std::endian::native == std::endian::little ? p[0] | p[1] << 8 | p[2] << 16
                                                     : p[2] | p[1] << 8 | p[0] << 16;
      break;
    }
    case 32: {
      std::uint32_t n;
      std::memcpy(&n, row + 4 * i, sizeof n);
      v = n;
      break;
    }
    default: {
      // The bytes the sample touches (at most five), high bit first.
      const std::uint64_t first = std::uint64_t{f.bits} * i;
      const unsigned skip = first % 8, bytes = (skip + f.bits + 7) / 8;
      const std::uint8_t* p = row + first / 8;
      for (unsigned k = 0; k < bytes; ++k) v = v << 8 | p[k];
      v = (v >> (8 * bytes - skip - f.bits)) & f.top;
    }
  }
  if (index) return static_cast<unsigned>(v);
  return static_cast<unsigned>((v * 255 + f.top / 2) / f.top);
}

// Puts the 8-bit value of sample `s` into a pixel's staged word (see the
// top of the file).
void Put(const Format& f, unsigned s, unsigned level, std::uint32_t& word) {
  if (s == f.colours) {
    word |= level << 24;
    return;
  }
  switch (f.colour) {
    case Colour::kGrey:
      word |= f.min_is_white ? 255 - level : level;
      break;
    case Colour::kPalette:
      word |= level;
      break;
    case Colour::kRgb:
    case Colour::kLab:
      word |= level << (8 * s);
      break;
    case Colour::kCmyk: {
      if (s < 3) {
        word |= level << (8 * s);
        break;
      }
      unsigned inks[4] = {word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, level};
      const unsigned a = word >> 24;
      if (f.alpha == Alpha::kAssociated)
        for (unsigned& ink : inks) ink = a == 0 ? 0 : std::min(255u, (ink * 255 + a / 2) / a);
      const unsigned white = 255 - inks[3];
      word = (word & 0xFF000000u) | (white * (255 - inks[0]) / 255) |
             (white * (255 - inks[1]) / 255) << 8 | (white * (255 - inks[2]) / 255) << 16;
      break;
    }
    case Colour::kNone:
      break;
  }
}

// 8-bit CIE L*a*b* to sRGB:
//  1. L* = L * 100 / 255, a* and b* the signed bytes;
//  2. to XYZ relative to the file's white (CIE 15): f_y = (L* + 16) / 116,
//     f_x = f_y + a* / 500, f_z = f_y - b* / 200, and X = X_n g(f_x),
//     Y = g(f_y), Z = Z_n g(f_z) with g(t) = t^3 above 6/29, else
//     3 (6/29)^2 (t - 4/29);
//  3. Bradford chromatic adaptation from the file's white to D65 (nothing
//     changes for a D65 file; a D50 file is adapted as ICC workflows do);
//  4. XYZ to linear sRGB (the IEC 61966-2-1 matrix), then the sRGB
//     transfer curve, each channel held at 0..1 and rounded to 8 bits.
//
// The file's white is its WhitePoint tag (x, y chromaticity; Y = 1). Without
// one (or with a value that is no chromaticity) it is D65 (x 0.3127,
// y 0.3290): TIFF 6.0's CIELab section says WhitePoint does not apply to
// CIELab data and that D65 is generally used. (libtiff's
// TIFFGetFieldDefaulted answers D50 here, after Adobe's Photoshop TIFF notes;
// that default is not followed.)
class LabToSrgb {
 public:
  explicit LabToSrgb(TIFF* tif) {
    double x = 0.3127, y = 0.3290;
    float* white_point = nullptr;
    if (Tiff().GetField(tif, TIFFTAG_WHITEPOINT, &white_point) && white_point != nullptr &&
        std::isfinite(white_point[0]) && std::isfinite(white_point[1]) && white_point[0] > 0 &&
        white_point[1] > 0 && white_point[0] + white_point[1] < 1) {
      x = white_point[0];
      y = white_point[1];
    }
    white_ = {x / y, 1.0, (1 - x - y) / y};
    // The D65 white of the sRGB matrix.
    const Vector d65 = {0.9505, 1.0, 1.0890};
    static constexpr Matrix kBradford = {
        {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    static constexpr Matrix kBradfordInverse = {{{0.9869929, -0.1470543, 0.1599627},
                                                 {0.4323053, 0.5183603, 0.0492912},
                                                 {-0.0085287, 0.0400428, 0.9684867}}};
    static constexpr Matrix kXyzToLinearSrgb = {
        {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}}};
    const Vector from = Apply(kBradford, white_), to = Apply(kBradford, d65);
    Matrix scaled = kBradford;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) scaled[i][j] *= to[i] / from[i];
    to_linear_ = Product(kXyzToLinearSrgb, Product(kBradfordInverse, scaled));
    // thresholds_[n]: the linear value halfway (in sRGB) between levels n
    // and n + 1.
    for (int n = 0; n < 255; ++n) {
      const double c = (n + 0.5) / 255;
      thresholds_[n] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
  }

  TColor operator()(unsigned l, unsigned a, unsigned b) const {
    const double fy = (l * 100.0 / 255 + 16) / 116;
    const double fx = fy + static_cast<std::int8_t>(a) / 500.0;
    const double fz = fy - static_cast<std::int8_t>(b) / 200.0;
    const Vector rgb = Apply(to_linear_, {white_[0] * G(fx), G(fy), white_[2] * G(fz)});
    return RgbColor(Level(rgb[0]), Level(rgb[1]), Level(rgb[2]));
  }

 private:
  using Vector = std::array<double, 3>;
  using Matrix = std::array<Vector, 3>;

  static Vector Apply(const Matrix& m, const Vector& v) {
    Vector out{};
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return out;
  }
  static Matrix Product(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
  }
  static double G(double t) {
    constexpr double kDelta = 6.0 / 29;
    return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29);
  }
  // The 8-bit sRGB level of a linear value, held at 0..255.
  unsigned Level(double linear) const {
    return static_cast<unsigned>(std::upper_bound(thresholds_.begin(), thresholds_.end(), linear) -
                                 thresholds_.begin());
  }

  Vector white_;
  Matrix to_linear_;
  std::array<double, 255> thresholds_;
};

// The colour of a staged word (see the top of the file) laid over white.
TColor Finish(const Format& f, std::uint32_t word, TColor colour) {
  if (f.alpha == Alpha::kNone) return colour;
  const unsigned a = word >> 24;
  if (a == 255) return colour;
  unsigned c[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
  for (unsigned& v : c)
    v = f.alpha == Alpha::kAssociated && f.colour != Colour::kCmyk
            ? std::min(255u, v + 255 - a)
            : (v * a + 255 * (255 - a) + 127) / 255;
  return RgbColor(c[0], c[1], c[2]);
}

// The colour of a staged word before alpha (not for CIELab).
TColor ColourOf(const Format& f, std::uint32_t word) {
  switch (f.colour) {
    case Colour::kGrey: {
      const unsigned g = word & 0xFF;
      return RgbColor(g, g, g);
    }
    case Colour::kPalette: {
      const unsigned i = word & 0xFFFF;
      return RgbColor(f.map[0][i] >> f.map_shift, f.map[1][i] >> f.map_shift,
                      f.map[2][i] >> f.map_shift);
    }
    case Colour::kRgb:
    case Colour::kCmyk:
      return word & 0xFFFFFF;
    case Colour::kLab:
    case Colour::kNone:
      break;
  }
  return 0;
}

struct FreeBuffer {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

// A zeroed buffer: its pages cost memory only where the decoder writes.
Buffer ZeroBuffer(std::uint64_t size) {
  Buffer b(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1)));
  if (!b) ThrowOutOfResources();
  return b;
}

// Where staged samples go: the pixels of `part` of a w x h picture.
struct Staging {
  TColor* pixels;
  std::uint32_t w;
  PixelRect part;
};

// Stages sample `s` (every sample of a contiguous layout when `s` is
// kAllSamples) for `rows` x `cols` pixels whose rows start `row_bytes`
// apart in `data`, into the pixels from (x0, y0) that lie in the part.
constexpr unsigned kAllSamples = ~0u;
void StageBlock(const Format& f, unsigned s, const std::uint8_t* data, std::uint64_t row_bytes,
                std::uint32_t x0, std::uint32_t y0, std::uint32_t cols, std::uint32_t rows,
                const Staging& to) {
  const PixelRect& p = to.part;
  const std::uint32_t r0 = p.top > y0 ? p.top - y0 : 0, c0 = p.left > x0 ? p.left - x0 : 0;
  rows = std::min<std::uint32_t>(rows, p.bottom > y0 ? p.bottom - y0 : 0);
  cols = std::min<std::uint32_t>(cols, p.right > x0 ? p.right - x0 : 0);
  for (std::uint32_t r = r0; r < rows; ++r) {
    const std::uint8_t* row = data + r * row_bytes;
    TColor* out = to.pixels + (static_cast<std::size_t>(y0) + r) * to.w + x0;
    for (std::uint32_t c = c0; c < cols; ++c) {
      if (s != kAllSamples) {
        Put(f, s, Level(f, row, c, f.IsIndex(s)), out[c]);
      } else {
        const std::size_t first = static_cast<std::size_t>(c) * f.samples;
        for (unsigned k = 0; k < f.Count(); ++k) {
          const unsigned staged = f.Staged(k);
          Put(f, staged, Level(f, row, first + staged, f.IsIndex(staged)), out[c]);
        }
      }
    }
  }
}

// Calls each(pixel) for every pixel of the part.
template <class Each>
void ForEachInPart(const Staging& to, Each each) {
  for (std::uint32_t y = to.part.top; y < to.part.bottom; ++y) {
    TColor* row = to.pixels + static_cast<std::size_t>(y) * to.w;
    for (std::uint32_t x = to.part.left; x < to.part.right; ++x) each(row[x]);
  }
}

// Turns the staged words of the part into their colours.
void FinishPart(TIFF* tif, const Format& f, const Staging& to) {
  if (f.colour == Colour::kLab) {
    const LabToSrgb convert(tif);
    // Neighbours often share a colour.
    std::uint32_t last = 0;
    TColor last_colour = convert(0, 0, 0);
    ForEachInPart(to, [&](TColor& p) {
      const std::uint32_t lab = p & 0xFFFFFF;
      if (lab != last) {
        last = lab;
        last_colour = convert(lab & 0xFF, (lab >> 8) & 0xFF, lab >> 16);
      }
      p = Finish(f, p, last_colour);
    });
  } else {
    ForEachInPart(to, [&](TColor& p) { p = Finish(f, p, ColourOf(f, p)); });
  }
}

}  // namespace

bool HasOwnTiffSamples(TIFF* tif) { return FormatOf(tif).colour != Colour::kNone; }

bool ReadTiffSamples(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint64_t max_buffer,
                     TColor* pixels, const PixelRect& part) {
  const Format f = FormatOf(tif);
  if (f.colour == Colour::kNone) return false;
  const Staging to{pixels, w, part};
  // Separate planes: the staged samples one plane after the other; else
  // one pass over every sample.
  const unsigned passes = f.separate ? f.Count() : 1;
  auto sample_of = [&](unsigned pass) { return f.separate ? f.Staged(pass) : kAllSamples; };
  if (Tiff().IsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    if (!Tiff().GetField(tif, TIFFTAG_TILEWIDTH, &tw) ||
        !Tiff().GetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 || th == 0)
      return false;
    const std::uint64_t size = Tiff().TileSize64(tif);
    const std::uint64_t row_bytes = Tiff().TileRowSize64(tif);
    std::uint64_t rows_bytes = 0;
    if (size == 0 || size > max_buffer || __builtin_mul_overflow(row_bytes, th, &rows_bytes) ||
        rows_bytes > size)
      return false;
    const Buffer buffer = ZeroBuffer(size);
    for (unsigned pass = 0; pass < passes; ++pass) {
      const unsigned s = sample_of(pass);
      const auto plane = static_cast<std::uint16_t>(f.separate ? s : 0);
      for (std::uint64_t y = 0; y < h; y += th) {
        for (std::uint64_t x = 0; x < w; x += tw) {
          const auto tile = Tiff().ComputeTile(tif, static_cast<std::uint32_t>(x),
                                               static_cast<std::uint32_t>(y), 0, plane);
          const tmsize_t n =
              Tiff().ReadEncodedTile(tif, tile, buffer.get(), static_cast<tmsize_t>(size));
          if (n < 0 || static_cast<std::uint64_t>(n) < size) return false;
          StageBlock(f, s, buffer.get(), row_bytes, static_cast<std::uint32_t>(x),
                     static_cast<std::uint32_t>(y),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(tw, w - x)),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(th, h - y)), to);
        }
      }
    }
  } else {
    std::uint32_t rows_per_strip = h;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
    const std::uint64_t row_bytes = Tiff().ScanlineSize64(tif);
    const std::uint64_t size = Tiff().StripSize64(tif);
    std::uint64_t rows_bytes = 0;
    if (row_bytes == 0 || size > max_buffer ||
        __builtin_mul_overflow(row_bytes, rows_per_strip, &rows_bytes) || rows_bytes > size)
      return false;
    const Buffer buffer = ZeroBuffer(size);
    for (unsigned pass = 0; pass < passes; ++pass) {
      const unsigned s = sample_of(pass);
      const auto plane = static_cast<std::uint16_t>(f.separate ? s : 0);
      for (std::uint64_t y = 0; y < h; y += rows_per_strip) {
        const auto rows =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_per_strip, h - y));
        const std::uint64_t wanted = row_bytes * rows;
        const auto strip = Tiff().ComputeStrip(tif, static_cast<std::uint32_t>(y), plane);
        const tmsize_t n =
            Tiff().ReadEncodedStrip(tif, strip, buffer.get(), static_cast<tmsize_t>(wanted));
        if (n < 0 || static_cast<std::uint64_t>(n) < wanted) return false;
        StageBlock(f, s, buffer.get(), row_bytes, 0, static_cast<std::uint32_t>(y), w, rows, to);
      }
    }
  }
  FinishPart(tif, f, to);
  return true;
}

}  // namespace kelvarn
