#include "batch/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "batch/results_file.h"

namespace kelvarn {

void SinePause(double distance) {
  volatile double d = distance;
  volatile double sink = 0;
  for (int i = 0; i < 1000000; ++i) sink = std::sin(d);
  (void)sink;
}

void BatchObserver::Pause(double distance) { SinePause(distance); }

void CreateDirectoryWithParents(const std::string& directory) {
  if (directory.empty()) throw Exception("Unable to create directory");
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
}

SpotResult MeasureFile(WorkState& state, const Directory& in, const std::string& name,
                       const RadiusSource& radius, Surface& surface, TextFile& console,
                       BatchObserver& observer) {
  state.LoadWorkBitmapIn(in, name);
  state.ShowWorkBitmap(surface);
  observer.Shown(name);
  return FindSpot(*state.WorkBitmap, radius, surface, console);
}

double CentroidDistance(const SpotResult& r) {
  return std::sqrt(r.SpotX * r.SpotX + r.SpotY * r.SpotY);
}

void RunBatch(WorkState& state, const Directory& directory, const RadiusSource& radius,
              Surface& surface, TextFile& console, BatchObserver& observer) {
  ResultsFile results(directory, kResultsFileName);
  const std::vector<std::string> names = ListJpegEntries(directory);
  observer.Listed(names.size());
  for (const std::string& name : names) {
    SpotResult spot;
    try {
      spot = MeasureFile(state, directory, name, radius, surface, console, observer);
    } catch (...) {
      observer.Failed(name);
      throw;
    }
    const double distance = CentroidDistance(spot);
    results.WriteLine(ResultsLine(spot));
    const bool damaged = state.LoadedPicture->Damaged();
    state.Release();
    observer.Measured(name, spot, damaged);
    observer.Pause(distance);
    if (observer.StopRequested()) break;
  }
  results.Close();
}

namespace {

// What one file gave: its console lines and result, or its failure.
struct Outcome {
  bool done = false;
  std::vector<std::string> lines;
  SpotResult result;
  std::string kept;              // what the observer keeps of the file
  std::optional<FileTime> time;  // the file's time, when the observer wants it
  bool damaged = false;
  std::exception_ptr failure;
};

// Whether the part of the square that a search read lies inside `decoded`.
bool ReadInside(const SpotResult& r, std::int32_t w, std::int32_t h, const TRect& decoded) {
  const auto [x0, x1, y0, y1] = InsideImage({r.x_first, r.x_last, r.y_first, r.y_last}, w, h);
  if (x0 > x1 || y0 > y1) return true;
  return x0 >= decoded.Left && x1 < decoded.Right && y0 >= decoded.Top && y1 < decoded.Bottom;
}

}  // namespace

SpotResult MeasureInSquare(WorkState& state, const Directory& in, const std::string& name,
                           const RadiusSource& radius, std::optional<std::int32_t> known_radius,
                           CentroidRule centroid, RecordingSurface* drawn,
                           std::vector<std::string>& lines) {
  NullSurface nothing;
  Surface& surface = drawn != nullptr ? static_cast<Surface&>(*drawn) : nothing;
  if (drawn != nullptr) drawn->Clear();
  LineRecorder console;
  SpotResult result;
  if (known_radius) {
    const std::int32_t r = *known_radius;
    TRect decoded{};
    state.LoadWorkBitmapIn(
        in, name, [&](std::int32_t w, std::int32_t h) { return decoded = SquareRegion(w, h, r); });
    const WorkImage& image = *state.WorkBitmap;
    // cppcheck-suppress danglingTempReference ; `surface` is bound to a lasting object
    result = FindSpot(image, radius, surface, console, centroid);
    if (!ReadInside(result, image.Width(), image.Height(), decoded)) {
      // The radius text changed under the run: measure on the whole picture.
      console.lines.clear();
      if (drawn != nullptr) drawn->Clear();
      state.LoadWorkBitmapIn(in, name);
      // cppcheck-suppress danglingTempReference ; `surface` is bound to a lasting object
      result = FindSpot(*state.WorkBitmap, radius, surface, console, centroid);
    }
  } else {
    state.LoadWorkBitmapIn(in, name);
    // cppcheck-suppress danglingTempReference ; `surface` is bound to a lasting object
    result = FindSpot(*state.WorkBitmap, radius, surface, console, centroid);
  }
  lines = std::move(console.lines);
  return result;
}

namespace {

// Whether a failure is a refused allocation: "Out of system resources", or
// a decoder's own message for one (RefusedAllocation).
bool OutOfResources(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const EOutOfResources&) {
    return true;
  } catch (const RefusedAllocation&) {
    return true;
  } catch (...) {
  }
  return false;
}

// The bytes that the workers of a run hold at once: working images and what
// their decoders hold beside them (Picture::DecoderBytes). A picture
// that would take the total past the limit waits until it fits, or until
// nothing else is held; a picture measured alone keeps every other one out
// meanwhile.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t limit) : limit_(limit) {}

