// The TIFF kind, through libtiff's RGBA interface: the first directory of
// the file, whatever its photometric, bit depth, compression and layout
// (strips or tiles), converted to 8-bit red, green, blue and alpha with the
// top row first. The kinds libtiff's RGBA interface refuses (integer depths
// other than its own, floats) or gets wrong (alpha other than that of RGB,
// 8-bit CIE L*a*b*) are read strip by strip (or tile by tile) and converted
// by tiff_samples.cpp instead, laid over white by the rule below.
//
// A strip or tile that is short (its byte count running past the end of
// the file, or its data ending before its rows) or damaged gives the rows
// it has; the rest of it is mid grey (128, 128, 128), what libjpeg leaves
// where a cut JPEG's data runs out, and the picture is Damaged(). A file of
// which no strip or tile can be read is refused. (The kinds read by
// tiff_samples.cpp are refused at their first damaged strip.)
//
// ReadTiffPicture decodes the whole picture when the file is read, so that
// every refusal ("Invalid image", or "Out of system resources" for a
// picture too large to hold) happens before anything is replaced. The
// command line's ReadTiffPictureInParts decodes when drawn, only what the
// region needs (see TiffPartsPicture). libtiff's errors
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
#include <utility>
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

// The file as libtiff's client I/O: its bytes in memory, or the file read
// in parts (`parts`, without `data`).
struct MemoryFile {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t position;
  const FileParts* parts = nullptr;
};

extern "C" tmsize_t ReadMemory(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count <= 0 || file->position >= file->size) return 0;
  std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->size - file->position);
  if (file->parts != nullptr)
    n = file->parts->Read(file->position, buffer, static_cast<std::size_t>(n));
  else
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
  if (file->size == 0 || file->parts != nullptr) return 0;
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

// Whether the file can hold the first row of the picture it claims, where
// the size of the data follows from the header: uncompressed strips or
// tiles hold every sample. (Compressed data can claim any size; it fails as
// it is decoded.) Rows the data does not reach are missing, not refused;
// their memory is never written.
bool DataCanHold(TIFF* tif, std::uint64_t file_size) {
  std::uint16_t compression = COMPRESSION_NONE;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE) return true;
  const std::uint64_t needed =
      Tiff().IsTiled(tif) ? Tiff().TileRowSize64(tif) : Tiff().ScanlineSize64(tif);
  return needed <= file_size;
}

// Cuts the byte count of every strip or tile that runs past the end of the
// file to the bytes there are (libtiff refuses such a strip whole; its
// decoders give what the bytes hold and fail, or for JPEG fill, at their
// end). The counts are libtiff's own array, read once with the directory.
// Returns whether some strip or tile was cut so, or has no data at all.
bool CutCountsAtTheEnd(TIFF* tif, std::uint64_t file_size) {
  const bool tiled = Tiff().IsTiled(tif) != 0;
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  if (!Tiff().GetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !Tiff().GetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      offsets == nullptr || counts == nullptr)
    return false;
  const std::uint32_t n = tiled ? Tiff().NumberOfTiles(tif) : Tiff().NumberOfStrips(tif);
  bool cut = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (offsets[i] >= file_size)
      counts[i] = 0;
    else if (counts[i] > file_size - offsets[i])
      counts[i] = file_size - offsets[i];
    else
      continue;
    cut = true;
  }
  for (std::uint32_t i = 0; i < n && !cut; ++i) cut = counts[i] == 0;
  return cut;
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

// Where the picture's rows come from and which of them are missing.
struct Raster {
  std::uint32_t w, h;
  std::uint32_t* pixels;  // w x h ABGR words, top row first
  std::vector<DecodedPicture::RowRepeat>& repeats;
  bool damaged = false;
  bool any = false;  // some strip or tile gave pixels

