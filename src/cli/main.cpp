// kelvarn-cli: the window's commands without a window.
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "cli/options.h"
#include "cli/report.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "shell/console_log.h"
#include "shell/errors.h"
#include "shell/messages.h"
#include "spot/find_spot.h"
#include "spot/probe.h"

#ifndef KELVARN_VERSION
// Used when the build defines no version of its own.
#define KELVARN_VERSION "unknown"
#endif

namespace kelvarn::cli {
namespace {

// Set in the signal handler and read through StopRequested; an atomic flag is all the handler
// touches, since little else may be done inside one.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

// Metafile text needs fonts, and fonts need a GUI application object; it
// runs on the offscreen platform, so no display is needed.
std::unique_ptr<QGuiApplication> FontsFor(const std::string& file, int& argc, char** argv) {
  // Only wmf and emf get an application object; every other file gives nullptr and starts without
  // Qt's GUI. The caller keeps the result alive while the picture is loaded and used.
  const std::string ext = FileExtension(file);
  std::string lower;
  for (char c : ext) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower != "wmf" && lower != "emf") return nullptr;
  // Has to be set before the constructor below, which picks the platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own remarks (fonts, run-time folders) are not for standard error,
  // which carries only failures.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  // QGuiApplication keeps a reference to argc, so argc is passed by reference all the way from
  // main and outlives the object.
  return std::make_unique<QGuiApplication>(argc, argv);
}

// Accepts an optional minus and decimal digits, nothing else: "", "-", "+5" and " 5" are refused.
// `value` is written only on success.
bool ParseCoordinate(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The limit is one past INT32_MAX so that "-2147483648" gets through; "2147483648" without the
    // minus is refused by the range check below. Stopping here also keeps v far from overflowing
    // 64 bits on long input.
    if (v > 2147483648LL) return false;
  }
  if (text[0] == '-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// Progress on standard error (a terminal only), the report rows, and the
// Ctrl+C stop.
class CliBatchObserver : public BatchObserver {
 public:
  CliBatchObserver(std::FILE* report, bool progress) : report_(report), progress_(progress) {}

  void Listed(std::size_t entries) override {
    total_ = entries;
    start_ = std::chrono::steady_clock::now();
  }
  void Measured(const std::string& name, const SpotResult& result, bool damaged) override {
    ++done_;
    if (report_ != nullptr) {
      const std::string row = ReportRow(name, result, damaged) + "\n";
      // Thrown out of the batch run, so a failing report ends the command. Rows are buffered, so a
      // full disk may show only at the final flush in RunBatchCommand.
      if (std::fputs(row.c_str(), report_) == EOF) throw IoErrorFromErrno(errno);
    }
    if (progress_) ShowProgress(name);
  }
  void Pause(double) override {}
  bool StopRequested() override { return g_interrupted; }
  void Finish() {
    // The progress line has no line end of its own; this moves the cursor below it.
    if (progress_ && done_ > 0) std::fputs("\n", stderr);
  }

 private:
  void ShowProgress(const std::string& name) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Both divisions are guarded against zero. With 50 of 200 files done after 10 s the rate is 5
    // files/s, which leaves 150 / 5 = 30 s.
    const double rate = seconds > 0 ? done_ / seconds : 0;
    const double left = rate > 0 ? (total_ - done_) / rate : 0;
    // Carriage return and "erase to end of line" overwrite the previous progress text, even when
    // that was longer.
    std::fprintf(stderr, "\r\033[K%zu/%zu %s  %.1f files/s  %.0f s left", done_, total_,
                 name.c_str(), rate, left);
    std::fflush(stderr);
  }

  std::FILE* report_;
  bool progress_;
  std::size_t total_ = 0, done_ = 0;
  std::chrono::steady_clock::time_point start_;
};

int RunBatchCommand(const Options& o) {
  std::FILE* report = nullptr;
  // Opened before ChangeDirectory, so a relative CSV path counts from the directory the program
  // was started in.
  if (!o.report.empty()) {
    report = std::fopen(o.report.c_str(), "w");
    if (report == nullptr) throw IoErrorFromErrno(errno);
    std::fputs((ReportHeader() + "\n").c_str(), report);
  }
  // Closes the report when an exception leaves the function. It holds a reference to `report`, so
  // setting that pointer to null further down disarms it and the file is not closed twice.
  struct ReportCloser {
    std::FILE*& f;
    ~ReportCloser() {
      if (f) std::fclose(f);
    }
  } closer{report};

  ChangeDirectory(o.directory);
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);

