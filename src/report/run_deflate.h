/* A zlib stream (RFC 1950, with deflate data as RFC 1951 defines it) for
 * data made of runs of one byte, such as the rows of a palette picture, in
 * C. The data is one block whose Huffman codes are made for it; each run is
 * its first byte as a literal and copies of the byte before (distance 1) for
 * the rest, as zlib's run-only strategy (Z_RLE) codes it, found and counted
 * run by run instead of byte by byte, and the Adler-32 check is summed run by
 * run too, while the runs are written. The runs are found 64 bytes at a time
 * (no branch hangs on a run's length), once to count them and once more to
 * write them unless the caller gives room to keep them. Any inflater reads
 * the stream back to the same bytes.
 *
 * Safe to call from several threads at once (no state outside the call).
 */
#ifndef KELVARN_REPORT_RUN_DEFLATE_H
#define KELVARN_REPORT_RUN_DEFLATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many bytes of zlib stream come from `size` bytes of data. */
size_t KelvarnRunDeflateBound(size_t size);

/* Writes the zlib stream of the `size` bytes at `data` (size at least 1 and
 * below 2^31) into `out`, which holds `capacity` bytes (at least
 * KelvarnRunDeflateBound(size)); returns the stream's length, or 0 when
 * the arguments are out of range. Allocates nothing. */
size_t KelvarnRunDeflate(const uint8_t* data, size_t size, uint8_t* out, size_t capacity);

/* The same, with room for `size` run lengths at `runs` (NULL for none): the
 * runs found while counting are kept there and written from there, not
 * found again (unless one is longer than 65,535 bytes). */
size_t KelvarnRunDeflateWith(const uint8_t* data, size_t size, uint8_t* out, size_t capacity,
                             uint16_t* runs);

#ifdef __cplusplus
}
#endif

#endif