  void Take(std::int64_t bytes, bool alone) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      if (alone_) return false;
      return held_ == 0 || (!alone && held_ + bytes <= limit_);
    });
    held_ += bytes;
    alone_ = alone;
  }
  void Give(std::int64_t bytes) {
    if (bytes == 0) return;
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes;
      if (held_ == 0) alone_ = false;
    }
    changed_.notify_all();
  }

 private:
  const std::int64_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t held_ = 0;
  bool alone_ = false;
};

class ParallelRun {
 public:
  // `known_radius`: the radius the searches will read, when its text is an
  // integer; else nothing, and every picture is decoded whole. `keeper`: the
  // observer that keeps something of each file, or nullptr.
  ParallelRun(const PictureKinds& kinds, const Directory& directory, const RadiusSource& radius,
              CentroidRule centroid, std::optional<std::int32_t> known_radius,
              const BatchObserver* keeper, bool times, std::vector<std::string> names, int jobs,
              std::int64_t memory_budget)
      : kinds_(kinds),
        directory_(directory),
        radius_(radius),
        centroid_(centroid),
        known_radius_(known_radius),
        keeper_(keeper),
        times_(times),
        names_(std::move(names)),
        window_(static_cast<std::size_t>(jobs) * 2),
        outcomes_(window_),
        budget_(memory_budget) {
    // Fewer workers than asked when the system gives no more threads (as
    // under a memory limit); none at all is the failure of memory.
    // Counted before they start: a worker refused memory beside the others
    // must not see a count that the others have not joined yet. An extra
    // retry alone is all that a count too high can cost.
    workers_.reserve(static_cast<std::size_t>(jobs));
    worker_count_ = static_cast<std::size_t>(jobs);
    for (int j = 0; j < jobs; ++j) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        worker_count_ = workers_.size();
        if (workers_.empty()) ThrowOutOfResources();
        break;
      }
    }
  }
  ~ParallelRun() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Waits for file i's outcome.
  Outcome& Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    Outcome& out = outcomes_[i % window_];
    changed_.wait(lock, [&] { return out.done; });
    return out;
  }
  // File i was written out: its slot is free for file i + window, and a
  // worker may read ahead.
  void Consumed(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      outcomes_[i % window_] = Outcome{};
      consumed_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  // One file, with what a keeper keeps of it.
  void Measure(WorkState& state, const std::string& name, RecordingSurface& drawn, Outcome& out) {
    out.result = MeasureInSquare(state, directory_, name, radius_, known_radius_, centroid_,
                                 keeper_ != nullptr ? &drawn : nullptr, out.lines);
    out.damaged = state.LoadedPicture->Damaged();
    if (keeper_ != nullptr)
      out.kept = keeper_->Keep({*state.WorkBitmap, out.result, drawn.Drawn()});
  }

  void Work() {
    WorkState state(kinds_);
    // The time of the file being measured, from the bytes this thread read.
    std::optional<FileTime> time;
    if (times_)
      state.SetFileRead([&](std::span<const std::uint8_t> bytes, const FileModified& modified) {
        time = TimeOfFileBytes(bytes, modified);
      });
    RecordingSurface surface;
    // The bytes this worker holds of the budget, and whether its picture is
    // measured alone.
    std::int64_t held = 0;
    bool alone = false;
    state.SetAdmission([&](std::int32_t w, std::int32_t h, std::int64_t decoder_bytes) {
      if (held != 0) return;  // the same file loaded again in full
      const std::int64_t bytes = std::int64_t{w} * h * std::int64_t{sizeof(TColor)} + decoder_bytes;
      budget_.Take(bytes, alone);
      held = bytes;
    });
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ < consumed_ + window_; });
        if (stop_ || next_ >= names_.size()) return;
        i = next_++;
      }
      Outcome out;
      for (alone = false;; alone = true) {
        out = Outcome{};
        time.reset();
        try {
          Measure(state, names_[i], surface, out);
          out.time = time;
        } catch (...) {
          out.failure = std::current_exception();
        }
        state.Release();
        budget_.Give(held);
        held = 0;
        // Memory refused beside other pictures: once more, alone, so that
        // several jobs succeed wherever one does.
        if (!out.failure || alone || worker_count_ == 1 || !OutOfResources(out.failure)) break;
      }
      out.done = true;
      {
        std::lock_guard lock(mutex_);
        outcomes_[i % window_] = std::move(out);
      }
      changed_.notify_all();
    }
  }

  const PictureKinds& kinds_;
  const Directory& directory_;
  const RadiusSource& radius_;
  const CentroidRule centroid_;
  const std::optional<std::int32_t> known_radius_;
  const BatchObserver* const keeper_;
  const bool times_;
  const std::vector<std::string> names_;
  const std::size_t window_;
  // Slot i % window_ holds file i's outcome from its measurement until it
  // is written out; files are taken only within the window, so a slot is
  // never needed by two files at once.
  std::vector<Outcome> outcomes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  bool stop_ = false;
  MemoryBudget budget_;
  std::atomic<std::size_t> worker_count_{0};
  std::vector<std::thread> workers_;
};

}  // namespace

