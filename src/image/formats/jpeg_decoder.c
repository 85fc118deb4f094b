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

/* jpeglib.h needs stdio.h before it, jerror.h and jpegint.h (the entropy
 * decoder's insufficient_data) after it. */
/* clang-format off */
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>
/* clang-format on */

/* Marker codes (jpeg_resync_to_restart's classes). */
enum { M_SOF0_CODE = 0xC0, M_RST0_CODE = 0xD0, M_RST7_CODE = 0xD7 };

typedef struct ErrorManager {
  struct jpeg_error_mgr pub;
  jmp_buf escape;
} ErrorManager;

typedef struct ScanGuard {
  struct jpeg_progress_mgr pub;
  int max_scans;
} ScanGuard;

/* One of libjpeg's whole-image coefficient arrays (zeroed before use): its
 * size, the rows libjpeg handed out for writing (0 .. defined - 1: its own
 * count), and the rows any writer was given (0 .. claimed - 1: a writer may
 * not skip rows). */
typedef struct BlockArray {
  jvirt_barray_ptr array;
  JDIMENSION width; /* in blocks */
  JDIMENSION rows;
  JDIMENSION max_access;
  JDIMENSION defined;
  JDIMENSION claimed;
  /* Every row as we hand it out (libjpeg's below `defined`, else the zero
   * row), and max_access more zero rows: libjpeg's table of rows. */
  JBLOCKARRAY handed;
  JBLOCKARRAY library_rows;
} BlockArray;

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
   * gives way to a full one), except those of a cut file (CutFileWarning). */
  int strict;
  /* The data's end, for a single-scan Huffman file (fill_known): ended is set
   * when the source ran out (JWRN_JPEG_EOF), warned_before_end when a warning
   * came before that, and empty_from, once the entropy decoder then ran out
   * of bits too (JWRN_HIT_MARKER), is the first iMCU row all of whose blocks
   * are zero; -1 while unknown. */
  int fill_known;
  int ended;
  int warned_before_end;
  long empty_from;
  /* The decoding stopped in the fill (jpeg_finish_decompress is not due). */
  int filled;
  /* out */
  KelvarnJpegFrame frame;
  int code;
  int damaged;
  /* libjpeg's state */
  struct jpeg_decompress_struct cinfo;
  ErrorManager err;
  ScanGuard guard;
  /* A gray file's quantization (see DitherRow): the colour and the value of
   * each of its levels, the level of each sample value, the error carried to
   * the next row (width + 2 entries), the direction of the next row. While
   * the decoding is in the fill: the errors and the output after the last
   * row of each parity, the fill's sample value and how many rows of it were
   * dithered one after the other. */
  uint32_t levels[256];
  int level_value[256];
  unsigned char level_of[256];
  int16_t* errors;
  int odd_row;
  int16_t* errors_after[2];
  uint32_t* out_after[2];
  JSAMPLE fill_sample;
  JDIMENSION fill_run;
  /* libjpeg's memory manager as it came (ours calls its methods), the
   * whole-image coefficient arrays of a file of several scans (one per
   * component, in order) and one row of zero blocks as wide as the widest. */
  struct jpeg_memory_mgr library_mem;
  BlockArray arrays[MAX_COMPONENTS];
  int array_count;
  JBLOCKROW zero_row;
  /* One MCU's blocks for DecodeBandRow. */
  JBLOCKROW band_mcu[D_MAX_BLOCKS_IN_MCU];
} Job;

/* Run's result when a region decode met a warning: not a libjpeg code. */
enum { kRedo = -1 };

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

static uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
  return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16);
}

/* Converts w pixels of an output row of a colour file (a gray file's rows
 * are dithered: DitherRow). A three-component file's rows come from libjpeg
 * as red, green, blue and a fourth byte (JCS_EXT_RGBX, the same samples as
 * JCS_RGB), so that a pixel is one 32-bit word with its top byte cleared. */
