// The JSON report of a run (batch --json, watch --json): the same figures
// as the page's header, statistics and flagged list, for scripts and lab
// notebooks. One object:
//
//   {"directory", "date", "radius", "centroid" (the --centroid rule: "first100", "all", "main",
//   "weighted" or "fit"),
//    "command" ("batch" or "watch"), "ended" (why the run ended early, or
//    null), "lead" ("best" when the run leads with the main spot's centre,
//    RunStatistics::main, else "spot"), "listed", "files", "measured",
//    "found", "clean" (RunStatistics: of the main spot when it leads),
//    "times": {"axis" ("time" or "place"), "first", "last" (ISO 8601, or
//              null), "exif", "modified", "none" (counts of the sources),
//              "doubtful" (some warning below), "warnings": [{"kind", "text",
//              "files": [file, ...]} (CheckTimes), ...]},
//    "drift_interval" (how the drift's interval allows for serially
//                      correlated residuals: Fit),
//    "flags": {flag: count, ... every flag of kShownFlagNames; "saturated"
//              and "fit-failed" only when the run leads with the main spot},
//    "stats": {measure: {"clean": {"count", "mean", "sd", "min", "max",
//                                  "peak_to_peak", "drift_per_hour",
//                                  "drift_per_file", "drift_residual_sd",
//                                  "drift_se", "drift_low95", "drift_high95"
//                                  (allowing for serial correlation),
//                                  "drift_plain_se", "drift_plain_low95",
//                                  "drift_plain_high95" (not),
//                                  "drift_residual_lag1",
//                                  "drift_effective_count"},
//                        "all": {"count", "mean", "sd", "min", "max",
//                                "peak_to_peak"}}, ...},
//    "allan": {place measure: [{"frames" (the averaging time m),
//                                "deviation", "detrended"
//                                (AllanTable)}, ...], ...},
//    "stability": {"spot" (of SpotX, SpotY), "all" (of All X, All Y):
//                  {"count", "sigma_major", "sigma_minor",
//                   "two_sigma_major", "two_sigma_minor",
//                   "four_sigma_major", "four_sigma_minor",
//                   "angle_degrees", "rms_radial"} (StabilityOf)},
//    "alignment": null without --pixel-size, --reference(-from) or
//                 --tolerance, else {"pixel_size_um", "focal_length_mm"
//                 (null when not given), "reference": {"x", "y"} (pixels
//                 right and up from the image centre), "unit" ("px", "um"
//                 or "urad": the tolerance's, Alignment::Unit),
//                 "tolerance": {"value" (in that unit), "pixels"} or null,
//                 "off_target" (files flagged so), "stability": {"um",
//                 "urad": {"spot", "all": {"two_sigma_major",
//                 "two_sigma_minor", "four_sigma_major", "four_sigma_minor",
//                 "rms_radial"} (as "stability" above, "best" too when
//                 the run leads with the main spot; null without the
//                 scale)}}},
//    "flagged": [{"file", "place", "flags": [flag, ...]}, ...],
//    "per_file": [JsonFileEntry, ...] (only when the run leads with the main
//                spot)}
//
// Measures: best_x, best_y, best_radius first when the run leads with the
// main spot, then spot_x, spot_y, spot_max_radius, all_x, all_y,
// all_max_radius; the place measures: best_x, best_y, spot_x, spot_y,
// all_x, all_y. The stability's scatters: "best" first when the run leads
// with the main spot, then "spot" and "all".
// Numbers as the page and the CSV write them (NumberText: three decimals;
// drift rates RateText; their uncertainties and the stability in full); a figure the files
// do not give is null. The drift and its uncertainty are
// per hour when the run is placed by time, else per file; the other rate
// is null.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report/html_report.h"
#include "report/run_statistics.h"

namespace kelvarn::report {

// `text` as a JSON string, quotes included: ", \ and control characters
// escaped; bytes that are no valid UTF-8 and bidirectional controls written
// out as the terminal shows them (EscapeControls), so the text is valid
// UTF-8 and shows what the name holds.
std::string JsonString(std::string_view text);

// One file of the JSON report's "per_file": {"file", "place", "time" (ISO
// 8601, or null), "clean" (IsClean), "flags": [flag, ...] (ShownFlagsOf),
// "best_x", "best_y" (BestCentre), then every number column of kColumns
// under its CSV header (spot_x .. groups, main_pixels .. d4s_angle), as the
// CSV writes it; null where the CSV's cell is empty}.
std::string JsonFileEntry(std::size_t place, const FileRecord& record);

// The files of a JSON report as a sink of the run: an entry per record, in
// the run's order (taken back with the record when a later sink fails).
class JsonFiles : public RecordSink {
 public:
  void Take(const FileRecord& record) override;
  void TakeBack() override { entries_.pop_back(); }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// The report's text, with a line end; "per_file" from `files` when given.
std::string JsonReport(const ReportRun& run, const RunRecord& record, std::size_t listed,
                       const std::string& ending, const JsonFiles* files = nullptr);

// Checks that a report can be written at `path` (CheckOutputPath, and a new
// file can be made in its folder, then removed again): the I/O failure when
// not. Nothing appears at `path`.
void CheckWholeReportPlace(const std::filesystem::path& path);

// Writes `text` whole to a new file beside `path` and renames it over
// `path` (ReplacedFile): its failures.
void WriteWholeReport(const std::filesystem::path& path, const std::string& text);

}  // namespace kelvarn::report
