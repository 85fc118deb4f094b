// The TIFF kind, through libtiff's RGBA interface: the first directory of
// the file, whatever its photometric, bit depth, compression and layout
// (strips or tiles), converted to 8-bit red, green, blue and alpha with the
// top row first. The kinds libtiff's RGBA interface refuses (integer depths
// other than its own, floats) or gets wrong (alpha other than that of RGB,
// 8-bit CIE L*a*b*) are read strip by strip (or tile by tile) and converted
// by tiff_samples.cpp instead, laid over white by the rule below.
//
// The whole picture is decoded when the file is read, so that every refusal
// ("Invalid image", or "Out of system resources" for a picture too large to
// hold) happens before anything is replaced. libtiff's errors
// and warnings go to handlers of this file's own (nothing reaches stderr).
//
// Drawing lays the pixels over the white working image by their alpha.
// libtiff gives colours premultiplied by alpha (an unassociated-alpha file
// is multiplied as (c * a + 127) div 255), so a pixel over white is
//   c' = c_premultiplied + (255 - a),
// which for the colour c of an unassociated-alpha file is exactly
//   c' = (c * a + 255 * (255 - a) + 127) div 255:
// alpha 255 keeps the colour, alpha 0 gives white. Premultiplied values
// above their alpha (damaged associated-alpha data) are held at 255.
//
// Safe to call from several threads at once: each call opens its own TIFF
// handle with its own open options and error handlers (no global handler is
// set).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/formats/tiff_library.h"
#include "image/formats/tiff_samples.h"
#include "image/picture.h"

namespace kelvarn {

using tiff_library::Tiff;

namespace {

// libtiff may ask for no single block larger than this.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{256} << 20;

[[noreturn]] void InvalidImage() { throw Exception("Invalid image"); }

// The file's bytes as libtiff's client I/O.
struct MemoryFile {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t position;
};

extern "C" tmsize_t ReadMemory(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count <= 0 || file->position >= file->size) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->size - file->position);
  std::memcpy(buffer, file->data + file->position, static_cast<std::size_t>(n));
  file->position += n;
  return static_cast<tmsize_t>(n);
}

extern "C" tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

extern "C" toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = file->position;
  else if (whence == SEEK_END)
    base = file->size;
  else if (whence != SEEK_SET)
    return static_cast<toff_t>(-1);
  // libtiff passes negative moves as wrapped unsigned values.
  const std::uint64_t target = base + offset;
  if (whence != SEEK_SET && static_cast<std::int64_t>(offset) < 0 && target > base)
    return static_cast<toff_t>(-1);
  file->position = target;
  return target;
}

extern "C" int CloseNothing(thandle_t) { return 0; }

extern "C" toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

// libtiff reads strips and tiles straight from the "mapped" bytes (it only
// reads them). Besides saving copies, this avoids libtiff 4.5's refusal of
// uncompressed tiles read through ReadMemory (it compares the tile size
// with its rounded-up read buffer).
extern "C" int MapMemory(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->size == 0) return 0;
  *base = const_cast<std::uint8_t*>(file->data);
  *size = file->size;
  return 1;
}

extern "C" void UnmapNothing(thandle_t, void*, toff_t) {}

// Takes libtiff's message and tells it not to pass it on to the global
// handlers (which would print it).
extern "C" int Silence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The end of a JPEG strip's data, as libjpeg reports it through libtiff
// (which passes on its first warning only): the row being read when the
// source ran out, while no other warning came before in that strip.
struct StripEnd {
  std::uint32_t row = 0;  // the row being read
  bool ended = false;
  bool other = false;
  std::uint32_t ended_at = 0;
  void Start() { ended = other = false; }
};

// Silence for warnings, noting libjpeg's "Premature end of JPEG file".
extern "C" int NoteWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* end = static_cast<StripEnd*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (!end->ended && !end->other && std::strstr(text, "Premature end of JPEG file") != nullptr) {
    end->ended = true;
    end->ended_at = end->row;
  } else if (!end->ended) {
    end->other = true;
  }
  return 1;
}

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { Tiff().OpenOptionsFree(o); }
};
struct TiffCloser {
  void operator()(TIFF* t) const { Tiff().Close(t); }
};

// Whether the file is large enough for the picture it claims, where the
// size of the data follows from the header: uncompressed strips or tiles
// hold every sample. (Compressed data can claim any size; it fails as it is
// decoded.)
bool DataCanHold(TIFF* tif, std::uint32_t h, std::uint64_t file_size) {
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE) return true;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  std::uint64_t needed = 0;
  const bool overflow =
      Tiff().IsTiled(tif)
          ? __builtin_mul_overflow(Tiff().TileSize64(tif), Tiff().NumberOfTiles(tif), &needed)
          // The last strip may stop at the last row.
          : __builtin_mul_overflow(
                Tiff().ScanlineSize64(tif),
                std::uint64_t{h} * (planar == PLANARCONFIG_SEPARATE ? samples : 1), &needed);
  return !overflow && needed <= file_size;
}

