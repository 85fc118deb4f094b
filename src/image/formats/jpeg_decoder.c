/* The libjpeg side of the JPEG reader: see jpeg_decoder.h. Everything that
 * must survive a longjmp (the decompression object, the error manager, the
 * outcome) lives in a Job owned by the caller of Run, never in Run's own
 * locals.
 *
 * A region decode keeps the whole data path of a full decode (every entropy
 * coded unit is decoded and every marker up to the end of the data is read,
 * so that damage anywhere is seen) and leaves out only the inverse DCT,
 * upsampling and colour conversion of what lies outside the region, with
 * libjpeg-turbo's jpeg_crop_scanline and jpeg_skip_scanlines. Those give the
 * full decode's pixels at least one iMCU away from the edges of the decoded
 * band, so the band is the region widened by one iMCU on every side. Where
 * that is not known to hold the full decode is used instead. */
#include "image/formats/jpeg_decoder.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

/* jpeglib.h needs stdio.h before it, jerror.h after it. */
/* clang-format off */
#include <jpeglib.h>
#include <jerror.h>
/* clang-format on */

typedef struct ErrorManager {
  struct jpeg_error_mgr pub;
  jmp_buf escape;
} ErrorManager;

typedef struct ScanGuard {
  struct jpeg_progress_mgr pub;
  int max_scans;
} ScanGuard;

typedef struct Job {
  /* in */
  const unsigned char* data;
  size_t size;
  const KelvarnJpegSettings* settings; /* NULL: read the frame only */
  uint32_t* pixels;
  uint32_t width;
  uint32_t height;
  const KelvarnJpegRegion* region; /* NULL: the whole picture */
  /* A warning ends the decoding with kRedo (a region decode, which then
   * gives way to a full one). */
  int strict;
  /* out */
  KelvarnJpegFrame frame;
  int code;
  int damaged;
  /* libjpeg's state */
  struct jpeg_decompress_struct cinfo;
  ErrorManager err;
  ScanGuard guard;
  uint32_t levels[256]; /* colour of each colormap index of a gray file */
} Job;

/* Run's result when a region decode met a warning: not a libjpeg code. */
enum { kRedo = -1 };

static void LeaveDecoder(j_common_ptr cinfo) {
  Job* job = (Job*)cinfo->client_data;
  job->code = cinfo->err->msg_code != 0 ? cinfo->err->msg_code : JMSG_NOMESSAGE;
  longjmp(job->err.escape, 1);
}

static void NoteMessage(j_common_ptr cinfo, int msg_level) {
  Job* job = (Job*)cinfo->client_data;
  if (msg_level < 0) {
    job->damaged = 1;
    cinfo->err->num_warnings++;
    if (job->strict) {
      job->code = kRedo;
      longjmp(job->err.escape, 1);
    }
  }
}

static void PrintNothing(j_common_ptr cinfo) { (void)cinfo; }

static void CountScans(j_common_ptr cinfo) {
  const Job* job = (const Job*)cinfo->client_data;
  if (cinfo->is_decompressor && ((j_decompress_ptr)cinfo)->input_scan_number > job->guard.max_scans)
    ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

static uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
  return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16);
}

/* Converts w pixels of an output row. */
static void ConvertRow(const Job* job, const JSAMPLE* in, uint32_t* out, JDIMENSION w) {
  JDIMENSION x;
  switch (job->cinfo.output_components) {
    case 1:
      for (x = 0; x < w; x++) out[x] = job->levels[in[x]];
      break;
    case 3:
      for (x = 0; x < w; x++, in += 3) out[x] = Rgb(in[0], in[1], in[2]);
      break;
    default: /* 4: CMYK as stored, K scaling each of C, M and Y */
      for (x = 0; x < w; x++, in += 4) {
        const unsigned k = in[3];
        out[x] = Rgb(in[0] * k / 255, in[1] * k / 255, in[2] * k / 255);
      }
      break;
  }
}

/* Sets the decoder up, checks the output it will give and fills the gray
 * levels of a quantized file. */
static void StartDecoding(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  int i;
  if (cinfo->image_width != job->width || cinfo->image_height != job->height)
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = (J_DCT_METHOD)job->settings->dct_method;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->buffered_image = FALSE;
  if (cinfo->num_components == 1) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 236;
    cinfo->dither_mode = JDITHER_FS;
  } else {
    cinfo->quantize_colors = FALSE;
  }
  job->guard.pub.progress_monitor = CountScans;
  job->guard.max_scans = job->settings->max_scans;
  cinfo->progress = &job->guard.pub;

  jpeg_start_decompress(cinfo);

  if (cinfo->output_width != job->width || cinfo->output_height != job->height)
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  if (cinfo->quantize_colors) {
    if (cinfo->output_components != 1 || cinfo->out_color_components != 1 ||
        cinfo->colormap == NULL || cinfo->actual_number_of_colors > 256)
      ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    for (i = 0; i < 256; i++) job->levels[i] = 0;
    for (i = 0; i < cinfo->actual_number_of_colors; i++) {
      const unsigned v = cinfo->colormap[0][i];
      job->levels[i] = Rgb(v, v, v);
    }
  } else if (!(cinfo->out_color_space == JCS_RGB && cinfo->output_components == 3) &&
             !(cinfo->out_color_space == JCS_CMYK && cinfo->output_components == 4)) {
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  }
}

