/* The error and warning callbacks that the PNG decoder and encoder give
 * libpng: a fatal error leaves through png_longjmp to the caller's setjmp,
 * and nothing is ever printed. */
#ifndef KELVARN_IMAGE_PNG_ERRORS_H
#define KELVARN_IMAGE_PNG_ERRORS_H

#include <png.h>

#ifdef __cplusplus
extern "C" {
#endif

void KelvarnPngFail(png_structp png, png_const_charp message);
void KelvarnPngIgnore(png_structp png, png_const_charp message);

#ifdef __cplusplus
}
#endif

#endif
