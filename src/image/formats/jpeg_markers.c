/* The markers in the entropy-coded data of a single-scan Huffman file, for
 * the region decode of the JPEG reader's libjpeg side (jpeg_job.h), found
 * by looking at the bytes (memchr for 0xFF) without decoding them.
 *
 * A 0xFF byte there is either stuffed (0xFF 0x00, a data byte) or starts a
 * marker, possibly after more 0xFF fill bytes; libjpeg's Huffman decoder
 * and its marker reader see them the same way. A restart marker that comes
 * in its place (RST0 .. RST7 in turn, as many as the restart interval asks
 * for) sets the decoder back to a known state; an end-of-image marker where
 * every restart marker was seen ends the data, as does the end of a cut
 * file. Where that is all the data holds, decoding it to its end can add
 * nothing but warnings of damage inside the coded bits, and no failure. */
#include <string.h>

#include "image/formats/jpeg_job.h"

enum { kRst0 = 0xD0, kRst7 = 0xD7, kEoi = 0xD9 };

/* The restart markers the scan needs: one between every two intervals. */
static unsigned long RestartsDue(const struct jpeg_decompress_struct* cinfo) {
  const unsigned long mcus = (unsigned long)cinfo->MCUs_per_row * cinfo->MCU_rows_in_scan;
  if (cinfo->restart_interval == 0 || mcus == 0) return 0;
  return (mcus - 1) / cinfo->restart_interval;
}

void JpegScanMarkers(Job* job, unsigned long wanted) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  const unsigned char* const end = job->data + job->size;
  const unsigned char* p = cinfo->src->next_input_byte;
  const unsigned long due = RestartsDue(cinfo);
  unsigned long seen = 0;
  job->markers_clean = 0;
  job->data_cut = 0;
  job->restart_offset = 0;
  /* The source is the file's bytes until libjpeg has run out of them. */
  if (p < job->data || p > end || cinfo->unread_marker != 0) return;
  for (;;) {
    const unsigned char* ff = memchr(p, 0xFF, (size_t)(end - p));
    const unsigned char* q;
    int code;
    if (ff == NULL) break;
    for (q = ff + 1; q < end && *q == 0xFF; q++) continue;
    if (q == end) break;
    code = *q;
    p = q + 1;
    if (code == 0) continue;
    if (code == kEoi) {
      job->markers_clean = seen == due;
      return;
    }
    if (code < kRst0 || code > kRst7 || seen >= due || code != kRst0 + (int)(seen & 7)) return;
    if (++seen == wanted) job->restart_offset = (size_t)(q - 1 - job->data);
  }
  /* The data ends before its end-of-image marker: a cut file. */
  job->markers_clean = 1;
  job->data_cut = 1;
}