  // Rows [first, end) have no data: mid grey (what the JPEG reader leaves
  // where a file's data runs out), the first written, the others its
  // repeats.
  void MissingRows(std::uint32_t first, std::uint32_t end) {
    if (first >= end) return;
    damaged = true;
    if (first == missing_end && !repeats.empty() &&
        repeats.back().end == static_cast<std::int32_t>(first) &&
        repeats.back().source == missing_source) {
      repeats.back().end = static_cast<std::int32_t>(end);  // one run of missing rows
    } else if (first == missing_end && missing_source >= 0 &&
               static_cast<std::uint32_t>(missing_source) + 1 == first) {
      repeats.push_back(
          {static_cast<std::int32_t>(first), static_cast<std::int32_t>(end), missing_source});
    } else {
      std::fill_n(pixels + std::size_t{first} * w, w, kMissing);
      missing_source = static_cast<std::int32_t>(first);
      if (first + 1 < end)
        repeats.push_back(
            {static_cast<std::int32_t>(first + 1), static_cast<std::int32_t>(end), missing_source});
    }
    missing_end = end;
  }
  std::uint32_t missing_end = 0;                         // the end of the last missing rows
  std::int32_t missing_source = -1;                      // the grey row they repeat
  static constexpr std::uint32_t kMissing = 0xFF808080;  // opaque grey
};

// Whether `img` can be read row by row through its put routine, giving the
// rows that the RGBA interface gives reading whole strips into one buffer
// of a strip's decoded size: strips of interleaved samples whose put
// routine takes rows one at a time (not subsampled YCbCr other than
// JPEG's, whose colours come out of libjpeg converted: the interface asks
// for JPEGCOLORMODE_RGB).
bool RowByRow(TIFF* tif, const TIFFRGBAImage& img) {
  return !Tiff().IsTiled(tif) && img.isContig && img.photometric != PHOTOMETRIC_YCBCR &&
         img.put.contig != nullptr;
}

bool IsJpeg(TIFF* tif) {
  std::uint16_t compression = COMPRESSION_NONE;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_JPEG;
}

// What TIFFRGBAImageGet does for such strips (gtStripContig, top-left
// orientation, the whole width), one row at a time: the decoded data held at
// once is one row, not one strip. The same rows reach the same put routine.
// A row that cannot be read ends its strip: its rows from there are
// missing, and the next strip is read. A JPEG strip whose libjpeg warned
// (its data ended or was damaged) is damaged, as a JPEG file is.
//
// A JPEG strip of one Huffman-coded scan whose data runs out is decoded
// only down to where it is certainly the decoder's fill: once libjpeg's
// entropy decoder has no bits left it leaves every further block zero, and
// the rows made of them alone are all alike. libjpeg holds at most 64 bits
// of data when its source runs out, so the blocks decoded after that lie
// within a few rows of MCUs (of at most 32 rows); the rows after those,
// once two in a row are found alike and of one colour, repeat that row
// down to the end of the strip (noted in `repeats`, not written).
bool ReadRows(TIFF* tif, TIFFRGBAImage& img, Raster& raster, const MemoryFile& file,
              StripEnd& end) {
  const std::uint32_t w = raster.w, h = raster.h;
  std::uint32_t rows_per_strip = h;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0) rows_per_strip = h;
  const bool jpeg = IsJpeg(tif);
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
      single_scan = jpeg && SingleScanHuffman(tif, y / rows_per_strip, file);
    }
    end.row = y;
    if (Tiff().ReadScanline(tif, row.data(), y, 0) < 0) {
      raster.MissingRows(y, strip_end);
      y = strip_end - 1;
      continue;
    }
    raster.any = true;
    // libjpeg's warnings (its data ended, or was damaged) while decoding.
    if (jpeg && (end.ended || end.other)) raster.damaged = true;
    std::uint32_t* out = raster.pixels + std::size_t{y} * w;
    (*img.put.contig)(&img, out, 0, y, w, 1, 0, 0, row.data());
    if (single_scan && end.ended && !end.other && y >= end.ended_at + margin &&
        std::equal(out, out + w, out - w) &&
        std::all_of(out, out + w, [&](std::uint32_t p) { return p == out[0]; })) {
      if (y + 1 < strip_end)
        raster.repeats.push_back({static_cast<std::int32_t>(y + 1),
                                  static_cast<std::int32_t>(strip_end),
                                  static_cast<std::int32_t>(y)});
      y = strip_end - 1;
    }
  }
  return raster.any;
}

