// The batch run over the JPEG files of a directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/name_pattern.h"
#include "base/radius.h"
#include "base/text_file.h"
#include "batch/file_record.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "batch/scheduler.h"
#include "image/surface.h"
#include "image/work_state.h"
#include "spot/find_spot.h"

namespace kelvarn {

// What a caller of the run may do between its steps.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // Before the first file, with the number of entries listed.
  virtual void Listed(std::size_t /*entries*/) {}
  // After a file's picture has been shown on the surface.
  virtual void Shown(const std::string& /*name*/) {}
  // After a file's line was written, with its result (the working image is
  // already released).
  virtual void Measured(const std::string& /*name*/, const SpotResult& /*result*/,
                        bool /*damaged*/) {}
  // A file could not be measured (its load or search failed); its failure
  // ends the run right after this call.
  virtual void Failed(const std::string& /*name*/) {}
  // The pause after each file, given D, the centroid's distance from the
  // centre. By default one million evaluations of sin(D).
  virtual void Pause(double distance);
  // Asked after each file: true ends the run there, as if the listing had
  // ended (the results file is closed normally).
  virtual bool StopRequested() { return false; }
};

// The pause: one million evaluations of sin(distance), really carried out.
void SinePause(double distance);

// Creates `directory` with any missing parents; "Unable to create
// directory" for an empty name; other failures go unreported.
void CreateDirectoryWithParents(const std::string& directory);

// One file of a run: loads it (no existence check, no size line), shows it
// on the surface, and runs the spot search, whose lines go to `console`.
SpotResult MeasureFile(WorkState& state, const Directory& in, const std::string& name,
                       const RadiusSource& radius, Surface& surface, TextFile& console,
                       BatchObserver& observer);

// D, the distance of the centroid from the image centre.
double CentroidDistance(const SpotResult& result);

// Runs the batch in `directory`: creates or empties
// "KelvarnResults.txt", then for each JPEG entry in listing order loads it,
// shows it, runs the spot search, writes its results line, releases the
// picture and pauses. A failure ends the run; the lines written before it
// stay in the file.
void RunBatch(WorkState& state, const Directory& directory, const RadiusSource& radius,
              Surface& surface, TextFile& console, BatchObserver& observer);

// The command line's run: the results file is created or emptied as for
// RunBatch, the entries matching `patterns` are listed and measured by a Scheduler
// (`jobs` at once, each in a state of its own, without a surface or pause;
// one job on the run's own thread), and each file's record is
// handed, in listing order, to its console lines (on `console`), its
// results line and then to `sinks` (HandOut). The results file
// and the console lines are byte for byte those of a serial run. The run
// stops at the first failure in listing order (the lines before it
// written, nothing after it) unless `keep_going`; failures of the run
// itself (the results file, the console, a sink) always end it.
struct BatchSettings {
  // The workers, the memory budget, the centroid rule (of the results lines
  // too), and what each record holds besides its result.
  SchedulerSettings scheduler;
  // A file that cannot be measured gets UnreadableResultsLine() and its
  // record goes to the sinks like any other; the run goes on.
  bool keep_going = false;
  // The file name patterns of the entries measured (ListMatchingEntries);
  // the results file is never measured.
  std::vector<std::string> patterns = DefaultNamePatterns();
  // The order the entries are measured and written in.
  NameOrder order = NameOrder::kName;
  // Asked after each file: true ends the run there, as if the listing had
  // ended (the results file is closed normally).
  std::function<bool()> stop_requested;
};
void RunBatchInParallel(const PictureKinds& kinds, const Directory& directory,
                        const RadiusSource& radius, const BatchSettings& settings,
                        TextFile& console, std::span<RecordSink* const> sinks);

}  // namespace kelvarn
