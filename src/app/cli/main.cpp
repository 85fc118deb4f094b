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
#include <utility>
#include <vector>

#include "app/cli/options.h"
#include "app/cli/output.h"
#include "app/cli/watch.h"
#include "base/console_log.h"
#include "base/directory.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "base/output_open.h"
#include "base/radius.h"
#include "batch/batch_run.h"
#include "batch/file_time.h"
#include "batch/results_file.h"
#include "image/formats/readers.h"
#include "image/kinds/module_kinds.h"
#include "image/picture.h"
#include "image/work_state.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/output_file.h"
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
using report::JsonReport;
using report::kFlagCount;
using report::kFlagNames;
using report::ReplacedFile;
using report::ReportFlags;
using report::ReportHeader;
using report::ReportRow;
using report::ReportRun;
using report::ReportThumbnail;
using report::RunRecord;
using report::UnreadableReportRow;
using report::WriteWholeReport;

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

// The progress status line, the report rows and pictures, the stop on a
// signal, and the subject of a failure: the file that failed, or a report.
class CliBatchObserver : public BatchObserver {
 public:
  CliBatchObserver(ReplacedFile* report, HtmlReport* html, RunRecord* record,
                   const Directory& directory, const Options& o, StatusLine& status,
                   Subject& subject)
      : report_(report),
        html_(html),
        record_(record),
        directory_(directory),
        options_(o),
        status_(status),
        subject_(subject) {}

  void Listed(std::size_t entries) override {
    started_ = true;
    total_ = entries;
    start_ = std::chrono::steady_clock::now();
  }
  bool KeepsFiles() const override { return html_ != nullptr; }
  // The picture of the file's search square, made where it was measured.
  std::string Keep(const MeasuredFile& file) const override { return ReportThumbnail(file); }
  void Kept(std::string png) override { png_ = std::move(png); }
  bool WantsFileTimes() const override { return report_ != nullptr || record_ != nullptr; }
  void Timed(const FileTime& time) override { time_ = time; }
  void Measured(const std::string& name, const SpotResult& result, bool damaged) override {
    ++done_;
    found_ += result.count > 0;
    flag_counts_.Add(ReportFlags(result, damaged));
    // The time the run took from the bytes it read, else the file's own.
    const std::optional<FileTime> time = time_ ? std::exchange(time_, std::nullopt) : TimeOf(name);
    WriteReports([&] { return ReportRow(name, result, damaged, time ? IsoTime(*time) : ""); },
                 [&] { html_->Add(name, result, damaged, time, png_); });
    if (record_ != nullptr) record_->Add(name, result, damaged, time);
    if (status_.Enabled()) ShowProgress(name);
  }
  void Failed(const std::string& name) override {
    subject_.text = (std::filesystem::path(options_.directory) / name).string();
  }
  // --keep-going: the failure on standard error and in the reports.
  void Unreadable(const std::string& name, const std::exception& failure) override {
    ++done_;
    ++unreadable_;
    flag_counts_.Add(report::kUnreadableFlag);
    const std::string path = (std::filesystem::path(options_.directory) / name).string();
    status_.Clear();
    std::fputs(FailureLine(path, failure).c_str(), stderr);
    status_.Redraw();
    const std::string message = FailureText("", failure);
    const std::optional<FileTime> time = TimeOf(name);
    WriteReports([&] { return UnreadableReportRow(name, message, time ? IsoTime(*time) : ""); },
                 [&] { html_->AddUnreadable(name, time, message); });
    if (record_ != nullptr) record_->AddUnreadable(name, time);
    if (status_.Enabled()) ShowProgress(name);
  }
  std::size_t UnreadableCount() const { return unreadable_; }

  // The line that sums a run up: files, spots, flags, failures and where the
  // results went.
  std::string Summary(const std::string& ending) const {
    std::string text = "kelvarn-cli: batch: " + std::to_string(done_) + " of " +
                       std::to_string(total_) + " files measured, " + std::to_string(found_) +
                       " with a spot; flags:";
    for (std::size_t i = 0; i < kFlagCount; ++i)
      text +=
          std::string(i == 0 ? " " : ", ") + kFlagNames[i] + " " + std::to_string(flag_counts_[i]);
    text += "; " + std::to_string(unreadable_) + " failed";
    if (!ending.empty()) text += "; " + ending;
    text +=
        "; results in " + (std::filesystem::path(options_.directory) / kResultsFileName).string();
    if (!options_.report.empty()) text += ", CSV " + options_.report;
    if (!options_.html.empty()) text += ", page " + options_.html;
    if (!options_.json.empty()) text += ", JSON " + options_.json;
    return report::EscapeControls(text, LocaleIsUtf8()) + "\n";
  }
  void Pause(double) override {}
  bool StopRequested() override { return g_stop_signal != 0; }

