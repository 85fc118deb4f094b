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

#ifndef KELVARN_READER
#error "KELVARN_READER names the reader"
#endif

namespace {

bool Allowed(const std::string& message) {
  if (message == "Out of system resources") return true;
  for (const char* m : {KELVARN_MESSAGES}) {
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
