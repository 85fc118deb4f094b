/* The parts of the JPEG reader's libjpeg side (jpeg_decoder.h), in C, and
 * what they share: the Job of one decoding. Everything that must survive a
 * longjmp (the decompression object, the error manager, the outcome) lives
 * in the Job, owned by the caller of the one function that calls setjmp
 * (jpeg_decoder.c), never in that function's own locals.
 *
 *   jpeg_decoder.c    the API: the error manager, the decompression object's
 *                     set-up, the whole-picture decode
 *   jpeg_rows.c       output rows: reading, skipping, converting to colours,
 *                     the decoder's fill
 *   jpeg_memory.c     our memory manager (libjpeg's, with rows no data
 *                     reaches shared, and refused allocations for tests)
 *   jpeg_gray.c       a gray file's dithering (libjpeg's one-pass quantizer)
 *   jpeg_region.c     the region decode (crop, skip, stop after the region)
 *   jpeg_markers.c    the markers of a single-scan file's data, unread
 *   jpeg_internals.c  everything that reads or replaces libjpeg's private
 *                     fields (jpegint.h), on the one libjpeg-turbo release
 *                     whose layout is known, and the public API's way elsewhere
 *
 * Nothing here is for use outside the reader. */
#ifndef KELVARN_IMAGE_JPEG_JOB_H
#define KELVARN_IMAGE_JPEG_JOB_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
/* jpeglib.h needs stdio.h before it, jerror.h after it. */
/* clang-format off */
#include <stdio.h>
#include <jpeglib.h>
#include <jerror.h>
/* clang-format on */

#include "image/formats/jpeg_decoder.h"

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
  /* The scan (input_scan_number) in which the Huffman decoder last ran out
   * of bits at a marker (JWRN_HIT_MARKER); 0 for none. */
  int out_of_bits_scan;
  /* The decoding stopped in the fill (jpeg_finish_decompress is not due). */
  int filled;
  /* Where the caller takes the fill as two rows (KelvarnJpegDecodeRegionRepeating):
   * those rows (2 * width pixels), and the first row left unwritten. */
  uint32_t* repeat_rows;
  uint32_t repeat_from;
  /* out */
  KelvarnJpegFrame frame;
  int code;
  int damaged;
  /* libjpeg's state */
  struct jpeg_decompress_struct cinfo;
  ErrorManager err;
  ScanGuard guard;
  /* A gray file's quantization (see jpeg_gray.c): the colour and the value
   * of each of its levels, the level of each sample value, the error carried
   * to the next row (width + 2 entries), the direction of the next row.
   * While the decoding is in the fill: the errors and the output after the
   * last row of each parity, the fill's sample value and how many rows of it
   * were dithered one after the other. */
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
  /* One MCU's blocks for the band's own coefficient step (jpeg_internals.c). */
  JBLOCKROW band_mcu[D_MAX_BLOCKS_IN_MCU];
  /* The markers of a single-scan Huffman file's data (JpegScanMarkers):
   * whether there are only those in their places, whether the data ends
   * before its end-of-image marker, and where the restart marker asked for
   * starts (0: not found). */
  int markers_clean;
  int data_cut;
  size_t restart_offset;
  /* A jump to a restart marker (JpegJumpToRestart): the interval it starts
   * decoding at, the MCUs before it and those passed so far, and the
   * Huffman decoder's own MCU step. */
  unsigned long jump_interval;
  unsigned long jump_mcu;
  unsigned long mcus_passed;
  boolean (*library_decode_mcu)(j_decompress_ptr cinfo, JBLOCKROW* mcu);
} Job;

/* Run's result when a region decode met a warning: not a libjpeg code. */
enum { kRedo = -1 };

/* jpeg_rows.c */

/* Converts w pixels of an output row of a colour file (a gray file's rows
 * are dithered: jpeg_gray.c). */
