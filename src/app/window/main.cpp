// kelvarn: the window program. It writes its lines on standard output (the
// terminal it was started from, or the one its desktop entry opens) and shows
// the main window until that is closed, or until SIGTERM or SIGHUP comes.
// It takes no command-line options (Qt's own, such as -qwindowtitle, are not
// passed on), and standard error carries only the start-up failure report.
#include <dlfcn.h>
#include <langinfo.h>
#include <unistd.h>

#include <QtGlobal>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/window/application.h"
#include "app/window/error_display.h"
#include "app/window/main_window.h"
#include "app/window/stop_signals.h"
#include "base/console_log.h"
#include "base/errors.h"
#include "base/messages.h"
#include "image/formats/readers.h"

namespace {

using kelvarn::ConsoleLog;

const char* const kNoDisplay = "Cannot connect to the display";

std::string g_module = "kelvarn";
bool g_starting = true;

int RunProgram(char* program);

// The code address of a start-up failure: where the start-up routine lies
// within the executable.
unsigned long StartupAddress() {
  Dl_info info;
  const auto routine = reinterpret_cast<void*>(&RunProgram);
  if (dladdr(routine, &info) == 0 || info.dli_fbase == nullptr) return 0;
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(routine) -
                                    reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

// Writes the start-up failure report on standard error, after the console
// has written out what it holds.
void ReportStartupFailure(const std::string& kind, const std::string& message) {
  ConsoleLog::Instance().Close();
  std::string report = kelvarn::StartupFailureReport(kind, g_module, StartupAddress(), message);
  const char* charset = nl_langinfo(CODESET);
  if (charset != nullptr && std::string(charset) != "UTF-8")
    report = kelvarn::ConvertToCharset(report, charset);
  std::size_t done = 0;
  while (done < report.size()) {
    const ssize_t n = ::write(2, report.data() + done, report.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Qt's own messages (warnings about the environment, its plugins or the
// image files it reads) are dropped. Qt ends the process when it cannot reach
// a display; during start-up that becomes the start-up failure report.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type == QtFatalMsg && g_starting) {
    ReportStartupFailure("Exception", kNoDisplay);
    std::_Exit(1);
  }
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int RunProgram(char* program) {
  if (!HasDisplay()) throw kelvarn::Exception(kNoDisplay);
  kelvarn::Application::PrepareProcess();
  int qt_argc = 1;
  char* qt_argv[] = {program, nullptr};
  kelvarn::Application application(qt_argc, qt_argv);
  kelvarn::CriticalMessageBox box;
  const kelvarn::ErrorDisplay errors(kelvarn::ApplicationTitle(program), box);
  application.SetErrorDisplay(&errors);

  kelvarn::FormParts parts;
  parts.errors = &errors;
  parts.stop_requested = &kelvarn::StopSignals::Requested;
  kelvarn::TForm1 form(std::move(parts));
  // Every event loop ends, a dialog's too; a batch run stops after its file.
  kelvarn::StopSignals::Watch([] { QCoreApplication::exit(0); });
  form.show();
  g_starting = false;
  application.exec();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kelvarn::FixJpegEnvironment();             // before any thread
  ConsoleLog::ReserveStandardDescriptors();  // before anything opens a descriptor
  qInstallMessageHandler(QtMessages);        // before anything of Qt exists
  kelvarn::StopSignals::Catch();
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");
  if (argc > 0 && argv[0] != nullptr) {
    const std::string path = argv[0];
    g_module = path.substr(path.rfind('/') + 1);
  }
  try {
    static char fallback_name[] = "kelvarn";
    const int status = RunProgram(argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name);
    ConsoleLog::Instance().Close();
    return status;
  } catch (...) {
    const kelvarn::FailureText failure = kelvarn::DescribeException(std::current_exception());
    ReportStartupFailure(failure.kind, failure.message);
    return 1;
  }
}
