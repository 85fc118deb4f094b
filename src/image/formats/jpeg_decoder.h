/* The libjpeg side of the JPEG reader, in C.
 *
 * libjpeg reports a fatal error by calling the error manager's error_exit,
 * which must not return. Ours leaves through longjmp back into the one
 * function that called setjmp (jpeg_decoder.c), destroys the decompression
 * object there and hands the message code back as a plain return value. No
 * C++ frame lies between setjmp and longjmp, and no C++ exception ever
 * passes through libjpeg; the caller turns the code into its failure.
 *
 * Return values: 0 on success, otherwise libjpeg's message code (numbered
 * as in release 6b: 53 = no start-of-image marker, 42 = empty input, ...).
 * Codes the reader raises itself, all libjpeg message codes:
 *   JERR_CONVERSION_NOTIMPL (27): a frame of 2 or more than 4 components,
 *       for which there is no conversion to red, green and blue;
 *   JERR_BAD_PROGRESSION (16): a file with more scans than max_scans;
 *   JERR_BUFFER_SIZE (23): the pixel buffer does not match the frame;
 *   JERR_NO_BACKING_STORE (49): libjpeg's image buffers (the coefficients of
 *       a progressive or multi-scan file) would exceed max_memory_to_use.
 *
 * Safe to call from several threads at once: every call has its own
 * decompression object, error manager and jump buffer on its stack.
 */
#ifndef KELVARN_IMAGE_JPEG_DECODER_H
#define KELVARN_IMAGE_JPEG_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelvarnJpegSettings {
  int dct_method;         /* a J_DCT_METHOD value; JDCT_FLOAT for the program */
  long max_memory_to_use; /* libjpeg's cap for its image buffers, in bytes */
  int max_scans;          /* a file with more scans than this is refused */
  /* For tests of what follows an allocation the system refuses: libjpeg's
   * requests for this many bytes or more fail as a refused malloc does, with
   * JERR_OUT_OF_MEMORY (54), while the picture is decoded. 0: none. */
  size_t refuse_allocations_from;
} KelvarnJpegSettings;

/* The program's settings: the floating-point inverse DCT, 1 GiB for
 * libjpeg's buffers, at most 1000 scans, no allocation refused here. */
KelvarnJpegSettings KelvarnJpegStandardSettings(void);

typedef struct KelvarnJpegFrame {
  uint32_t width;
  uint32_t height;
  int components;
  /* libjpeg's whole-image coefficient arrays for a file of several scans
   * (progressive, or components in separate scans), in bytes: about 3 per
   * pixel for 4:2:0, 6 for 4:4:4. 0 for a file of one scan. That much
   * address space is taken while the picture is decoded; of its memory only
   * the rows that the file's data reaches are used (see KelvarnJpegDecode). */
  uint64_t coefficient_bytes;
} KelvarnJpegFrame;

/* Parses the headers up to the first scan and gives the frame's size and
 * number of components (refusing any count but 1, 3 and 4). */
int KelvarnJpegReadFrame(const unsigned char* data, size_t size, KelvarnJpegFrame* frame);

/* Decodes the whole picture into `pixels`, width * height colours
 * 0x00BBGGRR row after row; width and height must be the frame's. The
 * decompression object gets scale 1/1, the default output colour space,
 * settings->dct_method, fancy upsampling, block smoothing, no buffered-image
 * mode, and for 1-component files the one-pass quantizer with 236 colours
 * and Floyd-Steinberg dithering. Colours: 3 components as output; 1
 * component the colormap value of the pixel's index on all three channels;
 * 4 components (CMYK, or YCCK turned into CMYK) R = C*K/255, G = M*K/255,
 * B = Y*K/255 on the samples as stored. libjpeg's warnings and trace
 * messages are dropped; *damaged is set to 1 when there was a warning (the
 * data was damaged or truncated and was decoded as far as it goes), else 0.
 * On failure the pixels hold whatever was decoded before it.
 *
 * (The gray quantization is done here, exactly as libjpeg's jquant1.c does
 * it. Where the data of a Huffman file runs out, the rest is the decoder's
 * fill: once its rows repeat they are copied instead of decoded, and the
 * coefficient rows of a file of several scans that no data reached are
 * neither zeroed nor kept (they read as zero from one shared row), so a cut
 * file costs what its data backs; the pixels are the same.) */
