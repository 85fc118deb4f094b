/*
 * Encodes test pictures as TIFF files in memory through libtiff. The public functions hand Encode
 * a lambda; Encode opens a TIFF whose input and output go to a GrowingFile, runs the lambda,
 * closes the TIFF and returns the bytes. WritePage and WriteSamples set the tags first, then let
 * WriteBlocks fetch pixel data block by block from Samples or PackedRows, and finish with the
 * directory. The tags must come before the data, since libtiff derives block sizes and coding from
 * them. Error texts gather in the GrowingFile, and Check puts them into the exception when a
 * checked call fails.
 */
#include "support/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvarn::test_support {

namespace {

// The file behind libtiff's handle. position may lie beyond the end of bytes: a read there gives
// nothing, and a write fills the gap with zeros.
struct GrowingFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
  std::string errors;
};

// Reads what is left when fewer than n bytes remain: with 10 bytes, position 6 and n = 8 it copies
// 4. At or past the end it returns 0.
extern "C" tmsize_t ReadGrowing(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<GrowingFile*>(h);
  if (n <= 0 || f->position >= f->bytes.size()) return 0;
  const auto k =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->bytes.size() - f->position);
  std::memcpy(buf, f->bytes.data() + f->position, k);
  f->position += k;
  return static_cast<tmsize_t>(k);
}

// Overwrites existing bytes and grows the file only where the write passes its end, because
// libtiff goes back to patch offsets it wrote earlier. With 10 bytes and position 8, writing 4
// gives 12 bytes.
extern "C" tmsize_t WriteGrowing(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<GrowingFile*>(h);
  if (n < 0) return -1;
  const std::uint64_t end = f->position + static_cast<std::uint64_t>(n);
  if (end > f->bytes.size()) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->position, buf, static_cast<std::size_t>(n));
  f->position = end;
  return n;
}

// toff_t is unsigned, so a negative offset arrives as a huge number and the addition wraps round
// to the right place: -4 from the end of 10 bytes gives 6.
extern "C" toff_t SeekGrowing(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<GrowingFile*>(h);
  if (whence == SEEK_CUR)
    f->position += off;
  else if (whence == SEEK_END)
    f->position = f->bytes.size() + off;
  else
    f->position = off;
  return f->position;
}

// Nothing to release: the GrowingFile belongs to Encode and is still needed after TIFFClose.
extern "C" int CloseGrowing(thandle_t) { return 0; }
extern "C" toff_t SizeGrowing(thandle_t h) { return static_cast<GrowingFile*>(h)->bytes.size(); }
// 0 means the file cannot be mapped, which makes libtiff use the read function.
extern "C" int MapNone(thandle_t, void**, toff_t*) { return 0; }
extern "C" void UnmapNone(thandle_t, void*, toff_t) {}

// Appends one line per error, each message cut to 511 characters. Returning 1 tells libtiff that
// the message is dealt with, so its global handler does not run as well.
extern "C" int CollectError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  auto* f = static_cast<GrowingFile*>(user);
  f->errors += std::string(module ? module : "") + ": " + text + "\n";
  return 1;
}
extern "C" int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// f.errors is read at the moment of failure, so the exception carries every message collected up
// to then.
void Check(bool ok, const GrowingFile& f, const char* what) {
  if (!ok) throw std::runtime_error(std::string("EncodeTiff: ") + what + ": " + f.errors);
}

// The samples of one plane (sample >= 0) or of all planes interleaved
// (sample < 0) for a rectangle of the picture.
std::vector<std::uint8_t> Samples(const RgbaPicture& p, int channels, int sample, int x0, int y0,
                                  int w, int h) {
  std::vector<std::uint8_t> out;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      // Tiles at the right and bottom edges reach past the picture and are filled with 0: at width
      // 20 with tiles of 16, the second tile has 12 such columns.
      const std::uint32_t c = x < p.width && y < p.height ? p.At(x, y) : 0;
      // Channel s sits in bits 8s to 8s + 7 of the colour; with three channels the top byte is
      // left out.
      for (int s = 0; s < channels; ++s)
        if (sample < 0 || s == sample) out.push_back(static_cast<std::uint8_t>(c >> (8 * s)));
    }
  }
  return out;
}