void RunBatchInParallel(const PictureKinds& kinds, const Directory& directory,
                        const RadiusSource& radius, int jobs, TextFile& console,
                        BatchObserver& observer, std::int64_t memory_budget) {
  BatchSettings settings;
  settings.jobs = jobs;
  settings.memory_budget = memory_budget;
  RunBatchInParallel(kinds, directory, radius, settings, console, observer);
}

void RunBatchInParallel(const PictureKinds& kinds, const Directory& directory,
                        const RadiusSource& radius, const BatchSettings& settings,
                        TextFile& console, BatchObserver& observer) {
  const int jobs = settings.jobs;
  ResultsFile results(directory, kResultsFileName);
  // Whole lines only, each in step with what the observer writes of its
  // file: a line whose report cannot be written is taken back.
  results.WriteWholeLines();
  std::vector<std::string> names = ListJpegEntries(directory);
  observer.Listed(names.size());
  const std::size_t count = names.size();
  // The radius is read here once to know the part of each picture that the
  // searches read; a text that is no integer (or any failure to read it) is
  // left to the searches, which fail with their message as in a serial run.
  const std::optional<std::int32_t> known_radius = RadiusOfText(radius.RadiusText());
  const bool keeping = observer.KeepsFiles();
  ParallelRun run(kinds, directory, radius, settings.centroid, known_radius,
                  keeping ? &observer : nullptr, observer.WantsFileTimes(), names,
                  jobs < 1 ? 1 : jobs, settings.memory_budget);
  for (std::size_t i = 0; i < count; ++i) {
    Outcome& out = run.Take(i);
    for (const std::string& line : out.lines) console.WriteLine(line);
    if (out.failure && settings.keep_going) {
      results.WriteLine(UnreadableResultsLine());
      try {
        std::rethrow_exception(out.failure);
      } catch (const std::exception& e) {
        try {
          observer.Unreadable(names[i], e);
        } catch (...) {
          results.TakeBackLastLine();
          throw;
        }
      }
      run.Consumed(i);
      if (observer.StopRequested()) break;
      continue;
    }
    if (out.failure) {
      observer.Failed(names[i]);
      std::rethrow_exception(out.failure);
    }
    results.WriteLine(ResultsLine(out.result, settings.centroid));
    if (out.time) observer.Timed(*out.time);
    if (keeping) observer.Kept(std::move(out.kept));
    try {
      observer.Measured(names[i], out.result, out.damaged);
    } catch (...) {
      results.TakeBackLastLine();
      throw;
    }
    run.Consumed(i);
    if (observer.StopRequested()) break;
  }
  results.Close();
}

}  // namespace kelvarn
