// The batch run over the JPEG files of a directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/radius.h"
#include "base/text_file.h"
#include "batch/file_time.h"
#include "image/surface.h"
#include "image/work_state.h"
#include "spot/find_spot.h"

namespace kelvarn {

// A measured file, for an observer that keeps something of it (see
// BatchObserver::Keep): the working image (shown at the window's top-left
// corner), the search's result, and what the search drew over the image (the
// spot pixels white, the green cross) in image coordinates and drawing order.
// Together they are the window's view of the file after Find.
struct MeasuredFile {
  const WorkImage& image;
  const SpotResult& result;
  const std::vector<RecordingSurface::Pixel>& drawn;
};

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
  // A file could not be measured in a run that goes on past such files
  // (BatchSettings::keep_going): called instead of Failed, after its
  // results line, and the run goes on.
  virtual void Unreadable(const std::string& /*name*/, const std::exception& /*failure*/) {}
  // The pause after each file, given D, the centroid's distance from the
  // centre. By default one million evaluations of sin(D).
  virtual void Pause(double distance);
  // Asked after each file: true ends the run there, as if the listing had
  // ended (the results file is closed normally).
  virtual bool StopRequested() { return false; }

  // RunBatchInParallel asks this once, before the first file: true makes it
  // call Keep for every file it measures. False (the default) costs the run
  // nothing. The serial run (the window's, which shows every file on its
  // own surface) never asks.
  virtual bool KeepsFiles() const { return false; }
  // After a file's search and before its picture is released, on the thread
  // that measured it: in a parallel run several threads call it at once, so
  // it may read only its argument and what stays constant in the observer
  // during the run. Its result comes back to Kept in listing order, right
  // before the file's Measured; its failure is the file's failure.
  virtual std::string Keep(const MeasuredFile& /*file*/) const { return {}; }
  // NOLINTNEXTLINE(performance-unnecessary-value-param): an override keeps it
  virtual void Kept(std::string /*kept*/) {}

  // RunBatchInParallel asks this once, before the first file: true makes the
  // thread that reads each file also take the file's time from what it read
  // (TimeOfFileBytes: TimeOfFile without opening the file again) and give it
  // to Timed, right before the file's Kept and Measured. The serial run
  // never asks.
  virtual bool WantsFileTimes() const { return false; }
  virtual void Timed(const FileTime& /*time*/) {}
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

// One file as a command-line batch measures it, in `state`: when
// `known_radius` is the radius that `radius` gives, the picture is decoded
// only as far as the search square needs (the whole picture again when the
// search read past it); without it the whole picture. The search reads the
// radius itself, so a text that is no integer fails there with its message.
// The search draws on `drawn` (nothing when null); its console lines go to
// `lines`. The picture stays loaded in `state` (for Damaged and a keeper).
SpotResult MeasureInSquare(WorkState& state, const Directory& in, const std::string& name,
                           const RadiusSource& radius, std::optional<std::int32_t> known_radius,
                           CentroidRule centroid, RecordingSurface* drawn,
                           std::vector<std::string>& lines);

// D, the distance of the centroid from the image centre.
double CentroidDistance(const SpotResult& result);

// Runs the batch in `directory`: creates or empties
// "KelvarnResults.txt", then for each JPEG entry in listing order loads it,
// shows it, runs the spot search, writes its results line, releases the
// picture and pauses. A failure ends the run; the lines written before it
// stay in the file.
void RunBatch(WorkState& state, const Directory& directory, const RadiusSource& radius,
              Surface& surface, TextFile& console, BatchObserver& observer);

// The same run with `jobs` files measured at once, each in a state of its
// own and without a surface or pause: the results file, the console lines
// and the observer calls come in listing order, byte for byte as a serial
// run gives them, and the run stops at the first failure in listing order
// (the lines before it written, nothing after it). `kinds` picks the
// readers. Files are read ahead by at most a few per job.
//
// Memory: the working images that the jobs hold at once, with what their
// decoders hold beside them (Picture::DecoderBytes), stay within
// `memory_budget` bytes; a picture that would pass it waits until it fits or
// until it can be measured alone, and a file refused memory ("Out of system
// resources", or a decoder's RefusedAllocation such as "JPEG error #54")
// beside others is measured once more alone; it keeps that failure only if
// it fails alone too. So N jobs succeed
// wherever one job does, with the same bytes.
constexpr std::int64_t kDefaultMemoryBudget = std::int64_t{512} << 20;

// How the command line runs a batch, beyond the window's run.
struct BatchSettings {
  int jobs = 1;
  std::int64_t memory_budget = kDefaultMemoryBudget;
  // The numbers of the results lines (and of the crosses the searches draw).
  CentroidRule centroid = CentroidRule::kFirst100;
  // A file that cannot be measured gets UnreadableResultsLine(), the
  // observer's Unreadable, and the run goes on (its console lines, if any,
  // are written as usual). Failures of the run itself (the results file,
  // the console, the observer) still end it.
  bool keep_going = false;
};
void RunBatchInParallel(const PictureKinds& kinds, const Directory& directory,
                        const RadiusSource& radius, const BatchSettings& settings,
                        TextFile& console, BatchObserver& observer);
void RunBatchInParallel(const PictureKinds& kinds, const Directory& directory,
                        const RadiusSource& radius, int jobs, TextFile& console,
                        BatchObserver& observer, std::int64_t memory_budget = kDefaultMemoryBudget);

}  // namespace kelvarn
