// The TIFF kinds whose samples are converted here, as the platform's
// decoder reads them:
//  - grey of 32-bit IEEE floats (MinIsBlack or MinIsWhite, one sample): the
//    value 0..1 scaled to 0..255, rounded, below 0 (or NaN) held at 0 and
//    above 1 at 255; MinIsWhite is inverted (255 - level);
//  - 12-bit grey (one sample): v * 255 / 4095 rounded, MinIsWhite inverted;
//  - 16-bit CMYK (Separated, InkSet CMYK, four samples or more; further
//    samples ignored): each ink v * 255 / 65535 rounded, then the colour as
//    libtiff gives 8-bit CMYK: red = (255 - K) * (255 - C) div 255, and so
//    on for green (M) and blue (Y);
//  - 8-bit CIE L*a*b* (CIELab, three samples: L* 0..255 for 0..100, a* and
//    b* signed -128..127), converted colorimetrically to sRGB (see
//    LabToSrgb), not by libtiff's RGBA interface, whose display model
//    washes the colours out.
//
// Each strip (or tile) is decoded by libtiff into a buffer of libtiff's
// size for one strip (or tile), one plane after the other when the samples
// are stored in separate planes. Every sample is reduced to 8 bits as it
// is read and kept in its byte of the pixel's word (sample s in bits
// 8s..8s+7); once all planes are in, each word is turned into its colour.
#include "image/formats/tiff_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/errors.h"

namespace kelvarn {

namespace {

enum class Kind { kNone, kFloatGrey, kGrey12, kCmyk16, kLab8 };

struct Format {
  Kind kind = Kind::kNone;
  bool min_is_white = false;
  unsigned samples = 0;  // samples per pixel in the file
  unsigned used = 0;     // the first samples, the ones converted
  bool separate = false;
};

Format FormatOf(TIFF* tif) {
  std::uint16_t photometric = 0;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return {};
  std::uint16_t bits = 1, samples = 1, sample_format = SAMPLEFORMAT_UINT,
                planar = PLANARCONFIG_CONTIG, ink_set = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  Format f;
  f.samples = samples;
  f.separate = planar == PLANARCONFIG_SEPARATE;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  if (grey && samples == 1 && bits == 32 && sample_format == SAMPLEFORMAT_IEEEFP) {
    f.kind = Kind::kFloatGrey;
  } else if (grey && samples == 1 && bits == 12 && sample_format == SAMPLEFORMAT_UINT) {
    f.kind = Kind::kGrey12;
  } else if (photometric == PHOTOMETRIC_SEPARATED && samples >= 4 && bits == 16 &&
             sample_format == SAMPLEFORMAT_UINT) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &ink_set);
    if (ink_set != INKSET_CMYK) return {};
    f.kind = Kind::kCmyk16;
  } else if (photometric == PHOTOMETRIC_CIELAB && samples == 3 && bits == 8) {
    f.kind = Kind::kLab8;
  } else {
    return {};
  }
  f.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
  f.used = f.kind == Kind::kCmyk16 ? 4 : f.kind == Kind::kLab8 ? 3 : 1;
  return f;
}

std::uint8_t FloatLevel(float v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(static_cast<double>(v) * 255.0 + 0.5);
}

// Sample `i` of a row (libtiff gives 16- and 32-bit samples in the
// machine's byte order; 12-bit samples are packed from the high bit of
// each byte), reduced to 8 bits.
std::uint8_t Stage(const Format& f, const std::uint8_t* row, std::size_t i) {
  switch (f.kind) {
    case Kind::kFloatGrey: {
      float v;
      std::memcpy(&v, row + 4 * i, sizeof v);
      const std::uint8_t level = FloatLevel(v);
      return f.min_is_white ? 255 - level : level;
    }
    case Kind::kGrey12: {
      const std::uint8_t* p = row + (12 * i) / 8;
      const unsigned v = (i % 2 == 0) ? (p[0] << 4) | (p[1] >> 4) : ((p[0] & 0x0F) << 8) | p[1];
      const auto level = static_cast<std::uint8_t>((v * 255 + 2047) / 4095);
      return f.min_is_white ? 255 - level : level;
    }
    case Kind::kCmyk16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * i, sizeof v);
      return static_cast<std::uint8_t>((v * 255u + 32767) / 65535);
    }
    case Kind::kLab8:
      return row[i];
    case Kind::kNone:
      break;
  }
  return 0;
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
    if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white_point) && white_point != nullptr &&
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