// Whether strip `strip` holds a JPEG stream of one Huffman-coded sequential
// scan (SOF0 or SOF1, its first scan holding every component).
bool SingleScanHuffman(TIFF* tif, std::uint32_t strip, const MemoryFile& file) {
  const std::uint64_t* offsets = nullptr;
  const std::uint64_t* counts = nullptr;
  if (!Tiff().GetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
      !Tiff().GetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr ||
      counts == nullptr || strip >= Tiff().NumberOfStrips(tif) || offsets[strip] >= file.size)
    return false;
  const std::uint8_t* p = file.data + offsets[strip];
  const std::uint64_t n = std::min<std::uint64_t>(counts[strip], file.size - offsets[strip]);
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  int frame = 0, components = 0;
  for (std::uint64_t i = 2; i + 4 <= n && p[i] == 0xFF;) {
    const int marker = p[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const std::uint64_t length = std::uint64_t{p[i + 2]} << 8 | p[i + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (frame != 0 || i + 10 > n) return false;
      frame = marker;
      components = p[i + 9];
    } else if (marker == 0xDA) {
      return (frame == 0xC0 || frame == 0xC1) && i + 5 <= n && p[i + 4] == components;
    }
    i += 2 + length;
  }
  return false;
}

// Whether the RGBA interface would read `img` whole strip by whole strip
// into one buffer of a strip's decoded size, where reading row by row gives
// the same rows: JPEG-compressed strips of interleaved 8-bit samples, whose
// colours come out of libjpeg as they are (YCbCr data is converted by
// libjpeg: the interface asks for JPEGCOLORMODE_RGB).
bool RowByRowJpeg(TIFF* tif, const TIFFRGBAImage& img) {
  std::uint16_t compression = COMPRESSION_NONE;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_JPEG && !Tiff().IsTiled(tif) && img.isContig &&
         img.bitspersample == 8 && img.photometric != PHOTOMETRIC_YCBCR &&
         img.put.contig != nullptr;
}

// What TIFFRGBAImageGet does for such strips (gtStripContig, top-left
// orientation, the whole width), one row at a time: the decoded data held at
// once is one row, not one strip. The same rows reach the same put routine;
// a row that cannot be read fails the picture as a strip that cannot be
// read does.
//
// A strip of one Huffman-coded scan whose data runs out is decoded only down
// to where it is certainly the decoder's fill: once libjpeg's entropy
// decoder has no bits left it leaves every further block zero, and the rows
// made of them alone are all alike. libjpeg holds at most 64 bits of data
// when its source runs out, so the blocks decoded after that lie within a
// few rows of MCUs (of at most 32 rows); the rows after those, once two in
// a row are found alike and of one colour, repeat that row down to the end
// of the strip (noted in `repeats`, not written).
bool ReadJpegRows(TIFF* tif, TIFFRGBAImage& img, std::uint32_t w, std::uint32_t h,
                  std::uint32_t* raster, const MemoryFile& file, StripEnd& end,
                  std::vector<DecodedPicture::RowRepeat>& repeats) {
  std::uint16_t sub_h = 0, sub_v = 0;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub_h, &sub_v);
  if (sub_v == 0) return false;
  std::uint32_t rows_per_strip = h;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0) rows_per_strip = h;
  const std::uint32_t mcus_per_row = std::max<std::uint32_t>(1, w / 32);
  const std::uint32_t margin = (64 / mcus_per_row + 4) * 32;
  const tmsize_t scanline = Tiff().ScanlineSize(tif);
  if (scanline <= 0) return false;
  std::vector<unsigned char> row;
  try {
    row.resize(static_cast<std::size_t>(scanline));
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  bool single_scan = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t strip_end =
        std::min<std::uint64_t>(h, (y / rows_per_strip + 1) * std::uint64_t{rows_per_strip});
    if (y % rows_per_strip == 0) {
      end.Start();
      single_scan = SingleScanHuffman(tif, y / rows_per_strip, file);
    }
    end.row = y;
    if (Tiff().ReadScanline(tif, row.data(), y, 0) < 0) return false;
    std::uint32_t* out = raster + std::size_t{y} * w;
    (*img.put.contig)(&img, out, 0, y, w, 1, 0, 0, row.data());
    if (single_scan && end.ended && !end.other && y >= end.ended_at + margin &&
        std::equal(out, out + w, out - w) &&
        std::all_of(out, out + w, [&](std::uint32_t p) { return p == out[0]; })) {
      if (y + 1 < strip_end)
        repeats.push_back({static_cast<std::int32_t>(y + 1), static_cast<std::int32_t>(strip_end),
                           static_cast<std::int32_t>(y)});
      y = strip_end - 1;
    }
  }
  return true;
}

