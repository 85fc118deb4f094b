/* PNG palette images through libpng: see png_encoder.h. What must survive a
 * longjmp lives in a Job owned by the caller of Run. */
#include "report/png_encoder.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "image/formats/png_errors.h"

typedef struct Job {
  uint32_t width;
  uint32_t height;
  const uint8_t* indices;
  const uint32_t* palette;
  int colors;
  png_structp png;
  png_infop info;
  uint8_t* bytes; /* the file written so far */
  size_t size;
  size_t capacity;
} Job;

static void WriteBytes(png_structp png, png_bytep data, size_t count) {
  Job* job = (Job*)png_get_io_ptr(png);
  if (job->capacity - job->size < count) {
    size_t capacity = job->capacity < 4096 ? 4096 : job->capacity;
    uint8_t* grown;
    while (capacity - job->size < count) {
      if (capacity > (size_t)-1 / 2) png_error(png, "too large");
      capacity *= 2;
    }
    grown = (uint8_t*)realloc(job->bytes, capacity);
    if (grown == NULL) png_error(png, "out of memory");
    job->bytes = grown;
    job->capacity = capacity;
  }
  memcpy(job->bytes + job->size, data, count);
  job->size += count;
}

static void Flush(png_structp png) { (void)png; }

/* The PLTE chunk, and the tRNS chunk up to the last entry not opaque. */
static void SetPalette(Job* job) {
  png_color colors[256] = {{0, 0, 0}};
  png_byte alpha[256] = {0};
  int i, transparent = 0;
  for (i = 0; i < job->colors; ++i) {
    const uint32_t c = job->palette[i];
    colors[i].red = (png_byte)(c & 0xFF);
    colors[i].green = (png_byte)((c >> 8) & 0xFF);
    colors[i].blue = (png_byte)((c >> 16) & 0xFF);
    alpha[i] = (png_byte)(c >> 24);
    if (alpha[i] != 0xFF) transparent = i + 1;
  }
  png_set_PLTE(job->png, job->info, colors, job->colors);
  if (transparent > 0) png_set_tRNS(job->png, job->info, alpha, transparent, NULL);
}

/* Everything libpng may leave through longjmp. */
static int Run(Job* job) {
  uint32_t y;
  if (setjmp(png_jmpbuf(job->png))) return -1;
  png_set_write_fn(job->png, job, WriteBytes, Flush);
  png_set_IHDR(job->png, job->info, job->width, job->height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  SetPalette(job);
  /* Palette indices compress best unfiltered. */
  png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(job->png, job->info);
  for (y = 0; y < job->height; ++y)
    png_write_row(job->png, (png_const_bytep)(job->indices + (size_t)y * job->width));
  png_write_end(job->png, NULL);
  return 0;
}

int KelvarnPngEncodePalette(uint32_t width, uint32_t height, const uint8_t* indices,
                            const uint32_t* palette, int colors, uint8_t** out, size_t* out_size) {
  Job job;
  int result;
  *out = NULL;
  *out_size = 0;
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX ||
      colors < 1 || colors > 256)
    return -1;
  memset(&job, 0, sizeof job);
  job.width = width;
  job.height = height;
  job.indices = indices;
  job.palette = palette;
  job.colors = colors;
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, KelvarnPngFail, KelvarnPngIgnore);
  if (job.png == NULL) return -1;
  job.info = png_create_info_struct(job.png);
  result = job.info == NULL ? -1 : Run(&job);
  png_destroy_write_struct(&job.png, &job.info);
  if (result != 0) {
    free(job.bytes);
    return -1;
  }
  *out = job.bytes;
  *out_size = job.size;
  return 0;
}
