/* The libpng side of the icon reader: see png_decoder.h. What must survive
 * a longjmp lives in a Job owned by the caller of Run. */
#include "image/formats/png_decoder.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "image/formats/png_errors.h"

typedef struct Job {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint32_t width;
  uint32_t height;
  uint32_t* pixels;
  png_structp png;
  png_infop info;
  png_bytep row; /* one row of RGBA bytes */
} Job;

static void ReadBytes(png_structp png, png_bytep out, size_t count) {
  Job* job = (Job*)png_get_io_ptr(png);
  if (job->size - job->at < count) png_error(png, "truncated");
  memcpy(out, job->data + job->at, count);
  job->at += count;
}

/* Everything libpng may leave through longjmp. */
static int Run(Job* job) {
  png_uint_32 w, h;
  int depth, color, interlace, passes, pass;
  png_uint_32 y, x;
  if (setjmp(png_jmpbuf(job->png))) return -1;
  png_set_read_fn(job->png, job, ReadBytes);
  png_set_user_limits(job->png, job->width, job->height);
  png_read_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &w, &h, &depth, &color, &interlace, NULL, NULL);
  if (w != job->width || h != job->height) return -1;
  png_set_expand(job->png); /* palette to RGB, grey to 8 bits, tRNS to alpha */
  png_set_scale_16(job->png);
  png_set_gray_to_rgb(job->png);
  png_set_add_alpha(job->png, 0xFF, PNG_FILLER_AFTER);
  passes = png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);
  if (png_get_rowbytes(job->png, job->info) != (size_t)w * 4) return -1;
  job->row = (png_bytep)malloc((size_t)w * 4);
  if (job->row == NULL) return -1;
  /* Interlaced images are built up in the pixels, pass by pass: from the
   * second pass on, each row is read over the bytes the earlier passes gave
   * it. */
  for (pass = 0; pass < passes; ++pass) {
    for (y = 0; y < h; ++y) {
      uint32_t* out = job->pixels + (size_t)y * w;
      for (x = 0; pass > 0 && x < w; ++x) {
        const uint32_t p = out[x];
        job->row[4 * x] = (png_byte)(p & 0xFF);
        job->row[4 * x + 1] = (png_byte)((p >> 8) & 0xFF);
        job->row[4 * x + 2] = (png_byte)((p >> 16) & 0xFF);
        job->row[4 * x + 3] = (png_byte)(p >> 24);
      }
      png_read_row(job->png, job->row, NULL);
      for (x = 0; x < w; ++x)
        out[x] = (uint32_t)job->row[4 * x] | (uint32_t)job->row[4 * x + 1] << 8 |
                 (uint32_t)job->row[4 * x + 2] << 16 | (uint32_t)job->row[4 * x + 3] << 24;
    }
  }
  png_read_end(job->png, NULL);
  return 0;
}

int KelvarnPngDecode(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                     uint32_t* pixels) {
  Job job;
  int result;
  memset(&job, 0, sizeof job);
  job.data = data;
  job.size = size;
  job.width = width;
  job.height = height;
  job.pixels = pixels;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, KelvarnPngFail, KelvarnPngIgnore);
  if (job.png == NULL) return -1;
  job.info = png_create_info_struct(job.png);
  result = job.info == NULL ? -1 : Run(&job);
  png_destroy_read_struct(&job.png, &job.info, NULL);
  free(job.row);
  return result;
}
