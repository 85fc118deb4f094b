#include "batch/batch_run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/listing.h"
#include "batch/results_file.h"
#include "shell/errors.h"

namespace kelvarn {

void SinePause(double distance) {
  volatile double d = distance;
  volatile double sink = 0;
  for (int i = 0; i < 1000000; ++i) sink = std::sin(d);
  (void)sink;
}

void BatchObserver::Pause(double distance) { SinePause(distance); }

void ChangeDirectory(const std::string& directory) {
  if (::chdir(directory.c_str()) != 0) throw IoErrorFromErrno(errno);
}

void CreateDirectoryWithParents(const std::string& directory) {
  if (directory.empty()) throw Exception("Unable to create directory");
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
}

SpotResult MeasureFile(WorkState& state, const std::string& name, const RadiusSource& radius,
                       Surface& surface, TextFile& console, BatchObserver& observer) {
  state.LoadWorkBitmap(name);
  state.ShowWorkBitmap(surface);
  observer.Shown(name);
  return FindSpot(*state.WorkBitmap, radius, surface, console);
}

double CentroidDistance(const SpotResult& r) {
  return std::sqrt(r.SpotX * r.SpotX + r.SpotY * r.SpotY);
}

void RunBatch(WorkState& state, const RadiusSource& radius, Surface& surface, TextFile& console,
              BatchObserver& observer) {
  ResultsFile results(kResultsFileName);
  const std::vector<std::string> names = ListJpegEntries(".");
  observer.Listed(names.size());
  for (const std::string& name : names) {
    const SpotResult spot = MeasureFile(state, name, radius, surface, console, observer);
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
  bool damaged = false;
  std::exception_ptr failure;
};

class ParallelRun {
 public:
  ParallelRun(const PictureKinds& kinds, const RadiusSource& radius, std::vector<std::string> names,
              int jobs)
      : kinds_(kinds),
        radius_(radius),
        names_(std::move(names)),
        outcomes_(names_.size()),
        window_(static_cast<std::size_t>(jobs) * 2) {
    for (int j = 0; j < jobs; ++j) workers_.emplace_back([this] { Work(); });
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
    changed_.wait(lock, [&] { return outcomes_[i].done; });
    return outcomes_[i];
  }
  // File i was written out: its memory goes, and a worker may read ahead.
  void Consumed(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      outcomes_[i] = Outcome{true, {}, {}, false, nullptr};
      consumed_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  void Work() {
    WorkState state(kinds_);
    NullSurface surface;
    BatchObserver quiet;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ < consumed_ + window_; });
        if (stop_ || next_ >= names_.size()) return;
        i = next_++;
      }
      Outcome out;
      LineRecorder console;
      try {
        out.result = MeasureFile(state, names_[i], radius_, surface, console, quiet);
        out.damaged = state.LoadedPicture->Damaged();
      } catch (...) {
        out.failure = std::current_exception();
      }
      state.Release();
      out.lines = std::move(console.lines);
      out.done = true;
      {
        std::lock_guard lock(mutex_);
        outcomes_[i] = std::move(out);
      }
      changed_.notify_all();
    }
  }

  const PictureKinds& kinds_;
  const RadiusSource& radius_;
  const std::vector<std::string> names_;
  std::vector<Outcome> outcomes_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void RunBatchInParallel(const PictureKinds& kinds, const RadiusSource& radius, int jobs,
                        TextFile& console, BatchObserver& observer) {
  ResultsFile results(kResultsFileName);
  std::vector<std::string> names = ListJpegEntries(".");
  observer.Listed(names.size());
  const std::size_t count = names.size();
  ParallelRun run(kinds, radius, names, jobs < 1 ? 1 : jobs);
  for (std::size_t i = 0; i < count; ++i) {
    Outcome& out = run.Take(i);
    for (const std::string& line : out.lines) console.WriteLine(line);
    if (out.failure) std::rethrow_exception(out.failure);
    results.WriteLine(ResultsLine(out.result));
    observer.Measured(names[i], out.result, out.damaged);
    run.Consumed(i);
    if (observer.StopRequested()) break;
  }
  results.Close();
}

}  // namespace kelvarn