static void ConvertRow(const Job* job, const JSAMPLE* in, uint32_t* out, JDIMENSION w) {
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

/* libjpeg's one-pass quantizer (jquant1.c) for one component and 236
 * colours, done here so that its state can be seen: level j has the value
 * (255 j + 117) / 235, a sample v goes to the level j whose upper bound
 * ((2 j + 1) 255 + 235) / 470 is the first at or above v. */
static void SetUpGrayLevels(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const int count = 236, maxj = count - 1;
  const size_t n = (size_t)cinfo->output_width + 2;
  int j, v, k;
  for (j = 0; j < 256; j++) job->levels[j] = 0;
  for (j = 0; j < count; j++) {
    job->level_value[j] = (j * 255 + maxj / 2) / maxj;
    job->levels[j] = Rgb((unsigned)job->level_value[j], (unsigned)job->level_value[j],
                         (unsigned)job->level_value[j]);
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

/* Our memory manager: libjpeg's, with two changes.
 *
 * Rows of a coefficient array that no data reaches: while the Huffman
 * decoder writes nothing (NothingWritten), a row that libjpeg has not handed
 * out for writing yet is handed out as the one shared zero row, which is what
 * libjpeg's zeroed row would hold; it becomes libjpeg's own only when a
 * decoder that may write asks for it. So a file whose scans end early (cut,
 * or claiming more than its data covers) neither zeroes nor keeps the rows
 * beyond its data: the arrays' memory comes from malloc, whose large blocks
 * take memory only where written. The output pass only reads.
 *
 * settings->refuse_allocations_from: requests of that many bytes or more
 * fail as libjpeg fails when malloc refuses them. */
static Job* JobOf(j_common_ptr cinfo) { return (Job*)cinfo->client_data; }

static void CheckAllocation(j_common_ptr cinfo, size_t bytes) {
  const size_t from = JobOf(cinfo)->settings->refuse_allocations_from;
  if (from != 0 && bytes >= from) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

static void* AllocSmall(j_common_ptr cinfo, int pool_id, size_t bytes) {
  CheckAllocation(cinfo, bytes);
  return (*JobOf(cinfo)->library_mem.alloc_small)(cinfo, pool_id, bytes);
}

static void* AllocLarge(j_common_ptr cinfo, int pool_id, size_t bytes) {
  CheckAllocation(cinfo, bytes);
  return (*JobOf(cinfo)->library_mem.alloc_large)(cinfo, pool_id, bytes);
}

static JSAMPARRAY AllocSamples(j_common_ptr cinfo, int pool_id, JDIMENSION per_row,
                               JDIMENSION rows) {
  CheckAllocation(cinfo, (size_t)per_row * rows * sizeof(JSAMPLE));
  return (*JobOf(cinfo)->library_mem.alloc_sarray)(cinfo, pool_id, per_row, rows);
}

static JBLOCKARRAY AllocBlocks(j_common_ptr cinfo, int pool_id, JDIMENSION per_row,
                               JDIMENSION rows) {
  CheckAllocation(cinfo, (size_t)per_row * rows * sizeof(JBLOCK));
  return (*JobOf(cinfo)->library_mem.alloc_barray)(cinfo, pool_id, per_row, rows);
}

static jvirt_barray_ptr RequestBlockArray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                          JDIMENSION per_row, JDIMENSION rows,
                                          JDIMENSION max_access) {
  Job* job = JobOf(cinfo);
  const jvirt_barray_ptr array =
      (*job->library_mem.request_virt_barray)(cinfo, pool_id, pre_zero, per_row, rows, max_access);
  if (pre_zero && job->array_count < MAX_COMPONENTS) {
    BlockArray* a = &job->arrays[job->array_count++];
    memset(a, 0, sizeof *a);
    a->array = array;
    a->width = per_row;
    a->rows = rows;
    a->max_access = max_access;
  }
  return array;
}

/* libjpeg's realization, then our table of rows. libjpeg's table comes from
 * a read of row 0 (which zeroes that row): an array is all in memory (or
 * refused), and libjpeg hands out a part of its table of all rows (its block
 * smoothing reads a row or two past the rows it asked for). */
static void RealizeArrays(j_common_ptr cinfo) {
  Job* job = JobOf(cinfo);
  JDIMENSION widest = 0, r;
  int i;
  /* libjpeg allocates the arrays itself, not through the pointers. */
  for (i = 0; i < job->array_count; i++)
    CheckAllocation(cinfo, (size_t)job->arrays[i].width * job->arrays[i].rows * sizeof(JBLOCK));
  (*job->library_mem.realize_virt_arrays)(cinfo);
  for (i = 0; i < job->array_count; i++)
    if (job->arrays[i].width > widest) widest = job->arrays[i].width;
  if (widest == 0) return;
  job->zero_row = (JBLOCKROW)AllocLarge(cinfo, JPOOL_IMAGE, widest * sizeof(JBLOCK));
  memset(job->zero_row, 0, widest * sizeof(JBLOCK));
  for (i = 0; i < job->array_count; i++) {
    BlockArray* a = &job->arrays[i];
    const size_t n = (size_t)a->rows + a->max_access;
    if (a->rows == 0) continue;
    a->handed = (JBLOCKARRAY)AllocLarge(cinfo, JPOOL_IMAGE, n * sizeof(JBLOCKROW));
    for (r = 0; r < n; r++) a->handed[r] = job->zero_row;
    a->library_rows = (*job->library_mem.access_virt_barray)(cinfo, a->array, 0, 1, FALSE);
  }
}

static BlockArray* FindArray(Job* job, jvirt_barray_ptr array) {
  int i;
  for (i = 0; i < job->array_count; i++)
    if (job->arrays[i].array == array && job->arrays[i].handed != NULL) return &job->arrays[i];
  return NULL;
}

/* Whether the decoder writes no coefficient now, nor until its scan ends:
 * the Huffman decoder has run out of bits at a marker (insufficient_data,
 * which it checks before each MCU; an arithmetic decoder does not) and only
 * a restart marker could make it go on. A marker that is valid and no RSTn
 * (EOI where the data is used up, or the next scan's) stays unread through
 * every restart until the scan ends. */
static int NothingWritten(const Job* job) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  const int marker = cinfo->unread_marker;
  if (cinfo->arith_code || cinfo->entropy == NULL || !cinfo->entropy->insufficient_data) return 0;
  return cinfo->restart_interval == 0 ||
         (marker >= M_SOF0_CODE && !(marker >= M_RST0_CODE && marker <= M_RST7_CODE));
}

static JBLOCKARRAY AccessBlocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start_row,
                                JDIMENSION num_rows, boolean writable) {
  Job* job = JobOf(cinfo);
  BlockArray* a = FindArray(job, array);
  const JDIMENSION end_row = start_row + num_rows;
  JDIMENSION r, n;
  if (a == NULL)
    return (*job->library_mem.access_virt_barray)(cinfo, array, start_row, num_rows, writable);
  /* A writer of defined rows gets libjpeg's table; a reader always ours: the
   * block smoothing reads a row or two past the rows asked for, which in
   * libjpeg's table may be rows it never zeroed, in ours the zero row. */
  if (writable && end_row <= a->defined)
    return (*job->library_mem.access_virt_barray)(cinfo, array, start_row, num_rows, writable);
  if (!writable && end_row <= a->defined) {
    if (num_rows > a->max_access) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return a->handed + start_row;
  }
  /* libjpeg's own checks of an access. */
  if (end_row > a->rows || num_rows > a->max_access || (writable && start_row > a->claimed))
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  if (writable && end_row > a->claimed) a->claimed = end_row;
  if (writable && !NothingWritten(job)) {
    /* libjpeg's own rows from `defined` on (zeroed by it), as many at a
     * time as it allows. */
    while (a->defined < end_row) {
      n = end_row - a->defined < a->max_access ? end_row - a->defined : a->max_access;
      (*job->library_mem.access_virt_barray)(cinfo, array, a->defined, n, TRUE);
      for (r = a->defined; r < a->defined + n; r++) a->handed[r] = a->library_rows[r];
      a->defined += n;
    }
    return (*job->library_mem.access_virt_barray)(cinfo, array, start_row, num_rows, TRUE);
  }
  return a->handed + start_row;
}

/* Puts our memory manager in place (see above). */
static void UseOwnMemoryManager(Job* job) {
  struct jpeg_memory_mgr* mem = job->cinfo.mem;
  job->library_mem = *mem;
  mem->request_virt_barray = RequestBlockArray;
  mem->realize_virt_arrays = RealizeArrays;
  mem->access_virt_barray = AccessBlocks;
  if (job->settings->refuse_allocations_from != 0) {
    mem->alloc_small = AllocSmall;
    mem->alloc_large = AllocLarge;
    mem->alloc_sarray = AllocSamples;
    mem->alloc_barray = AllocBlocks;
  }
}

/* Once a file of several scans is all read (jpeg_start_decompress reads
 * it): the first iMCU row that no decoder wrote in any component, all of
 * whose blocks are zero (empty_from, see InFill). */
static void NoteEmptyRows(Job* job) {
  const j_decompress_ptr cinfo = &job->cinfo;
  long from = 0;
  int ci;
  if (job->array_count != cinfo->num_components) return;
  for (ci = 0; ci < cinfo->num_components; ci++) {
    const long v = cinfo->comp_info[ci].v_samp_factor;
    if (job->arrays[ci].handed == NULL) return;
    const long written = ((long)job->arrays[ci].defined + v - 1) / v;
    if (written > from) from = written;
  }
  job->empty_from = from;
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
  UseOwnMemoryManager(job);
  if (cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_RGBX;

  jpeg_start_decompress(cinfo);
  if (job->frame.coefficient_bytes != 0) NoteEmptyRows(job);

  if (cinfo->output_width != job->width || cinfo->output_height != job->height)
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  if (cinfo->num_components == 1) {
    if (cinfo->out_color_space != JCS_GRAYSCALE || cinfo->output_components != 1)
      ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    SetUpGrayLevels(job);
  } else if (!(cinfo->out_color_space == JCS_EXT_RGBX && cinfo->output_components == 4) &&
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

/* Whether output row `row` and all below it are the decoder's fill, all
 * alike. Rows from iMCU row empty_from + 1 on are made of zero blocks only
 * (upsampling looks at most one iMCU row up), and a gray file's dithering
 * error is gone after the first row of those: the zero blocks give level
 * 128 and the colormap holds every level within the carried error of it. */
static int InFill(const Job* job, JDIMENSION row) {
  const unsigned long unit_h = (unsigned long)job->cinfo.max_v_samp_factor * DCTSIZE;
  /* A progressive file's block smoothing looks two block rows up, which is
   * two iMCU rows of a subsampled component. */
  const unsigned long margin = job->frame.coefficient_bytes != 0 ? 4 : 2;
  return job->empty_from >= 0 &&
         (unsigned long)row >= ((unsigned long)job->empty_from + margin) * unit_h + 1;
}

/* Whether the first w pixels of an output row are all alike. */
static int Uniform(const Job* job, const JSAMPLE* row, JDIMENSION w) {
  const size_t n = (size_t)job->cinfo.output_components;
  JDIMENSION x;
  for (x = 1; x < w; x++)
    if (memcmp(row, row + x * n, n) != 0) return 0;
  return 1;
}

/* After rows up to `last` (its samples `row`, w wide) were read: when the
 * decoding has reached the fill, gives its colour in *fill, marks the job
 * filled and returns 1. */
static int ReachedFill(Job* job, JDIMENSION last, const JSAMPLE* row, JDIMENSION w,
                       uint32_t* fill) {
  if (!InFill(job, last) || !Uniform(job, row, w)) return 0;
  ConvertRow(job, row, fill, 1);
  job->filled = 1;
  return 1;
}

/* Columns left .. right - 1 of rows top .. bottom - 1 in one colour. */
static void FillRows(Job* job, JDIMENSION top, JDIMENSION bottom, JDIMENSION left, JDIMENSION right,
                     uint32_t color) {
  JDIMENSION y, x;
  for (y = top; y < bottom; y++) {
    uint32_t* out = job->pixels + (size_t)y * job->width;
    for (x = left; x < right; x++) out[x] = color;
  }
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
  if (!InFill(job, y) || !Uniform(job, in, width)) {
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

/* A gray file from the top down to row bottom - 1 (all of it: the
 * dithering error carries along and down every row), writing columns left ..
 * right - 1 of rows top .. bottom - 1. Returns 1 when it stopped in the fill
 * (the rows below repeat the last two). */
static int DecodeGray(Job* job, JDIMENSION top, JDIMENSION bottom, JDIMENSION left,
                      JDIMENSION right) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JSAMPARRAY rows = OutputRows(job);
  JDIMENSION y, got, i;
  while (cinfo->output_scanline < bottom) {
    y = cinfo->output_scanline;
    got = ReadRows(cinfo, rows);
    for (i = 0; i < got; i++, y++) {
      if (!GrayRow(job, rows[i], y, top, bottom, left, right)) continue;
      for (y++; y < bottom; y++)
        if (y >= top)
          memcpy(job->pixels + (size_t)y * job->width + left, job->out_after[y & 1] + left,
                 (size_t)(right - left) * sizeof(uint32_t));
      job->filled = 1;
      return 1;
    }
  }
  return 0;
}

static void DecodeAll(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JSAMPARRAY rows = OutputRows(job);
  JDIMENSION first, got, i;
  uint32_t fill;
  if (cinfo->num_components == 1) {
    DecodeGray(job, 0, cinfo->output_height, 0, cinfo->output_width);
    return;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    first = cinfo->output_scanline;
    got = ReadRows(cinfo, rows);
    for (i = 0; i < got; i++)
      ConvertRow(job, rows[i], job->pixels + (size_t)(first + i) * job->width, cinfo->output_width);
    if (ReachedFill(job, first + got - 1, rows[got - 1], cinfo->output_width, &fill)) {
      FillRows(job, first + got, cinfo->output_height, 0, cinfo->output_width, fill);
      return;
    }
  }
}

/* libjpeg's single-pass coefficient step (decompress_onepass) for a band
 * cropped to columns: one iMCU row of an interleaved single-scan file is
 * entropy decoded MCU by MCU, and the MCUs within the crop are dequantized
 * and inverse transformed into output_buf. The MCUs outside it are decoded
 * as jpeg_skip_scanlines decodes a skipped row, without keeping their
 * coefficients (the decoders of both codings accept no blocks), where
 * libjpeg's own step zeroes and fills a block buffer for each MCU of the
 * row. The same bits are read, the same warnings come and the same blocks
 * are transformed. An interleaved scan has one MCU row per iMCU row, so
 * libjpeg's counters within the row stay at their start, as its own step
 * leaves them; a memory source never suspends. */
static int DecodeBandRow(j_decompress_ptr cinfo, JSAMPIMAGE output_buf) {
  Job* job = (Job*)cinfo->client_data;
  const JDIMENSION last_MCU_col = cinfo->MCUs_per_row - 1;
  const JDIMENSION last_iMCU_row = cinfo->total_iMCU_rows - 1;
  const JDIMENSION first_col = cinfo->master->first_iMCU_col;
  const JDIMENSION last_col = cinfo->master->last_iMCU_col;
  JDIMENSION col;
  int blkn, ci, xindex, yindex;

  for (col = 0; col <= last_MCU_col; col++) {
    const int inside = col >= first_col && col <= last_col;
    if (inside) memset(job->band_mcu[0], 0, (size_t)cinfo->blocks_in_MCU * sizeof(JBLOCK));
    if (!cinfo->entropy->insufficient_data)
      cinfo->master->last_good_iMCU_row = cinfo->input_iMCU_row;
    if (!(*cinfo->entropy->decode_mcu)(cinfo, inside ? job->band_mcu : NULL))
      ERREXIT(cinfo, JERR_CANT_SUSPEND);
    if (!inside) continue;
    blkn = 0;
    for (ci = 0; ci < cinfo->comps_in_scan; ci++) {
      jpeg_component_info* compptr = cinfo->cur_comp_info[ci];
      inverse_DCT_method_ptr inverse_DCT;
      JSAMPARRAY output_ptr;
      JDIMENSION start_col;
      int useful_width;
      if (!compptr->component_needed) {
        blkn += compptr->MCU_blocks;
        continue;
      }
      inverse_DCT = cinfo->idct->inverse_DCT[compptr->component_index];
      useful_width = col < last_MCU_col ? compptr->MCU_width : compptr->last_col_width;
      output_ptr = output_buf[compptr->component_index];
      start_col = (col - first_col) * (JDIMENSION)compptr->MCU_sample_width;
      for (yindex = 0; yindex < compptr->MCU_height; yindex++) {
        if (cinfo->input_iMCU_row < last_iMCU_row || yindex < compptr->last_row_height) {
          JDIMENSION output_col = start_col;
          for (xindex = 0; xindex < useful_width; xindex++) {
            (*inverse_DCT)(cinfo, compptr, (JCOEFPTR)job->band_mcu[blkn + xindex], output_ptr,
                           output_col);
            output_col += (JDIMENSION)compptr->DCT_scaled_size;
          }
        }
        blkn += compptr->MCU_width;
        output_ptr += compptr->DCT_scaled_size;
      }
    }
  }
  cinfo->output_iMCU_row++;
  if (++cinfo->input_iMCU_row < cinfo->total_iMCU_rows) return JPEG_ROW_COMPLETED;
  (*cinfo->inputctl->finish_input_pass)(cinfo);
  return JPEG_SCAN_COMPLETED;
}

/* After the band was cropped: puts DecodeBandRow in libjpeg's coefficient
 * step when the file is one interleaved scan (its own step is then the
 * single-pass one). */
static void DecodeBandRowsCropped(Job* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  int b;
  if (job->frame.coefficient_bytes != 0 || cinfo->buffered_image || cinfo->comps_in_scan < 2 ||
      cinfo->comps_in_scan != cinfo->num_components || cinfo->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU)
    return;
  job->band_mcu[0] = (JBLOCKROW)(*cinfo->mem->alloc_large)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                           D_MAX_BLOCKS_IN_MCU * sizeof(JBLOCK));
  for (b = 1; b < D_MAX_BLOCKS_IN_MCU; b++) job->band_mcu[b] = job->band_mcu[0] + b;
  cinfo->coef->decompress_data = DecodeBandRow;
}

/* Whether cropping and skipping give exactly the full decode's pixels in the
 * region (with the margins of DecodePart). Not for:
 *  - sampling other than 4:4:4, 4:2:2 and 4:2:0 (each component either at
 *    the largest factors or at 1 x 1), whose upsamplers are not covered by
 *    our comparisons of region and full decodes.
 * A gray file is always decoded top down in full rows (see DecodePart). */
static int PartIsExact(const Job* job) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  int ci;
  if (cinfo->progressive_mode && cinfo->coef_bits == NULL) return 0;
  if (cinfo->num_components == 1) return 1;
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

/* Whether libjpeg smooths the blocks of a progressive file (some of whose
 * coefficients are incomplete). */
static int Smoothed(const Job* job) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  int ci, k;
  if (!cinfo->progressive_mode || cinfo->coef_bits == NULL) return 0;
  for (ci = 0; ci < cinfo->num_components; ci++)
    for (k = 0; k < DCTSIZE2; k++)
      if (cinfo->coef_bits[ci][k] != 0) return 1;
  return 0;
}

/* Decodes the band of rows and columns that covers the region with the
 * margins its pixels depend on, writes the region's pixels, and then goes
 * through the rest of the data as a full decode does: the rows below are
 * skipped (their data is still entropy decoded) down to the last, which is
 * read so that libjpeg finishes its input pass and jpeg_finish_decompress
 * reads the markers up to the end. (Skipping to the very bottom would mark the input as ended
 * without reading it.)
 *
 * A gray file is quantized with Floyd-Steinberg dithering, whose error
 * carries along and down every row, so its band is all rows from the top
 * down to the region's last, at full width.
 *
 * Once the data of a cut file has run out (empty_from), the region's rows
 * below it are the decoder's fill, and nothing further is decoded. */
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
  uint32_t fill;

  const int gray = cinfo->num_components == 1;

  if (!empty && gray) {
    if (DecodeGray(job, top, bottom, left, right)) return;
  } else if (!empty) {
    /* Block smoothing (a progressive file whose coefficients are not all
     * complete) reads the DC values of two blocks on each side, and takes
     * the first block of a cropped row for those on its left: a margin of
     * four iMCUs all round. Otherwise only the upsampling looks beyond a
     * pixel: a column of a horizontally halved component is interpolated
     * with its neighbour, which lies within two output columns (the crop
     * takes the band's edge columns as the picture's edges), and the rows
     * above and below are context that libjpeg decodes itself when it
     * skips (it reads the last iMCU row before the first one asked for). */
    const int smooth = Smoothed(job);
    const JDIMENSION units = smooth ? 4 : 0;
    const JDIMENSION unit_h = (JDIMENSION)(cinfo->max_v_samp_factor * DCTSIZE);
    const JDIMENSION side = smooth ? (JDIMENSION)(cinfo->max_h_samp_factor * DCTSIZE) * units : 2;
    const JDIMENSION band_right = right + side < width ? right + side : width;
    band_left = left >= side ? left - side : 0;
    band_width = band_right - band_left;
    /* band_left goes down to a multiple of the iMCU width. */
    if (band_width < width) {
      jpeg_crop_scanline(cinfo, &band_left, &band_width);
      DecodeBandRowsCropped(job);
    }
    band_top = top / unit_h >= units ? (top / unit_h - units) * unit_h : 0;
    SkipRows(cinfo, band_top);
  }
  rows = OutputRows(job);
  if (!empty && !gray) {
    while (cinfo->output_scanline < bottom) {
      y = cinfo->output_scanline;
      got = ReadRows(cinfo, rows);
      for (i = 0; i < got; i++, y++)
        if (y >= top && y < bottom)
          ConvertRow(job, rows[i] + (size_t)(left - band_left) * cinfo->output_components,
                     job->pixels + (size_t)y * job->width + left, right - left);
      if (ReachedFill(job, y - 1, rows[got - 1], band_width, &fill)) {
        FillRows(job, y > top ? y : top, bottom, left, right, fill);
        return;
      }
    }
  }
  /* In one call: libjpeg-turbo's skipping in several steps does not always
   * read the data as one step does. Where the data ran out, the last row is
   * fill, and the rest of the file holds nothing more to read. */
  if (cinfo->output_scanline + 1 < height) SkipRows(cinfo, height - 1 - cinfo->output_scanline);
  if (job->empty_from >= 0) {
    job->filled = 1;
    return;
  }
  while (cinfo->output_scanline < height) ReadRows(cinfo, rows);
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
    if (job->region != NULL && PartIsExact(job)) {
      DecodePart(job);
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
