/* The libjpeg side of the JPEG reader: see jpeg_decoder.h, and jpeg_job.h
 * for its parts. Here: the error manager, the decompression object's set-up
 * and the one function that calls setjmp (Run), the whole-picture decode
 * and the API. */
#include "image/formats/jpeg_decoder.h"

#include <string.h>

#include "image/formats/jpeg_job.h"

static void LeaveDecoder(j_common_ptr cinfo) {
  Job* job = (Job*)cinfo->client_data;
  job->code = cinfo->err->msg_code != 0 ? cinfo->err->msg_code : JMSG_NOMESSAGE;
  longjmp(job->err.escape, 1);
}

/* Once the source has run out, a single-scan Huffman decoder reads zero
 * bits: after the MCU it was in when its bits ran out (JWRN_HIT_MARKER) it
 * leaves every block zero, and no restart marker can start a new segment
 * (the source repeats its EOI). That part of the picture is the decoder's
 * fill. Cropping and skipping decode the same entropy data as a full decode,
 * so these warnings leave a region decode exact. */
static int CutFileWarning(Job* job, j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) job->ended = 1;
  if (!job->ended) job->warned_before_end = 1;
  if (!job->fill_known || job->warned_before_end) return 0;
  if (code == JWRN_HIT_MARKER && job->empty_from < 0 && cinfo->is_decompressor)
    job->empty_from = (long)((j_decompress_ptr)cinfo)->input_iMCU_row + 1;
  return 1;
}

static void NoteMessage(j_common_ptr cinfo, int msg_level) {
  Job* job = (Job*)cinfo->client_data;
  if (msg_level < 0) {
    job->damaged = 1;
    cinfo->err->num_warnings++;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor)
      job->out_of_bits_scan = ((j_decompress_ptr)cinfo)->input_scan_number;
    /* A file of several scans is read whole before any output, the same
     * for a region as for the whole picture: its warnings change nothing. */
    if (!CutFileWarning(job, cinfo) && job->strict && job->frame.coefficient_bytes == 0) {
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

/* Sets the decoder up, checks the output it will give and sets up the
 * quantization of a gray file. */
static void StartDecoding(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (cinfo->image_width != job->width || cinfo->image_height != job->height)
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = (J_DCT_METHOD)job->settings->dct_method;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->buffered_image = FALSE;
  cinfo->quantize_colors = FALSE;
  job->guard.pub.progress_monitor = CountScans;
  job->guard.max_scans = job->settings->max_scans;
  cinfo->progress = &job->guard.pub;
  JpegUseOwnMemoryManager(job);
  if (cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_RGBX;

  jpeg_start_decompress(cinfo);
  if (job->frame.coefficient_bytes != 0) JpegNoteEmptyRows(job);

  if (cinfo->output_width != job->width || cinfo->output_height != job->height)
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  if (cinfo->num_components == 1) {
    if (cinfo->out_color_space != JCS_GRAYSCALE || cinfo->output_components != 1)
      ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    JpegSetUpGrayLevels(job);
  } else if (!(cinfo->out_color_space == JCS_EXT_RGBX && cinfo->output_components == 4) &&
             !(cinfo->out_color_space == JCS_CMYK && cinfo->output_components == 4)) {
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  }
}

static void DecodeAll(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JSAMPARRAY rows = JpegOutputRows(job);
  JDIMENSION first, got, i;
  uint32_t fill;
  if (cinfo->num_components == 1) {
    JpegDecodeGray(job, 0, cinfo->output_height, 0, cinfo->output_width);
    return;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    first = cinfo->output_scanline;
    got = JpegReadRows(cinfo, rows);
    for (i = 0; i < got; i++)
      JpegConvertRow(job, rows[i], job->pixels + (size_t)(first + i) * job->width,
                     cinfo->output_width);
    if (JpegReachedFill(job, first + got - 1, rows[got - 1], cinfo->output_width, &fill)) {
      JpegFillRows(job, first + got, cinfo->output_height, 0, cinfo->output_width, fill);
      return;
    }
  }
}

/* libjpeg's whole-image coefficient arrays, which a file of several scans
 * (progressive, or components in separate scans) needs: per component its
 * blocks, rounded up to whole MCUs, of 64 coefficients. 0 for one scan. */
static uint64_t CoefficientBytes(const struct jpeg_decompress_struct* cinfo) {
  uint64_t total = 0;
  int ci;
  if (!cinfo->progressive_mode && cinfo->comps_in_scan >= cinfo->num_components) return 0;
  for (ci = 0; ci < cinfo->num_components; ci++) {
    const jpeg_component_info* c = &cinfo->comp_info[ci];
    const uint64_t h = (uint64_t)c->h_samp_factor, v = (uint64_t)c->v_samp_factor;
    const uint64_t w_blocks = ((uint64_t)c->width_in_blocks + h - 1) / h * h;
    const uint64_t h_blocks = ((uint64_t)c->height_in_blocks + v - 1) / v * v;
    total += w_blocks * h_blocks * sizeof(JBLOCK);
  }
  return total;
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
  job->frame.coefficient_bytes = CoefficientBytes(cinfo);
  job->fill_known = job->frame.coefficient_bytes == 0 && !cinfo->arith_code;

  if (job->settings != NULL) {
    StartDecoding(job);
    if (job->region != NULL && JpegPartIsExact(job)) {
      JpegDecodePart(job);
    } else {
      /* Nothing was output yet and no warning came: from here on this is
       * the full decode itself. */
      job->strict = 0;
      DecodeAll(job);
    }
    if (!job->filled) jpeg_finish_decompress(cinfo);
  }
  jpeg_destroy_decompress(cinfo);
  return 0;
}

KelvarnJpegSettings KelvarnJpegStandardSettings(void) {
  KelvarnJpegSettings s;
  s.dct_method = JDCT_FLOAT;
  s.max_memory_to_use = 1L << 30;
  s.max_scans = 1000;
  s.refuse_allocations_from = 0;
  return s;
}

int KelvarnJpegReadFrame(const unsigned char* data, size_t size, KelvarnJpegFrame* frame) {
  Job job;
  int code;
  memset(&job, 0, sizeof job);
  job.empty_from = -1;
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
  job->empty_from = -1;
  job->repeat_from = height;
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

int KelvarnJpegDecodeRegionRepeating(const unsigned char* data, size_t size,
                                     const KelvarnJpegSettings* settings, uint32_t* pixels,
                                     uint32_t width, uint32_t height,
                                     const KelvarnJpegRegion* region, uint32_t* repeat,
                                     uint32_t* repeat_from, int* damaged) {
  Job job;
  int code;
  InitJob(&job, data, size, settings, pixels, width, height);
  job.region = region;
  job.strict = 1;
  job.repeat_rows = repeat;
  code = Run(&job);
  *repeat_from = job.repeat_from;
  /* A warning or a failure while the decoding was still our own: the full
   * decode, from the start with a new decompression object, gives the
   * outcome (its pixels, its warnings, its failure). */
  if (code != 0 && job.strict) {
    *repeat_from = height;
    return KelvarnJpegDecode(data, size, settings, pixels, width, height, damaged);
  }
  *damaged = job.damaged;
  return code;
}

int KelvarnJpegDecodeRegion(const unsigned char* data, size_t size,
                            const KelvarnJpegSettings* settings, uint32_t* pixels, uint32_t width,
                            uint32_t height, const KelvarnJpegRegion* region, int* damaged) {
  uint32_t repeat_from = 0;
  return KelvarnJpegDecodeRegionRepeating(data, size, settings, pixels, width, height, region, NULL,
                                          &repeat_from, damaged);
}
