/* The bare floor of measuring a batch of JPEG files: for each file named on
 * the command line, read it, start a float decode, skip every row but the
 * last (libjpeg-turbo entropy-decodes skipped rows without the inverse DCT),
 * read the last row and finish. Prints nothing; exits 1 on a failure.
 *
 *   jpeg_floor FILE... */
#include <stdio.h>
#include <stdlib.h>

/* clang-format off */
#include <jpeglib.h>
/* clang-format on */

static int Measure(const char* name) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return 1;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* bytes = malloc((size_t)size);
  if (bytes == NULL || fread(bytes, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    free(bytes);
    return 1;
  }
  fclose(f);
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.out_color_space = JCS_EXT_RGBX;
  jpeg_start_decompress(&cinfo);
  JSAMPLE* row = malloc((size_t)cinfo.output_width * 4);
  if (cinfo.output_height > 1) jpeg_skip_scanlines(&cinfo, cinfo.output_height - 1);
  jpeg_read_scanlines(&cinfo, &row, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  free(row);
  free(bytes);
  return 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (Measure(argv[i]) != 0) return 1;
  return 0;
}