  // hardware_concurrency may return 0 when the count is unknown; at least one job is used then.
  const int jobs =
      o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  FixedRadiusText radius(o.radius);
  CliBatchObserver observer(report, ::isatty(2) == 1);
  RunBatchInParallel(PictureKinds::Standard(), radius, jobs, ConsoleLog::Instance(), observer);
  observer.Finish();
  if (report != nullptr) {
    // The normal path closes by hand, because a destructor could not report that the last buffered
    // rows failed to be written. ferror also catches an earlier failed write, such as that of the
    // header.
    std::FILE* f = report;
    report = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
      // Saved first, since fclose may change errno.
      const int err = errno;
      std::fclose(f);
      throw IoErrorFromErrno(err);
    }
    if (std::fclose(f) != 0) throw IoErrorFromErrno(errno);
  }
  // 128 plus the number of SIGINT (2), the shell's convention for a program stopped by Ctrl+C.
  return g_interrupted ? 130 : 0;
}

// Returns the exit status, or -1 when X or Y is no whole number, which main turns into a usage
// error.
int Run(const Options& o, int& argc, char** argv) {
  NullSurface surface;
  ConsoleLog& console = ConsoleLog::Instance();
  switch (o.command) {
    case Command::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case Command::kVersion:
      std::printf("kelvarn-cli %s\n", KELVARN_VERSION);
      return 0;
    case Command::kFind: {
      // Declared before `state` so that it is destroyed after it.
      auto fonts = FontsFor(o.file, argc, argv);
      WorkState state(PictureKinds::Standard());
      FixedRadiusText radius(o.radius);
      LoadOneScreenshot(state, o.file, surface, console);
      FindInLoadedPicture(state, radius, surface, console);
      return 0;
    }
    case Command::kProbe: {
      auto fonts = FontsFor(o.file, argc, argv);
      WorkState state(PictureKinds::Standard());
      FixedRadiusText radius(o.radius);
      std::int32_t x = 0, y = 0;
      // Checked before the file is loaded, so a mistyped coordinate prints no lines about the
      // picture.
      if (!ParseCoordinate(o.x, x) || !ParseCoordinate(o.y, y)) return -1;
      LoadOneScreenshot(state, o.file, surface, console);
      ProbePixel(state, x, y, radius, surface, console);
      return 0;
    }
    case Command::kBatch:
      return RunBatchCommand(o);
  }
  return 0;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "kelvarn-cli: %s\n\n%s", error.c_str(), kUsage);
  return 2;
}

}  // namespace
}  // namespace kelvarn::cli

int main(int argc, char** argv) {
  using namespace kelvarn;
  ConsoleLog::ReserveStandardOutput();
  ::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");
  // Comes after the LC_ALL call, which would otherwise override it: characters follow the user's
  // locale, while numbers keep the decimal point in every language.
  std::setlocale(LC_NUMERIC, "C");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = cli::ParseOptions(args, error);
  if (!options) return cli::Usage(error);
  int status;
  try {
    status = cli::Run(*options, argc, argv);
    if (status < 0) return cli::Usage("X and Y must be whole numbers");
    // Inside the try, so an exception from writing the remaining console text also ends in status
    // 1.
    ConsoleLog::Instance().Flush();
  } catch (const Exception& e) {
    // This handler stands before the std::exception one so that the text comes from Message() and
    // not from what().
    ConsoleLog::Instance().Close();
    std::fprintf(stderr, "%s\n", BoxMessage(e.Message()).c_str());
    return 1;
  } catch (const std::exception& e) {
    ConsoleLog::Instance().Close();
    std::fprintf(stderr, "%s\n", BoxMessage(e.what()).c_str());
    return 1;
  }
  return status;
}
