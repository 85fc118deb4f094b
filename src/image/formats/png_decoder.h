/* The libpng side of the icon reader's PNG images, in C.
 *
 * libpng reports a fatal error through the error callback, which must not
 * return. Ours leaves through longjmp back into the one function that called
 * setjmp (png_decoder.c), destroys libpng's objects there and hands back a
 * plain failure. Warnings and errors are never printed: the caller's
 * message is the only word on a damaged image.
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

/* Decodes the PNG file `data` (`size` bytes), which its header says is
 * `width` x `height`, into `pixels` (width * height words, top row first):
 * 0xAABBGGRR, 8 bits a channel, alpha not premultiplied. Every colour type
 * and bit depth becomes that: palettes and grey are expanded, a tRNS chunk
 * becomes alpha (opaque otherwise), 16-bit samples are scaled to 8 bits
 * rounding to nearest; no gamma or colour-profile correction. Returns 0 on
 * success, -1 when libpng refuses the data or the size differs. */
int KelvarnPngDecode(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                     uint32_t* pixels);

#ifdef __cplusplus
}
#endif

#endif
