/* PNG files of palette images, in C: the chunks written here, the image
 * data deflated as runs of one byte (run_deflate.h: fast and small for
 * these pictures; zlib gives the chunks' CRCs). Nothing is printed; a
 * failure is a plain return value.
 *
 * Safe to call from several threads at once (no state outside the call).
 */
#ifndef KELVARN_IMAGE_PNG_ENCODER_H
#define KELVARN_IMAGE_PNG_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes a `width` x `height` image of palette indices (`indices`: one byte
 * a pixel, top row first, each below `colors`) as an 8-bit palette PNG file.
 * `palette` holds `colors` entries (1 to 256) as 0xAABBGGRR; alpha below 255
 * goes into a tRNS chunk, written up to the last such entry (so put the
 * transparent entries first). No gamma, colour-profile or time chunks, so
 * the same pixels always give the same bytes. On success returns 0 and sets
 * `*out` to a malloc'd buffer of `*out_size` bytes that the caller frees;
 * returns -1 (and leaves nothing to free) when the arguments are out of
 * range (a side above 1,000,000) or memory cannot be had. */
int KelvarnPngEncodePalette(uint32_t width, uint32_t height, const uint8_t* indices,
                            const uint32_t* palette, int colors, uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