// The width and height of a w x h picture's tiles, or of its strips (the
// whole width), at most the picture's.
std::pair<std::uint32_t, std::uint32_t> BlockSize(TIFF* tif, std::uint32_t w, std::uint32_t h) {
  std::uint32_t bw = w, bh = h;
  if (Tiff().IsTiled(tif)) {
    Tiff().GetField(tif, TIFFTAG_TILEWIDTH, &bw);
    Tiff().GetField(tif, TIFFTAG_TILELENGTH, &bh);
  } else {
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
  }
  return {std::clamp<std::uint32_t>(bw, 1, w), std::clamp<std::uint32_t>(bh, 1, h)};
}

// The other layouts through the RGBA interface, one strip (the whole
// width) or one tile at a time: a strip or tile that cannot be read is
// missing, grey, and the others are read.
bool ReadBlocks(TIFF* tif, TIFFRGBAImage& img, Raster& raster) {
  const std::uint32_t w = raster.w, h = raster.h;
  const auto [bw, bh] = BlockSize(tif, w, h);
  std::vector<std::uint32_t> block;
  try {
    if (bw < w) block.resize(std::size_t{bw} * bh);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  for (std::uint32_t top = 0; top < h; top += bh) {
    const std::uint32_t rows = std::min(bh, h - top);
    bool band_read = false;  // some block of these rows was read
    for (std::uint32_t left = 0; left < w; left += bw) {
      const std::uint32_t cols = std::min(bw, w - left);
      img.row_offset = static_cast<int>(top);
      img.col_offset = static_cast<int>(left);
      std::uint32_t* out = bw < w ? block.data() : raster.pixels + std::size_t{top} * w;
      const bool ok = Tiff().RGBAImageGet(&img, out, cols, rows) != 0;
      raster.damaged |= !ok;
      // A missing block is grey; the missing blocks of rows of which none
      // is read are left to MissingRows below (one grey row, repeated).
      const std::uint32_t grey_from = ok ? 0 : left,
                          grey_end = ok ? (band_read ? 0 : left) : left + cols;
      for (std::uint32_t y = 0; y < rows && (ok || band_read); ++y) {
        std::uint32_t* row = raster.pixels + std::size_t{top + y} * w;
        std::fill(row + grey_from, row + grey_end, Raster::kMissing);
        if (ok && bw < w) std::copy_n(out + std::size_t{y} * cols, cols, row + left);
      }
      band_read |= ok;
    }
    if (!band_read) raster.MissingRows(top, top + rows);
    raster.any |= band_read;
  }
  return raster.any;
}

// The picture through libtiff's RGBA interface in its stored order, top row
// first, each left to right: the Orientation tag is not applied (as the
// platform's decoder does not), so a probe sees the pixel stored there.
// False when no strip or tile could be read.
bool ReadStoredOrder(TIFF* tif, Raster& raster, const MemoryFile& file, StripEnd& end) {
  char message[1024];
  TIFFRGBAImage img;
  if (!Tiff().RGBAImageBegin(&img, tif, 1, message)) return false;
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  const bool ok =
      RowByRow(tif, img) ? ReadRows(tif, img, raster, file, end) : ReadBlocks(tif, img, raster);
  Tiff().RGBAImageEnd(&img);
  return ok;
}

// A picture some of whose strips or tiles were damaged or missing.
class DamagedTiffPicture : public DecodedPicture {
 public:
  using DecodedPicture::DecodedPicture;
  bool Damaged() const override { return true; }
};

// libtiff's ABGR word laid over white (see the rule at the top).
TColor PremultipliedOverWhite(std::uint32_t p) {
  const unsigned a = p >> 24;
  if (a == 255) return p & 0x00FFFFFF;
  const unsigned white = 255 - a;
  return RgbColor(std::min(255u, TIFFGetR(p) + white), std::min(255u, TIFFGetG(p) + white),
                  std::min(255u, TIFFGetB(p) + white));
}

// A TIFF handle over a file's bytes, with this file's handlers, at a
// directory this reader takes (see Open).
struct OpenTiff {
  MemoryFile file;
  StripEnd end;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options;
  std::unique_ptr<TIFF, TiffCloser> tif;
  std::uint32_t w = 0, h = 0;
  bool own_samples = false;
  bool cut = false;  // some strip or tile is cut at the end of the file, or empty
};

// Opens the file (whose bytes or parts must outlive the handle) and makes
// every refusal that does not need the pixels: "Invalid image", or "Out of
// system resources" for a picture too large to hold.
std::unique_ptr<OpenTiff> Open(const MemoryFile& file) {
  auto t = std::make_unique<OpenTiff>();
  t->file = file;
  const std::uint64_t size = file.size;
  t->options.reset(Tiff().OpenOptionsAlloc());
  if (!t->options) ThrowOutOfResources();
  TIFFOpenOptions* options = t->options.get();
  Tiff().OpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  Tiff().OpenOptionsSetErrorHandlerExtR(options, &Silence, nullptr);
  Tiff().OpenOptionsSetWarningHandlerExtR(options, &NoteWarning, &t->end);
  t->tif.reset(Tiff().ClientOpenExt("TIFF image", "r", &t->file, &ReadMemory, &WriteNothing,
                                    &SeekMemory, &CloseNothing, &SizeOfMemory, &MapMemory,
                                    &UnmapNothing, options));
  TIFF* tif = t->tif.get();
  if (tif == nullptr) InvalidImage();
  t->own_samples = HasOwnTiffSamples(tif);
  char message[1024];
  if (!t->own_samples && !Tiff().RGBAImageOK(tif, message)) InvalidImage();
  if (!Tiff().GetField(tif, TIFFTAG_IMAGEWIDTH, &t->w) ||
      !Tiff().GetField(tif, TIFFTAG_IMAGELENGTH, &t->h) || t->w == 0 || t->h == 0)
    InvalidImage();
  // A picture too large to hold is refused before the raster is allocated.
  CheckPictureSize(t->w, t->h);
  if (!DataCanHold(tif, size)) InvalidImage();
  t->cut = CutCountsAtTheEnd(tif, size);
  // A compression libtiff cannot decode is refused before anything of the
  // picture's size is allocated (libtiff would fill a strip buffer first).
  std::uint16_t compression = COMPRESSION_NONE;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!Tiff().IsCODECConfigured(compression)) InvalidImage();
  return t;
}

