/* The libpng side of the PNG readers: see png_decoder.h. What must survive
 * a longjmp lives in a Job owned by the caller of the function that calls
 * setjmp. */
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
  png_structp png;
  png_infop info;
  png_bytep row;     /* one row of RGBA bytes */
  uint32_t* scratch; /* a row for dropped non-interlaced rows */
  int64_t rows_done;
} Job;

static void ReadBytes(png_structp png, png_bytep out, size_t count) {
  Job* job = (Job*)png_get_io_ptr(png);
  if (job->size - job->at < count) png_error(png, "truncated");
  memcpy(out, job->data + job->at, count);
  job->at += count;
}

static int Open(Job* job, const uint8_t* data, size_t size) {
  memset(job, 0, sizeof *job);
  job->data = data;
  job->size = size;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, KelvarnPngFail, KelvarnPngIgnore);
  if (job->png == NULL) return -1;
  job->info = png_create_info_struct(job->png);
  return job->info == NULL ? -1 : 0;
}

static void Close(Job* job) {
  png_destroy_read_struct(&job->png, &job->info, NULL);
  free(job->row);
  free(job->scratch);
}

/* Everything of reading the info that libpng may leave through longjmp. */
static int RunInfo(Job* job, KelvarnPngInfo* out) {
  png_uint_32 w, h;
  int depth, color, interlace;
  if (setjmp(png_jmpbuf(job->png))) return -1;
  png_set_read_fn(job->png, job, ReadBytes);
  /* The size is judged by the caller; libpng's own limits stay out. */
  png_set_user_limits(job->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &w, &h, &depth, &color, &interlace, NULL, NULL);
  out->width = w;
  out->height = h;
  out->interlaced = interlace != PNG_INTERLACE_NONE;
  return 0;
}

int KelvarnPngReadInfo(const uint8_t* data, size_t size, KelvarnPngInfo* info) {
  Job job;
  int result = Open(&job, data, size);
  if (result == 0) result = RunInfo(&job, info);
  Close(&job);
  return result;
}

static void ToBytes(const uint32_t* in, png_bytep out, png_uint_32 w) {
  png_uint_32 x;
  for (x = 0; x < w; ++x) {
    const uint32_t p = in[x];
    out[4 * x] = (png_byte)(p & 0xFF);
    out[4 * x + 1] = (png_byte)((p >> 8) & 0xFF);
    out[4 * x + 2] = (png_byte)((p >> 16) & 0xFF);
    out[4 * x + 3] = (png_byte)(p >> 24);
  }
}

static void ToWords(png_const_bytep in, uint32_t* out, png_uint_32 w) {
  png_uint_32 x;
  for (x = 0; x < w; ++x)
    out[x] = (uint32_t)in[4 * x] | (uint32_t)in[4 * x + 1] << 8 | (uint32_t)in[4 * x + 2] << 16 |
             (uint32_t)in[4 * x + 3] << 24;
}

/* Everything of decoding that libpng may leave through longjmp; returns 0
 * when every row was decoded, 1 when libpng failed after job->rows_done
 * rows, -1 when it failed before any. */
static int RunRows(Job* job, const KelvarnPngInfo* want, KelvarnPngRowOf row_of, void* context) {
  KelvarnPngInfo got;
  int passes, pass;
  png_uint_32 y, w;
  if (RunInfo(job, &got) != 0 || got.width != want->width || got.height != want->height ||
      got.interlaced != want->interlaced)
    return -1;
  if (setjmp(png_jmpbuf(job->png))) return job->rows_done > 0 ? 1 : -1;
  png_set_expand(job->png); /* palette to RGB, grey to 8 bits, tRNS to alpha */
  png_set_scale_16(job->png);
  png_set_gray_to_rgb(job->png);
  png_set_add_alpha(job->png, 0xFF, PNG_FILLER_AFTER);
  passes = png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);
  w = got.width;
  if (png_get_rowbytes(job->png, job->info) != (size_t)w * 4) return -1;
  job->row = (png_bytep)malloc((size_t)w * 4);
  job->scratch = (uint32_t*)malloc((size_t)w * 4);
  if (job->row == NULL || job->scratch == NULL) return -1;
  /* Interlaced images are built up in the rows, pass by pass: each row is
   * read over the bytes the earlier passes gave it. */
  for (pass = 0; pass < passes; ++pass) {
    for (y = 0; y < got.height; ++y) {
      uint32_t* out = row_of(context, y);
      if (out == NULL) out = job->scratch;
      if (got.interlaced) ToBytes(out, job->row, w);
      png_read_row(job->png, job->row, NULL);
      ToWords(job->row, out, w);
      if (!got.interlaced)
        job->rows_done = (int64_t)y + 1;
      else
        job->rows_done = got.height;
    }
  }
  return 0;
}

int64_t KelvarnPngDecodeRows(const uint8_t* data, size_t size, const KelvarnPngInfo* info,
                             KelvarnPngRowOf row_of, void* context, int* damaged) {
  Job job;
  int result = Open(&job, data, size);
  int64_t rows;
  if (result == 0) result = RunRows(&job, info, row_of, context);
  rows = job.rows_done;
  Close(&job);
  *damaged = result == 1;
  return result < 0 ? -1 : rows;
}

typedef struct Whole {
  uint32_t* pixels;
  uint32_t width;
} Whole;

static uint32_t* WholeRow(void* context, uint32_t y) {
  const Whole* whole = (const Whole*)context;
  return whole->pixels + (size_t)y * whole->width;
}

int KelvarnPngDecode(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                     uint32_t* pixels) {
  KelvarnPngInfo info;
  Whole whole;
  int damaged = 0;
  int64_t rows;
  if (KelvarnPngReadInfo(data, size, &info) != 0 || info.width != width || info.height != height)
    return -1;
  whole.pixels = pixels;
  whole.width = width;
  rows = KelvarnPngDecodeRows(data, size, &info, WholeRow, &whole, &damaged);
  return rows == (int64_t)height && !damaged ? 0 : -1;
}
