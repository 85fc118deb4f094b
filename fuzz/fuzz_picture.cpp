// libFuzzer harness of one picture reader (chosen at build time): every
// input either gives a picture that draws into a working image of its size,
// or fails with one of that kind's messages. Anything else escaping, a
// crash, a leak or undefined behaviour is a finding.
#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/picture.h"
#include "image/work_image.h"
#include "shell/errors.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Metafile text needs fonts, which need a GUI application object.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto picture = kelvarn::KELVARN_READER(std::vector<std::uint8_t>(data, data + size));
    const std::int32_t w = picture->Width(), h = picture->Height();
    kelvarn::CheckPictureSize(w, h);
    // Keep a single run's memory moderate; the size check itself is tested.
    if (std::int64_t{w} * h > (std::int64_t{1} << 24)) return 0;
    kelvarn::WorkImage image(w, h);
    picture->Draw(image);
    if (image.Width() != w || image.Height() != h) std::abort();
  } catch (const kelvarn::Exception& e) {
    if (!Allowed(e.Message())) {
      std::fprintf(stderr, "unexpected message: %s\n", e.Message().c_str());
      std::abort();
    }
  }
  return 0;
}