// The picture's data as tiles (o.tile > 0) or scanlines, plane by plane.
// `block(plane, x, y, w, h)` gives the bytes of that block; plane is -1 for
// interleaved samples.
template <class Block>
void WriteBlocks(TIFF* tif, const GrowingFile& f, const TiffOptions& o, int width, int height,
                 int planes, const Block& block) {
  // The block layout has to be set before the first write. TIFF asks for tile sides that are
  // multiples of 16.
  if (o.tile > 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, o.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, o.tile);
    const int t = static_cast<int>(o.tile);
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < height; y += t)
        for (int x = 0; x < width; x += t) {
          // Every tile is passed at full size, also at the edges. The buffer is a fresh one for
          // each call because libtiff may change it in place, for instance when swapping bytes.
          auto buf = block(o.planar_separate ? plane : -1, x, y, t, t);
          Check(TIFFWriteTile(tif, buf.data(), static_cast<std::uint32_t>(x),
                              static_cast<std::uint32_t>(y), 0,
                              static_cast<std::uint16_t>(plane)) >= 0,
                f, "TIFFWriteTile");
        }
    return;
  }
  // The default strip height depends on the row size and the compression, so the caller must have
  // set those tags already.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               o.rows_per_strip > 0 ? o.rows_per_strip : TIFFDefaultStripSize(tif, 0));
  // Rows go in ascending order within each plane, as compressed strips have to be written in
  // sequence. For interleaved data planes is 1 and the block function gets -1.
  for (int plane = 0; plane < planes; ++plane)
    for (int y = 0; y < height; ++y) {
      auto buf = block(o.planar_separate ? plane : -1, 0, y, width, 1);
      Check(TIFFWriteScanline(tif, buf.data(), static_cast<std::uint32_t>(y),
                              static_cast<std::uint16_t>(plane)) == 1,
            f, "TIFFWriteScanline");
    }
}

// Writes one page of 8-bit RGB, with a fourth channel when there is alpha. The alpha kind only
// labels that channel; the colours are not multiplied by it here.
void WritePage(TIFF* tif, const GrowingFile& f, const RgbaPicture& p, const TiffOptions& o) {
  const int channels = o.alpha == TiffAlpha::kNone ? 3 : 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               o.planar_separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(o.orientation));
  // The predictor tag belongs to the codec, so it can be set only after the compression. 1 means
  // no prediction, the default.
  if (o.predictor != 1)
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(o.predictor));
  if (channels == 4) {
    const std::uint16_t extra =
        o.alpha == TiffAlpha::kAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  WriteBlocks(tif, f, o, p.width, p.height, o.planar_separate ? channels : 1,
              [&](int plane, int x, int y, int w, int h) {
                return Samples(p, channels, plane, x, y, w, h);
              });
  // Ends this page; tags set afterwards belong to a new one, which is how EncodeTiff gets several
  // pages.
  Check(TIFFWriteDirectory(tif) == 1, f, "TIFFWriteDirectory");
}

// A half float (IEEE binary16) holding `v` exactly: zero, infinities, NaN,
// or a normal number of at most 11 significant bits.
std::uint16_t HalfOf(double v) {
  if (std::isnan(v)) return 0x7E00;
  // Uses signbit, not a comparison, so that -0.0 keeps its sign and becomes 0x8000.
  const std::uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  v = std::fabs(v);
  if (v == 0) return sign;
  if (std::isinf(v)) return sign | 0x7C00;
  int exponent = 0;
  const double fraction = std::frexp(v, &exponent);  // v = fraction 2^exponent, 0.5 <= fraction < 1
  // Drops the leading 1 bit and scales the rest to 10 bits. For 1.5, frexp gives 0.75 and exponent
  // 1, so the mantissa is 512 and the result 0x3C00 | 0x200 = 0x3E00.
  const double mantissa = fraction * 2048 - 1024;
  // Exponents -13 to 16 become the stored values 1 to 30, those of normal numbers. A fractional
  // mantissa means the value needs more than 11 bits, as 0.1 does; it is refused rather than
  // rounded.
  if (exponent < -13 || exponent > 16 || mantissa != std::floor(mantissa))
    throw std::runtime_error("EncodeTiffSamples: not a normal half float");
  return sign | static_cast<std::uint16_t>((exponent + 14) << 10) |
         static_cast<std::uint16_t>(mantissa);
}

