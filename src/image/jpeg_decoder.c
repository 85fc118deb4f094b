/* The libjpeg side of the JPEG reader: see jpeg_decoder.h. Everything that
 * must survive a longjmp (the decompression object, the error manager, the
 * outcome) lives in a Job owned by the caller of Run, never in Run's own
 * locals. */
#include "image/jpeg_decoder.h"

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

static void LeaveDecoder(j_common_ptr cinfo) {
  Job* job = (Job*)cinfo->client_data;
  job->code = cinfo->err->msg_code != 0 ? cinfo->err->msg_code : JMSG_NOMESSAGE;
  longjmp(job->err.escape, 1);
}

static void NoteMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) {
    ((Job*)cinfo->client_data)->damaged = 1;
    cinfo->err->num_warnings++;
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

static void ConvertRow(const Job* job, const JSAMPLE* in, uint32_t* out) {
  JDIMENSION x;
  const JDIMENSION w = job->cinfo.output_width;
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

/* The only function that calls setjmp. Its locals are not used after a
 * longjmp; the outcome is read from the job. */
static int Run(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  JSAMPARRAY rows;
  JDIMENSION first, got, i;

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
    rows = (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                       cinfo->output_width * (JDIMENSION)cinfo->output_components,
                                       (JDIMENSION)cinfo->rec_outbuf_height);
    while (cinfo->output_scanline < cinfo->output_height) {
      first = cinfo->output_scanline;
      got = jpeg_read_scanlines(cinfo, rows, (JDIMENSION)cinfo->rec_outbuf_height);
      if (got == 0) ERREXIT(cinfo, JERR_CANT_SUSPEND); /* never with a memory source */
      for (i = 0; i < got; i++)
        ConvertRow(job, rows[i], job->pixels + (size_t)(first + i) * job->width);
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

int KelvarnJpegDecode(const unsigned char* data, size_t size, const KelvarnJpegSettings* settings,
                      uint32_t* pixels, uint32_t width, uint32_t height, int* damaged) {
  Job job;
  int code;
  memset(&job, 0, sizeof job);
  job.data = data;
  job.size = size;
  job.settings = settings;
  job.pixels = pixels;
  job.width = width;
  job.height = height;
  code = Run(&job);
  *damaged = job.damaged;
  return code;
}
