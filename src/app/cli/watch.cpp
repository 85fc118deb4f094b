#include "app/cli/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/cli/output.h"
#include "app/cli/run_reports.h"
#include "base/console_log.h"
#include "base/directory.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "base/radius.h"
#include "batch/batch_run.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "batch/results_file.h"
#include "batch/scheduler.h"
#include "batch/stop_signals.h"
#include "image/kinds/module_kinds.h"
#include "image/work_state.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/report.h"
#include "report/thumbnail.h"
#include "report/visible_text.h"

namespace kelvarn::cli {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads and discards what a wake-up descriptor holds.
void Drain(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// The watch line of each measured file on standard output, at once.
class WatchLines : public RecordSink {
 public:
  WatchLines(CentroidRule centroid, bool utf8, StatusLine& status, std::string& subject)
      : centroid_(centroid), utf8_(utf8), status_(status), subject_(subject) {}
  void Take(const FileRecord& r) override {
    if (r.Failed()) return;
    status_.Clear();
    subject_ = "standard output";
    ConsoleLog::Instance().WriteLine(report::EscapeControls(r.name, utf8_) + " " +
                                     ResultsLine(r.result, centroid_) +
                                     (r.flags_text.empty() ? "-" : r.flags_text));
    ConsoleLog::Instance().Flush();
  }

 private:
  const CentroidRule centroid_;
  const bool utf8_;
  StatusLine& status_;
  std::string& subject_;
};

// The status line after each file: files done, the last file and its
// offset, the rate since the start.
class WatchStatus : public RecordSink {
 public:
  WatchStatus(CentroidRule centroid, bool utf8, StatusLine& status)
      : centroid_(centroid),
        utf8_(utf8),
        status_(status),
        start_(std::chrono::steady_clock::now()) {}
  void Take(const FileRecord& r) override {
    ++files_;
    if (!status_.Enabled()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string offset = "unreadable";
    if (!r.Failed()) {
      const SpotNumbers n = ChosenNumbers(r.result, centroid_);
      offset = r.result.count > 0
                   ? "(" + report::NumberText(n.x) + ", " + report::NumberText(n.y) + ")"
                   : "no spot";
    }
    char rate[48];
    std::snprintf(rate, sizeof rate, "  %.1f files/min", seconds > 0 ? files_ * 60 / seconds : 0);
    const std::string head = std::to_string(files_) + " files  ";
    const std::string tail = "  " + offset + rate;
    const std::size_t columns = TerminalColumns(status_.Fd());
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    if (head.size() + tail.size() + 8 > room) {
      status_.Show((head + offset).substr(0, room));
      return;
    }
    status_.Show(head + FitName(r.name, room - head.size() - tail.size(), utf8_) + tail);
  }

 private:
  const CentroidRule centroid_;
  const bool utf8_;
  StatusLine& status_;
  std::size_t files_ = 0;
  const std::chrono::steady_clock::time_point start_;
};

// One file that arrived, from its event to its line.
struct Arrival {
  std::string name;
  std::string skipped;  // why it is not read: gone or replaced before
  bool from_listing = false;
  bool added = false;  // given to the scheduler
  std::optional<FileRecord> record;
};

class Watch {
 public:
  Watch(const Options& o, std::string& subject)
      : o_(o),
        subject_(subject),
        utf8_(LocaleIsUtf8()),
        status_(::isatty(2) == 1 ? 2 : -1),
        radius_(o.radius) {}

  int Run() {
    subject_ = o_.directory;
    const Directory directory(o_.directory);
    directory_fd_ = directory.fd();
    Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) throw IoErrorFromErrno(errno);
    if (::inotify_add_watch(inotify.get(), o_.directory.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
      throw IoErrorFromErrno(errno);
    RunReports reports(o_, true, subject_);
    // cppcheck-suppress danglingLifetime ; lives until Run returns, used by its calls only
    reports_ = &reports;
    // The page and the JSON report exist from the start, and say so.
    WritePages("", true);
    CatchStopSignals();
    Fd ready(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (ready.get() < 0) throw IoErrorFromErrno(errno);
    SchedulerSettings settings = SchedulerSettingsOf(o_);
    settings.ready_fd = ready.get();
    Scheduler scheduler(KindsWithMetafileModule(), directory, radius_, std::move(settings));
    // cppcheck-suppress danglingLifetime ; lives until Run returns, used by its calls only
    scheduler_ = &scheduler;
    WatchLines lines(o_.centroid, utf8_, status_, subject_);
    FailureLines failures(o_.directory, status_, subject_);
    WatchStatus shown(o_.centroid, utf8_, status_);
    // The sinks live until Run returns, and only Run's calls use them.
    // cppcheck-suppress danglingLifetime ; see the line above
    sinks_ = {&lines, &failures};
    sinks_.insert(sinks_.end(), reports.Sinks().begin(), reports.Sinks().end());
    // cppcheck-suppress danglingLifetime ; as for the first sinks
    sinks_.push_back(&shown);
    if (o_.existing)
      for (const std::string& name : ListJpegEntries(directory)) Arrive(name, true);
    std::string lost;  // why the directory can no longer be watched
    try {
      lost = Watching(inotify.get(), ready.get());
    } catch (...) {
      status_.Clear();
      throw;
    }
    status_.Clear();
    const int signal = StopSignal();
    WritePages(signal != 0 ? std::string("The watch was ended by ") + SignalName(signal) + "."
                           : "The watch ended: " + lost + ".",
               false);
    if (signal != 0) return 128 + signal;
    std::fputs(FailureLine(o_.directory, Exception(lost)).c_str(), stderr);
    return 1;
  }

 private:
  // Measures and writes out the files as they arrive until a signal or the
  // loss of the directory; returns why the directory was lost, or "". The
  // files being measured are finished and written; files not yet begun are
  // left (a signal) or measured still (the directory lost: the files that
  // arrived before it).
  std::string Watching(int inotify, int ready) {
    std::string lost;
    while (StopSignal() == 0 && lost.empty()) {
      Output(false);
      Submit();
      // The page and the JSON report at most once a second while files
      // come; no wake-up while none do.
      int timeout = -1;
      if (pages_behind_) {
        const auto due = last_pages_ + std::chrono::seconds(1);
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) {
          WritePages("", true);
        } else {
          timeout =
              static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        }
      }
      pollfd fds[3] = {{inotify, POLLIN, 0}, {WakeFd(), POLLIN, 0}, {ready, POLLIN, 0}};
      if (::poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) continue;
        throw IoErrorFromErrno(errno);
      }
      if (fds[2].revents != 0) Drain(ready);
      if (fds[1].revents != 0) DrainWakeFd();
      if (fds[0].revents != 0) lost = ReadEvents(inotify);
    }
    if (StopSignal() == 0) {
      while (!arrivals_.empty()) {
        Submit();
        Output(true);
      }
    } else {
      Output(true);
    }
    return lost;
  }

  // A *.jpg name that arrived: an earlier arrival of the same name not yet
  // begun is replaced by it.
  void Arrive(const std::string& name, bool from_listing) {
    for (Arrival& a : arrivals_)
      if (!a.added && a.skipped.empty() && a.name == name)
        a.skipped = a.from_listing ? "-" : "Replaced before it was read";
    Arrival& arrival = arrivals_.emplace_back();
    arrival.name = name;
    arrival.from_listing = from_listing;
  }
  void Gone(const std::string& name) {
    for (Arrival& a : arrivals_)
      if (!a.added && a.skipped.empty() && a.name == name) a.skipped = "Gone before it was read";
  }

  // Reads the events there are; returns why the watch must end, or "".
  std::string ReadEvents(int fd) {
    alignas(inotify_event) char buf[64 * 1024];
    std::string lost;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW)
          Error(FailureLine(o_.directory,
                            Exception("Too many files at once: some arrivals were lost")));
        if (e->mask & IN_DELETE_SELF) lost = "The folder was deleted";
        if (e->mask & IN_MOVE_SELF) lost = "The folder was moved or renamed";
        if ((e->mask & IN_IGNORED) && lost.empty()) lost = "The folder can no longer be watched";
        if (e->len == 0 || (e->mask & IN_ISDIR)) continue;
        if (!EndsInJpg(e->name)) continue;
        const std::string name(e->name);
        if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
          Arrive(name, false);
        else if (e->mask & (IN_DELETE | IN_MOVED_FROM))
          Gone(name);
      }
    }
    return lost;
  }