// Rows `y0`.. of `h` rows of `w` pixels from `x0` of one sample (sample >= 0)
// or of all samples interleaved (sample < 0), each row starting on a byte;
// pixels outside the picture are 0.
std::vector<std::uint8_t> PackedRows(const SampleImage& im, int sample, int x0, int y0, int w,
                                     int h) {
  const int spp = im.samples_per_pixel;
  const int bits = im.bits_per_sample;
  const bool ieee = im.sample_format == SAMPLEFORMAT_IEEEFP;
  if (ieee && bits != 16 && bits != 32 && bits != 64)
    throw std::runtime_error("EncodeTiffSamples: floats of 16, 32 or 64 bits only");
  const std::size_t per_row_samples = static_cast<std::size_t>(w) * (sample < 0 ? spp : 1);
  std::vector<std::uint8_t> out;
  for (int y = y0; y < y0 + h; ++y) {
    // Rounded up to whole bytes: 3 samples of 12 bits are 36 bits and take 5 bytes, the last 4
    // bits staying 0.
    std::vector<std::uint8_t> row((per_row_samples * bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = x0; x < x0 + w; ++x) {
      for (int s = 0; s < spp; ++s) {
        if (sample >= 0 && s != sample) continue;
        // The source samples are interleaved whatever the layout of the file; a separate plane is
        // picked out by skipping the other samples.
        const double v = x < im.width && y < im.height
                             ? im.samples[(static_cast<std::size_t>(y) * im.width + x) * spp + s]
                             : 0.0;
        // Used by the formats of whole bytes, where bit is a multiple of 8; the packed case below
        // works from bit itself.
        std::uint8_t* at = row.data() + bit / 8;
        // Integer samples only from integer formats: a float sample (NaN,
        // infinity) is never converted to an integer.
        const auto u =
            ieee ? std::uint64_t{0} : static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        if (ieee && bits == 16) {
          const std::uint16_t h = HalfOf(v);
          std::memcpy(at, &h, 2);
        } else if (ieee && bits == 32) {
          const auto f = static_cast<float>(v);
          std::memcpy(at, &f, 4);
        } else if (ieee) {
          std::memcpy(at, &v, 8);
        } else if (bits == 8) {
          *at = static_cast<std::uint8_t>(u);
        } else if (bits == 16) {
          const auto n = static_cast<std::uint16_t>(u);
          std::memcpy(at, &n, 2);
        } else if (bits == 24 || bits == 32) {
          // In the machine's byte order, as libtiff takes them.
          const auto n = static_cast<std::uint32_t>(u);
          std::memcpy(at, &n, static_cast<std::size_t>(bits / 8));
        } else if (bits == 64) {
          std::memcpy(at, &u, 8);
        } else {
          // Packed from the high bit of each byte.
          for (int k = bits - 1; k >= 0; --k) {
            // k runs from the sample's highest bit down. A 12-bit 0xABC at bit 0 gives the bytes
            // AB C0, and the next sample starts in the low half of the second byte.
            const std::size_t b = bit + static_cast<std::size_t>(bits - 1 - k);
            if ((u >> k) & 1) row[b / 8] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
          }
        }
        bit += static_cast<std::size_t>(bits);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

void WriteSamples(TIFF* tif, const GrowingFile& f, const SampleImage& im, const TiffOptions& o) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(im.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(im.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bits_per_sample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.samples_per_pixel);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, im.sample_format);
  // The tag can be left out to make a file without a photometric interpretation; im.photometric
  // still decides the number of colour samples below.
  if (im.photometric_tag) TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
  // A negative value writes no tag. Otherwise all samples beyond the colour samples get the same
  // kind: RGB with 5 samples per pixel declares 2 extra ones.
  if (im.extra_samples >= 0) {
    const int colours = im.photometric == PHOTOMETRIC_MINISBLACK ||
                                im.photometric == PHOTOMETRIC_MINISWHITE ||
                                im.photometric == PHOTOMETRIC_PALETTE
                            ? 1
                        : im.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                  : 3;
    if (im.samples_per_pixel <= colours)
      throw std::runtime_error("EncodeTiffSamples: no samples after the colour samples");
    const std::vector<std::uint16_t> extra(static_cast<std::size_t>(im.samples_per_pixel - colours),
                                           static_cast<std::uint16_t>(im.extra_samples));
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
  }
  if (!im.colour_map.empty()) {
    // The map holds all reds, then all greens, then all blues. With 4 bits, n is 16 and 48 entries
    // are needed. libtiff takes the length from the bits per sample, so that tag is set earlier.
    const std::size_t n = std::size_t{1} << im.bits_per_sample;
    if (im.colour_map.size() != 3 * n)
      throw std::runtime_error("EncodeTiffSamples: the colour map needs 3 * 2^bits entries");
    TIFFSetField(tif, TIFFTAG_COLORMAP, im.colour_map.data(), im.colour_map.data() + n,
                 im.colour_map.data() + 2 * n);
  }
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               o.planar_separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
  if (o.predictor != 1)
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(o.predictor));
  if (im.ink_set != 0) TIFFSetField(tif, TIFFTAG_INKSET, static_cast<std::uint16_t>(im.ink_set));
  if (!im.white_point.empty()) TIFFSetField(tif, TIFFTAG_WHITEPOINT, im.white_point.data());
  // With separate planes there is one per sample, extra samples included, and PackedRows picks the
  // sample by the plane's number.
  WriteBlocks(
      tif, f, o, im.width, im.height, o.planar_separate ? im.samples_per_pixel : 1,
      [&](int plane, int x, int y, int w, int h) { return PackedRows(im, plane, x, y, w, h); });
  Check(TIFFWriteDirectory(tif) == 1, f, "TIFFWriteDirectory");
}

// A new file in memory, `write` filling it.
template <typename Write>
std::vector<std::uint8_t> Encode(const TiffOptions& options, Write write) {
  // Must outlive the TIFF, which keeps its address as file handle and as the error handler's data.
  GrowingFile file;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  // Handlers are set for this one file, leaving libtiff's global ones untouched.
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &CollectError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &IgnoreWarning, nullptr);
  // "b" asks for big-endian data; plain "w" uses the machine's byte order.
  TIFF* tif = TIFFClientOpenExt("test.tif", options.big_endian ? "wb" : "w", &file, &ReadGrowing,
                                &WriteGrowing, &SeekGrowing, &CloseGrowing, &SizeGrowing, &MapNone,
                                &UnmapNone, opts);
  // libtiff has copied what it needs, and freeing before the check keeps a failed open from
  // leaking the options.
  TIFFOpenOptionsFree(opts);
  Check(tif != nullptr, file, "TIFFClientOpenExt");
  try {
    write(tif, file);
  } catch (...) {
    // Frees the TIFF before passing the exception on; file still exists here, so the writes made
    // while closing have somewhere to go.
    TIFFClose(tif);
    throw;
  }
  TIFFClose(tif);
  // Taken only after the close, which flushes what libtiff still holds.
  return file.bytes;
}

}  // namespace

std::vector<std::uint8_t> EncodeTiff(const std::vector<RgbaPicture>& pages,
                                     const TiffOptions& options) {
  return Encode(options, [&](TIFF* tif, const GrowingFile& file) {
    for (const RgbaPicture& page : pages) WritePage(tif, file, page, options);
  });
}

std::vector<std::uint8_t> EncodeTiffSamples(const SampleImage& image, const TiffOptions& options) {
  // PackedRows indexes the samples without a bounds check, so the count has to match here.
  if (image.samples.size() !=
      static_cast<std::size_t>(image.width) * image.height * image.samples_per_pixel)
    throw std::runtime_error("EncodeTiffSamples: wrong number of samples");
  return Encode(options, [&](TIFF* tif, const GrowingFile& file) {
    WriteSamples(tif, file, image, options);
  });
}

// Stores the strip's bytes as given, without encoding or checking them, so the tags can describe a
// JPEG stream that does not fit them.
std::vector<std::uint8_t> EncodeTiffJpegStrip(int width, int height, int photometric,
                                              const std::vector<std::uint8_t>& strip) {
  return Encode({}, [&](TIFF* tif, const GrowingFile& file) {
    const int samples = photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // Declares the chroma at half size in both directions.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    // One strip covers the whole height, so strip 0 is the entire picture.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    // The cast is needed because TIFFWriteRawStrip takes a pointer to non-const data.
    Check(TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(strip.data()),
                            static_cast<tmsize_t>(strip.size())) >= 0,
          file, "TIFFWriteRawStrip");
    Check(TIFFWriteDirectory(tif) == 1, file, "TIFFWriteDirectory");
  });
}

}  // namespace kelvarn::test_support
