// kelvarn-cli: the window's commands without a window.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/options.h"
#include "app/cli/output.h"
#include "base/console_log.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/radius.h"
#include "batch/batch_run.h"
#include "batch/results_file.h"
#include "image/formats/readers.h"
#include "image/kinds/module_kinds.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "report/html_report.h"
#include "report/report.h"
#include "report/thumbnail.h"
#include "report/visible_text.h"
#include "spot/find_spot.h"
#include "spot/probe.h"

#ifndef KELVARN_VERSION
#define KELVARN_VERSION "unknown"
#endif

namespace kelvarn::cli {
namespace {

using report::HtmlReport;
using report::ReportRun;
using report::ReportHeader;
using report::ReportRow;
using report::ReportThumbnail;

// The first of SIGINT, SIGTERM and SIGHUP that arrived during a batch.
std::atomic<int> g_stop_signal{0};

void OnStopSignal(int signal) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal);
}

// A batch ends after its current file on any of these, with its files whole.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
}

// What a failure at this point of a command concerns (a file, a folder,
// standard output), for its message on standard error.
struct Subject {
  std::string text;
};

// A usage error found after the options were read: its one line.
struct UsageError {
  std::string text;
};

// What a failure's message names: a radius that is no integer is the
// option's fault, whichever file found it; else the subject.
std::string FailureSubject(const Subject& subject, const std::exception& e) {
  return dynamic_cast<const EConvertError*>(&e) != nullptr ? "--radius" : subject.text;
}

// The console lines of a command: the process's console, with the status
// line cleared before each line and redrawn after it. A failure to write
// concerns standard output.
class CommandConsole : public TextFile {
 public:
  CommandConsole(StatusLine& status, Subject& subject) : status_(status), subject_(subject) {}
  void WriteLine(std::string_view text) override {
    status_.Clear();
    try {
      ConsoleLog::Instance().WriteLine(text);
    } catch (...) {
      subject_.text = "standard output";
      throw;
    }
    status_.Redraw();
  }

 private:
  StatusLine& status_;
  Subject& subject_;
};

bool ParseCoordinate(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (text[0] == '-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// The progress status line, the report rows and pictures, the stop on a
// signal, and the subject of a failure: the file that failed, or a report.
class CliBatchObserver : public BatchObserver {
 public:
  CliBatchObserver(std::FILE* report, HtmlReport* html, const Options& o, StatusLine& status,
                   Subject& subject)
      : report_(report), html_(html), options_(o), status_(status), subject_(subject) {}

  void Listed(std::size_t entries) override {
    total_ = entries;
    start_ = std::chrono::steady_clock::now();
  }
  bool KeepsFiles() const override { return html_ != nullptr; }
  // The picture of the file's search square, made where it was measured.
  std::string Keep(const MeasuredFile& file) const override { return ReportThumbnail(file); }
  void Kept(std::string png) override { png_ = std::move(png); }
  void Measured(const std::string& name, const SpotResult& result, bool damaged) override {
    ++done_;
    if (report_ != nullptr) {
      const std::string row = ReportRow(name, result, damaged) + "\n";
      if (std::fputs(row.c_str(), report_) == EOF) {
        subject_.text = options_.report;
        throw IoErrorFromErrno(errno);
      }
    }
    if (html_ != nullptr) {
      try {
        html_->Add(name, result, damaged, png_);
      } catch (...) {
        subject_.text = options_.html;
        html_failed_ = true;
        throw;
      }
    }
    if (status_.Enabled()) ShowProgress(name);
  }
  void Failed(const std::string& name) override {
    subject_.text = (std::filesystem::path(options_.directory) / name).string();
  }
  void Pause(double) override {}
  bool StopRequested() override { return g_stop_signal != 0; }

  std::size_t ListedCount() const { return total_; }
  // True when the HTML report itself failed, so that it cannot be finished.
  bool HtmlFailed() const { return html_failed_; }

 private:
  void ShowProgress(const std::string& name) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    const double left = rate > 0 ? (total_ - done_) / rate : 0;
    status_.Show(ProgressText(done_, total_, name, rate, left, TerminalColumns(status_.Fd()),
                              LocaleIsUtf8()));
  }

  std::FILE* report_;
  HtmlReport* html_;
  const Options& options_;
  StatusLine& status_;
  Subject& subject_;
  std::size_t total_ = 0, done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::string png_;
  bool html_failed_ = false;
};

// True when `a` and `b` name the same file: the same existing file, or the
// same path while there is none.
bool NameTheSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
}

// The output files of a batch must differ from each other and from the
// results file.
void CheckBatchOutputs(const Options& o) {
  const std::filesystem::path results = std::filesystem::path(o.directory) / kResultsFileName;
  if (!o.report.empty() && NameTheSameFile(o.report, results))
    throw UsageError{"--report names the results file " + results.string()};
  if (o.html.empty()) return;
  if (NameTheSameFile(o.html, results))
    throw UsageError{"--html names the results file " + results.string()};
  if (!o.report.empty() && NameTheSameFile(o.html, o.report))
    throw UsageError{"--html names the --report file " + o.report};
}

// The local time now, e.g. "2025-03-01 14:05:09 +0100".
std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64];
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
    return "";
  return text;
}

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

