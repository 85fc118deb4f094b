// The one scheduler of the command line's runs: a batch hands it the sorted
// listing, a watch the files as they arrive; both take the records back in
// the order the files were added.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/directory.h"
#include "base/radius.h"
#include "batch/alignment.h"
#include "batch/file_record.h"
#include "batch/file_time.h"
#include "image/surface.h"
#include "image/work_image.h"
#include "image/work_state.h"
#include "spot/find_spot.h"

namespace kelvarn {

// A measured file, for the maker of its thumbnail (SchedulerSettings): the
// working image, the search's result, and what the search drew over the
// image (the spot pixels white, the green cross) in image coordinates and
// drawing order. Together they are the window's view of the file after Find.
struct MeasuredFile {
  const WorkImage& image;
  const SpotResult& result;
  const std::vector<RecordingSurface::Pixel>& drawn;
};

inline constexpr std::int64_t kDefaultMemoryBudget = std::int64_t{512} << 20;

struct SchedulerSettings {
  int jobs = 1;  // workers, each with a state of its own (at least one)
  // The bytes the workers hold at once: each file's bytes from before they
  // are read, then its working image and what its decoder holds beside it
  // (Picture::DecoderBytes), then its record until the record is taken (the
  // records of later files wait for an earlier one; no count bounds how
  // far the workers run ahead, only this). A file that would pass it waits
  // until it fits, or, if it is the earliest file not yet measured, until
  // nothing else is held; a file begun grows past it only as the only one
  // held (no new file is begun meanwhile); when every file held waits so,
  // the latest is put back and read again once the earliest has its
  // memory. So only one file at a time passes the budget. A file refused memory ("Out of system
  // resources", or a decoder's RefusedAllocation such as "JPEG error #54")
  // beside others is measured once more alone, and keeps that failure only
  // if it fails alone too. So N jobs succeed wherever one job does, with
  // the same records.
  std::int64_t memory_budget = kDefaultMemoryBudget;
  CentroidRule centroid = CentroidRule::kFirst100;
  MainSpotSettings main;  // which groups are specks
  // Whether a record gets its file's time (FileRecord::time), and by which
  // rule.
  bool times = false;
  TimeRule time_rule = TimeRule::kExifElseModified;
  // The reference, scale and tolerance of each record's offset and its
  // "off-target" flag.
  Alignment alignment;
  // Makes a record's thumbnail, on the worker's thread, while the picture
  // is loaded; several threads call it at once. None: no thumbnails.
  std::function<std::string(const MeasuredFile&)> thumbnail;
  // A failure's message for the record (FileRecord::message).
  std::function<std::string(const std::exception&)> describe;
  // When not negative, written 8 bytes (an eventfd's one) after each record
  // is ready, to wake a caller that waits in poll.
  int ready_fd = -1;
  // With one job: no worker thread; each Next(true) measures the earliest
  // file on its caller's thread, and Next(false) gives nothing. For a
  // caller that waits for each record in turn and does nothing meanwhile.
  bool measure_on_caller = false;
};

// One file as a command-line run measures it, in `state`: when
// `known_radius` is the radius that `radius` gives, the picture is decoded
// only as far as the search square needs (the whole picture again when the
// search read past it); without it the whole picture. The search reads the
// radius itself, so a text that is no integer fails there with its message.
// The search draws on `drawn` (nothing when null); its console lines go to
// `lines`. The picture stays loaded in `state` (for Damaged and a thumbnail).
SpotResult MeasureInSquare(WorkState& state, const Directory& in, const std::string& name,
                           const RadiusSource& radius, std::optional<std::int32_t> known_radius,
                           CentroidRule centroid, const MainSpotSettings& main,
                           RecordingSurface* drawn, std::vector<std::string>& lines);

class MemoryBudget;

// Workers that measure the files added, in any order and several at once,
// and give their records back in the order the files were added. A worker
// begins the next file as soon as it is free, however long an earlier file
// takes; only the memory budget holds it back. The
// radius is read once at the start to know the part of each picture that
// the searches read; a text that is no integer is left to the searches.
class Scheduler {
 public:
  // Starts the workers: fewer than asked when the system gives no more
  // threads (as under a memory limit); none at all is "Out of system
  // resources". None with measure_on_caller and one job.
  Scheduler(const PictureKinds& kinds, const Directory& directory, const RadiusSource& radius,
            SchedulerSettings settings);
  // Files not yet begun are left; those being measured are finished and
  // dropped.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The threads that measure files (the caller's own with
  // measure_on_caller and one job).
  std::size_t Workers() const { return on_caller_ ? 1 : workers_.size(); }
  // Adds a file after the others.
  void Add(std::string name);
  // The files added whose records were not taken yet.
  std::size_t Pending() const;
  // The record of the earliest file added and not taken: waits for it with
  // `wait`, else nothing when it is not ready. Nothing when no file is
  // pending.
  std::optional<FileRecord> Next(bool wait);

 private:
  struct Slot;
  struct Attempt;
  struct Caller;
  void Work();
  // Next(true) with measure_on_caller: the earliest file measured here.
  FileRecord MeasureOnCaller();
  // Sets the loads of a worker's state to take their memory from the budget
  // (and their time from the bytes read) for the worker's attempt.
  void Hook(WorkState& state, Attempt& attempt);
  FileRecord Measure(WorkState& state, Attempt& attempt, const std::string& name);

  const PictureKinds& kinds_;
  const Directory& directory_;
  const RadiusSource& radius_;
  const SchedulerSettings settings_;
  const std::optional<std::int32_t> known_radius_;
  std::unique_ptr<MemoryBudget> budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The files from the earliest not taken on, with their records once
  // measured; `first_` is the order of the front one.
  std::deque<Slot> slots_;
  std::size_t first_ = 0, next_ = 0;  // next_: the order of the next file to begin
  std::size_t earliest_ = 0;          // the order of the earliest file not measured
  bool stop_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<Caller> on_caller_;  // the state of the caller's measures
};

}  // namespace kelvarn
