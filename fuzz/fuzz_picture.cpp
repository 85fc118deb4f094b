// libFuzzer harness of one picture reader (chosen at build time): every
// input either gives a picture that draws into a working image of its size,
// or fails with one of that kind's messages. Anything else escaping, a
// crash, a leak or undefined behaviour is a finding.
#include <QGuiApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "image/formats/readers.h"
#include "image/metafile/readers.h"
#include "image/picture.h"
#include "image/work_image.h"

namespace {

// The reader under test and its messages ("JPEG error #" stands for any
// "JPEG error #<code>").
#if defined(KELVARN_FUZZ_BMP)
#define KELVARN_READER ReadBitmapPicture
const char* const kMessages[] = {"Bitmap image is not valid", "Stream read error"};
#elif defined(KELVARN_FUZZ_ICO)
#define KELVARN_READER ReadIconPicture
const char* const kMessages[] = {"Icon image is not valid"};
#elif defined(KELVARN_FUZZ_JPEG)
#define KELVARN_READER ReadJpegPicture
const char* const kMessages[] = {"JPEG error #"};
#elif defined(KELVARN_FUZZ_PNG)
#define KELVARN_READER ReadPngPicture
const char* const kMessages[] = {"PNG image is not valid"};
#elif defined(KELVARN_FUZZ_TIFF)
#define KELVARN_READER ReadTiffPicture
const char* const kMessages[] = {"Invalid image"};
#elif defined(KELVARN_FUZZ_WMF)
#define KELVARN_READER ReadWindowsMetafilePicture
const char* const kMessages[] = {"Metafile is not valid"};
#elif defined(KELVARN_FUZZ_EMF)
#define KELVARN_READER ReadEnhancedMetafilePicture
const char* const kMessages[] = {"Metafile is not valid"};
#else
#error "define KELVARN_FUZZ_<KIND>"
#endif

bool Allowed(const std::string& message) {
  if (message == "Out of system resources") return true;
  for (const char* m : kMessages) {
    const std::string allowed = m;
    if (!allowed.empty() && allowed.back() == '#') {
      if (message.rfind(allowed, 0) == 0 && message.size() > allowed.size()) return true;
    } else if (message == allowed) {
      return true;
    }
  }
  return false;
}

// The last input's outcome: its failure's message, "drawn", or "read" for a
// picture too large for the harness to draw.
std::string g_outcome;

}  // namespace

// For the replay, which checks a regression file's outcome against the
// message recorded beside it.
extern "C" const char* KelvarnFuzzOutcome() { return g_outcome.c_str(); }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Metafile text needs fonts, which need a GUI application object.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

// Draws through Draw (region == nullptr) or DrawRegion; gives the failure's
// message, or "" when the picture was drawn.
std::string DrawOutcome(kelvarn::Picture& picture, kelvarn::WorkImage& image,
                        const kelvarn::TRect* region) {
  try {
    if (region != nullptr)
      picture.DrawRegion(image, *region);
    else
      picture.Draw(image);
  } catch (const kelvarn::Exception& e) {
    if (!Allowed(e.Message())) {
      std::fprintf(stderr, "unexpected message: %s\n", e.Message().c_str());
      std::abort();
    }
    return e.Message();
  }
  return "";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<kelvarn::Picture> picture;
  std::int32_t w = 0, h = 0;
  g_outcome = "drawn";
  try {
    picture = kelvarn::KELVARN_READER(std::vector<std::uint8_t>(data, data + size));
    w = picture->Width();
    h = picture->Height();
    kelvarn::CheckPictureSize(w, h);
  } catch (const kelvarn::Exception& e) {
    if (!Allowed(e.Message())) {
      std::fprintf(stderr, "unexpected message: %s\n", e.Message().c_str());
      std::abort();
    }
    g_outcome = e.Message();
    return 0;
  }
  // Keep a single run's memory and time moderate (under the sanitizers a
  // picture of 2^24 pixels takes seconds to draw twice); the size check
  // itself is tested, and larger pictures are read above.
  if (std::int64_t{w} * h > (std::int64_t{1} << 21)) {
    g_outcome = "read";
    return 0;
  }

  // A partial draw of the middle gives the whole draw's outcome: the same
  // failure, or the same pixels there and the same damage flag (for JPEG:
  // damaged only where the whole draw is, which may also find damage in
  // entropy-coded data that the partial draw does not decode).
  const kelvarn::TRect middle{w / 2 - 20, h / 2 - 20, w / 2 + 21, h / 2 + 21};
  kelvarn::WorkImage part(w, h);
  const std::string part_outcome = DrawOutcome(*picture, part, &middle);
  const bool part_damaged = picture->Damaged();
  kelvarn::WorkImage image(w, h);
  const std::string outcome = DrawOutcome(*picture, image, nullptr);
  if (image.Width() != w || image.Height() != h) std::abort();
  if (outcome != part_outcome) std::abort();
#if defined(KELVARN_FUZZ_TIFF)
  // The command line's reader, drawing the middle alone: the same failure,
  // or the same pixels there.
  std::unique_ptr<kelvarn::Picture> parts =
      kelvarn::ReadTiffPictureInParts(std::vector<std::uint8_t>(data, data + size));
  kelvarn::WorkImage region(w, h, kelvarn::WorkImage::kWhiteOnDemand);
  if (DrawOutcome(*parts, region, &middle) != outcome) std::abort();
  for (std::int32_t y = std::max(middle.Top, 0); outcome.empty() && y < std::min(middle.Bottom, h);
       ++y)
    for (std::int32_t x = std::max(middle.Left, 0); x < std::min(middle.Right, w); ++x)
      if (region.Pixel(x, y) != image.Pixel(x, y)) std::abort();
#endif
  if (!outcome.empty()) {
    g_outcome = outcome;
    return 0;
  }
#if defined(KELVARN_FUZZ_JPEG)
  if (part_damaged && !picture->Damaged()) std::abort();
#else
  if (picture->Damaged() != part_damaged) std::abort();
#endif
  for (std::int32_t y = std::max(middle.Top, 0); y < std::min(middle.Bottom, h); ++y)
    for (std::int32_t x = std::max(middle.Left, 0); x < std::min(middle.Right, w); ++x)
      if (part.Pixel(x, y) != image.Pixel(x, y)) std::abort();
  return 0;
}
