// The entry of the metafile module: the readers, with the GUI application
// object their text needs made on first use.
#include "image/metafile/module.h"

#include <QGuiApplication>
#include <mutex>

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

std::unique_ptr<Picture> ReadWmf(std::vector<std::uint8_t> bytes) {
  MakeApplication();
  return ReadWindowsMetafilePicture(std::move(bytes));
}

std::unique_ptr<Picture> ReadEmf(std::vector<std::uint8_t> bytes) {
  MakeApplication();
  return ReadEnhancedMetafilePicture(std::move(bytes));
}

void ShutDown() {
  delete g_application;
  g_application = nullptr;
}

const MetafileModule kModule = {sizeof(MetafileModule), KELVARN_VERSION, &ReadWmf, &ReadEmf,
                                &ShutDown};

}  // namespace
}  // namespace kelvarn

extern "C" __attribute__((visibility("default"))) const kelvarn::MetafileModule*
kelvarn_metafile_module() {
  return &kelvarn::kModule;
}