// The part of a picture a region draw writes: a PixelRect of final colours
// in a w x h block of pixels (none are written without one), and what the
// strips and tiles read there showed.
struct Part {
  std::uint32_t w, h;
  TColor* pixels;
  PixelRect rect;
  bool damaged = false;
  bool any = false;  // some strip or tile of the part gave pixels

  // Row y's columns of the part from a row of libtiff's ABGR words (the
  // whole width), as final colours.
  void PutRow(std::uint32_t y, const std::uint32_t* abgr) {
    if (pixels == nullptr) return;
    TColor* out = pixels + std::size_t{y} * w;
    for (std::uint32_t x = rect.left; x < rect.right; ++x) out[x] = PremultipliedOverWhite(abgr[x]);
  }
  // Columns [left, right) of rows [top, bottom), clipped to the part, grey
  // for data that is missing.
  void Grey(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
    if (pixels == nullptr) return;
    for (std::uint32_t y = std::max(top, rect.top); y < std::min(bottom, rect.bottom); ++y)
      std::fill(pixels + std::size_t{y} * w + std::max(left, rect.left),
                pixels + std::size_t{y} * w + std::max(std::min(right, rect.right), rect.left),
                Raster::kMissing & 0x00FFFFFF);
  }
};

// ReadRows for the rows of the part: the strips that hold them are read
// from their first row (compressed rows can only be decoded in order; an
// uncompressed strip starts at the part's first row) and the part's rows
// are put through the put routine as ReadRows puts them. The last strip is
// decoded on to its end (without putting the rows), so that the damage of
// every strip the part touches is seen as ReadRows sees it; an
// uncompressed strip is damaged exactly when its data is short.
void ReadPartRows(TIFF* tif, TIFFRGBAImage& img, Part& part, StripEnd& end) {
  const std::uint32_t w = part.w, h = part.h;
  std::uint32_t rows_per_strip = h;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0) rows_per_strip = h;
  std::uint16_t compression = COMPRESSION_NONE;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool jpeg = compression == COMPRESSION_JPEG, plain = compression == COMPRESSION_NONE;
  const tmsize_t scanline = Tiff().ScanlineSize(tif);
  const std::uint64_t* counts = nullptr;
  if (scanline <= 0 || !Tiff().GetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || counts == nullptr)
    return;
  std::vector<unsigned char> row;
  std::vector<std::uint32_t> abgr;
  try {
    row.resize(static_cast<std::size_t>(scanline));
    abgr.resize(w);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  const PixelRect& r = part.rect;
  for (std::uint32_t strip = r.top / rows_per_strip;
       std::uint64_t{strip} * rows_per_strip < r.bottom; ++strip) {
    const std::uint32_t start = strip * rows_per_strip;
    const auto strip_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(h, std::uint64_t{start} + rows_per_strip));
    if (plain && counts[strip] < std::uint64_t(strip_end - start) * std::uint64_t(scanline))
      part.damaged = true;
    end.Start();
    for (std::uint32_t y = plain ? std::max(start, r.top) : start;
         y < (plain ? std::min(strip_end, r.bottom) : strip_end); ++y) {
      end.row = y;
      if (Tiff().ReadScanline(tif, row.data(), y, 0) < 0) {
        part.Grey(0, y, w, strip_end);
        part.damaged = true;
        break;
      }
      if (jpeg && (end.ended || end.other)) part.damaged = true;
      if (y < r.top || y >= r.bottom) continue;
      part.any = true;
      (*img.put.contig)(&img, abgr.data(), 0, y, w, 1, 0, 0, row.data());
      part.PutRow(y, abgr.data());
    }
  }
}

