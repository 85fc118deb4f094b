/*
 * Decodes a whole JPEG from memory into the caller's pixel array, one scanline at a time.
 * libjpeg's callbacks find the shared Reference through client_data: Note records warnings there,
 * and Leave stores the error code and jumps back into Decode, which cleans up and returns it.
 */
#include "support/jpeg_reference.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

/* clang-format off */
#include <jpeglib.h>
#include <jerror.h>
/* clang-format on */

typedef struct Reference {
  struct jpeg_error_mgr err;
  jmp_buf escape;
  int damaged;
  int code;
  struct jpeg_decompress_struct cinfo;
} Reference;

static void Leave(j_common_ptr cinfo) {
  Reference* r = (Reference*)cinfo->client_data;
  /* Code 0 means success to the caller, so a message code of 0 is turned into 1. */
  r->code = cinfo->err->msg_code != 0 ? cinfo->err->msg_code : 1;
  longjmp(r->escape, 1);
}

static void Note(j_common_ptr cinfo, int level) {
  /* libjpeg passes a negative level for warnings about corrupt data; trace messages have levels of
     0 and up. */
  if (level < 0) ((Reference*)cinfo->client_data)->damaged = 1;
}

static void Quiet(j_common_ptr cinfo) { (void)cinfo; }

/* Red goes in the low byte: Rgb(255, 0, 0) is 0x000000FF. */
static uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16; }

static int Decode(Reference* r, const unsigned char* data, size_t size, uint32_t* pixels,
                  uint32_t width, uint32_t height) {
  j_decompress_ptr cinfo = &r->cinfo;
  JSAMPARRAY row;
  JDIMENSION x, y;
  cinfo->err = jpeg_std_error(&r->err);
  r->err.error_exit = Leave;
  r->err.emit_message = Note;
  r->err.output_message = Quiet;
  cinfo->client_data = r;
  /* Must come before the first libjpeg call that can fail, since Leave jumps here. */
  if (setjmp(r->escape)) {
    jpeg_destroy_decompress(cinfo);
    return r->code;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = 1L << 30;
  jpeg_mem_src(cinfo, data, (unsigned long)size);
  jpeg_read_header(cinfo, TRUE);
  /* `pixels` has room for width * height only, so another size must stop the decode before any row
     is written. */
  if (cinfo->image_width != width || cinfo->image_height != height)
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  cinfo->dct_method = JDCT_FLOAT;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  if (cinfo->num_components == 1) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 236;
    cinfo->dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(cinfo);
  row = (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                    width * (JDIMENSION)cinfo->output_components, 1);
  for (y = 0; y < height; y++) {
    const JSAMPLE* in = row[0];
    uint32_t* out = pixels + (size_t)y * width;
    jpeg_read_scanlines(cinfo, row, 1);
    for (x = 0; x < width; x++) {
      if (cinfo->quantize_colors) {
        /* Quantized samples are palette indexes, so the gray level is looked up in the colormap. */
        const unsigned v = cinfo->colormap[0][in[x]];
        out[x] = Rgb(v, v, v);
      } else if (cinfo->output_components == 3) {
        out[x] = Rgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
      } else {
        /* Four components: the fourth scales the other three, so 200 with k = 128 gives 25600 /
           255 = 100, and k = 255 changes nothing. */
        const unsigned k = in[4 * x + 3];
        out[x] = Rgb(in[4 * x] * k / 255, in[4 * x + 1] * k / 255, in[4 * x + 2] * k / 255);
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return 0;
}

int ReferenceJpegDecode(const unsigned char* data, size_t size, uint32_t* pixels, uint32_t width,
                        uint32_t height, int* damaged) {
  /* Lives outside the frame that calls setjmp, so its fields keep their values after a longjmp. */
  Reference r;
  int code;
  memset(&r, 0, sizeof r);
  code = Decode(&r, data, size, pixels, width, height);
  *damaged = r.damaged;
  return code;
}
