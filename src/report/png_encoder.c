/* PNG palette images written directly: the chunks by hand, the image data
 * deflated run by run (see png_encoder.h). */
#include "report/png_encoder.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "report/run_deflate.h"

/* The widest and tallest picture taken (far beyond any thumbnail). */
#define KELVARN_PNG_MAX_SIDE 1000000u

typedef struct Out {
  uint8_t* bytes;
  size_t size;
  size_t capacity;
  int failed;
} Out;

static void Put(Out* out, const void* data, size_t count) {
  if (out->failed) return;
  if (out->capacity - out->size < count) {
    size_t capacity = out->capacity < 1024 ? 1024 : out->capacity;
    uint8_t* grown;
    while (capacity - out->size < count) {
      if (capacity > (size_t)-1 / 2) {
        out->failed = 1;
        return;
      }
      capacity *= 2;
    }
    grown = (uint8_t*)realloc(out->bytes, capacity);
    if (grown == NULL) {
      out->failed = 1;
      return;
    }
    out->bytes = grown;
    out->capacity = capacity;
  }
  memcpy(out->bytes + out->size, data, count);
  out->size += count;
}

static void Put32(uint8_t* at, uint32_t v) {
  at[0] = (uint8_t)(v >> 24);
  at[1] = (uint8_t)(v >> 16);
  at[2] = (uint8_t)(v >> 8);
  at[3] = (uint8_t)v;
}

/* A chunk: its length, type, data and the CRC of type and data. */
static void Chunk(Out* out, const char type[4], const uint8_t* data, uint32_t length) {
  uint8_t head[8], tail[4];
  uLong crc = crc32(0L, (const Bytef*)type, 4);
  if (length > 0) crc = crc32(crc, (const Bytef*)data, length);
  Put32(head, length);
  memcpy(head + 4, type, 4);
  Put32(tail, (uint32_t)crc);
  Put(out, head, 8);
  if (length > 0) Put(out, data, length);
  Put(out, tail, 4);
}

/* The bytes of the rows with their filter bytes (0 when out of range, or
 * beyond what the run deflater takes: less than 2^31 bytes). */
static size_t RawSize(uint32_t width, uint32_t height) {
  size_t raw_size;
  if (width == 0 || height == 0 || width > KELVARN_PNG_MAX_SIDE || height > KELVARN_PNG_MAX_SIDE)
    return 0;
  raw_size = ((size_t)width + 1) * height;
  return raw_size > (uInt)-1 / 2 ? 0 : raw_size;
}

/* The working bytes of rows given with their filter bytes: room for their
 * runs' lengths (2 bytes each, at most one a byte), then their deflated
 * data. */
size_t KelvarnPngRowsScratchBytes(uint32_t width, uint32_t height) {
  const size_t raw_size = RawSize(width, height);
  return raw_size == 0 ? 0 : 2 * raw_size + KelvarnRunDeflateBound(raw_size);
}

/* The scratch of indices: the rows made of them, with their filter bytes
 * (up to an even offset), then the rows' working bytes. */
static size_t RowsOffset(size_t raw_size) { return raw_size + (raw_size & 1); }

size_t KelvarnPngScratchBytes(uint32_t width, uint32_t height) {
  const size_t raw_size = RawSize(width, height);
  return raw_size == 0 ? 0 : RowsOffset(raw_size) + KelvarnPngRowsScratchBytes(width, height);
}

int KelvarnPngEncodePalette(uint32_t width, uint32_t height, const uint8_t* indices,
                            const uint32_t* palette, int colors, uint8_t** out_bytes,
                            size_t* out_size) {
  const size_t scratch_size = KelvarnPngScratchBytes(width, height);
  uint8_t* scratch;
  int result;
  *out_bytes = NULL;
  *out_size = 0;
  if (scratch_size == 0) return -1;
  scratch = (uint8_t*)malloc(scratch_size);
  if (scratch == NULL) return -1;
  result = KelvarnPngEncodePaletteWith(scratch, scratch_size, width, height, indices, palette,
                                       colors, out_bytes, out_size);
  free(scratch);
  return result;
}