// ReadBlocks for the strips (the whole width) or tiles that hold the part,
// each read whole into a buffer of its size, as ReadBlocks reads it: a
// strip or tile that cannot be read is grey.
void ReadPartBlocks(TIFF* tif, TIFFRGBAImage& img, Part& part) {
  const std::uint32_t w = part.w, h = part.h;
  const auto [bw, bh] = BlockSize(tif, w, h);
  std::vector<std::uint32_t> block;
  try {
    block.resize(std::size_t{bw} * bh);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  const PixelRect& r = part.rect;
  for (std::uint64_t top = r.top / bh * std::uint64_t{bh}; top < r.bottom; top += bh) {
    const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(bh, h - top));
    for (std::uint64_t left = r.left / bw * std::uint64_t{bw}; left < r.right; left += bw) {
      const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(bw, w - left));
      img.row_offset = static_cast<int>(top);
      img.col_offset = static_cast<int>(left);
      const bool ok = Tiff().RGBAImageGet(&img, block.data(), cols, rows) != 0;
      const auto x0 = static_cast<std::uint32_t>(left), y0 = static_cast<std::uint32_t>(top);
      if (!ok) {
        part.damaged = true;
        part.Grey(x0, y0, x0 + cols, y0 + rows);
        continue;
      }
      part.any = true;
      if (part.pixels == nullptr) continue;
      for (std::uint32_t y = std::max(y0, r.top); y < std::min(y0 + rows, r.bottom); ++y) {
        const std::uint32_t* in = block.data() + std::size_t{y - y0} * cols;
        TColor* out = part.pixels + std::size_t{y} * w;
        for (std::uint32_t x = std::max(x0, r.left); x < std::min(x0 + cols, r.right); ++x)
          out[x] = PremultipliedOverWhite(in[x - x0]);
      }
    }
  }
}