  // Gives the scheduler files in arrival order while it has fewer than one
  // per worker: a file not yet given can still be replaced or gone.
  void Submit() {
    for (Arrival& a : arrivals_) {
      if (scheduler_->Pending() >= scheduler_->Workers()) break;
      if (a.added || !a.skipped.empty()) continue;
      scheduler_->Add(a.name);
      a.added = true;
    }
  }

  // Writes out the files at the front that are finished (or skipped);
  // `wait`: waits for those being measured.
  void Output(bool wait) {
    while (!arrivals_.empty()) {
      Arrival& a = arrivals_.front();
      if (a.skipped.empty() && !a.record) {
        if (!a.added) break;
        a.record = scheduler_->Next(wait);
        if (!a.record) break;
      }
      const std::string path = (std::filesystem::path(o_.directory) / a.name).string();
      if (a.skipped == "-") {
        // Listed at the start and arrived since: measured once, as it arrived.
      } else if (!a.skipped.empty()) {
        Error(FailureLine(path, Exception(a.skipped)));
      } else if (a.record->Failed() && !Exists(a.name)) {
        // Deleted or moved away while it was being read.
        Error(FailureLine(path, Exception("Gone before it was read")));
      } else {
        HandOut(sinks_, *a.record);
        pages_behind_ = true;
      }
      arrivals_.pop_front();
    }
  }

  // The page and the JSON report of the files so far, each written whole
  // (a new file renamed over the old one). `live`: the watch goes on.
  void WritePages(const std::string& ending, bool live) {
    reports_->WritePages(0, ending, live);
    pages_behind_ = false;
    last_pages_ = std::chrono::steady_clock::now();
  }

  bool Exists(const std::string& name) const {
    struct stat st;
    return ::fstatat(directory_fd_, name.c_str(), &st, 0) == 0 || errno != ENOENT;
  }

  void Error(const std::string& line) {
    status_.Clear();
    std::fputs(line.c_str(), stderr);
    status_.Redraw();
  }

  const Options& o_;
  std::string& subject_;
  const bool utf8_;
  StatusLine status_;
  FixedRadiusText radius_;
  int directory_fd_ = -1;
  RunReports* reports_ = nullptr;
  Scheduler* scheduler_ = nullptr;
  std::vector<RecordSink*> sinks_;
  bool pages_behind_ = false;  // files since the page was last written
  std::chrono::steady_clock::time_point last_pages_;
  // The files in arrival order until their line is written.
  std::deque<Arrival> arrivals_;
};

}  // namespace

int RunWatchCommand(const Options& o, std::string& subject) {
  Watch watch(o, subject);
  return watch.Run();
}

}  // namespace kelvarn::cli