int KelvarnPngEncodePaletteWith(uint8_t* scratch, size_t scratch_size, uint32_t width,
                                uint32_t height, const uint8_t* indices, const uint32_t* palette,
                                int colors, uint8_t** out_bytes, size_t* out_size) {
  const size_t raw_size = RawSize(width, height);
  size_t y;
  *out_bytes = NULL;
  *out_size = 0;
  if (raw_size == 0 || scratch_size < KelvarnPngScratchBytes(width, height)) return -1;
  /* Each row after its filter byte 0 (none: palette indices compress best
   * unfiltered). */
  for (y = 0; y < height; ++y) {
    scratch[y * ((size_t)width + 1)] = 0;
    memcpy(scratch + y * ((size_t)width + 1) + 1, indices + y * (size_t)width, width);
  }
  return KelvarnPngEncodePaletteRowsWith(scratch + RowsOffset(raw_size),
                                         scratch_size - RowsOffset(raw_size), width, height,
                                         scratch, palette, colors, out_bytes, out_size);
}

int KelvarnPngEncodePaletteRowsWith(uint8_t* scratch, size_t scratch_size, uint32_t width,
                                    uint32_t height, const uint8_t* rows, const uint32_t* palette,
                                    int colors, uint8_t** out_bytes, size_t* out_size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Out out = {NULL, 0, 0, 0};
  uint8_t ihdr[13], plte[3 * 256], trns[256];
  int i, transparent = 0;
  const size_t raw_size = RawSize(width, height);
  size_t packed_size;
  uint8_t* packed;
  *out_bytes = NULL;
  *out_size = 0;
  if (raw_size == 0 || colors < 1 || colors > 256 ||
      scratch_size < KelvarnPngRowsScratchBytes(width, height))
    return -1;

  /* The image data: the rows' runs deflated (run_deflate.h), their lengths
   * kept in the scratch on the way. */
  packed = scratch + 2 * raw_size;
  packed_size = KelvarnRunDeflateWith(rows, raw_size, packed, scratch_size - 2 * raw_size,
                                      (uint16_t*)(void*)scratch);
  if (packed_size == 0) return -1;

  Put32(ihdr, width);
  Put32(ihdr + 4, height);
  ihdr[8] = 8; /* bits a pixel */
  ihdr[9] = 3; /* palette */
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  for (i = 0; i < colors; ++i) {
    const uint32_t c = palette[i];
    plte[3 * i] = (uint8_t)(c & 0xFF);
    plte[3 * i + 1] = (uint8_t)((c >> 8) & 0xFF);
    plte[3 * i + 2] = (uint8_t)((c >> 16) & 0xFF);
    trns[i] = (uint8_t)(c >> 24);
    if (trns[i] != 0xFF) transparent = i + 1;
  }
  /* The file in one allocation: signature, chunks of 12 bytes besides
   * their data. */
  out.capacity = sizeof kSignature + 12 + sizeof ihdr + 12 + 3 * (size_t)colors +
                 (transparent > 0 ? 12 + (size_t)transparent : 0) + 12 + packed_size + 12;
  out.bytes = (uint8_t*)malloc(out.capacity);
  if (out.bytes == NULL) return -1;
  Put(&out, kSignature, sizeof kSignature);
  Chunk(&out, "IHDR", ihdr, sizeof ihdr);
  Chunk(&out, "PLTE", plte, (uint32_t)(3 * colors));
  /* The alphas up to the last entry that is not opaque. */
  if (transparent > 0) Chunk(&out, "tRNS", trns, (uint32_t)transparent);
  Chunk(&out, "IDAT", packed, (uint32_t)packed_size);
  Chunk(&out, "IEND", NULL, 0);
  if (out.failed) {
    free(out.bytes);
    return -1;
  }
  *out_bytes = out.bytes;
  *out_size = out.size;
  return 0;
}
