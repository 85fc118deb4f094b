/* The output rows of the JPEG reader's libjpeg side (jpeg_job.h): reading
 * and skipping them, their colours, and the decoder's fill. */
#include <string.h>

#include "image/formats/jpeg_job.h"

static uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
  return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16);
}

/* A three-component file's rows come from libjpeg as red, green, blue and a
 * fourth byte (JCS_EXT_RGBX, the same samples as JCS_RGB), so that a pixel
 * is one 32-bit word with its top byte cleared. */
void JpegConvertRow(const Job* job, const JSAMPLE* in, uint32_t* out, JDIMENSION w) {
  JDIMENSION x;
  if (job->cinfo.out_color_space == JCS_EXT_RGBX) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (x = 0; x < w; x++) {
      uint32_t v;
      memcpy(&v, in + (size_t)x * 4, sizeof v);
      out[x] = v & 0x00FFFFFFu;
    }
#else
    for (x = 0; x < w; x++, in += 4) out[x] = Rgb(in[0], in[1], in[2]);
#endif
    return;
  }
  /* CMYK as stored, K scaling each of C, M and Y */
  for (x = 0; x < w; x++, in += 4) {
    const unsigned k = in[3];
    out[x] = Rgb(in[0] * k / 255, in[1] * k / 255, in[2] * k / 255);
  }
}

JSAMPARRAY JpegOutputRows(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  return (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                     cinfo->output_width * (JDIMENSION)cinfo->output_components,
                                     (JDIMENSION)cinfo->rec_outbuf_height);
}

JDIMENSION JpegReadRows(j_decompress_ptr cinfo, JSAMPARRAY rows) {
  const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, (JDIMENSION)cinfo->rec_outbuf_height);
  if (got == 0) ERREXIT(cinfo, JERR_CANT_SUSPEND); /* never with a memory source */
  return got;
}

void JpegSkipRows(j_decompress_ptr cinfo, JDIMENSION count) {
  if (count > 0 && jpeg_skip_scanlines(cinfo, count) != count) ERREXIT(cinfo, JERR_CANT_SUSPEND);
}

/* Rows from iMCU row empty_from + 1 on are made of zero blocks only
 * (upsampling looks at most one iMCU row up), and a gray file's dithering
 * error is gone after the first row of those: the zero blocks give level
 * 128 and the colormap holds every level within the carried error of it. */
int JpegInFill(const Job* job, JDIMENSION row) {
  const unsigned long unit_h = (unsigned long)job->cinfo.max_v_samp_factor * DCTSIZE;
  /* A progressive file's block smoothing looks two block rows up, which is
   * two iMCU rows of a subsampled component. */
  const unsigned long margin = job->frame.coefficient_bytes != 0 ? 4 : 2;
  return job->empty_from >= 0 &&
         (unsigned long)row >= ((unsigned long)job->empty_from + margin) * unit_h + 1;
}

int JpegUniform(const Job* job, const JSAMPLE* row, JDIMENSION w) {
  const size_t n = (size_t)job->cinfo.output_components;
  JDIMENSION x;
  for (x = 1; x < w; x++)
    if (memcmp(row, row + x * n, n) != 0) return 0;
  return 1;
}

int JpegReachedFill(Job* job, JDIMENSION last, const JSAMPLE* row, JDIMENSION w, uint32_t* fill) {
  if (!JpegInFill(job, last) || !JpegUniform(job, row, w)) return 0;
  JpegConvertRow(job, row, fill, 1);
  job->filled = 1;
  return 1;
}

void JpegFillRows(Job* job, JDIMENSION top, JDIMENSION bottom, JDIMENSION left, JDIMENSION right,
                  uint32_t color) {
  JDIMENSION y, x;
  if (job->repeat_rows != NULL) {
    for (x = left; x < right; x++) job->repeat_rows[x] = job->repeat_rows[job->width + x] = color;
    job->repeat_from = top;
    return;
  }
  for (y = top; y < bottom; y++) {
    uint32_t* out = job->pixels + (size_t)y * job->width;
    for (x = left; x < right; x++) out[x] = color;
  }
}
