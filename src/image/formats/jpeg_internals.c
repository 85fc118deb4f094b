/* Everything of the JPEG reader's libjpeg side (jpeg_job.h) that reads or
 * replaces libjpeg's private fields (jpegint.h: the entropy decoder's
 * insufficient_data and decode_mcu, the master's first_iMCU_col,
 * last_iMCU_col and last_good_iMCU_row, the coefficient step's
 * decompress_data, the inverse DCT, the input controller's
 * finish_input_pass, the marker reader's next_restart_num and
 * discarded_bytes). Their layout is libjpeg-turbo's own and changes
 * between releases under the same SONAME (3.0 changed it), so they are used
 * only when the headers built with are of the one release whose layout was
 * checked against its jpegint.h: KELVARN_JPEG_TURBO_LAYOUT, the value of
 * LIBJPEG_TURBO_VERSION_NUMBER given by the build (CMakeLists.txt, which
 * also bounds the package's dependency to that release). With any other
 * headers, or when the build leaves it out (KELVARN_JPEG_PUBLIC_API_ONLY),
 * the public API's way is taken, with the same pixels:
 *  - JpegOutOfBits follows the Huffman decoder's warning JWRN_HIT_MARKER
 *    instead of insufficient_data; in a scan with restart markers, where a
 *    restart may give the decoder bits again without a sign, it answers 0,
 *    so that a cut file of several scans with restarts has its coefficient
 *    rows zeroed and kept by libjpeg (more memory, the same pixels);
 *  - a band cropped to columns is decoded by libjpeg's own coefficient step
 *    (a few per cent slower);
 *  - the rows above a region are entropy decoded also where restart markers
 *    would let the decoder start further down (the same pixels, more time;
 *    and damage in those rows is seen). */
#include <string.h>

#include "image/formats/jpeg_job.h"

#if defined(KELVARN_JPEG_TURBO_LAYOUT) && defined(LIBJPEG_TURBO_VERSION_NUMBER)
#if LIBJPEG_TURBO_VERSION_NUMBER == KELVARN_JPEG_TURBO_LAYOUT
#define KELVARN_JPEG_INTERNALS 1
#endif
#endif

#if defined(KELVARN_JPEG_INTERNALS)
#include <jpegint.h>
#endif

int KelvarnJpegUsesLibraryInternals(void) {
#if defined(KELVARN_JPEG_INTERNALS)
  return 1;
#else
  return 0;
#endif
}

int JpegOutOfBits(const Job* job) {
#if defined(KELVARN_JPEG_INTERNALS)
  return job->cinfo.entropy->insufficient_data;
#else
  /* The decoder warns once when it runs out of bits, and starts each scan
   * with bits again. */
  return job->cinfo.restart_interval == 0 && job->out_of_bits_scan != 0 &&
         job->out_of_bits_scan == job->cinfo.input_scan_number;
#endif
}

#if defined(KELVARN_JPEG_INTERNALS)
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

#endif

void JpegDecodeBandRowsOnly(Job* job) {
#if defined(KELVARN_JPEG_INTERNALS)
  j_decompress_ptr cinfo = &job->cinfo;
  int b;
  if (job->frame.coefficient_bytes != 0 || cinfo->buffered_image || cinfo->comps_in_scan < 2 ||
      cinfo->comps_in_scan != cinfo->num_components || cinfo->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU)
    return;
  job->band_mcu[0] = (JBLOCKROW)(*cinfo->mem->alloc_large)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                           D_MAX_BLOCKS_IN_MCU * sizeof(JBLOCK));
  for (b = 1; b < D_MAX_BLOCKS_IN_MCU; b++) job->band_mcu[b] = job->band_mcu[0] + b;
  cinfo->coef->decompress_data = DecodeBandRow;
#else
  (void)job;
#endif
}

#if defined(KELVARN_JPEG_INTERNALS)
/* The Huffman decoder's MCU step while the decoding jumps (libjpeg-turbo's
 * decode_mcu, jdhuff.c): the MCUs before the interval are passed by. At the
 * interval's first MCU the decoder is as libjpeg's start of the scan left
 * it (no bit read, restarts_to_go at the interval's length, DC predictions
 * zero). Its step is then run once per MCU of an interval with
 * insufficient_data set, which decodes nothing and only counts the
 * restarts_to_go down to 0, so that on the next MCU it processes a restart:
 * it drops the bits it holds (none), reads the restart marker at the source
 * (which is put at the marker, with the number it expects), sets the DC
 * predictions to zero, the count to the interval and insufficient_data
 * back, as after every restart of a full decode, and decodes the MCU. */
static boolean JumpingDecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* mcu) {
  Job* job = (Job*)cinfo->client_data;
  unsigned int k;
  if (job->mcus_passed < job->jump_mcu) {
    job->mcus_passed++;
    return TRUE;
  }
  cinfo->entropy->decode_mcu = job->library_decode_mcu;
  cinfo->entropy->insufficient_data = TRUE;
  for (k = 0; k < cinfo->restart_interval; k++)
    if (!(*job->library_decode_mcu)(cinfo, NULL)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
  cinfo->entropy->insufficient_data = FALSE;
  cinfo->src->next_input_byte = job->data + job->restart_offset;
  cinfo->src->bytes_in_buffer = job->size - job->restart_offset;
  cinfo->unread_marker = 0;
  cinfo->marker->next_restart_num = (int)((job->jump_interval - 1) & 7);
  cinfo->marker->discarded_bytes = 0;
  return (*job->library_decode_mcu)(cinfo, mcu);
}
#endif

int JpegJumpToRestart(Job* job, unsigned long interval) {
#if defined(KELVARN_JPEG_INTERNALS)
  j_decompress_ptr cinfo = &job->cinfo;
  if (interval == 0 || cinfo->restart_interval == 0 || cinfo->arith_code ||
      cinfo->comps_in_scan < 2 || job->frame.coefficient_bytes != 0 || job->restart_offset == 0)
    return 0;
  job->jump_interval = interval;
  job->jump_mcu = interval * cinfo->restart_interval;
  job->mcus_passed = 0;
  job->library_decode_mcu = cinfo->entropy->decode_mcu;
  cinfo->entropy->decode_mcu = JumpingDecodeMcu;
  return 1;
#else
  (void)job;
  (void)interval;
  return 0;
#endif
}