// The final colour of a word of staged samples (not for CIELab).
TColor Finish(const Format& f, std::uint32_t staged) {
  const unsigned s0 = staged & 0xFF, s1 = (staged >> 8) & 0xFF, s2 = (staged >> 16) & 0xFF,
                 s3 = staged >> 24;
  switch (f.kind) {
    case Kind::kFloatGrey:
    case Kind::kGrey12:
      return RgbColor(s0, s0, s0);
    case Kind::kCmyk16: {
      const unsigned white = 255 - s3;
      return RgbColor(white * (255 - s0) / 255, white * (255 - s1) / 255, white * (255 - s2) / 255);
    }
    case Kind::kLab8:
    case Kind::kNone:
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

// Stages the samples of `plane` (every used sample of a contiguous layout
// when `plane` is 0 and the layout is not separate) for `rows` x `cols`
// pixels whose rows start `row_bytes` apart in `data`, into the pixels from
// (x0, y0).
void StageBlock(const Format& f, unsigned plane, const std::uint8_t* data, std::uint64_t row_bytes,
                std::uint32_t x0, std::uint32_t y0, std::uint32_t cols, std::uint32_t rows,
                std::uint32_t w, PixelVector& pixels) {
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + r * row_bytes;
    TColor* out = pixels.data() + (static_cast<std::size_t>(y0) + r) * w + x0;
    for (std::uint32_t c = 0; c < cols; ++c) {
      std::uint32_t staged = 0;
      if (f.separate) {
        staged = std::uint32_t{Stage(f, row, c)} << (8 * plane);
      } else {
        const std::size_t first = static_cast<std::size_t>(c) * f.samples;
        for (unsigned s = 0; s < f.used; ++s)
          staged |= std::uint32_t{Stage(f, row, first + s)} << (8 * s);
      }
      out[c] |= staged;
    }
  }
}

}  // namespace

bool HasOwnTiffSamples(TIFF* tif) { return FormatOf(tif).kind != Kind::kNone; }

bool ReadTiffSamples(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint64_t max_buffer,
                     PixelVector& pixels) {
  const Format f = FormatOf(tif);
  if (f.kind == Kind::kNone) return false;
  const unsigned planes = f.separate ? f.used : 1;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) ||
        tw == 0 || th == 0)
      return false;
    const std::uint64_t size = TIFFTileSize64(tif);
    const std::uint64_t row_bytes = TIFFTileRowSize64(tif);
    std::uint64_t rows_bytes = 0;
    if (size == 0 || size > max_buffer || __builtin_mul_overflow(row_bytes, th, &rows_bytes) ||
        rows_bytes > size)
      return false;
    const Buffer buffer = ZeroBuffer(size);
    for (unsigned plane = 0; plane < planes; ++plane) {
      for (std::uint64_t y = 0; y < h; y += th) {
        for (std::uint64_t x = 0; x < w; x += tw) {
          const auto tile =
              TIFFComputeTile(tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0,
                              static_cast<std::uint16_t>(plane));
          const tmsize_t n =
              TIFFReadEncodedTile(tif, tile, buffer.get(), static_cast<tmsize_t>(size));
          if (n < 0 || static_cast<std::uint64_t>(n) < size) return false;
          StageBlock(f, plane, buffer.get(), row_bytes, static_cast<std::uint32_t>(x),
                     static_cast<std::uint32_t>(y),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(tw, w - x)),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(th, h - y)), w, pixels);
        }
      }
    }
  } else {
    std::uint32_t rows_per_strip = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
    const std::uint64_t row_bytes = TIFFScanlineSize64(tif);
    const std::uint64_t size = TIFFStripSize64(tif);
    std::uint64_t rows_bytes = 0;
    if (row_bytes == 0 || size > max_buffer ||
        __builtin_mul_overflow(row_bytes, rows_per_strip, &rows_bytes) || rows_bytes > size)
      return false;
    const Buffer buffer = ZeroBuffer(size);
    for (unsigned plane = 0; plane < planes; ++plane) {
      for (std::uint64_t y = 0; y < h; y += rows_per_strip) {
        const auto rows =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_per_strip, h - y));
        const std::uint64_t wanted = row_bytes * rows;
        const auto strip =
            TIFFComputeStrip(tif, static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane));
        const tmsize_t n =
            TIFFReadEncodedStrip(tif, strip, buffer.get(), static_cast<tmsize_t>(wanted));
        if (n < 0 || static_cast<std::uint64_t>(n) < wanted) return false;
        StageBlock(f, plane, buffer.get(), row_bytes, 0, static_cast<std::uint32_t>(y), w, rows, w,
                   pixels);
      }
    }
  }
  if (f.kind == Kind::kLab8) {
    const LabToSrgb convert(tif);
    // Neighbours often share a colour.
    std::uint32_t last = 0;
    TColor last_colour = convert(0, 0, 0);
    for (TColor& p : pixels) {
      if (p != last) {
        last = p;
        last_colour = convert(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
      }
      p = last_colour;
    }
  } else {
    for (TColor& p : pixels) p = Finish(f, p);
  }
  return true;
}

}  // namespace kelvarn
