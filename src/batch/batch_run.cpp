#include "batch/batch_run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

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

void RunBatch(WorkState& state, const RadiusSource& radius, Surface& surface, TextFile& console,
              BatchObserver& observer) {
  ResultsFile results(kResultsFileName);
  for (const std::string& name : ListJpegEntries(".")) {
    state.LoadWorkBitmap(name);
    state.ShowWorkBitmap(surface);
    observer.Shown(name);
    const SpotResult spot = FindSpot(*state.WorkBitmap, radius, surface, console);
    const double distance = std::sqrt(spot.SpotX * spot.SpotX + spot.SpotY * spot.SpotY);
    results.WriteLine(ResultsLine(spot));
    const bool damaged = state.LoadedPicture->Damaged();
    state.Release();
    observer.Measured(name, spot, damaged);
    observer.Pause(distance);
  }
  results.Close();
}

}  // namespace kelvarn
