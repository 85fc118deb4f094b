/*
 * Encodes samples or pictures as JPEG with libjpeg, in memory, and writes the bytes to files.
 * EncodeJpeg flattens a WorkImage into samples and hands them to EncodeJpegSamples, which checks
 * them, fills a CompressJob and runs Compress. An error inside libjpeg jumps back to Compress,
 * which returns false, and only then becomes a C++ exception. NoisePicture makes repeatable input,
 * and ClaimFrameSize patches the size in an already encoded file.
 */
#include "support/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

// jpeglib.h needs <cstdio> before it, jerror.h after it.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace kelvarn::test_support {

namespace {

struct CompressErrors {
  jpeg_error_mgr pub;
  std::jmp_buf escape;
};

// Everything the compressor touches, owned by the caller of Compress so that
// nothing in Compress's own frame matters after a longjmp.
struct CompressJob {
  // The samples, options and script are borrowed and must outlive the Compress call.
  const JpegSamples* samples = nullptr;
  const JpegOptions* options = nullptr;
  const jpeg_scan_info* script = nullptr;  // many_scans
  int script_scans = 0;
  // Allocated by libjpeg's memory destination with malloc, hence released with free.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  jpeg_compress_struct cinfo{};
  CompressErrors err{};
};

// error_exit must not return to libjpeg. The text is formatted into the job first, because the
// jump leaves for Compress, which destroys the compressor. No frame the jump crosses may hold an
// object with a destructor.
extern "C" void LeaveCompressor(j_common_ptr cinfo) {
  auto* job = static_cast<CompressJob*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, job->message);
  std::longjmp(job->err.escape, 1);
}

extern "C" void IgnoreMessage(j_common_ptr, int) {}

// The order matters: the input colour space has to be set before jpeg_set_defaults, which reads
// it, and the later calls overwrite parts of those defaults. Must run between jpeg_create_compress
// and jpeg_start_compress.
void SetUp(CompressJob& job) {
  jpeg_compress_struct& c = job.cinfo;
  const JpegSamples& s = *job.samples;
  const JpegOptions& o = *job.options;
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  switch (o.color) {
    case JpegColor::kYCbCr:
    case JpegColor::kRgb:
      c.in_color_space = JCS_RGB;
      break;
    case JpegColor::kGrayscale:
      // Three-component samples go in as RGB and libjpeg reduces them to one luminance channel.
      c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
      break;
    case JpegColor::kCmyk:
    case JpegColor::kYcck:
      c.in_color_space = JCS_CMYK;
      break;
    case JpegColor::kUnknown:
      c.in_color_space = JCS_UNKNOWN;
      break;
  }
  jpeg_set_defaults(&c);
  switch (o.color) {
    case JpegColor::kYCbCr:
      jpeg_set_colorspace(&c, JCS_YCbCr);
      break;
    case JpegColor::kRgb:
      jpeg_set_colorspace(&c, JCS_RGB);
      break;
    case JpegColor::kGrayscale:
      jpeg_set_colorspace(&c, JCS_GRAYSCALE);
      break;
    case JpegColor::kCmyk:
      jpeg_set_colorspace(&c, JCS_CMYK);
      break;
    case JpegColor::kYcck:
      jpeg_set_colorspace(&c, JCS_YCCK);
      break;
    case JpegColor::kUnknown:
      break;
  }
  // TRUE holds the quantization table entries to 255, the limit for baseline files.
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.color == JpegColor::kYCbCr || o.color == JpegColor::kYcck) {
    // Luma gets the larger factors and chroma 1 x 1, so 4:2:0 is h = 2, v = 2, and a choice that
    // is neither 4:4:4 nor 4:2:0 is h = 2, v = 1.
    const int h = o.subsampling == JpegSubsampling::k444 ? 1 : 2;
    const int v = o.subsampling == JpegSubsampling::k420 ? 2 : 1;
    for (int ci = 0; ci < c.num_components; ++ci) {
      // Component 3 is the K of YCCK, kept at full resolution like luma.
      const bool full = ci == 0 || ci == 3;
      c.comp_info[ci].h_samp_factor = full ? h : 1;
      c.comp_info[ci].v_samp_factor = full ? v : 1;
    }
  }
  if (o.progressive) jpeg_simple_progression(&c);
  // After jpeg_simple_progression, so that a script of our own replaces the one it installs.
  if (job.script != nullptr) {
    c.scan_info = job.script;
    c.num_scans = job.script_scans;
  }
  c.arith_code = o.arithmetic ? TRUE : FALSE;
  c.restart_interval = o.restart_interval;
}

// The only function of the writer that calls setjmp.
bool Compress(CompressJob* job) {
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = LeaveCompressor;
  job->err.pub.emit_message = IgnoreMessage;
  job->cinfo.client_data = job;
  // Any libjpeg error below lands here; the error handlers and client_data are set above so that
  // even a failing create can use them.
  if (setjmp(job->err.escape)) {
    jpeg_destroy_compress(&job->cinfo);
    return false;
  }
  jpeg_create_compress(&job->cinfo);
  jpeg_mem_dest(&job->cinfo, &job->out, &job->out_size);
  SetUp(*job);
  jpeg_start_compress(&job->cinfo, TRUE);
  const JpegSamples& s = *job->samples;
  const std::size_t stride =
      static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.components);
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    // The cast is for libjpeg's signature, which takes non-const rows; the compressor only reads
    // them.
    JSAMPROW row = const_cast<JSAMPLE*>(s.data.data() + job->cinfo.next_scanline * stride);
    jpeg_write_scanlines(&job->cinfo, &row, 1);
  }
  // Flushes the last bytes and sets job->out and job->out_size to the finished file.
  jpeg_finish_compress(&job->cinfo);
  jpeg_destroy_compress(&job->cinfo);
  return true;
}