// A TIFF picture for a caller that may read only a region (the command
// line): the file is checked when it is read (the refusals that need no
// pixels), and drawing decodes only the strips or tiles the region needs,
// straight into the working image. Drawing the whole picture so holds its
// pixels once.
//
// The region's pixels are those of ReadTiffPicture, in stored order (the
// Orientation tag is not applied, so a region maps to the same stored rows
// whatever the tag). A strip or tile of the region that cannot be read is
// grey, as there. Damaged() then tells of the damage the region's strips
// and tiles showed, or of a strip or tile cut at the end of the file (or
// empty) anywhere; damage that only decoding other strips would show is not
// seen. When no strip or tile of the region can be read, the others are
// read until one can, and the file is refused ("Invalid image") when none
// can, as ReadTiffPicture refuses it. The kinds of tiff_samples.cpp, which are refused at their
// first damaged strip anywhere, read every strip (writing only the
// region).
class TiffPartsPicture : public Picture {
 public:
  explicit TiffPartsPicture(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), tiff_(Open(MemoryFile{bytes_.data(), bytes_.size(), 0})) {}
  // libtiff 4.5 refuses uncompressed tiles that it reads through
  // ReadMemory rather than from mapped bytes: such a file is read whole.
  explicit TiffPartsPicture(std::shared_ptr<const FileParts> file)
      : file_(std::move(file)), tiff_(Open(MemoryFile{nullptr, file_->Size(), 0, file_.get()})) {
    std::uint16_t compression = COMPRESSION_NONE;
    Tiff().GetFieldDefaulted(tiff_->tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (!Tiff().IsTiled(tiff_->tif.get()) || compression != COMPRESSION_NONE) return;
    tiff_.reset();
    try {
      bytes_.resize(static_cast<std::size_t>(file_->Size()));
    } catch (const std::bad_alloc&) {
      ThrowOutOfResources();
    }
    bytes_.resize(file_->Read(0, bytes_.data(), bytes_.size()));
    tiff_ = Open(MemoryFile{bytes_.data(), bytes_.size(), 0});
  }
  std::int32_t Width() const override { return static_cast<std::int32_t>(tiff_->w); }
  std::int32_t Height() const override { return static_cast<std::int32_t>(tiff_->h); }
  bool Damaged() const override { return damaged_; }
  void Draw(WorkImage& target) override { DrawRegion(target, TRect{0, 0, Width(), Height()}); }
  void DrawRegion(WorkImage& target, const TRect& needed) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<const FileParts> file_;  // or the file read in parts
  std::unique_ptr<OpenTiff> tiff_;
  bool damaged_ = false;
};

// The part through libtiff's RGBA interface, row by row where ReadRows
// reads the picture so, else by blocks; false when the interface refuses
// the picture.
bool ReadPart(TIFF* tif, Part& part, StripEnd& end) {
  char message[1024];
  TIFFRGBAImage img;
  if (!Tiff().RGBAImageBegin(&img, tif, 1, message)) return false;
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  if (RowByRow(tif, img))
    ReadPartRows(tif, img, part, end);
  else
    ReadPartBlocks(tif, img, part);
  Tiff().RGBAImageEnd(&img);
  return true;
}

// Whether some strip or tile of the picture gives pixels (the whole decode
// refuses a file none of whose do), read a band of them at a time from the
// top until one does.
bool SomeBlockReads(TIFF* tif, std::uint32_t w, std::uint32_t h, StripEnd& end) {
  const std::uint32_t bh = BlockSize(tif, w, h).second;
  for (std::uint64_t top = 0; top < h; top += bh) {
    Part band{w, h, nullptr,
              PixelRect{0, static_cast<std::uint32_t>(top), w,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(h, top + bh))}};
    if (!ReadPart(tif, band, end)) return false;
    if (band.any) return true;
  }
  return false;
}