void JpegConvertRow(const Job* job, const JSAMPLE* in, uint32_t* out, JDIMENSION w);
/* Room for the rows one read gives. */
JSAMPARRAY JpegOutputRows(Job* job);
/* Reads the next rows into `rows`; the number read. */
JDIMENSION JpegReadRows(j_decompress_ptr cinfo, JSAMPARRAY rows);
/* Skips `count` rows (none for 0). */
void JpegSkipRows(j_decompress_ptr cinfo, JDIMENSION count);
/* Whether output row `row` and all below it are the decoder's fill. */
int JpegInFill(const Job* job, JDIMENSION row);
/* Whether the first w pixels of an output row are all alike. */
int JpegUniform(const Job* job, const JSAMPLE* row, JDIMENSION w);
/* After rows up to `last` (its samples `row`, w wide) were read: when the
 * decoding has reached the fill, gives its colour in *fill, marks the job
 * filled and returns 1. */
int JpegReachedFill(Job* job, JDIMENSION last, const JSAMPLE* row, JDIMENSION w, uint32_t* fill);
/* Columns left .. right - 1 of rows top .. bottom - 1 in one colour (or,
 * for a caller that takes the fill as two rows, those columns of both). */
void JpegFillRows(Job* job, JDIMENSION top, JDIMENSION bottom, JDIMENSION left, JDIMENSION right,
                  uint32_t color);

/* jpeg_memory.c */

/* Puts our memory manager in place (before jpeg_start_decompress). */
void JpegUseOwnMemoryManager(Job* job);
/* Once a file of several scans is all read (jpeg_start_decompress reads
 * it): the first iMCU row that no decoder wrote in any component, all of
 * whose blocks are zero (empty_from, see JpegInFill). */
void JpegNoteEmptyRows(Job* job);

/* jpeg_gray.c */

/* The gray levels and the dithering's state, for a gray file's output. */
void JpegSetUpGrayLevels(Job* job);
/* A gray file from the top down to row bottom - 1, writing columns left ..
 * right - 1 of rows top .. bottom - 1. Returns 1 when it stopped in the fill
 * (the rows below repeat the last two). */
int JpegDecodeGray(Job* job, JDIMENSION top, JDIMENSION bottom, JDIMENSION left, JDIMENSION right);

/* jpeg_region.c */

/* Whether cropping and skipping give exactly the full decode's pixels. */
int JpegPartIsExact(const Job* job);
/* Decodes the region (job->region) and reads the rest of the data. */
void JpegDecodePart(Job* job);

/* jpeg_markers.c */

/* Before a single-scan Huffman file's data is decoded: looks at its bytes
 * for markers. Sets markers_clean when they hold only entropy-coded data,
 * the restart markers RST0 .. RST7 in turn where they are due, and an
 * end-of-image marker after the last of them, or end (data_cut) with no
 * marker out of place; and restart_offset to the offset of restart marker
 * number `wanted` (counting from 1, the one before interval `wanted`) when
 * it is there. */
void JpegScanMarkers(Job* job, unsigned long wanted);

/* jpeg_internals.c */

/* Whether the Huffman decoder has run out of bits at a marker in the scan
 * under way, after which it writes no coefficient until a restart marker
 * lets it go on: libjpeg's insufficient_data where its layout is known,
 * else from the decoder's warning (and 0 in a scan with restart markers). */
int JpegOutOfBits(const Job* job);
/* After a band was cropped to columns: libjpeg's coefficient step replaced
 * by one that does not keep the coefficients of the MCUs outside the band,
 * where that is known to give the same pixels (the same bits read, the same
 * warnings, the same blocks transformed). Nothing elsewhere. */
void JpegDecodeBandRowsOnly(Job* job);
/* Before any data of an interleaved single-scan Huffman file with restart
 * markers is decoded, once JpegScanMarkers found them clean and found the
 * restart marker before `interval`: the MCUs before that interval are left
 * undecoded (their blocks stay zero), and the Huffman decoder starts at
 * that marker in the state that libjpeg's own restart gives it there (the
 * same bits read, the same warnings, the same coefficients from there on).
 * Returns 1 where libjpeg's layout is known, else 0 and changes nothing. */
int JpegJumpToRestart(Job* job, unsigned long interval);

#endif /* KELVARN_IMAGE_JPEG_JOB_H */
