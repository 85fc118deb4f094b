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
#include "base/console_log.h"
#include "base/directory.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "base/radius.h"
#include "batch/batch_run.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "batch/results_file.h"
#include "image/kinds/module_kinds.h"
#include "image/work_state.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/report.h"
#include "report/thumbnail.h"
#include "report/visible_text.h"

namespace kelvarn::cli {

std::string WatchLine(const std::string& name, const SpotResult& result, bool damaged,
                      CentroidRule rule, bool utf8) {
  const std::string flags = report::ReportFlags(result, damaged);
  return report::EscapeControls(name, utf8) + " " + ResultsLine(result, rule) +
         (flags.empty() ? "-" : flags);
}

namespace {

// The first stop signal, and the pipe its handler wakes the watch through.
std::atomic<int> g_watch_signal{0};
int g_wake_fd = -1;

void OnWatchSignal(int signal) {
  const int saved = errno;
  int none = 0;
  g_watch_signal.compare_exchange_strong(none, signal);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_wake_fd, &byte, 1);
  errno = saved;
}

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

// What measuring one file gave.
struct Measurement {
  SpotResult result;
  bool damaged = false;
  std::exception_ptr failure;
  std::string png;  // the page's thumbnail, when there is a page
};

// One file that arrived, from its event to its line.
struct Arrival {
  std::string name;
  std::string skipped;  // why it is not read: gone or replaced before
  bool from_listing = false;
  bool submitted = false;
  bool done = false;
  Measurement measurement;
};

// Workers that measure files, each in a state of its own; a finished file
// wakes the watch through an eventfd.
class Measurers {
 public:
  Measurers(const Directory& directory, const RadiusSource& radius,
            std::optional<std::int32_t> known_radius, CentroidRule centroid, bool thumbnails,
            int jobs, int done_fd)
      : directory_(directory),
        radius_(radius),
        known_radius_(known_radius),
        centroid_(centroid),
        thumbnails_(thumbnails),
        done_fd_(done_fd) {
    for (int j = 0; j < jobs; ++j) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        if (workers_.empty()) ThrowOutOfResources();
        break;
      }
    }
  }
  ~Measurers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  std::size_t Count() const { return workers_.size(); }

  // Measures `arrival` (which must stay where it is until it is done).
  void Submit(Arrival& arrival) {
    arrival.submitted = true;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&arrival);
    }
    changed_.notify_one();
  }
  // True when `arrival` is measured (its measurement then stays as it is).
  bool Done(const Arrival& arrival) {
    std::lock_guard lock(mutex_);
    return arrival.done;
  }
  // Waits until every submitted file is measured.
  void WaitAll() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  }

 private:
  void Work() {
    WorkState state(KindsWithMetafileModule());
    for (;;) {
      Arrival* arrival;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        arrival = queue_.front();
        queue_.pop_front();
        ++busy_;
      }
      Measurement m;
      try {
        std::vector<std::string> lines;
        RecordingSurface drawn;
        m.result = MeasureInSquare(state, directory_, arrival->name, radius_, known_radius_,
                                   centroid_, thumbnails_ ? &drawn : nullptr, lines);
        m.damaged = state.LoadedPicture->Damaged();
        if (thumbnails_)
          m.png = report::ReportThumbnail({*state.WorkBitmap, m.result, drawn.Drawn()});
      } catch (...) {
        m.failure = std::current_exception();
      }
      state.Release();
      {
        std::lock_guard lock(mutex_);
        arrival->measurement = std::move(m);
        arrival->done = true;
        --busy_;
      }
      changed_.notify_all();
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(done_fd_, &one, sizeof one);
    }
  }

  const Directory& directory_;
  const RadiusSource& radius_;
  const std::optional<std::int32_t> known_radius_;
  const CentroidRule centroid_;
  const bool thumbnails_;
  const int done_fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Arrival*> queue_;
  std::size_t busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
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
    namespace fs = std::filesystem;
    subject_ = o_.directory;
    const Directory directory(o_.directory);
    directory_fd_ = directory.fd();
    Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) throw IoErrorFromErrno(errno);
    if (::inotify_add_watch(inotify.get(), o_.directory.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
      throw IoErrorFromErrno(errno);
    std::optional<report::GrowingFile> csv;
    if (!o_.report.empty()) {
      subject_ = o_.report;
      csv.emplace(o_.report);
      csv->WriteRow(report::ReportHeader() + "\n");
    }
    csv_ = csv ? &*csv : nullptr;
    run_ = report::ReportRun{fs::absolute(o_.directory).lexically_normal().string(), LocalTimeNow(),
                             o_.radius, o_.centroid, true};
    std::optional<report::HtmlReport> html;
    if (!o_.html.empty()) {
      subject_ = o_.html;
      html.emplace(fs::absolute(o_.html), run_);
    }
    html_ = html ? &*html : nullptr;
    if (!o_.json.empty()) {
      subject_ = o_.json;
      report::CheckWholeReportPlace(fs::absolute(o_.json));
    }
    // cppcheck-suppress danglingLifetime ; used only while Run, which owns `directory`, runs
    directory_ = &directory;
    // The page and the JSON report exist from the start, and say so.
    WritePages("", true);

    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw IoErrorFromErrno(errno);
    Fd wake_read(wake[0]), wake_write(wake[1]);
    g_wake_fd = wake[1];
    struct sigaction sa {};
    sa.sa_handler = OnWatchSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);

    Fd done(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (done.get() < 0) throw IoErrorFromErrno(errno);
    const int jobs =
        o_.jobs > 0 ? o_.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Measurers measurers(directory, radius_, RadiusOfText(o_.radius), o_.centroid, html_ != nullptr,
                        jobs, done.get());
    measurers_ = &measurers;
    start_ = std::chrono::steady_clock::now();
    if (o_.existing)
      for (const std::string& name : ListJpegEntries(directory)) Arrive(name, true);

    std::string lost;  // why the directory can no longer be watched
    try {
      while (g_watch_signal == 0 && lost.empty()) {
        Submit();
        Output();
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
        pollfd fds[3] = {{inotify.get(), POLLIN, 0}, {wake[0], POLLIN, 0}, {done.get(), POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0) {
          if (errno == EINTR) continue;
          throw IoErrorFromErrno(errno);
        }
        if (fds[2].revents != 0) Drain(done.get());
        if (fds[1].revents != 0) Drain(wake[0]);
        if (fds[0].revents != 0) lost = ReadEvents(inotify.get());
      }
      // The files being measured are finished and written; files not yet
      // begun are left (a signal) or measured still (the directory lost: the
      // files that arrived before it).
      if (g_watch_signal == 0) {
        for (;;) {
          Submit();
          measurers.WaitAll();
          Output();
          if (arrivals_.empty()) break;
        }
      } else {
        measurers.WaitAll();
        Output();
      }
    } catch (...) {
      status_.Clear();
      measurers.WaitAll();
      measurers_ = nullptr;
      throw;
    }
    status_.Clear();
    measurers_ = nullptr;
    const int signal = g_watch_signal;
    WritePages(signal != 0 ? std::string("The watch was ended by ") + SignalName(signal) + "."
                           : "The watch ended: " + lost + ".",
               false);
    if (signal != 0) return 128 + signal;
    std::fputs(FailureLine(o_.directory, Exception(lost)).c_str(), stderr);
    return 1;
  }

 private:
  // A *.jpg name that arrived: an earlier arrival of the same name not yet
  // begun is replaced by it.
  void Arrive(const std::string& name, bool from_listing) {
    for (Arrival& a : arrivals_)
      if (!a.submitted && a.skipped.empty() && a.name == name)
        a.skipped = a.from_listing ? "-" : "Replaced before it was read";
    Arrival& arrival = arrivals_.emplace_back();
    arrival.name = name;
    arrival.from_listing = from_listing;
  }
  void Gone(const std::string& name) {
    for (Arrival& a : arrivals_)
      if (!a.submitted && a.skipped.empty() && a.name == name)
        a.skipped = "Gone before it was read";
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
        if (e->mask & IN_Q_OVERFLOW) {
          status_.Clear();
          std::fputs(FailureLine(o_.directory,
                                 Exception("Too many files at once: some arrivals were lost"))
                         .c_str(),
                     stderr);
          status_.Redraw();
        }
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

  // Starts as many files as there are workers, in arrival order.
  void Submit() {
    std::size_t running = 0;
    for (Arrival& a : arrivals_) {
      if (!a.skipped.empty()) continue;
      if (a.submitted && !measurers_->Done(a)) ++running;
    }
    for (Arrival& a : arrivals_) {
      if (running >= measurers_->Count()) break;
      if (a.submitted || !a.skipped.empty()) continue;
      measurers_->Submit(a);
      ++running;
    }
  }

  // Writes out the files at the front that are finished (or skipped).
  void Output() {
    while (!arrivals_.empty()) {
      Arrival& a = arrivals_.front();
      if (a.skipped.empty() && !(a.submitted && measurers_->Done(a))) break;
      const std::string path = (std::filesystem::path(o_.directory) / a.name).string();
      if (a.skipped == "-") {
        // Listed at the start and arrived since: measured once, as it arrived.
      } else if (!a.skipped.empty()) {
        Error(FailureLine(path, Exception(a.skipped)));
      } else if (a.measurement.failure && !Exists(a.name)) {
        // Deleted or moved away while it was being read.
        Error(FailureLine(path, Exception("Gone before it was read")));
      } else if (a.measurement.failure) {
        try {
          std::rethrow_exception(a.measurement.failure);
        } catch (const std::exception& e) {
          Error(FailureLine(path, e));
          const std::string message = FailureText("", e);
          const std::optional<FileTime> time = TimeOf(a.name);
          Row(report::UnreadableReportRow(a.name, message, time ? IsoTime(*time) : ""));
          if (html_ != nullptr) {
            subject_ = o_.html;
            html_->AddUnreadable(a.name, time, message);
          }
          record_.AddUnreadable(a.name, time);
          pages_behind_ = true;
        }
        Shown(a.name, nullptr);
      } else {
        const Measurement& m = a.measurement;
        status_.Clear();
        subject_ = "standard output";
        ConsoleLog::Instance().WriteLine(
            WatchLine(a.name, m.result, m.damaged, o_.centroid, utf8_));
        ConsoleLog::Instance().Flush();
        const std::optional<FileTime> time = TimeOf(a.name);
        Row(report::ReportRow(a.name, m.result, m.damaged, time ? IsoTime(*time) : ""));
        if (html_ != nullptr) {
          subject_ = o_.html;
          html_->Add(a.name, m.result, m.damaged, time, m.png);
        }
        record_.Add(a.name, m.result, m.damaged, time);
        pages_behind_ = true;
        Shown(a.name, &m.result);
      }
      arrivals_.pop_front();
    }
  }

  // The file's time, read only when a report shows it.
  std::optional<FileTime> TimeOf(const std::string& name) const {
    if (csv_ == nullptr && html_ == nullptr && o_.json.empty()) return std::nullopt;
    return TimeOfFile(*directory_, name);
  }

  // The page and the JSON report of the files so far, each written whole
  // (a new file renamed over the old one). `live`: the watch goes on.
  void WritePages(const std::string& ending, bool live) {
    if (html_ != nullptr) {
      subject_ = o_.html;
      html_->Write(record_, 0, ending, live);
    }
    if (!o_.json.empty()) {
      subject_ = o_.json;
      report::WriteWholeReport(std::filesystem::absolute(o_.json),
                               report::JsonReport(run_, record_, 0, ending));
    }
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
  void Row(const std::string& row) {
    if (csv_ == nullptr) return;
    subject_ = o_.report;
    csv_->WriteRow(row + "\n");
  }

  // The status line after a file: files done, the last file and its offset,
  // the rate since the start.
  void Shown(const std::string& name, const SpotResult* result) {
    ++files_;
    if (!status_.Enabled()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string offset = "unreadable";
    if (result != nullptr) {
      const SpotNumbers n = ChosenNumbers(*result, o_.centroid);
      offset = result->count > 0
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
    status_.Show(head + FitName(name, room - head.size() - tail.size(), utf8_) + tail);
  }

  const Options& o_;
  std::string& subject_;
  const bool utf8_;
  StatusLine status_;
  FixedRadiusText radius_;
  int directory_fd_ = -1;
  report::GrowingFile* csv_ = nullptr;
  report::HtmlReport* html_ = nullptr;
  report::ReportRun run_;
  report::RunRecord record_;
  const Directory* directory_ = nullptr;
  bool pages_behind_ = false;  // files since the page was last written
  std::chrono::steady_clock::time_point last_pages_;
  Measurers* measurers_ = nullptr;
  // The files in arrival order until their line is written; a deque keeps
  // each in place while a worker measures it.
  std::deque<Arrival> arrivals_;
  std::size_t files_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int RunWatchCommand(const Options& o, std::string& subject) {
  Watch watch(o, subject);
  return watch.Run();
}

}  // namespace kelvarn::cli