// DC of all components in one scan, then every AC coefficient of every
// component alone: a first scan of its top bits and one refinement scan per
// remaining bit.
std::vector<jpeg_scan_info> ManyScans(int components) {
  constexpr int kTopBit = 9;
  std::vector<jpeg_scan_info> script;
  // Zeroed Ss, Se, Ah and Al make this a DC scan at full precision.
  jpeg_scan_info dc{};
  dc.comps_in_scan = components;
  for (int ci = 0; ci < components; ++ci) dc.component_index[ci] = ci;
  script.push_back(dc);
  for (int ci = 0; ci < components; ++ci) {
    for (int k = 1; k < 64; ++k) {
      for (int ah = 0; ah <= kTopBit; ++ah) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = ci;
        scan.Ss = k;
        scan.Se = k;
        // Ah is the bit position the previous scan stopped at and Al the one this scan reaches:
        // 0/9 first, then 9/8, 8/7, down to 1/0. That is 10 scans per coefficient and 630 per
        // component, so three components make 1 + 1890 = 1891 scans.
        scan.Ah = ah == 0 ? 0 : kTopBit + 1 - ah;
        scan.Al = ah == 0 ? kTopBit : scan.Ah - 1;
        script.push_back(scan);
      }
    }
  }
  return script;
}

// Has to agree with the component count SetUp gives the compressor, since the script names
// components by index.
int CodedComponents(const JpegSamples& samples, JpegColor color) {
  switch (color) {
    case JpegColor::kGrayscale:
      return 1;
    case JpegColor::kCmyk:
    case JpegColor::kYcck:
      return 4;
    case JpegColor::kUnknown:
      return samples.components;
    default:
      return 3;
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeJpegSamples(const JpegSamples& samples,
                                            const JpegOptions& options) {
  // Compress steps through the data by row without bounds checks, so a size mismatch is refused
  // here. Empty pictures are refused too.
  if (samples.width <= 0 || samples.height <= 0 || samples.components <= 0 ||
      samples.data.size() != static_cast<std::size_t>(samples.width) *
                                 static_cast<std::size_t>(samples.height) *
                                 static_cast<std::size_t>(samples.components))
    throw std::runtime_error("EncodeJpegSamples: samples do not match their size");
  // Declared out here because scan_info points into it until Compress returns.
  std::vector<jpeg_scan_info> script;
  auto job = std::make_unique<CompressJob>();
  job->samples = &samples;
  job->options = &options;
  if (options.many_scans) {
    script = ManyScans(CodedComponents(samples, options.color));
    job->script = script.data();
    job->script_scans = static_cast<int>(script.size());
  }
  const bool ok = Compress(job.get());
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(job->out, job->out + job->out_size);
  std::free(job->out);
  if (!ok) throw std::runtime_error(std::string("libjpeg compressor: ") + job->message);
  return bytes;
}

std::vector<std::uint8_t> EncodeJpeg(const kelvarn::WorkImage& picture,
                                     const JpegOptions& options) {
  // For the four-component colours, R, G and B are stored in the first three channels unchanged,
  // and the fourth is a constant 255.
  const bool four = options.color == JpegColor::kCmyk || options.color == JpegColor::kYcck;
  JpegSamples samples;
  samples.width = picture.Width();
  samples.height = picture.Height();
  samples.components = four ? 4 : 3;
  samples.data.reserve(static_cast<std::size_t>(picture.Width()) *
                       static_cast<std::size_t>(picture.Height()) *
                       static_cast<std::size_t>(samples.components));
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const TColor c = picture.Pixel(x, y);
      samples.data.push_back(static_cast<std::uint8_t>(RedOf(c)));
      samples.data.push_back(static_cast<std::uint8_t>(GreenOf(c)));
      samples.data.push_back(static_cast<std::uint8_t>(BlueOf(c)));
      if (four) samples.data.push_back(255);
    }
  }
  return EncodeJpegSamples(samples, options);
}

kelvarn::WorkImage NoisePicture(int w, int h, unsigned seed) {
  kelvarn::WorkImage img(w, h);
  std::uint32_t state = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A linear congruential step, wrapping modulo 2^32, so a seed gives the same picture each
      // time. The top byte is used because the low bits of such a generator repeat quickly.
      state = state * 1664525u + 1013904223u;
      const unsigned n = (state >> 24) % 64;
      img.SetPixel(x, y,
                   kelvarn::RgbColor((x * 3 + n) % 256, (y * 2 + n) % 256, (x + y + n) % 256));
    }
  return img;
}

std::vector<std::uint8_t> ClaimFrameSize(std::vector<std::uint8_t> jpeg, int width, int height) {
  // Marker segments after SOI: FF xx, then a big-endian length that counts
  // itself. SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // The marker, length and precision take five bytes, then come height and width with two
      // each, so nine bytes must be there.
      if (at + 9 > jpeg.size()) break;
      // Only the low 16 bits are kept, height first. The coded data stays as it was, so the header
      // can claim a size the scans do not have.
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
    // The 2 is for the marker, which the length leaves out: a length of 16 at offset 2 leads to
    // offset 20.
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  throw std::runtime_error("ClaimFrameSize: no frame header");
}

void WriteBytesFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check after it also catches errors that show up only then,
  // as well as a failed open.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteJpegFile(const std::string& path, const kelvarn::WorkImage& picture,
                   const JpegOptions& options) {
  // Encoding finishes before the file is opened, so a failed encode leaves an existing file
  // untouched.
  WriteBytesFile(path, EncodeJpeg(picture, options));
}

}  // namespace kelvarn::test_support
