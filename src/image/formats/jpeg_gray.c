/* A gray file's output for the JPEG reader's libjpeg side (jpeg_job.h):
 * libjpeg's one-pass quantizer (jquant1.c) for one component and 236
 * colours with Floyd-Steinberg dithering, done here so that its state can
 * be seen (and the dithering stopped once the fill repeats). */
#include <string.h>

#include "image/formats/jpeg_job.h"

static uint32_t Gray(int v) { return (uint32_t)v * 0x010101u; }

/* Level j has the value (255 j + 117) / 235, a sample v goes to the level j
 * whose upper bound ((2 j + 1) 255 + 235) / 470 is the first at or above
 * v. */
void JpegSetUpGrayLevels(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const int count = 236, maxj = count - 1;
  const size_t n = (size_t)cinfo->output_width + 2;
  int j, v, k;
  for (j = 0; j < 256; j++) job->levels[j] = 0;
  for (j = 0; j < count; j++) {
    job->level_value[j] = (j * 255 + maxj / 2) / maxj;
    job->levels[j] = Gray(job->level_value[j]);
  }
  for (v = 0, j = 0, k = (255 + maxj) / (2 * maxj); v < 256; v++) {
    while (v > k) {
      j++;
      k = ((2 * j + 1) * 255 + maxj) / (2 * maxj);
    }
    job->level_of[v] = (unsigned char)j;
  }
  job->errors = (int16_t*)(*cinfo->mem->alloc_large)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                     3 * n * sizeof(int16_t));
  memset(job->errors, 0, 3 * n * sizeof(int16_t));
  job->errors_after[0] = job->errors + n;
  job->errors_after[1] = job->errors + 2 * n;
  job->out_after[0] = (uint32_t*)(*cinfo->mem->alloc_large)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                            2 * n * sizeof(uint32_t));
  job->out_after[1] = job->out_after[0] + n;
}

/* Quantizes a gray output row (all of it) as libjpeg's quantize_fs_dither
 * does: Floyd-Steinberg dithering, serpentine, the errors in sixteenths
 * rounded down after adding 8. Writes the colours of columns left ..
 * right - 1 into `out` (a whole row), unless it is NULL. */
static void DitherRow(Job* job, const JSAMPLE* in, uint32_t* out, JDIMENSION left,
                      JDIMENSION right) {
  const long width = (long)job->cinfo.output_width;
  const long dir = job->odd_row ? -1 : 1;
  int16_t* errorptr = job->odd_row ? job->errors + width + 1 : job->errors;
  long x = job->odd_row ? width - 1 : 0, col;
  int cur = 0, belowerr = 0, bpreverr = 0, bnexterr, delta, level;
  for (col = width; col > 0; col--, x += dir) {
    cur = (cur + errorptr[dir] + 8) >> 4;
    cur += in[x];
    cur = cur < 0 ? 0 : cur > 255 ? 255 : cur;
    level = job->level_of[cur];
    if (out != NULL && (JDIMENSION)x >= left && (JDIMENSION)x < right) out[x] = job->levels[level];
    cur -= job->level_value[level];
    bnexterr = cur;
    delta = cur * 2;
    cur += delta;
    errorptr[0] = (int16_t)(bpreverr + cur);
    cur += delta;
    bpreverr = belowerr + cur;
    belowerr = bnexterr;
    cur += delta;
    errorptr += dir;
  }
  errorptr[0] = (int16_t)bpreverr;
  job->odd_row = !job->odd_row;
}

/* Dithers gray output row y (samples `in`), writing its columns left ..
 * right - 1 when top <= y < bottom. In the fill, where every row has the
 * same samples, the dithering's state after a row is compared with the
 * state two rows before (same direction): once they agree the output
 * repeats every two rows from there on, and 1 is returned. */
static int GrayRow(Job* job, const JSAMPLE* in, JDIMENSION y, JDIMENSION top, JDIMENSION bottom,
                   JDIMENSION left, JDIMENSION right) {
  const JDIMENSION width = job->cinfo.output_width;
  const size_t n = (size_t)width + 2;
  uint32_t* out = y >= top && y < bottom ? job->pixels + (size_t)y * job->width : NULL;
  uint32_t* kept = job->out_after[y & 1];
  if (!JpegInFill(job, y) || !JpegUniform(job, in, width)) {
    job->fill_run = 0;
    DitherRow(job, in, out, left, right);
    return 0;
  }
  if (job->fill_run > 0 && in[0] != job->fill_sample) job->fill_run = 0;
  job->fill_sample = in[0];
  DitherRow(job, in, kept, 0, width);
  if (out != NULL) memcpy(out + left, kept + left, (size_t)(right - left) * sizeof(uint32_t));
  job->fill_run++;
  if (job->fill_run >= 3 && memcmp(job->errors, job->errors_after[y & 1], n * sizeof(int16_t)) == 0)
    return 1;
  memcpy(job->errors_after[y & 1], job->errors, n * sizeof(int16_t));
  return 0;
}

int JpegDecodeGray(Job* job, JDIMENSION top, JDIMENSION bottom, JDIMENSION left, JDIMENSION right) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JSAMPARRAY rows = JpegOutputRows(job);
  JDIMENSION y, got, i;
  while (cinfo->output_scanline < bottom) {
    y = cinfo->output_scanline;
    got = JpegReadRows(cinfo, rows);
    for (i = 0; i < got; i++, y++) {
      if (!GrayRow(job, rows[i], y, top, bottom, left, right)) continue;
      job->filled = 1;
      if (job->repeat_rows != NULL) {
        for (i = 0; i < 2; i++)
          memcpy(job->repeat_rows + (size_t)i * job->width + left, job->out_after[i] + left,
                 (size_t)(right - left) * sizeof(uint32_t));
        job->repeat_from = y + 1 > top ? y + 1 : top;
        return 1;
      }
      for (y++; y < bottom; y++)
        if (y >= top)
          memcpy(job->pixels + (size_t)y * job->width + left, job->out_after[y & 1] + left,
                 (size_t)(right - left) * sizeof(uint32_t));
      return 1;
    }
  }
  return 0;
}
