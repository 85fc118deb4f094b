/* PNG files of palette images, written with libpng, in C.
 *
 * As in png_decoder.c, libpng's fatal errors leave through longjmp back into
 * the one function that called setjmp (png_encoder.c), which frees
 * everything and hands back a plain failure; libpng prints nothing.
 *
 * Safe to call from several threads at once: every call has its own libpng
 * objects and jump buffer.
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
 * range or libpng fails (memory). */
int KelvarnPngEncodePalette(uint32_t width, uint32_t height, const uint8_t* indices,
                            const uint32_t* palette, int colors, uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
