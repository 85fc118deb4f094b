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
  out->row_bytes = png_get_rowbytes(job->png, job->info);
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

/* The progressive reader's callbacks: libpng is given all the bytes there
 * are at once and hands out every row it can decode from them, so that a
 * cut file gives the rows before its end. */
typedef struct Progress {
  Job* job;
  KelvarnPngInfo want;
  KelvarnPngRowOf row_of;
  void* context;
  uint32_t left, right; /* the columns written of a non-interlaced row */
  int started;
  int last_pass; /* the last pass with pixels (0 when not interlaced) */
  int complete;  /* the last row of the last pass came out */
  int ended;     /* IEND was read */
} Progress;

static void OnInfo(png_structp png, png_infop info) {
  Progress* p = (Progress*)png_get_progressive_ptr(png);
  png_uint_32 w, h;
  int depth, color, interlace;
  png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, NULL, NULL);
  if (w != p->want.width || h != p->want.height ||
      (interlace != PNG_INTERLACE_NONE) != p->want.interlaced)
    png_error(png, "changed");
  png_set_expand(png); /* palette to RGB, grey to 8 bits, tRNS to alpha */
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)w * 4) png_error(png, "row size");
  p->job->row = (png_bytep)malloc((size_t)w * 4);
  p->job->scratch = (uint32_t*)malloc((size_t)w * 4);
  if (p->job->row == NULL || p->job->scratch == NULL) png_error(png, "memory");
  p->started = 1;
}

/* Interlaced images are built up in the rows, pass by pass: each row's
 * new pixels are combined into the bytes the earlier passes gave it. */
static void OnRow(png_structp png, png_bytep new_row, png_uint_32 y, int pass) {
  Progress* p = (Progress*)png_get_progressive_ptr(png);
  const png_uint_32 w = p->want.width;
  uint32_t* out;
  if (pass == p->last_pass && y + 1 == p->want.height) p->complete = 1;
  if (new_row == NULL || y >= p->want.height) return;
  out = p->row_of(p->context, y);
  if (out == NULL) out = p->job->scratch;
  if (p->want.interlaced) {
    ToBytes(out, p->job->row, w);
    png_progressive_combine_row(png, p->job->row, new_row);
    ToWords(p->job->row, out, w);
    p->job->rows_done = p->want.height;
  } else {
    if (out != p->job->scratch)
      ToWords(new_row + 4 * (size_t)p->left, out + p->left, p->right - p->left);
    p->job->rows_done = (int64_t)y + 1;
  }
}

/* The end of the file (IEND) says nothing of the rows: a file whose image
 * data ends early may still end properly. */
static void OnEnd(png_structp png, png_infop info) {
  Progress* p = (Progress*)png_get_progressive_ptr(png);
  (void)info;
  p->ended = 1;
}

/* Everything of decoding that libpng may leave through longjmp; returns 0
 * when every row was decoded and the file ended properly, 1 when the data ended or libpng failed
 * after job->rows_done rows, -1 when it failed before any. */
static int RunRows(Job* job, Progress* progress) {
  if (setjmp(png_jmpbuf(job->png))) return job->rows_done > 0 ? 1 : -1;
  png_set_user_limits(job->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_progressive_read_fn(job->png, progress, OnInfo, OnRow, OnEnd);
  png_process_data(job->png, job->info, (png_bytep)job->data, job->size);
  if (!progress->started || job->rows_done == 0) return -1;
  return progress->complete && progress->ended ? 0 : 1;
}

int64_t KelvarnPngDecodeRows(const uint8_t* data, size_t size, const KelvarnPngInfo* info,
                             uint32_t left, uint32_t right, KelvarnPngRowOf row_of, void* context,
                             int* damaged) {
  Job job;
  int result = Open(&job, data, size);
  int64_t rows;
  int pass;
  Progress progress;
  progress.job = &job;
  progress.want = *info;
  progress.row_of = row_of;
  progress.context = context;
  progress.left = info->interlaced ? 0 : left;
  progress.right = info->interlaced || right > info->width ? info->width : right;
  if (progress.left > progress.right) progress.left = progress.right;
  progress.started = 0;
  progress.last_pass = 0;
  progress.complete = 0;
  progress.ended = 0;
  for (pass = 0; info->interlaced && pass < 7; ++pass)
    if (PNG_PASS_ROWS(info->height, pass) > 0 && PNG_PASS_COLS(info->width, pass) > 0)
      progress.last_pass = pass;
  if (result == 0) result = RunRows(&job, &progress);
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
  rows = KelvarnPngDecodeRows(data, size, &info, 0, width, WholeRow, &whole, &damaged);
  return rows == (int64_t)height && !damaged ? 0 : -1;
}
