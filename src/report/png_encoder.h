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

/* The working bytes KelvarnPngEncodePaletteWith needs for a picture of that
 * size (the rows with their filter bytes, and their deflated data); 0 when
 * the size is out of range. */
size_t KelvarnPngScratchBytes(uint32_t width, uint32_t height);

/* KelvarnPngEncodePalette with its working bytes in `scratch` (`scratch_size`
 * bytes, at least KelvarnPngScratchBytes, at an even address) instead of allocated anew, so that
 * a caller encoding one picture after another keeps them (only the file
 * itself is allocated). -1 also when the scratch is too small. */
int KelvarnPngEncodePaletteWith(uint8_t* scratch, size_t scratch_size, uint32_t width,
                                uint32_t height, const uint8_t* indices, const uint32_t* palette,
                                int colors, uint8_t** out, size_t* out_size);

/* The same for rows laid out as PNG's image data holds them: `height` rows
 * of `width` + 1 bytes, each its filter byte (0, none, for palette indices)
 * and its indices, so that nothing is copied before the deflating. Its
 * working bytes are fewer (KelvarnPngRowsScratchBytes; the scratch at an
 * even address). */
size_t KelvarnPngRowsScratchBytes(uint32_t width, uint32_t height);
int KelvarnPngEncodePaletteRowsWith(uint8_t* scratch, size_t scratch_size, uint32_t width,
                                    uint32_t height, const uint8_t* rows, const uint32_t* palette,
                                    int colors, uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
