// The entry of the metafile module: the readers, with the GUI application
// object their text needs made on first use.
#include "image/metafile/module.h"

#include <QGuiApplication>
#include <mutex>
#include <new>

#include "base/errors.h"
#include "image/metafile/fonts.h"
#include "image/metafile/readers.h"

#ifndef KELVARN_VERSION
#define KELVARN_VERSION "unknown"
#endif

namespace kelvarn {
namespace {

QGuiApplication* g_application = nullptr;

void MakeApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Qt's own remarks (fonts, run-time folders) are not for standard
    // error, which carries only failures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (QCoreApplication::instance() != nullptr) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every font of this application is a metafile's.
    metafile::UseFixedFonts();
    // Qt keeps the arguments; it gets no option of the user's.
    static int argc = 1;
    static char name[] = "kelvarn-cli";
    static char* argv[] = {name, nullptr};
    g_application = new QGuiApplication(argc, argv);
  });
}

// Runs `call`, and fills in `failure` with what it throws instead.
template <class Call>
bool Carrying(ModuleFailure& failure, const Call& call) noexcept {
  try {
    call();
    return true;
  } catch (const EOutOfResources&) {
    failure.out_of_resources = true;
  } catch (const std::bad_alloc&) {
    failure.out_of_resources = true;
  } catch (const std::exception& e) {
    try {
      failure.message = e.what();
    } catch (...) {
      failure.out_of_resources = true;
    }
  } catch (...) {
    failure.out_of_resources = true;
  }
  failure.failed = true;
  return false;
}

template <std::unique_ptr<Picture> (*read)(std::vector<std::uint8_t>)>
Picture* Read(std::vector<std::uint8_t> bytes, ModuleFailure& failure) {
  Picture* picture = nullptr;
  Carrying(failure, [&] {
    MakeApplication();
    picture = read(std::move(bytes)).release();
  });
  return picture;
}

bool Draw(Picture& picture, WorkImage& target, const TRect* needed, ModuleFailure& failure) {
  return Carrying(failure, [&] {
    if (needed != nullptr)
      picture.DrawRegion(target, *needed);
    else
      picture.Draw(target);
  });
}

void ShutDown() {
  delete g_application;
  g_application = nullptr;
}

const MetafileModule kModule = {sizeof(MetafileModule),
                                KELVARN_VERSION,
                                &Read<&ReadWindowsMetafilePicture>,
                                &Read<&ReadEnhancedMetafilePicture>,
                                &Draw,
                                &ShutDown};

}  // namespace
}  // namespace kelvarn

extern "C" __attribute__((visibility("default"))) const kelvarn::MetafileModule*
kelvarn_metafile_module() {
  return &kelvarn::kModule;
}
