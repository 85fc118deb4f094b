/*
 * Turns libpng errors into jumps and drops warnings.
 */
#include "image/formats/png_errors.h"

void KelvarnPngFail(png_structp png, png_const_charp message) {
  (void)message;
  /* Run's setjmp then yields 1, so Run returns -1. */
  png_longjmp(png, 1);
}

void KelvarnPngIgnore(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}
