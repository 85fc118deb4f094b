/*
 * Packs caller-supplied samples into PNG rows and has libpng encode them into a byte vector, and
 * also decodes such bytes to RGBA words with libpng's own high-level reader. Both directions hand
 * libpng a callback and a pointer to local state, a growing vector for writing and a cursor over
 * the input for reading. An error inside libpng goes through Fail back to the setjmp of the
 * running function, which frees the libpng structs and only then throws.
 */
#include "support/png_writer.h"

#include <png.h>
#include <setjmp.h>

#include <stdexcept>

namespace kelvarn::test_support {

namespace {

// libpng's errors leave through longjmp (no exception crosses its C code).
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Drops warnings, which libpng would otherwise print to stderr.
void Ignore(png_structp, png_const_charp) {}

void Append(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Grey and palette files fall to the default, one sample per pixel.
int ChannelsOf(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGBA:
      return 4;
    default:
      return 1;
  }
}

// One row packed at the file's bit depth, most significant bits first.
std::vector<png_byte> PackRow(int width, int y, const PngOptions& o, const PngSamples& samples) {
  const int channels = ChannelsOf(o.color_type);
  // Rows end on a whole byte: 5 grey pixels of 2 bits are 10 bits, so 2 bytes, the last 6 bits
  // left zero.
  const std::size_t bits = static_cast<std::size_t>(width) * channels * o.bit_depth;
  std::vector<png_byte> row((bits + 7) / 8);
  std::size_t at = 0;
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < channels; ++c, at += o.bit_depth) {
      const unsigned v = samples(x, y, c) & ((1u << o.bit_depth) - 1);
      // PNG stores 16-bit samples high byte first, whatever the machine's order.
      if (o.bit_depth == 16) {
        row[at / 8] = static_cast<png_byte>(v >> 8);
        row[at / 8 + 1] = static_cast<png_byte>(v);
      } else {
        // Depths 1, 2, 4 and 8 divide a byte, so no sample straddles two. With depth 2 at bit 4
        // the shift is 8 - 2 - 4 = 2, and the value 3 lands as 0x0C. The OR relies on the row
        // starting zeroed.
        row[at / 8] |= static_cast<png_byte>(v << (8 - o.bit_depth - at % 8));
      }
    }
  return row;
}

void WriteHeader(png_structp png, png_infop info, int w, int h, const PngOptions& o) {
  png_set_IHDR(png, info, w, h, o.bit_depth, o.color_type,
               o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (o.color_type == PNG_COLOR_TYPE_PALETTE) {
    const int entries = 1 << o.bit_depth;
    std::vector<png_color> palette(entries);
    std::vector<png_byte> alphas(entries);
    for (int i = 0; i < entries; ++i) {
      // The products wrap modulo 256; the factors are odd, so no two entries share a value in any
      // channel, and a wrong index shows up in the decoded colour.
      palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11),
                    static_cast<png_byte>(i * 101)};
      alphas[i] = static_cast<png_byte>(i * 53);
    }
    png_set_PLTE(png, info, palette.data(), entries);
    if (o.transparency) png_set_tRNS(png, info, alphas.data(), entries, nullptr);
  } else if (o.transparency) {
    // RGB files use the three middle fields and grey files the last; the first is a palette index.
    png_color_16 colour{0, 1, 1, 1, 1};  // the sample value 1 in every channel
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, const PngOptions& o,
                                    const PngSamples& samples) {
  std::vector<std::uint8_t> out;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> pointers;
  // All samples are drawn before libpng allocates anything, so an exception from the callback
  // leaves no struct to free.
  for (int y = 0; y < height; ++y) rows.push_back(PackRow(width, y, o, samples));
  for (auto& r : rows) pointers.push_back(r.data());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
  png_infop info = png_create_info_struct(png);
  // Returns 0 when set up and 1 when Fail jumps back, so it must come before the calls that can
  // report an error.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng cannot write the test file");
  }
  png_set_write_fn(png, &out, Append, nullptr);
  WriteHeader(png, info, width, height, o);
  png_write_info(png, info);
  // Needs every row at once: Adam7 goes over the picture seven times, and png_write_image makes
  // those passes itself.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// A read position in bytes it does not own; `at` never passes the end.
struct Reader {
  const std::vector<std::uint8_t>* data;
  std::size_t at = 0;
};

void ReadFrom(png_structp png, png_bytep out, size_t count) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Compares what is left, so nothing can overflow: with 10 bytes and `at` 8, a request for 4
  // fails as 2 < 4. png_error does not return.
  if (r->data->size() - r->at < count) png_error(png, "truncated");
  std::copy(r->data->begin() + r->at, r->data->begin() + r->at + count, out);
  r->at += count;
}

}  // namespace

std::vector<std::uint32_t> LibpngPixels(const std::vector<std::uint8_t>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
  png_infop info = png_create_info_struct(png);
  Reader reader{&bytes};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng refuses the test file");
  }
  png_set_read_fn(png, &reader, ReadFrom);
  // Palette, low-depth grey and tRNS are expanded, then grey is tripled, so rows arrive as 8-bit
  // RGB or RGBA.
  png_read_png(png, info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_SCALE_16 | PNG_TRANSFORM_GRAY_TO_RGB,
               nullptr);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  // The rows belong to the libpng structs and go with them, so the pixels are copied out before
  // the destroy call.
  png_bytepp rows = png_get_rows(png, info);
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(w) * h);
  for (png_uint_32 y = 0; y < h; ++y)
    for (png_uint_32 x = 0; x < w; ++x) {
      const png_bytep p = rows[y] + static_cast<std::size_t>(x) * channels;
      const std::uint32_t alpha = channels == 4 ? p[3] : 0xFF;
      // Opaque red, bytes 255, 0, 0, becomes 0xFF0000FF.
      pixels.push_back(p[0] | p[1] << 8 | p[2] << 16 | alpha << 24);
    }
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

}  // namespace kelvarn::test_support