static JSAMPARRAY OutputRows(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  return (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                     cinfo->output_width * (JDIMENSION)cinfo->output_components,
                                     (JDIMENSION)cinfo->rec_outbuf_height);
}

/* Reads the next rows into `rows`; the number read. */
static JDIMENSION ReadRows(j_decompress_ptr cinfo, JSAMPARRAY rows) {
  const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, (JDIMENSION)cinfo->rec_outbuf_height);
  if (got == 0) ERREXIT(cinfo, JERR_CANT_SUSPEND); /* never with a memory source */
  return got;
}

static void SkipRows(j_decompress_ptr cinfo, JDIMENSION count) {
  if (count > 0 && jpeg_skip_scanlines(cinfo, count) != count) ERREXIT(cinfo, JERR_CANT_SUSPEND);
}

static void DecodeAll(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JSAMPARRAY rows = OutputRows(job);
  JDIMENSION first, got, i;
  while (cinfo->output_scanline < cinfo->output_height) {
    first = cinfo->output_scanline;
    got = ReadRows(cinfo, rows);
    for (i = 0; i < got; i++)
      ConvertRow(job, rows[i], job->pixels + (size_t)(first + i) * job->width, cinfo->output_width);
  }
}

/* Whether cropping and skipping give exactly the full decode's pixels in the
 * region (with the margins of DecodePart). Not for:
 *  - a progressive file whose coefficients are not all complete: block
 *    smoothing then estimates the missing ones from neighbouring blocks,
 *    further away than the margin;
 *  - sampling other than 4:4:4, 4:2:2 and 4:2:0 (each component either at
 *    the largest factors or at 1 x 1), whose upsamplers are not covered by
 *    our comparisons of region and full decodes.
 * A gray file is always decoded top down in full rows (see DecodePart). */
static int PartIsExact(const Job* job) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  int ci, k;
  if (cinfo->progressive_mode) {
    if (cinfo->coef_bits == NULL) return 0;
    for (ci = 0; ci < cinfo->num_components; ci++)
      for (k = 0; k < DCTSIZE2; k++)
        if (cinfo->coef_bits[ci][k] != 0) return 0;
  }
  if (cinfo->quantize_colors) return 1;
  if (!(cinfo->max_h_samp_factor == 1 && cinfo->max_v_samp_factor == 1) &&
      !(cinfo->max_h_samp_factor == 2 && cinfo->max_v_samp_factor == 1) &&
      !(cinfo->max_h_samp_factor == 2 && cinfo->max_v_samp_factor == 2))
    return 0;
  for (ci = 0; ci < cinfo->num_components; ci++) {
    const jpeg_component_info* c = &cinfo->comp_info[ci];
    const int full = c->h_samp_factor == cinfo->max_h_samp_factor &&
                     c->v_samp_factor == cinfo->max_v_samp_factor;
    if (!full && !(c->h_samp_factor == 1 && c->v_samp_factor == 1)) return 0;
  }
  return 1;
}

/* Decodes the band of rows and columns that covers the region with a margin
 * of one iMCU, writes the region's pixels, and then goes through the rest of
 * the data as a full decode does: the rows below are skipped (their data is
 * still entropy decoded) down to the last, which is read so that libjpeg
 * finishes its input pass and jpeg_finish_decompress reads the markers up to
 * the end. (Skipping to the very bottom would mark the input as ended without
 * reading it.)
 *
 * A gray file is quantized with Floyd-Steinberg dithering, whose error
 * carries along and down every row, so its band is all rows from the top
 * down to the region's last, at full width. */