// The picture through libtiff's RGBA interface in its stored order, top row
// first, each left to right: the Orientation tag is not applied (as the
// platform's decoder does not), so a probe sees the pixel stored there.
// Stops at the first damaged strip or tile.
bool ReadStoredOrder(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint32_t* raster,
                     const MemoryFile& file, StripEnd& end,
                     std::vector<DecodedPicture::RowRepeat>& repeats) {
  char message[1024];
  TIFFRGBAImage img;
  if (!Tiff().RGBAImageBegin(&img, tif, 1, message)) return false;
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  const bool ok = RowByRowJpeg(tif, img) ? ReadJpegRows(tif, img, w, h, raster, file, end, repeats)
                                         : Tiff().RGBAImageGet(&img, raster, w, h) != 0;
  Tiff().RGBAImageEnd(&img);
  return ok;
}

// libtiff's ABGR word laid over white (see the rule at the top).
TColor OverWhite(std::uint32_t p) {
  const unsigned a = p >> 24;
  if (a == 255) return p & 0x00FFFFFF;
  const unsigned white = 255 - a;
  return RgbColor(std::min(255u, TIFFGetR(p) + white), std::min(255u, TIFFGetG(p) + white),
                  std::min(255u, TIFFGetB(p) + white));
}

}  // namespace

std::unique_ptr<Picture> ReadTiffPicture(std::vector<std::uint8_t> bytes) {
  MemoryFile file{bytes.data(), bytes.size(), 0};
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(Tiff().OpenOptionsAlloc());
  if (!options) ThrowOutOfResources();
  Tiff().OpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
  Tiff().OpenOptionsSetErrorHandlerExtR(options.get(), &Silence, nullptr);
  StripEnd end;
  Tiff().OpenOptionsSetWarningHandlerExtR(options.get(), &NoteWarning, &end);
  std::unique_ptr<TIFF, TiffCloser> tif(
      Tiff().ClientOpenExt("TIFF image", "r", &file, &ReadMemory, &WriteNothing, &SeekMemory,
                           &CloseNothing, &SizeOfMemory, &MapMemory, &UnmapNothing, options.get()));
  if (!tif) InvalidImage();

  const bool own_samples = HasOwnTiffSamples(tif.get());
  char message[1024];
  if (!own_samples && !Tiff().RGBAImageOK(tif.get(), message)) InvalidImage();
  std::uint32_t w = 0, h = 0;
  if (!Tiff().GetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !Tiff().GetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
    InvalidImage();
  // A picture too large to hold is refused before the raster is allocated.
  CheckPictureSize(w, h);
  if (!DataCanHold(tif.get(), h, bytes.size())) InvalidImage();
  // A compression libtiff cannot decode is refused before anything of the
  // picture's size is allocated (libtiff would fill a strip buffer first).
  std::uint16_t compression = COMPRESSION_NONE;
  Tiff().GetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!Tiff().IsCODECConfigured(compression)) InvalidImage();

  // Zero until decoded: a raster the data never fills costs nothing.
  PixelVector rgba = ZeroPixels(static_cast<std::size_t>(w) * h);
  // Rows that repeat a row above them are left unwritten.
  std::vector<DecodedPicture::RowRepeat> repeats;
  if (own_samples) {
    if (!ReadTiffSamples(tif.get(), w, h, kMaxSingleAllocation, rgba)) InvalidImage();
  } else {
    if (!ReadStoredOrder(tif.get(), w, h, rgba.data(), file, end, repeats)) InvalidImage();
    auto repeat = repeats.begin();
    for (std::uint32_t y = 0; y < h; ++y) {
      if (repeat != repeats.end() && y == static_cast<std::uint32_t>(repeat->first)) {
        y = static_cast<std::uint32_t>(repeat->end) - 1;
        ++repeat;
        continue;
      }
      std::uint32_t* row = rgba.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) row[x] = OverWhite(row[x]);
    }
  }
  return std::make_unique<DecodedPicture>(static_cast<std::int32_t>(w),
                                          static_cast<std::int32_t>(h), std::move(rgba),
                                          std::move(repeats));
}

}  // namespace kelvarn
