/* The libpng side of the PNG reader and of the icon reader's PNG images, in
 * C.
 *
 * libpng reports a fatal error through the error callback, which must not
 * return. Ours leaves through longjmp back into the one function that called
 * setjmp (png_decoder.c), destroys libpng's objects there and hands back a
 * plain failure. Warnings and errors are never printed: the caller's
 * message is the only word on a damaged image.
 *
 * Pixels come out as 0xAABBGGRR, 8 bits a channel, alpha not premultiplied.
 * Every colour type and bit depth becomes that: palettes and grey are
 * expanded, a tRNS chunk becomes alpha (opaque otherwise), 16-bit samples
 * are scaled to 8 bits rounding to nearest; no gamma or colour-profile
 * correction.
 *
 * Safe to call from several threads at once: every call has its own libpng
 * objects and jump buffer.
 */
#ifndef KELVARN_IMAGE_PNG_DECODER_H
#define KELVARN_IMAGE_PNG_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the chunks before the image data say. */
typedef struct KelvarnPngInfo {
  uint32_t width;
  uint32_t height;
  int interlaced;     /* Adam7 */
  uint64_t row_bytes; /* of one row as stored, before filtering and compression */
} KelvarnPngInfo;

/* Reads the signature and the chunks up to the first image data (IHDR,
 * PLTE, tRNS, ...) of the PNG file `data` (`size` bytes) into `info`.
 * Returns 0, or -1 when libpng refuses them. Nothing of the picture's size
 * is allocated. */
int KelvarnPngReadInfo(const uint8_t* data, size_t size, KelvarnPngInfo* info);

/* Where row y's width pixels go; NULL drops the row (non-interlaced files
 * only). */
typedef uint32_t* (*KelvarnPngRowOf)(void* context, uint32_t y);

/* Decodes the picture of `info` (as KelvarnPngReadInfo gave it for the same
 * data) row after row, top first, to its end. Columns [left, right) of a
 * non-interlaced row go to the same columns of row_of(context, y) once the
 * row is complete; its other columns are not written. An interlaced picture is built up pass
 * by pass in the rows row_of gives (never NULL, the same for every pass),
 * libpng's progressive display: a pass's pixel stands in for the pixels of
 * its block that later passes give, until they do; the pixels no pass
 * reached keep what the rows held before.
 * Returns the number of rows decoded in full (height, or for a
 * non-interlaced file whose data ends or is damaged, the rows before that;
 * an interlaced file counts all its rows once its first row of its first
 * pass is decoded). *damaged is set to 1 when the data ended or was
 * damaged before the end of the file (IEND, its CRC included), else 0. Returns -1 when libpng
 * refuses the file before any row is decoded or memory cannot be had. */
int64_t KelvarnPngDecodeRows(const uint8_t* data, size_t size, const KelvarnPngInfo* info,
                             uint32_t left, uint32_t right, KelvarnPngRowOf row_of, void* context,
                             int* damaged);

/* Decodes the PNG file `data` (`size` bytes), which its header says is
 * `width` x `height`, into `pixels` (width * height words, top row first).
 * Returns 0 on success, -1 when libpng refuses or the data is damaged
 * anywhere, or the size differs. */
int KelvarnPngDecode(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                     uint32_t* pixels);

#ifdef __cplusplus
}
#endif

#endif