  std::size_t ListedCount() const { return total_; }
  // True once the results file was opened (the run started).
  bool Started() const { return started_; }
  // True when the HTML report itself failed, so that it cannot be finished.
  bool HtmlFailed() const { return html_failed_; }

 private:
  // The file's time, read only when a report shows it.
  std::optional<FileTime> TimeOf(const std::string& name) const {
    if (report_ == nullptr && record_ == nullptr) return std::nullopt;
    return TimeOfFile(directory_, name);
  }

  void ShowProgress(const std::string& name) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    const double left = rate > 0 ? (total_ - done_) / rate : 0;
    status_.Show(ProgressText(done_, total_, name, rate, left, TerminalColumns(status_.Fd()),
                              LocaleIsUtf8()));
  }

  ReplacedFile* report_;
  HtmlReport* html_;
  RunRecord* record_;
  const Directory& directory_;
  const Options& options_;
  StatusLine& status_;
  Subject& subject_;
  // A file's CSV row and page row, in step: a row that cannot be written is
  // not there, and the CSV row is taken back when the page row fails (the
  // batch then takes back the results line). The CSV row is made only for
  // a CSV report.
  template <typename CsvRow, typename AddToPage>
  void WriteReports(CsvRow csv_row, AddToPage add_to_page) {
    if (report_ != nullptr) {
      try {
        report_->WriteRow(csv_row() + "\n");
      } catch (...) {
        subject_.text = options_.report;
        throw;
      }
    }
    if (html_ != nullptr) {
      try {
        add_to_page();
      } catch (...) {
        subject_.text = options_.html;
        html_failed_ = true;
        if (report_ != nullptr) report_->TakeBackLastRow();
        throw;
      }
    }
  }

  std::size_t total_ = 0, done_ = 0, found_ = 0, unreadable_ = 0;
  report::FlagCounts flag_counts_;
  std::chrono::steady_clock::time_point start_;
  std::string png_;
  std::optional<FileTime> time_;  // the next Measured file's, from Timed
  bool html_failed_ = false, started_ = false;
};

// True when `a` and `b` name the same file: the same existing file, or the
// same path while there is none.
// Links are followed, dangling ones too (where they point is where a new
// file would appear).
bool NameTheSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return ResolvedOutputPath(a.string()) == ResolvedOutputPath(b.string());
}

// The output files of a batch or watch must differ from each other and from
// the results file.
void CheckBatchOutputs(const Options& o) {
  const std::filesystem::path results = std::filesystem::path(o.directory) / kResultsFileName;
  if (!o.report.empty() && NameTheSameFile(o.report, results))
    throw UsageError{"--report names the results file " + results.string()};
  if (!o.html.empty() && NameTheSameFile(o.html, results))
    throw UsageError{"--html names the results file " + results.string()};
  if (!o.html.empty() && !o.report.empty() && NameTheSameFile(o.html, o.report))
    throw UsageError{"--html names the --report file " + o.report};
  if (o.json.empty()) return;
  if (NameTheSameFile(o.json, results))
    throw UsageError{"--json names the results file " + results.string()};
  if (!o.report.empty() && NameTheSameFile(o.json, o.report))
    throw UsageError{"--json names the --report file " + o.report};
  if (!o.html.empty() && NameTheSameFile(o.json, o.html))
    throw UsageError{"--json names the --html file " + o.html};
}

