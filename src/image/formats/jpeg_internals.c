/* Everything of the JPEG reader's libjpeg side (jpeg_job.h) that reads or
 * replaces libjpeg's private fields (jpegint.h: the entropy decoder's
 * insufficient_data and decode_mcu, the master's first_iMCU_col,
 * last_iMCU_col and last_good_iMCU_row, the coefficient step's
 * decompress_data, the inverse DCT, the input controller's
 * finish_input_pass). Their layout is libjpeg-turbo's own and changes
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
 *    (a few per cent slower). */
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
