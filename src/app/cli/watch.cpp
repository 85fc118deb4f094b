#include "app/cli/watch.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/cli/aligning.h"
#include "app/cli/output.h"
#include "app/cli/run_reports.h"
#include "base/console_log.h"
#include "base/directory.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "base/output_open.h"
#include "base/radius.h"
#include "batch/batch_run.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "batch/results_file.h"
#include "batch/scheduler.h"
#include "batch/shared_folder.h"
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

// The flags field of a file's watch line: its flags as the CSV writes them,
// then the re-measure mark; "-" when there is neither.
std::string LineFlags(const FileRecord& r) {
  if (!r.remeasured) return r.flags_text.empty() ? "-" : r.flags_text;
  return r.flags_text.empty() ? kRemeasuredMark : r.flags_text + ";" + kRemeasuredMark;
}

// The watch line of each measured file on standard output, at once.
class WatchLines : public RecordSink {
 public:
  WatchLines(CentroidRule centroid, bool utf8, StatusLine& status, std::string& subject,
             const Alignment& alignment)
      : centroid_(centroid),
        utf8_(utf8),
        status_(status),
        subject_(subject),
        alignment_(alignment) {}
  void Take(const FileRecord& r) override {
    if (r.Failed()) return;
    status_.Clear();
    subject_ = "standard output";
    ConsoleLog::Instance().WriteLine(
        report::EscapeControls(r.name, utf8_) + " " + ResultsLine(r.result, centroid_) +
        LineFlags(r) + (alignment_.Given() ? OffsetFields(alignment_, r.offset) : ""));
    ConsoleLog::Instance().Flush();
  }

 private:
  const CentroidRule centroid_;
  const bool utf8_;
  StatusLine& status_;
  std::string& subject_;
  const Alignment& alignment_;
};

// The status line after each file: files done, the last file and its
// offset, the rate since the start.
class WatchStatus : public RecordSink {
 public:
  WatchStatus(CentroidRule centroid, bool utf8, StatusLine& status, const Alignment& alignment)
      : centroid_(centroid),
        utf8_(utf8),
        status_(status),
        start_(std::chrono::steady_clock::now()),
        alignment_(alignment) {}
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
      if (alignment_.Given() && r.offset)
        offset = OffsetLine(alignment_, r.offset).substr(8) + ", " +
                 MoveText(alignment_, *r.offset, utf8_);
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
  const Alignment& alignment_;
};

// One file that arrived, from its event to its line.
struct Arrival {
  std::string name;
  std::string skipped;        // why it is not read: gone or replaced before
  bool from_listing = false;  // listed (at the start or after an overflow), not an event
  bool added = false;         // given to the scheduler
};