void TiffPartsPicture::DrawRegion(WorkImage& target, const TRect& needed) {
  const auto clip = [](std::int32_t v, std::int32_t size) {
    return static_cast<std::uint32_t>(std::clamp(v, 0, size));
  };
  PixelRect rect{clip(needed.Left, Width()), clip(needed.Top, Height()),
                 clip(needed.Right, Width()), clip(needed.Bottom, Height())};
  const bool empty = rect.left >= rect.right || rect.top >= rect.bottom;
  if (empty) rect = PixelRect{0, 0, 0, 0};
  TColor* pixels = empty ? nullptr
                         : target.RowsInColumns(static_cast<std::int32_t>(rect.top),
                                                static_cast<std::int32_t>(rect.bottom),
                                                static_cast<std::int32_t>(rect.left),
                                                static_cast<std::int32_t>(rect.right));
  TIFF* tif = tiff_->tif.get();
  if (tiff_->own_samples) {
    // Every strip is read: an empty part is checked all the same. The
    // samples are staged into zeroed pixels.
    for (std::uint32_t y = rect.top; y < rect.bottom; ++y)
      std::fill(pixels + std::size_t{y} * tiff_->w + rect.left,
                pixels + std::size_t{y} * tiff_->w + rect.right, 0);
    if (!ReadTiffSamples(tif, tiff_->w, tiff_->h, kMaxSingleAllocation, pixels, rect))
      InvalidImage();
    damaged_ = false;
    return;
  }
  Part part{tiff_->w, tiff_->h, pixels, rect};
  if (!empty && !ReadPart(tif, part, tiff_->end)) InvalidImage();
  damaged_ = part.damaged || tiff_->cut;
  // Nothing of the region was read: the file is refused as the whole
  // decode refuses it (the region is grey, as there).
  if (!part.any && !SomeBlockReads(tif, tiff_->w, tiff_->h, tiff_->end)) InvalidImage();
}

}  // namespace

std::unique_ptr<Picture> ReadTiffPicture(std::vector<std::uint8_t> bytes) {
  const std::unique_ptr<OpenTiff> t = Open(MemoryFile{bytes.data(), bytes.size(), 0});
  TIFF* tif = t->tif.get();
  const std::uint32_t w = t->w, h = t->h;
  // Zero until decoded: a raster the data never fills costs nothing.
  PixelVector rgba = ZeroPixels(static_cast<std::size_t>(w) * h);
  // Rows that repeat a row above them are left unwritten.
  std::vector<DecodedPicture::RowRepeat> repeats;
  Raster raster{w, h, rgba.data(), repeats};
  if (t->own_samples) {
    if (!ReadTiffSamples(tif, w, h, kMaxSingleAllocation, rgba.data(), PixelRect{0, 0, w, h}))
      InvalidImage();
  } else {
    if (!ReadStoredOrder(tif, raster, t->file, t->end)) InvalidImage();
    std::sort(repeats.begin(), repeats.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto repeat = repeats.begin();
    for (std::uint32_t y = 0; y < h; ++y) {
      if (repeat != repeats.end() && y == static_cast<std::uint32_t>(repeat->first)) {
        y = static_cast<std::uint32_t>(repeat->end) - 1;
        ++repeat;
        continue;
      }
      std::uint32_t* row = rgba.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) row[x] = PremultipliedOverWhite(row[x]);
    }
  }
  const auto width = static_cast<std::int32_t>(w), height = static_cast<std::int32_t>(h);
  if (raster.damaged)
    return std::make_unique<DamagedTiffPicture>(width, height, std::move(rgba), std::move(repeats));
  return std::make_unique<DecodedPicture>(width, height, std::move(rgba), std::move(repeats));
}

std::unique_ptr<Picture> ReadTiffPictureInParts(std::vector<std::uint8_t> bytes) {
  return std::make_unique<TiffPartsPicture>(std::move(bytes));
}

std::unique_ptr<Picture> ReadTiffFileInParts(const std::vector<std::uint8_t>& head,
                                             const std::shared_ptr<const FileParts>& file) {
  // Classic TIFF (42) or BigTIFF (43), either byte order.
  const auto version = [&](std::uint8_t v) { return v == 42 || v == 43; };
  const bool tiff =
      head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && version(head[2]) && head[3] == 0) ||
                           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && version(head[3])));
  if (!tiff) return nullptr;
  return std::make_unique<TiffPartsPicture>(file);
}

}  // namespace kelvarn