static void DecodePart(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
  const KelvarnJpegRegion* r = job->region;
  const JDIMENSION left = r->left < width ? r->left : width;
  const JDIMENSION right = r->right < width ? r->right : width;
  const JDIMENSION top = r->top < height ? r->top : height;
  const JDIMENSION bottom = r->bottom < height ? r->bottom : height;
  const int empty = left >= right || top >= bottom;
  JDIMENSION band_left = 0, band_width = width, band_top = 0, y, got, i;
  JSAMPARRAY rows;

  /* jpeg_skip_scanlines refuses to work whenever two_pass_quantize is set,
   * as it is by default, though a gray file gets the one-pass quantizer
   * whatever the flag says. With the two-pass quantizer not enabled nothing
   * else reads the flag after jpeg_start_decompress, so it is cleared. */
  if (cinfo->quantize_colors && !cinfo->enable_2pass_quant) cinfo->two_pass_quantize = FALSE;
  if (!empty && !cinfo->quantize_colors) {
    const JDIMENSION unit_w = (JDIMENSION)(cinfo->max_h_samp_factor * DCTSIZE);
    const JDIMENSION unit_h = (JDIMENSION)(cinfo->max_v_samp_factor * DCTSIZE);
    const JDIMENSION band_right = right + unit_w < width ? right + unit_w : width;
    band_left = left >= unit_w ? left - unit_w : 0;
    band_width = band_right - band_left;
    /* band_left goes down to a multiple of the iMCU width. */
    if (band_width < width) jpeg_crop_scanline(cinfo, &band_left, &band_width);
    band_top = top / unit_h >= 1 ? (top / unit_h - 1) * unit_h : 0;
    SkipRows(cinfo, band_top);
  }
  rows = OutputRows(job);
  if (!empty) {
    while (cinfo->output_scanline < bottom) {
      y = cinfo->output_scanline;
      got = ReadRows(cinfo, rows);
      for (i = 0; i < got; i++, y++)
        if (y >= top && y < bottom)
          ConvertRow(job, rows[i] + (size_t)(left - band_left) * cinfo->output_components,
                     job->pixels + (size_t)y * job->width + left, right - left);
    }
  }
  if (cinfo->output_scanline + 1 < height) SkipRows(cinfo, height - 1 - cinfo->output_scanline);
  while (cinfo->output_scanline < height) ReadRows(cinfo, rows);
}

/* The only function that calls setjmp. Its locals are not used after a
 * longjmp; the outcome is read from the job. */
static int Run(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;

  cinfo->err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = LeaveDecoder;
  job->err.pub.emit_message = NoteMessage;
  job->err.pub.output_message = PrintNothing;
  cinfo->client_data = job;
  if (setjmp(job->err.escape)) {
    jpeg_destroy_decompress(&job->cinfo);
    return job->code;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = job->settings != NULL
                                      ? job->settings->max_memory_to_use
                                      : KelvarnJpegStandardSettings().max_memory_to_use;
  jpeg_mem_src(cinfo, job->data, (unsigned long)job->size);
  jpeg_read_header(cinfo, TRUE);
  job->frame.width = cinfo->image_width;
  job->frame.height = cinfo->image_height;
  job->frame.components = cinfo->num_components;
  if (cinfo->num_components != 1 && cinfo->num_components != 3 && cinfo->num_components != 4)
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);

  if (job->settings != NULL) {
    StartDecoding(job);
    if (job->region != NULL && PartIsExact(job)) {
      DecodePart(job);
    } else {
      /* Nothing was output yet and no warning came: from here on this is
       * the full decode itself. */
      job->strict = 0;
      DecodeAll(job);
    }
    jpeg_finish_decompress(cinfo);
  }
  jpeg_destroy_decompress(cinfo);
  return 0;
}

KelvarnJpegSettings KelvarnJpegStandardSettings(void) {
  KelvarnJpegSettings s;
  s.dct_method = JDCT_FLOAT;
  s.max_memory_to_use = 1L << 30;
  s.max_scans = 1000;
  return s;
}

int KelvarnJpegReadFrame(const unsigned char* data, size_t size, KelvarnJpegFrame* frame) {
  Job job;
  int code;
  memset(&job, 0, sizeof job);
  job.data = data;
  job.size = size;
  code = Run(&job);
  *frame = job.frame;
  return code;
}

static void InitJob(Job* job, const unsigned char* data, size_t size,
                    const KelvarnJpegSettings* settings, uint32_t* pixels, uint32_t width,
                    uint32_t height) {
  memset(job, 0, sizeof *job);
  job->data = data;
  job->size = size;
  job->settings = settings;
  job->pixels = pixels;
  job->width = width;
  job->height = height;
}

int KelvarnJpegDecode(const unsigned char* data, size_t size, const KelvarnJpegSettings* settings,
                      uint32_t* pixels, uint32_t width, uint32_t height, int* damaged) {
  Job job;
  int code;
  InitJob(&job, data, size, settings, pixels, width, height);
  code = Run(&job);
  *damaged = job.damaged;
  return code;
}

int KelvarnJpegDecodeRegion(const unsigned char* data, size_t size,
                            const KelvarnJpegSettings* settings, uint32_t* pixels, uint32_t width,
                            uint32_t height, const KelvarnJpegRegion* region, int* damaged) {
  Job job;
  int code;
  InitJob(&job, data, size, settings, pixels, width, height);
  job.region = region;
  job.strict = 1;
  code = Run(&job);
  /* A warning or a failure while the decoding was still our own: the full
   * decode, from the start with a new decompression object, gives the
   * outcome (its pixels, its warnings, its failure). */
  if (code != 0 && job.strict)
    return KelvarnJpegDecode(data, size, settings, pixels, width, height, damaged);
  *damaged = job.damaged;
  return code;
}