// A name folded into 64 bits (FNV-1a; never 0).
std::uint64_t NameKey(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

// What identifies one version of a file: its name, device, inode, size and
// modification time, folded into 64 bits (never 0).
std::uint64_t Fingerprint(const std::string& name, const struct stat& st) {
  std::uint64_t h = NameKey(name);  // then the numbers, FNV-1a on
  const auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xFF)) * 1099511628211ull;
  };
  mix(st.st_dev);
  mix(st.st_ino);
  mix(static_cast<std::uint64_t>(st.st_size));
  mix(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  mix(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  return h == 0 ? 1 : h;
}

// A set of fingerprints in one flat table (8 bytes a slot, at most half
// full): the file versions a watch has dealt with, so that listing the
// folder again measures only those it has not.
class FingerprintSet {
 public:
  bool Contains(std::uint64_t f) const {
    if (slots_.empty()) return false;
    for (std::size_t i = f & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == f) return true;
      if (slots_[i] == 0) return false;
    }
  }
  // False when f was there already.
  bool Insert(std::uint64_t f) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    if (!Place(slots_, f)) return false;
    ++count_;
    return true;
  }

 private:
  // Puts f into its slot of `slots` (a power of two of them, not full);
  // false when it was there already.
  static bool Place(std::vector<std::uint64_t>& slots, std::uint64_t f) {
    for (std::size_t i = f & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
      if (slots[i] == f) return false;
      if (slots[i] == 0) {
        slots[i] = f;
        return true;
      }
    }
  }
  void Grow() {
    std::vector<std::uint64_t> grown(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    for (const std::uint64_t f : slots_)
      if (f != 0) Place(grown, f);
    slots_.swap(grown);
  }
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

// A set of 64-bit keys in about 8 bytes each (a hash table kept at most
// half full takes 16 to 32): a sorted table, and the latest keys beside it
// until there are kRecent of them, merged in then. The names a watch has
// measured, looked at once per file.
class CompactKeySet {
 public:
  // False when `k` was there already.
  bool Insert(std::uint64_t k) {
    if (std::binary_search(sorted_.begin(), sorted_.end(), k) ||
        std::find(recent_.begin(), recent_.end(), k) != recent_.end())
      return false;
    recent_.push_back(k);
    if (recent_.size() == kRecent) Merge();
    return true;
  }

 private:
  // Merges the recent keys into the sorted table from its end, in place.
  void Merge() {
    std::sort(recent_.begin(), recent_.end());
    std::size_t old = sorted_.size(), add = recent_.size();
    sorted_.resize(old + add);
    for (std::size_t to = old + add; add > 0;) {
      if (old > 0 && sorted_[old - 1] > recent_[add - 1])
        sorted_[--to] = sorted_[--old];
      else
        sorted_[--to] = recent_[--add];
    }
    recent_.clear();
  }
  static constexpr std::size_t kRecent = 256;
  std::vector<std::uint64_t> sorted_, recent_;
};

// How long a file that appeared without an event saying it was written (a
// file linked in whole, a file found by a listing) must stay
// unwritten before it is measured, whatever the settle time: a writer that
// has just created it writes next.
constexpr auto kUnwritten = std::chrono::milliseconds(200);
// How often the watch checks that its path still names the folder it
// watches (the kernel tells of a move, but not of a deletion while the
// folder is held open, nor of a folder above being renamed).
constexpr auto kFolderCheck = std::chrono::milliseconds(250);

// A file waiting to settle: measured when it is still the same file, not
// written meanwhile, once `due`; waiting `wait` again when it changed.
struct Candidate {
  std::uint64_t fingerprint = 0;
  std::chrono::steady_clock::time_point due;
  std::chrono::steady_clock::duration wait{};
  bool listed = false;  // found by listing the folder, not by an event
};

// The file `name` of the folder `dir` as its file system has it now (a
// network file system asked, not its cache), links followed.
bool StatNow(int dir, const std::string& name, struct stat& st) {
  struct statx x;
  if (::statx(dir, name.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) != 0) return false;
  st = {};
  st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st.st_ino = x.stx_ino;
  st.st_mode = x.stx_mode;
  st.st_nlink = x.stx_nlink;
  st.st_size = static_cast<off_t>(x.stx_size);
  st.st_mtim.tv_sec = x.stx_mtime.tv_sec;
  st.st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  return true;
}

class Watch {
 public:
  Watch(const Options& o, std::string& subject)
      : o_(o),
        subject_(subject),
        utf8_(LocaleIsUtf8()),
        status_(::isatty(2) == 1 ? 2 : -1),
        radius_(o.radius),
        settle_(std::chrono::milliseconds(o.settle_ms)) {}

  int Run() {
    // Before any output exists, so that a stop signal during the start
    // leaves every output whole and nothing beside them.
    CatchStopSignals();
    subject_ = o_.directory;
    const Directory directory(o_.directory);
    directory_fd_ = directory.fd();
    // cppcheck-suppress danglingLifetime ; lives until Run returns, used by its calls only
    directory_ = &directory;
    if (::fstat(directory_fd_, &folder_) != 0) throw IoErrorFromErrno(errno);
    Fd inotify(Follow());
    std::fputs(OtherPicturesLine(directory, o_.directory, o_.NamePatterns()).c_str(), stderr);
    if (Polling() && !o_.poll_ms) std::fputs(PollingLine().c_str(), stderr);
    RunReports reports(o_, true, subject_);
    // cppcheck-suppress danglingLifetime ; lives until Run returns, used by its calls only
    reports_ = &reports;
    // The page and the JSON report exist from the start, and say so.
    WritePages("", true);
    Fd ready(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (ready.get() < 0) throw IoErrorFromErrno(errno);
    SchedulerSettings settings = SchedulerSettingsOf(o_);
    settings.ready_fd = ready.get();
    Scheduler scheduler(KindsWithMetafileModule(), directory, radius_, std::move(settings));
    // cppcheck-suppress danglingLifetime ; lives until Run returns, used by its calls only
    scheduler_ = &scheduler;
    WatchLines lines(o_.centroid, utf8_, status_, subject_, o_.alignment);
    FailureLines failures(o_.directory, status_, subject_);
    WatchStatus shown(o_.centroid, utf8_, status_, o_.alignment);
    // The sinks live until Run returns, and only Run's calls use them.
    // cppcheck-suppress danglingLifetime ; see the line above
    sinks_ = {&lines, &failures};
    sinks_.insert(sinks_.end(), reports.Sinks().begin(), reports.Sinks().end());
    // cppcheck-suppress danglingLifetime ; as for the first sinks
    sinks_.push_back(&shown);
    if (o_.existing)
      for (const std::string& name : ListMatchingEntries(directory, o_.NamePatterns(), o_.order))
        Arrive(name, true);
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
  using Clock = std::chrono::steady_clock;

  bool Polling() const { return poll_ != Clock::duration::zero(); }

  // Decides how the folder is followed: listed every --poll seconds, or
  // every kDefaultPollMs on a shared file system (the files there now are
  // not measured without --existing; a change to one is); else through
  // inotify, whose descriptor it returns (-1 when polling).
  int Follow() {
    if (o_.poll_ms)
      poll_ = std::chrono::milliseconds(*o_.poll_ms);
    else if (SharedFileSystemOf(directory_fd_) != nullptr)
      poll_ = std::chrono::milliseconds(kDefaultPollMs);
    if (Polling()) {
      if (!o_.existing)
        for (const std::string& name : ListMatchingEntries(*directory_, o_.NamePatterns())) {
          struct stat st;
          if (::fstatat(directory_fd_, name.c_str(), &st, 0) == 0)
            handled_.Insert(Fingerprint(name, st));
        }
      return -1;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) throw IoErrorFromErrno(errno);
    if (::inotify_add_watch(fd, o_.directory.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
      const int err = errno;
      ::close(fd);
      throw IoErrorFromErrno(err);
    }
    return fd;
  }

  // The line that says the watch lists a shared folder by itself.
  std::string PollingLine() const {
    return "kelvarn-cli: " + o_.directory + " is on " + SharedFileSystemOf(directory_fd_) +
           ", where the kernel does not report files that other computers write: listing it "
           "every " +
           std::to_string(kDefaultPollMs / 1000) + " s instead (--poll SECONDS)\n";
  }

  // Measures and writes out the files as they arrive until a signal or the
  // loss of the directory; returns why the directory was lost, or "". The
  // files being measured are finished and written; files not yet begun are
  // left (a signal) or measured still (the directory lost: the files that
  // arrived before it).
  std::string Watching(int inotify, int ready) {
    std::string lost;
    auto next_check = Clock::now() + kFolderCheck;
    auto next_poll = Clock::now() + poll_;
    while (StopSignal() == 0 && lost.empty()) {
      if (Polling() && Clock::now() >= next_poll) {
        Poll();
        next_poll = Clock::now() + poll_;
      }
      Settle();
      Output(false);
      Submit();
      const auto now = Clock::now();
      if (now >= next_check) {
        lost = FolderLost();
        next_check = now + kFolderCheck;
        if (!lost.empty()) break;
      }
      // The page and the JSON report at most once a second while files
      // come, and spaced by what writing them takes, so that a large page
      // keeps the lines from coming for at most a twentieth of the time.
      auto due = next_check;
      if (pages_behind_) {
        const auto pages_due = last_pages_ + pages_gap_;
        if (now >= pages_due)
          WritePages("", true);
        else
          due = std::min(due, pages_due);
      }
      if (!settling_.empty()) due = std::min(due, settling_.top().first);
      if (Polling()) due = std::min(due, next_poll);
      const int timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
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

  // Why the path no longer names the folder watched, or "": the folder
  // deleted (it has no name left; the watch holds it open, so the kernel
  // tells of its deletion only once it is closed), or the path naming
  // something else or nothing (the folder, or one above it, moved, or the
  // folder replaced).
  std::string FolderLost() const {
    struct stat held;
    if (::fstat(directory_fd_, &held) == 0 && held.st_nlink == 0) return "The folder was deleted";
    struct stat named;
    if (::stat(o_.directory.c_str(), &named) != 0 || named.st_dev != folder_.st_dev ||
        named.st_ino != folder_.st_ino)
      return "The folder was moved or renamed";
    return "";
  }

  // A *.jpg name that arrived: an earlier arrival of the same name not yet
  // begun is replaced by it.
  void Arrive(const std::string& name, bool from_listing) {
    candidates_.erase(name);
    if (const auto it = waiting_.find(name); it != waiting_.end()) {
      it->second->skipped = it->second->from_listing ? "-" : "Replaced before it was read";
      waiting_.erase(it);
    }
    Arrival& arrival = arrivals_.emplace_back();
    arrival.name = name;
    arrival.from_listing = from_listing;
    waiting_[name] = &arrival;
  }
  void Gone(const std::string& name) {
    candidates_.erase(name);
    if (const auto it = waiting_.find(name); it != waiting_.end()) {
      it->second->skipped = "Gone before it was read";
      waiting_.erase(it);
    }
  }

  // A name closed after writing or renamed in (or linked in whole): measured
  // at once without a settle time, else once it has stayed the same for it.
  // A name that cannot be looked at is left to the reader to name.
  void Closed(const std::string& name) {
    struct stat st;
    const bool settles = settle_ != Clock::duration::zero() &&
                         ::fstatat(directory_fd_, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    if (settles)
      Wait(name, st, false, settle_);
    else if (settle_ == Clock::duration::zero() || Exists(name))
      Arrive(name, false);
  }

  // A name that appeared (IN_CREATE): a symbolic link or a second link of a
  // file is complete (as if closed); a file of one link was either created by
  // a writer (who writes or closes it next) or linked in whole, so it waits
  // to stay unwritten; anything else cannot be measured and is named.
  void Created(const std::string& name) {
    struct stat st;
    if (::fstatat(directory_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
      Closed(name);
    } else if (S_ISREG(st.st_mode)) {
      Wait(name, st, false, std::max<Clock::duration>(settle_, kUnwritten));
    } else {
      Error(FailureLine(PathOf(name), ENotRegularFile(name, name)));
    }
  }
  void Wait(const std::string& name, const struct stat& st, bool listed, Clock::duration wait) {
    const auto due = Clock::now() + wait;
    candidates_[name] = Candidate{Fingerprint(name, st), due, wait, listed};
    settling_.emplace(due, name);
  }

  // The candidates whose time has come: measured when still the same file
  // with some bytes and not measured as it is, waiting again when changed.
  // An empty one is left to its close after writing (or to a listing that
  // finds it with bytes); one that is gone is forgotten.
  void Settle() {
    const auto now = Clock::now();
    while (!settling_.empty() && settling_.top().first <= now) {
      const auto due = settling_.top().first;
      const std::string name = settling_.top().second;
      settling_.pop();
      const auto it = candidates_.find(name);
      if (it == candidates_.end() || it->second.due != due) continue;  // gone, written or again
      const Candidate c = it->second;
      struct stat st;
      if (!StatNow(directory_fd_, name, st) || !S_ISREG(st.st_mode)) {
        candidates_.erase(it);
        if (Exists(name)) Arrive(name, c.listed);  // the reader says what it is
        continue;
      }
      const std::uint64_t fingerprint = Fingerprint(name, st);
      if (fingerprint != c.fingerprint) {
        Wait(name, st, c.listed, c.wait);
      } else if (st.st_size == 0 || handled_.Contains(fingerprint)) {
        handled_.Insert(fingerprint);
        candidates_.erase(it);
      } else {
        Arrive(name, c.listed);
      }
    }
  }

  // After the kernel dropped events: every matching file of the folder that
  // was not dealt with, as it is now (once it has settled), and not one that
  // is waiting already.
  void Rescan() {
    Error(FailureLine(o_.directory,
                      Exception("More files arrived at once than the kernel could report: the "
                                "folder was listed again")));
    Find(std::max<Clock::duration>(settle_, kUnwritten));
  }

  // Lists the folder for files that are new or changed since they were dealt
  // with, and not waiting already; each waits `wait` to settle.
  void Find(Clock::duration wait) {
    for (const std::string& name : ListMatchingEntries(*directory_, o_.NamePatterns())) {
      if (waiting_.count(name) != 0 || candidates_.count(name) != 0) continue;
      struct stat st;
      if (::fstatat(directory_fd_, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      if (handled_.Contains(Fingerprint(name, st))) continue;
      Wait(name, st, true, wait);
    }
  }

  // One look at a polled folder: its attributes asked of the file system
  // first, so that a network file system lists it anew when it changed. A
  // file found may be in the middle of its writing: it waits as one that
  // appeared without a write.
  void Poll() {
    struct statx x;
    ::statx(directory_fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_MTIME, &x);
    Find(std::max<Clock::duration>(settle_, kUnwritten));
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
        if (e->mask & IN_Q_OVERFLOW) Rescan();
        if (e->mask & IN_DELETE_SELF) lost = "The folder was deleted";
        if (e->mask & IN_MOVE_SELF) lost = "The folder was moved or renamed";
        if ((e->mask & IN_IGNORED) && lost.empty()) lost = "The folder can no longer be watched";
        if (e->len == 0 || (e->mask & IN_ISDIR)) continue;
        if (!MatchesAnyPattern(o_.NamePatterns(), e->name)) continue;
        const std::string name(e->name);
        if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
          Closed(name);
        else if (e->mask & IN_CREATE)
          Created(name);
        else if (e->mask & IN_MODIFY)
          candidates_.erase(name);  // being written: measured once closed
        else if (e->mask & (IN_DELETE | IN_MOVED_FROM))
          Gone(name);
      }
    }
    return lost;
  }

  // Gives the scheduler files in arrival order while it has fewer than one
  // per worker: a file not yet given can still be replaced or gone.
  void Submit() {
    for (; cursor_ < popped_ + arrivals_.size(); ++cursor_) {
      Arrival& a = arrivals_[cursor_ - popped_];
      if (!a.skipped.empty()) continue;
      if (scheduler_->Pending() >= scheduler_->Workers()) break;
      struct stat st;
      if (StatNow(directory_fd_, a.name, st)) handled_.Insert(Fingerprint(a.name, st));
      waiting_.erase(a.name);
      scheduler_->Add(a.name);
      a.added = true;
    }
  }

  // Writes out the files at the front that are finished (or skipped);
  // `wait`: waits for those being measured.
  void Output(bool wait) {
    while (!arrivals_.empty()) {
      Arrival& a = arrivals_.front();
      std::optional<FileRecord> record;
      if (a.skipped.empty()) {
        if (!a.added) break;
        record = scheduler_->Next(wait);
        if (!record) break;
      }
      const std::string path = PathOf(a.name);
      if (a.skipped == "-") {
        // Listed and arrived since: measured once, as it arrived.
      } else if (!a.skipped.empty()) {
        Error(FailureLine(path, Exception(a.skipped)));
      } else if (record->Failed() && !Exists(a.name)) {
        // Deleted or moved away while it was being read.
        Error(FailureLine(path, Exception("Gone before it was read")));
      } else {
        record->remeasured = !measured_.Insert(NameKey(a.name));
        HandOut(sinks_, *record);
        pages_behind_ = true;
      }
      arrivals_.pop_front();
      ++popped_;
    }
    // A burst drained: the memory its names took goes back to the system
    // (the allocator keeps freed memory that lies between live blocks).
    if (arrivals_.empty() && popped_ >= trimmed_at_ + kTrimAfter) {
      ::malloc_trim(0);
      trimmed_at_ = popped_;
    }
  }

  // The page and the JSON report of the files so far, each written whole
  // (a new file renamed over the old one). `live`: the watch goes on.
  void WritePages(const std::string& ending, bool live) {
    const auto start = Clock::now();
    reports_->WritePages(0, ending, live);
    pages_behind_ = false;
    last_pages_ = Clock::now();
    pages_gap_ = std::max<Clock::duration>(std::chrono::seconds(1), 20 * (last_pages_ - start));
  }

  std::string PathOf(const std::string& name) const {
    return (std::filesystem::path(o_.directory) / name).string();
  }

  // Whether the name is there (a dangling link is).
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::fstatat(directory_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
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
  const Clock::duration settle_;  // --settle
  Clock::duration poll_{};        // between two listings; zero: inotify
  const Directory* directory_ = nullptr;
  int directory_fd_ = -1;
  struct stat folder_ {};  // the folder watched, as opened
  RunReports* reports_ = nullptr;
  Scheduler* scheduler_ = nullptr;
  std::vector<RecordSink*> sinks_;
  bool pages_behind_ = false;  // files since the page was last written
  Clock::time_point last_pages_;
  Clock::duration pages_gap_ = std::chrono::seconds(1);  // between two rewrites
  // The files in arrival order until their line is written; `popped_` of
  // them were written out before the front one, and those before `cursor_`
  // were given to the scheduler or skipped.
  std::deque<Arrival> arrivals_;
  std::size_t popped_ = 0, cursor_ = 0;
  std::size_t trimmed_at_ = 0;  // popped_ when the memory was last given back
  static constexpr std::size_t kTrimAfter = 1000;
  // The arrivals not yet given to the scheduler nor skipped, by name.
  std::unordered_map<std::string, Arrival*> waiting_;
  // The names waiting to settle, and when they are due (the earliest on top;
  // an entry whose candidate went or was due again later is passed over).
  std::unordered_map<std::string, Candidate> candidates_;
  using Due = std::pair<Clock::time_point, std::string>;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> settling_;
  // Every file version given to the scheduler, found empty when it settled,
  // or (when polling) there at the start.
  FingerprintSet handled_;
  CompactKeySet measured_;  // the names of the files handed out (NameKey)
};

}  // namespace

int RunWatchCommand(const Options& o, std::string& subject) {
  Watch watch(o, subject);
  return watch.Run();
}

}  // namespace kelvarn::cli