int RunBatchCommand(const Options& o, Subject& subject) {
  namespace fs = std::filesystem;
  CatchStopSignals();
  // The reports' paths are taken as given, before DIR becomes the current
  // directory; the reports are created only once DIR is known to be usable.
  const fs::path report_path = o.report.empty() ? fs::path() : fs::absolute(o.report);
  const fs::path html_path = o.html.empty() ? fs::path() : fs::absolute(o.html);
  const ReportRun run{fs::absolute(o.directory).lexically_normal().string(), LocalTimeNow(),
                      o.radius};
  subject.text = o.directory;
  ChangeDirectory(o.directory);
  std::FILE* report = nullptr;
  if (!o.report.empty()) {
    subject.text = o.report;
    report = std::fopen(report_path.c_str(), "w");
    if (report == nullptr) throw IoErrorFromErrno(errno);
    std::fputs((ReportHeader() + "\n").c_str(), report);
  }
  struct ReportCloser {
    std::FILE*& f;
    ~ReportCloser() {
      if (f) std::fclose(f);
    }
  } closer{report};
  std::optional<HtmlReport> html;
  if (!o.html.empty()) {
    subject.text = o.html;
    html.emplace(html_path, run);
  }

  const int jobs =
      o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  FixedRadiusText radius(o.radius);
  std::size_t listed = 0;
  {
    StatusLine status(::isatty(2) == 1 ? 2 : -1);
    CommandConsole console(status, subject);
    CliBatchObserver observer(report, html ? &*html : nullptr, o, status, subject);
    subject.text = (fs::path(o.directory) / kResultsFileName).string();
    try {
      RunBatchInParallel(KindsWithMetafileModule(), radius, jobs, console, observer);
    } catch (const std::exception& e) {
      // The report of the files measured before the failure, which it names;
      // none when the report itself failed, or fails now.
      if (html && !observer.HtmlFailed()) {
        try {
          html->Finish(observer.ListedCount(),
                       "The run ended at a failure: " + FailureText(FailureSubject(subject, e), e));
        } catch (...) {
        }
      }
      throw;
    }
    listed = observer.ListedCount();
  }
  if (report != nullptr) {
    subject.text = o.report;
    std::FILE* f = report;
    report = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
      const int err = errno;
      std::fclose(f);
      throw IoErrorFromErrno(err);
    }
    if (std::fclose(f) != 0) throw IoErrorFromErrno(errno);
  }
  const int signal = g_stop_signal;
  if (html) {
    subject.text = o.html;
    html->Finish(listed, signal != 0
                             ? std::string("The run was stopped by ") + SignalName(signal) + "."
                             : "");
  }
  return signal != 0 ? 128 + signal : 0;
}

int Run(const Options& o, Subject& subject) {
  NullSurface surface;
  StatusLine no_status(-1);
  CommandConsole console(no_status, subject);
  switch (o.command) {
    case Command::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case Command::kVersion:
      std::printf("kelvarn-cli %s\n", KELVARN_VERSION);
      return 0;
    case Command::kFind: {
      WorkState state(KindsWithMetafileModule());
      FixedRadiusText radius(o.radius);
      subject.text = o.file;
      // Only the search square is decoded when the radius is a number; the
      // search reads nothing else, so its lines are those of a whole load.
      WorkState::NeededRegion needed;
      if (const auto r = RadiusOfText(o.radius))
        needed = [r = *r](std::int32_t w, std::int32_t h) { return SquareRegion(w, h, r); };
      LoadOneScreenshot(state, o.file, surface, console, needed);
      FindInLoadedPicture(state, radius, surface, console);
      return 0;
    }
    case Command::kProbe: {
      WorkState state(KindsWithMetafileModule());
      FixedRadiusText radius(o.radius);
      std::int32_t x = 0, y = 0;
      if (!ParseCoordinate(o.x, x) || !ParseCoordinate(o.y, y))
        throw UsageError{"X and Y must be whole numbers"};
      subject.text = o.file;
      LoadOneScreenshot(state, o.file, surface, console);
      ProbePixel(state, x, y, radius, surface, console);
      return 0;
    }
    case Command::kBatch:
      CheckBatchOutputs(o);
      return RunBatchCommand(o, subject);
  }
  return 0;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "kelvarn-cli: %s\nTry 'kelvarn-cli --help'.\n",
               report::EscapeControls(error, true).c_str());
  return 2;
}

// The failure on standard error, after the console lines before it.
int Failure(const Subject& subject, const std::exception& e) {
  ConsoleLog::Instance().Close();
  std::fputs(FailureLine(FailureSubject(subject, e), e).c_str(), stderr);
  return 1;
}

}  // namespace
}  // namespace kelvarn::cli

int main(int argc, char** argv) {
  using namespace kelvarn;
  ConsoleLog::ReserveStandardDescriptors();  // before anything opens a descriptor
  ::signal(SIGPIPE, SIG_IGN);
  FixJpegEnvironment();
  // The workers of a parallel batch reserve little address space of their
  // own (one allocator arena for all threads, 1 MiB stacks), so that under
  // a memory limit several jobs succeed wherever one job does.
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t thread_defaults;
  if (::pthread_attr_init(&thread_defaults) == 0) {
    ::pthread_attr_setstacksize(&thread_defaults, std::size_t{1} << 20);
    ::pthread_setattr_default_np(&thread_defaults);
    ::pthread_attr_destroy(&thread_defaults);
  }
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  const MetafileModuleUser metafiles;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = cli::ParseOptions(args, error);
  if (!options) return cli::Usage(error);
  cli::Subject subject;
  int status;
  try {
    status = cli::Run(*options, subject);
    subject.text = "standard output";
    ConsoleLog::Instance().Flush();
  } catch (const cli::UsageError& e) {
    return cli::Usage(e.text);
  } catch (const std::exception& e) {
    return cli::Failure(subject, e);
  }
  return status;
}
