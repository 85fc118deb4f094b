/* The error and warning callbacks that the PNG decoder (png_decoder.h: the
 * PNG images inside icons) gives libpng: a fatal error leaves through
 * png_longjmp to the caller's setjmp, and nothing is ever printed. (The
 * report's PNG encoder does not use libpng.) */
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
