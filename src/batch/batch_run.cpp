#include "batch/batch_run.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/errors.h"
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

// The console lines of each record's search, also for the failure that
// ends the run.
class ConsoleLines : public RecordSink {
 public:
  explicit ConsoleLines(TextFile& console) : console_(console) {}
  void Take(const FileRecord& r) override {
    for (const std::string& line : r.lines) console_.WriteLine(line);
  }
  void Ending(const FileRecord& r) override { Take(r); }

 private:
  TextFile& console_;
};

// The results line of each record, taken back when a later sink fails.
class ResultsLines : public RecordSink {
 public:
  ResultsLines(ResultsFile& file, CentroidRule centroid) : file_(file), centroid_(centroid) {}
  void Take(const FileRecord& r) override {
    file_.WriteLine(r.Failed() ? UnreadableResultsLine() : ResultsLine(r.result, centroid_));
  }
  void TakeBack() override { file_.TakeBackLastLine(); }

 private:
  ResultsFile& file_;
  const CentroidRule centroid_;
};

}  // namespace

void RunBatchInParallel(const PictureKinds& kinds, const Directory& directory,
                        const RadiusSource& radius, const BatchSettings& settings,
                        TextFile& console, std::span<RecordSink* const> sinks) {
  ResultsFile results(directory, kResultsFileName);
  // Whole lines only, each in step with what the sinks write of its file: a
  // line whose report cannot be written is taken back.
  results.WriteWholeLines();
  // The results file is never one of the pictures, whatever the patterns.
  std::vector<std::string> names =
      ListMatchingEntries(directory, settings.patterns, settings.order);
  std::erase(names, std::string(kResultsFileName));
  ConsoleLines console_lines(console);
  ResultsLines lines(results, settings.scheduler.centroid);
  std::vector<RecordSink*> all = {&console_lines, &lines};
  all.insert(all.end(), sinks.begin(), sinks.end());
  for (RecordSink* sink : all) sink->Begin(names.size());
  // No more workers than files.
  SchedulerSettings scheduling = settings.scheduler;
  scheduling.jobs = static_cast<int>(std::clamp<std::size_t>(
      names.size(), 1, static_cast<std::size_t>(std::max(1, scheduling.jobs))));
  // Each record is waited for in turn: one job needs no thread of its own.
  scheduling.measure_on_caller = true;
  Scheduler scheduler(kinds, directory, radius, std::move(scheduling));
  for (const std::string& name : names) scheduler.Add(name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const FileRecord record = *scheduler.Next(true);
    if (record.Failed() && !settings.keep_going) {
      for (RecordSink* sink : all) sink->Ending(record);
      record.Rethrow();
    }
    HandOut(all, record);
    if (settings.stop_requested && settings.stop_requested()) break;
  }
  results.Close();
}

}  // namespace kelvarn
