/* A plain full decode with libjpeg, the way the JPEG reader's pixels are
 * defined (see image/formats/jpeg_decoder.h): scale 1/1, the float inverse
 * DCT, fancy upsampling, block smoothing, every row read top down and
 * jpeg_finish_decompress; a gray file through libjpeg's own one-pass
 * quantizer (236 colours, Floyd-Steinberg). Nothing is skipped or cut
 * short, so the tests compare the reader's shortcuts with it.
 *
 * Returns 0 or libjpeg's message code; *damaged is 1 when libjpeg warned.
 * `pixels` holds width * height colours 0x00BBGGRR. */
#ifndef KELVARN_TESTS_SUPPORT_JPEG_REFERENCE_H
#define KELVARN_TESTS_SUPPORT_JPEG_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int ReferenceJpegDecode(const unsigned char* data, size_t size, uint32_t* pixels, uint32_t width,
                        uint32_t height, int* damaged);

#ifdef __cplusplus
}
#endif

#endif