int RunBatchCommand(const Options& o, Subject& subject) {
  namespace fs = std::filesystem;
  CatchStopSignals();
  // The reports are created only once DIR is known to be usable.
  const fs::path report_path = o.report.empty() ? fs::path() : fs::absolute(o.report);
  const fs::path html_path = o.html.empty() ? fs::path() : fs::absolute(o.html);
  const fs::path json_path = o.json.empty() ? fs::path() : fs::absolute(o.json);
  const ReportRun run{fs::absolute(o.directory).lexically_normal().string(), LocalTimeNow(),
                      o.radius, o.centroid};
  subject.text = o.directory;
  const Directory directory(o.directory);
  // The CSV and the page replace what their paths hold only at the end, and
  // only when the run got as far as its results file: a run that fails on
  // the lock of another run's results file changes none of its files.
  std::optional<ReplacedFile> report;
  if (!o.report.empty()) {
    subject.text = o.report;
    report.emplace(report_path);
    report->WriteRow(ReportHeader() + "\n");
  }
  std::optional<HtmlReport> html;
  if (!o.html.empty()) {
    subject.text = o.html;
    html.emplace(html_path, run);
  }
  if (!o.json.empty()) {
    subject.text = o.json;
    report::CheckWholeReportPlace(json_path);
  }
  std::optional<RunRecord> record;
  if (html || !o.json.empty()) record.emplace();

  const int jobs =
      o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  FixedRadiusText radius(o.radius);
  BatchSettings settings;
  settings.jobs = jobs;
  settings.centroid = o.centroid;
  settings.keep_going = o.keep_going;
  std::size_t listed = 0, unreadable = 0;
  std::string summary;
  const bool terminal = ::isatty(2) == 1;
  {
    StatusLine status(terminal ? 2 : -1);
    CommandConsole console(status, subject);
    CliBatchObserver observer(report ? &*report : nullptr, html ? &*html : nullptr,
                              record ? &*record : nullptr, directory, o, status, subject);
    subject.text = (fs::path(o.directory) / kResultsFileName).string();
    try {
      RunBatchInParallel(KindsWithMetafileModule(), directory, radius, settings, console, observer);
    } catch (const std::exception& e) {
      status.Clear();
      if (dynamic_cast<const EResultsFileHeld*>(&e) != nullptr)
        throw Exception(std::string(kResultsFileName) + " is being written by another run");
      if (!observer.Started()) throw;
      if (terminal) std::fputs(observer.Summary("ended at a failure").c_str(), stderr);
      // The reports of the files measured before the failure (the page
      // names it): whole rows only, the same files as the results file. No
      // page when the page itself failed, or fails now.
      if (report) {
        try {
          report->Commit();
        } catch (...) {
        }
      }
      const std::string ending =
          "The run ended at a failure: " + FailureText(FailureSubject(subject, e), e);
      if (html && !observer.HtmlFailed()) {
        try {
          html->Write(*record, observer.ListedCount(), ending);
        } catch (...) {
        }
      }
      if (!o.json.empty()) {
        try {
          WriteWholeReport(json_path, JsonReport(run, *record, observer.ListedCount(), ending));
        } catch (...) {
        }
      }
      throw;
    }
    listed = observer.ListedCount();
    unreadable = observer.UnreadableCount();
    const int signal = g_stop_signal;
    summary = observer.Summary(signal != 0 ? std::string("stopped by ") + SignalName(signal) : "");
  }
  if (report) {
    subject.text = o.report;
    report->Commit();
  }
  const int signal = g_stop_signal;
  const std::string ending =
      signal != 0 ? std::string("The run was stopped by ") + SignalName(signal) + "." : "";
  if (html) {
    subject.text = o.html;
    html->Write(*record, listed, ending);
  }
  if (!o.json.empty()) {
    subject.text = o.json;
    WriteWholeReport(json_path, JsonReport(run, *record, listed, ending));
  }
  if (terminal) std::fputs(summary.c_str(), stderr);
  if (signal != 0) return 128 + signal;
  return unreadable > 0 ? 1 : 0;
}

int Run(const Options& o, Subject& subject) {
  NullSurface surface;
  StatusLine no_status(-1);
  CommandConsole console(no_status, subject);
  switch (o.command) {
    case Command::kHelp:
      std::fputs(HelpText().c_str(), stdout);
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
      FindInLoadedPicture(state, radius, surface, console, o.centroid);
      return 0;
    }
    case Command::kProbe: {
      WorkState state(KindsWithMetafileModule());
      FixedRadiusText radius(o.radius);
      const auto x = WholeNumberOf(o.x, INT32_MIN, INT32_MAX);
      const auto y = WholeNumberOf(o.y, INT32_MIN, INT32_MAX);
      if (!x || !y) throw UsageError{"X and Y must be whole numbers"};
      subject.text = o.file;
      // Only the pressed pixel and the search square are decoded.
      const WorkState::NeededRegion needed = [x = *x, y = *y, r = RadiusOfText(o.radius)](
                                                 std::int32_t w, std::int32_t h) {
        return ProbeRegion(w, h, x, y, r);
      };
      LoadOneScreenshot(state, o.file, surface, console, needed);
      ProbePixel(state, static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y), radius,
                 surface, console);
      return 0;
    }
    case Command::kBatch:
      CheckBatchOutputs(o);
      return RunBatchCommand(o, subject);
    case Command::kWatch:
      // Not the results file either, which the watch leaves as it is.
      CheckBatchOutputs(o);
      return RunWatchCommand(o, subject.text);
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
