/* The region decode of the JPEG reader's libjpeg side (jpeg_job.h). It
 * leaves out the inverse DCT, upsampling and colour conversion of what lies
 * outside the region, with libjpeg-turbo's jpeg_crop_scanline and
 * jpeg_skip_scanlines. Those give the full decode's pixels away from the
 * edges of the decoded band by what the upsampling (or a progressive file's
 * block smoothing) reaches, so the band is the region widened by that (see
 * JpegDecodePart). Where that is not known to hold the full decode is used
 * instead.
 *
 * The data path is a full decode's (every entropy coded unit is decoded and
 * every marker up to the end of the data is read, so that damage anywhere
 * is seen), except in a single-scan Huffman file whose data holds no marker
 * out of place (JpegScanMarkers): there the entropy decoding stops after
 * the band, and with restart markers it starts at the restart interval that
 * holds the band's first MCU row (JpegJumpToRestart). What is left out can
 * hold only damage inside the coded bits, which would change no pixel of
 * the region and only warn; a cut file is still known to be cut. */
#include "image/formats/jpeg_job.h"

/* Whether cropping and skipping give exactly the full decode's pixels in the
 * region (with the margins of DecodePart). Not for:
 *  - sampling other than 4:4:4, 4:2:2 and 4:2:0 (each component either at
 *    the largest factors or at 1 x 1), whose upsamplers are not covered by
 *    our comparisons of region and full decodes.
 * A gray file is always decoded top down in full rows (see DecodePart). */
int JpegPartIsExact(const Job* job) {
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

/* For a single-scan Huffman file, before any of its data is decoded: its
 * markers, and for an interleaved one with restart markers the jump to the
 * interval that holds the first MCU row that the band's rows (from output
 * row band_top on) depend on: the iMCU row of the output row that the
 * upsampling reaches up to (a vertically halved component's row above,
 * max_v_samp_factor output rows up). */
static void LookAhead(Job* job, JDIMENSION band_top) {
  j_decompress_ptr cinfo = &job->cinfo;
  const JDIMENSION unit_h = (JDIMENSION)(cinfo->max_v_samp_factor * DCTSIZE);
  const JDIMENSION reach = (JDIMENSION)cinfo->max_v_samp_factor;
  const JDIMENSION first_row = (band_top > reach ? band_top - reach : 0) / unit_h;
  unsigned long interval = 0;
  if (!job->fill_known) return;
  if (cinfo->restart_interval != 0 && cinfo->comps_in_scan > 1)
    interval = (unsigned long)first_row * cinfo->MCUs_per_row / cinfo->restart_interval;
  JpegScanMarkers(job, interval);
  if (job->markers_clean && job->restart_offset != 0) JpegJumpToRestart(job, interval);
}

/* Once the region's rows are decoded: where the rest of the data holds no
 * marker out of place and some of it is still to be decoded, the decoding
 * ends here (a cut file is damaged, as its full decode warns). */
static int StopAfterRegion(Job* job) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  if (!job->markers_clean || cinfo->input_iMCU_row >= cinfo->total_iMCU_rows) return 0;
  if (job->data_cut) job->damaged = 1;
  job->filled = 1;
  return 1;
}

/* Decodes the band of rows and columns that covers the region with the
 * margins its pixels depend on, writes the region's pixels, and then, unless
 * the decoding stops after the region, goes through the rest of the data as
 * a full decode does: the rows below are skipped (their data is still
 * entropy decoded) down to the last, which is read so that libjpeg finishes
 * its input pass and jpeg_finish_decompress reads the markers up to the
 * end. (Skipping to the very bottom would mark the input as ended without
 * reading it.)
 *
 * A gray file is quantized with Floyd-Steinberg dithering, whose error
 * carries along and down every row, so its band is all rows from the top
 * down to the region's last, at full width.
 *
 * Once the data of a cut file has run out (empty_from), the region's rows
 * below it are the decoder's fill, and nothing further is decoded. */
void JpegDecodePart(Job* job) {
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
    LookAhead(job, 0);
    if (JpegDecodeGray(job, top, bottom, left, right)) return;
  } else if (!empty) {
    /* Block smoothing (a progressive file whose coefficients are not all
     * complete) reads the DC values of two blocks on each side, and takes
     * the first block of a cropped row for those on its left: a margin of
     * four iMCUs all round. Otherwise only the upsampling looks beyond a
     * pixel: a column of a horizontally halved component is interpolated
     * with its neighbour, which lies within two output columns (the crop
     * takes the band's edge columns as the picture's edges), and the rows
     * above and below are context that libjpeg decodes itself when it
     * skips: it decodes the iMCU row before the first row asked for when
     * that row (the first of its iMCU row) needs it, and otherwise reads
     * that first row's iMCU row from its top, whose first row group is all
     * that depends on the row above. */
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
      JpegDecodeBandRowsOnly(job);
    }
    band_top = !smooth ? top : top / unit_h >= units ? (top / unit_h - units) * unit_h : 0;
    LookAhead(job, band_top);
    JpegSkipRows(cinfo, band_top);
  } else {
    LookAhead(job, 0);
  }
  rows = JpegOutputRows(job);
  if (!empty && !gray) {
    while (cinfo->output_scanline < bottom) {
      y = cinfo->output_scanline;
      got = JpegReadRows(cinfo, rows);
      for (i = 0; i < got; i++, y++)
        if (y >= top && y < bottom)
          JpegConvertRow(job, rows[i] + (size_t)(left - band_left) * cinfo->output_components,
                         job->pixels + (size_t)y * job->width + left, right - left);
      if (JpegReachedFill(job, y - 1, rows[got - 1], band_width, &fill)) {
        JpegFillRows(job, y > top ? y : top, bottom, left, right, fill);
        return;
      }
    }
  }
  if (StopAfterRegion(job)) return;
  /* In one call: libjpeg-turbo's skipping in several steps does not always
   * read the data as one step does. Where the data ran out, the last row is
   * fill, and the rest of the file holds nothing more to read. */
  if (cinfo->output_scanline + 1 < height) JpegSkipRows(cinfo, height - 1 - cinfo->output_scanline);
  if (job->empty_from >= 0) {
    job->filled = 1;
    return;
  }
  while (cinfo->output_scanline < height) JpegReadRows(cinfo, rows);
}