int KelvarnJpegDecode(const unsigned char* data, size_t size, const KelvarnJpegSettings* settings,
                      uint32_t* pixels, uint32_t width, uint32_t height, int* damaged);

/* Columns left .. right - 1 of rows top .. bottom - 1 of the frame. */
typedef struct KelvarnJpegRegion {
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
} KelvarnJpegRegion;

/* KelvarnJpegDecode for a caller that reads only the pixels of `region`
 * (clipped to the frame; it may be empty): those pixels and the return value
 * are exactly KelvarnJpegDecode's, and so is *damaged but for damage that
 * lies inside the entropy-coded bits of a single-scan Huffman file away from
 * the rows the region needs (see below). Only the pixels far enough outside
 * the region are not reconstructed. Pixels outside the region are either
 * left as they were or given their decoded values.
 *
 * The data of a single-scan Huffman file is first looked at for markers
 * (0xFF followed by a code, which needs no decoding). When it holds nothing
 * but entropy-coded data, the restart markers in turn where they are due,
 * and then an end-of-image marker or the end of a cut file, its entropy
 * decoding stops after the rows the region needs, and where libjpeg-turbo's
 * private fields are read (KelvarnJpegUsesLibraryInternals) and the file
 * has restart markers it starts at the restart interval that holds the
 * first of those rows. No failure can come from the rest of such data, and
 * the region's pixels do not depend on it. *damaged is then set for damage
 * in the rows decoded and for a cut file (wherever its data ends), not for
 * the rest: bits that decode to nonsense, bytes left over before a marker,
 * an end-of-image marker that comes before the last rows of a file without
 * restart markers. Any other marker anywhere in the data (one out of its
 * turn or its place, a second scan, a number-of-lines marker, a comment),
 * too few or too many restart markers, and files of several scans or with
 * arithmetic coding take the full path: the whole data is decoded and read
 * to its end, and *damaged is the whole decode's.
 *
 * The whole picture is decoded instead, from the start with a new
 * decompression object, when the data of a one-scan file holds anything
 * that makes libjpeg warn in what is decoded (other than the end of a cut
 * Huffman file), when libjpeg fails, and also for files where decoding only
 * a part is not known to give the same pixels (unusual chroma sampling). (A
 * file of several scans is read whole before any output; a region of it,
 * even of an incomplete progressive file whose missing coefficients block
 * smoothing estimates, is decoded with wider margins.) */
int KelvarnJpegDecodeRegion(const unsigned char* data, size_t size,
                            const KelvarnJpegSettings* settings, uint32_t* pixels, uint32_t width,
                            uint32_t height, const KelvarnJpegRegion* region, int* damaged);

/* KelvarnJpegDecodeRegion for a caller that takes the decoder's fill below
 * the data of a cut file as two rows instead of having it written row by
 * row: `repeat` holds 2 * width pixels. From row *repeat_from on (height
 * when every row was written) the region's rows are not written; pixel x
 * of such a row y is repeat[(y & 1) * width + x] (for x in the region's
 * columns). Pixels, return value and *damaged are otherwise those of
 * KelvarnJpegDecodeRegion. */
int KelvarnJpegDecodeRegionRepeating(const unsigned char* data, size_t size,
                                     const KelvarnJpegSettings* settings, uint32_t* pixels,
                                     uint32_t width, uint32_t height,
                                     const KelvarnJpegRegion* region, uint32_t* repeat,
                                     uint32_t* repeat_from, int* damaged);

/* 1 when this build reads libjpeg-turbo's private fields (headers of the
 * release whose layout it knows: the band of a region decode is then
 * decoded a few per cent faster, a region decode of a file with restart
 * markers starts at the interval it needs, and the coefficient rows of a
 * cut file with restart markers are not kept), 0 when it keeps to the
 * public API. The same pixels either way. */
int KelvarnJpegUsesLibraryInternals(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVARN_IMAGE_JPEG_DECODER_H */
