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

#include "app/cli/aligning.h"
#include "app/cli/options.h"
#include "app/cli/output.h"
#include "app/cli/run_reports.h"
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
#include "batch/listing.h"
#include "batch/results_file.h"
#include "batch/stop_signals.h"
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

// What a failure at this point of a command concerns (a file, a folder,
// standard output), for its message on standard error.
struct Subject {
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

// The progress status line of a batch, after each file.
class BatchProgress : public RecordSink {
 public:
  explicit BatchProgress(StatusLine& status) : status_(status) {}
  void Begin(std::size_t listed) override {
    started_ = true;
    total_ = listed;
    start_ = std::chrono::steady_clock::now();
  }
  void Take(const FileRecord& record) override {
    ++done_;
    if (!status_.Enabled()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    const double left = rate > 0 ? (total_ - done_) / rate : 0;
    status_.Show(ProgressText(done_, total_, record.name, rate, left, TerminalColumns(status_.Fd()),
                              LocaleIsUtf8()));
  }
  // True once the results file was opened (the run started).
  bool Started() const { return started_; }
  std::size_t Listed() const { return total_; }

 private:
  StatusLine& status_;
  std::size_t total_ = 0, done_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool started_ = false;
};

// The line that sums a batch up: files, spots, flags, failures and where the
// results went.
std::string BatchSummary(const Options& o, const report::RunRecord& record, std::size_t listed,
                         const std::string& ending) {
  const report::RunStatistics st = record.Statistics();
  std::string text = "kelvarn-cli: batch: " + std::to_string(st.files) + " of " +
                     std::to_string(listed) + " files measured, " +
                     std::to_string(st.found_first100) + " with a spot; flags:";
  for (std::size_t i = 0; i < kFlagCount; ++i)
    if (i != kFlagOffTarget || o.alignment.tolerance)  // off-target only with a tolerance
      text += std::string(i == 0 ? " " : ", ") + kFlagNames[i] + " " +
              std::to_string(record.Flags()[i]);
  text += "; " + std::to_string(record.Flags()[kFlagUnreadable]) + " failed";
  if (!ending.empty()) text += "; " + ending;
  text += "; results in " + (std::filesystem::path(o.directory) / kResultsFileName).string();
  if (!o.report.empty()) text += ", CSV " + o.report;
  if (!o.html.empty()) text += ", page " + o.html;
  if (!o.json.empty()) text += ", JSON " + o.json;
  return report::EscapeControls(text, LocaleIsUtf8()) + "\n";
}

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

// A watch's outputs must not be pictures it would measure: a name matching
// its patterns in the watched folder (links followed) would come back to it
// as an arrival each time it is written.
void CheckWatchOutputs(const Options& o) {
  namespace fs = std::filesystem;
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--report", &o.report}, {"--html", &o.html}, {"--json", &o.json}};
  for (const auto& [option, path] : outputs) {
    if (path->empty()) continue;
    const fs::path reached = ResolvedOutputPath(*path);
    std::error_code ec;
    if (MatchesAnyPattern(o.NamePatterns(), reached.filename().c_str()) &&
        fs::equivalent(reached.parent_path(), o.directory, ec))
      throw UsageError{std::string(option) + " names a " + PatternsText(o.NamePatterns()) +
                       " file in the watched folder: " + *path};
  }
}

int RunBatchCommand(const Options& o, Subject& subject) {
  CatchStopSignals();
  subject.text = o.directory;
  const Directory directory(o.directory);
  // The CSV and the page replace what their paths hold only at the end, and
  // only when the run got as far as its results file: a run that fails on
  // the lock of another run's results file changes none of its files.
  RunReports reports(o, false, subject.text);
  FixedRadiusText radius(o.radius);
  BatchSettings settings;
  settings.scheduler = SchedulerSettingsOf(o);
  settings.keep_going = o.keep_going;
  settings.patterns = o.NamePatterns();
  settings.order = o.order;
  settings.stop_requested = [] { return StopSignal() != 0; };
  const bool terminal = ::isatty(2) == 1;
  StatusLine status(terminal ? 2 : -1);
  CommandConsole console(status, subject);
  FailureLines failures(o.directory, status, subject.text);
  BatchProgress progress(status);
  std::vector<RecordSink*> sinks = {&failures};
  sinks.insert(sinks.end(), reports.Sinks().begin(), reports.Sinks().end());
  sinks.push_back(&progress);
  subject.text = (std::filesystem::path(o.directory) / kResultsFileName).string();
  try {
    RunBatchInParallel(KindsWithMetafileModule(), directory, radius, settings, console, sinks);
  } catch (const std::exception& e) {
    status.Clear();
    if (dynamic_cast<const EResultsFileHeld*>(&e) != nullptr)
      throw Exception(std::string(kResultsFileName) + " is being written by another run");
    if (!progress.Started()) throw;
    if (terminal)
      std::fputs(BatchSummary(o, reports.Record(), progress.Listed(), "ended at a failure").c_str(),
                 stderr);
    // The reports of the files measured before the failure (the page
    // names it): whole rows only, the same files as the results file.
    reports.Finish(progress.Listed(),
                   "The run ended at a failure: " + FailureText(FailureSubject(subject, e), e),
                   true);
    throw;
  }
  status.Clear();
  if (progress.Listed() == 0)
    std::fputs(OtherPicturesLine(directory, o.directory, o.NamePatterns()).c_str(), stderr);
  const int signal = StopSignal();
  const std::string summary =
      BatchSummary(o, reports.Record(), progress.Listed(),
                   signal != 0 ? std::string("stopped by ") + SignalName(signal) : "");
  reports.Finish(
      progress.Listed(),
      signal != 0 ? std::string("The run was stopped by ") + SignalName(signal) + "." : "", false);
  reports.WarnOfTimes();
  if (terminal) std::fputs(summary.c_str(), stderr);
  if (signal != 0) return 128 + signal;
  return reports.Record().Flags()[kFlagUnreadable] > 0 ? 1 : 0;
}

// find: the spot's offset line when an alignment is given, and status 3
// when a tolerance is given and the frame is not within it.
int FindCommand(const Options& o, Subject& subject, TextFile& console) {
  WorkState state(KindsWithMetafileModule());
  FixedRadiusText radius(o.radius);
  subject.text = o.file;
  // Only the search square is decoded when the radius is a number; the
  // search reads nothing else, so its lines are those of a whole load.
  WorkState::NeededRegion needed;
  if (const auto r = RadiusOfText(o.radius))
    needed = [r = *r](std::int32_t w, std::int32_t h) { return SquareRegion(w, h, r); };
  NullSurface surface;
  LoadOneScreenshot(state, o.file, surface, console, needed);
  const SpotResult result = FindInLoadedPicture(state, radius, surface, console, o.centroid);
  if (!o.alignment.Given()) return 0;
  const std::optional<Offset> offset = OffsetOf(result, o.centroid, o.alignment);
  console.WriteLine(OffsetLine(o.alignment, offset));
  const bool on_target = offset && !OffTarget(o.alignment, *offset);
  return o.alignment.tolerance && !on_target ? 3 : 0;
}

int Run(const Options& given, Subject& subject) {
  Options o = given;
  if (o.command == Command::kFind || o.command == Command::kBatch || o.command == Command::kWatch)
    o.alignment = ResolvedAlignment(given, subject.text);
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
    case Command::kFind:
      return FindCommand(o, subject, console);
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
      CheckWatchOutputs(o);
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
  // The user's character set (console text, widths) and system messages
  // (strerror); numbers stay in C. No other category is read, and loading
  // them all was a good part of a short command's start.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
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
