/*
 * Builds the JSON report of a run as one string, piece by piece, and checks and writes the place
 * it goes to. JsonReport takes the statistics from the run's record once and hands them to helpers
 * that each return a fragment of text. The fragments are not complete JSON by themselves: some
 * begin with a comma, some end with one, and SummaryObject leaves its brace open, so their order
 * and the text between them matter. A figure that is not available becomes null, so its key stays.
 * Entries for single files are rendered earlier, as JsonFiles takes the records, and are pasted in
 * at the end.
 */
#include "report/json_report.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "base/output_open.h"
#include "report/output_file.h"
#include "report/visible_text.h"

namespace kelvarn::report {

// Returns `raw` as a quoted JSON string. Escaping happens twice: a line break first becomes the
// two characters \n, then its backslash is doubled, so a JSON reader gets back the visible text \n
// and not a line break.
std::string JsonString(std::string_view raw) {
  std::string out = "\"";
  for (char c : EscapeControls(raw, true)) {
    // EscapeControls leaves no control character, but "\" starts its own
    // escapes and must be doubled like any other.
    if (c == '"' || c == '\\') out += '\\';
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 letters, would
    // be negative there and wrongly count as below 0x20. The escape takes six characters and its
    // terminator, which fit in the eight of `hex`.
    if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
      out += hex;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

namespace {

// `text` goes in without quotes, so it must already be a valid JSON number. Callers work it out
// even when `given` is false, and it is then dropped.
std::string Number(bool given, const std::string& text) { return given ? text : "null"; }

std::string Count(std::size_t n) { return std::to_string(n); }

// A figure in full: the shortest text that reads back as `value`.
std::string Full(double value) {
  // The shortest form of a double that reads back exactly needs at most 24 characters, so 64 leave
  // ample room.
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "null";
}

// The uncertainty of a drift (Fit), beside its slope.
std::string DriftUncertainty(const Fit& fit) {
  // The two groups depend on separate conditions: the corrected figures need has_interval, while
  // the plain ones, the lag and the effective count need only has_residual. One group can
  // therefore be null beside a filled one.
  const auto figure = [](bool given, double value) { return given ? Full(value) : "null"; };
  const bool plain = fit.has_residual, corrected = fit.has_interval;
  return ", \"drift_se\": " + figure(corrected, fit.slope_se) +
         ", \"drift_low95\": " + figure(corrected, fit.low95) +
         ", \"drift_high95\": " + figure(corrected, fit.high95) +
         ", \"drift_plain_se\": " + figure(plain, fit.plain_slope_se) +
         ", \"drift_plain_low95\": " + figure(plain, fit.plain_low95) +
         ", \"drift_plain_high95\": " + figure(plain, fit.plain_high95) +
         ", \"drift_residual_lag1\": " + figure(plain, fit.residual_lag1) +
         ", \"drift_effective_count\": " + figure(plain, fit.effective_count);
}

// Leaves out the closing brace on purpose, so that StatsPart can add the drift figures to the same
// object; whoever calls this must close it.
std::string SummaryObject(const Summary& s, bool with_count) {
  const bool any = s.Count() > 0;
  // One value is enough for a mean, a minimum and a maximum, but the standard deviation needs two:
  // with a single file "sd" is null and the others are given.
  return std::string("{") + (with_count ? "\"count\":" + Count(s.Count()) + "," : "") +
         "\"mean\":" + Number(any, NumberText(s.Mean())) +
         ",\"sd\":" + Number(s.Count() > 1, NumberText(s.StandardDeviation())) +
         ",\"min\":" + Number(any, NumberText(s.Min())) +
         ",\"max\":" + Number(any, NumberText(s.Max())) +
         ",\"peak_to_peak\":" + Number(any, NumberText(s.PeakToPeak()));
}

// Whether the times are doubtful, and why: the end of the "times" object.
std::string TimeWarningsPart(const RunStatistics& st) {
  // Begins with a comma because it continues the "times" object after its "none" member; the
  // caller closes that object.
  std::string j = std::string(", \"doubtful\": ") + (st.time_warnings.empty() ? "false" : "true") +
                  ", \"warnings\": [";
  for (std::size_t i = 0; i < st.time_warnings.size(); ++i) {
    const TimeWarning& w = st.time_warnings[i];
    j += std::string(i ? ", " : "") + "{\"kind\": " + JsonString(w.kind) +
         ", \"text\": " + JsonString(w.text) + ", \"files\": [";
    for (std::size_t f = 0; f < w.files.size(); ++f) j += (f ? ", " : "") + JsonString(w.files[f]);
    j += "]}";
  }
  return j + "]";
}

// The measures of the report, in its order: the main spot's first when the
// run leads with it, then the stored rule's and the whole spot's.
std::vector<std::size_t> ReportMeasures(const RunStatistics& st) {
  std::vector<std::size_t> measures;
  if (st.main) measures = {kBestX, kBestY, kBestRadius};
  // Relies on the main spot's measures being numbered from kBestX up, after the others. A new
  // measure numbered below kBestX joins the report by itself.
  for (std::size_t m = 0; m < kBestX; ++m) measures.push_back(m);
  return measures;
}

// The Allan tables of the place measures and the positional stability of
// the clean centres, as lines of the report.
// The scatters the report gives (kStabilityKeys' places): "best" first
// when the run leads with the main spot, then "spot" and "all".
std::vector<std::size_t> ShownScatters(const RunStatistics& st) {
  if (st.main) return {2, 0, 1};
  return {0, 1};
}

// Returns two whole members, "allan" and "stability", ending in a comma, so another member has to
// follow.
std::string StabilityPart(const RunStatistics& st) {
  std::string j = "  \"allan\": {";
  bool first = true;
  for (std::size_t m : ReportMeasures(st)) {
    // Measures that are no place are skipped, so the index cannot tell which entry comes first;
    // `first` decides where the comma goes.
    if (!kMeasureIsPlace[m]) continue;
    j += std::string(first ? "\n" : ",\n") + "    " + JsonString(kMeasureKeys[m]) + ": [";
    first = false;
    for (std::size_t i = 0; i < st.allan[m].size(); ++i) {
      const AllanPoint& a = st.allan[m][i];
      j += std::string(i ? ", " : "") + "{\"frames\": " + Count(a.frames) +
           ", \"deviation\": " + Full(a.deviation) + ", \"detrended\": " + Full(a.detrended) + "}";
    }
    j += "]";
  }
  j += "\n  },\n  \"stability\": {";
  const std::vector<std::size_t> shown = ShownScatters(st);
  for (std::size_t k : shown) {
    const PositionalStability& p = st.stability[k];
    // Without a given stability each figure is null, but the entry and its count are still
    // written. The doubled and quadrupled sigmas are derived here: a sigma of 0.5 gives 1 and 2.
    const auto figure = [&](double value) { return p.given ? Full(value) : "null"; };
    j += std::string(k == shown.front() ? "\n" : ",\n") + "    " + JsonString(kStabilityKeys[k]) +
         ": {\"count\": " + Count(p.count) + ", \"sigma_major\": " + figure(p.sigma_major) +
         ", \"sigma_minor\": " + figure(p.sigma_minor) +
         ", \"two_sigma_major\": " + figure(2 * p.sigma_major) +
         ", \"two_sigma_minor\": " + figure(2 * p.sigma_minor) +
         ", \"four_sigma_major\": " + figure(4 * p.sigma_major) +
         ", \"four_sigma_minor\": " + figure(4 * p.sigma_minor) +
         ", \"angle_degrees\": " + figure(p.angle_degrees) +
         ", \"rms_radial\": " + figure(p.rms_radial) + "}";
  }
  return j + "\n  },\n";
}

// The flags' names as a JSON array.
std::string FlagArray(ShownFlags flags) {
  std::string j = "[";
  // A length above 1 means a name already follows the opening bracket, so a comma is due. With no
  // flag set the result is an empty array.
  for (std::size_t f = 0; f < kShownFlagCount; ++f)
    if (flags[f]) j += (j.size() > 1 ? ", " : "") + JsonString(kShownFlagNames[f]);
  return j + "]";
}

// The statistics of each measure, as lines of the report.
std::string StatsPart(const RunStatistics& st) {
  std::string j = "  \"stats\": {\n";
  const std::vector<std::size_t> measures = ReportMeasures(st);
  for (std::size_t m : measures) {
    const Fit& fit = st.drift[m];
    // Only one of the two drift keys can hold the slope: per hour when the axis runs by time, per
    // file otherwise. Both are null when the fit has no slope. The brace after DriftUncertainty
    // closes "clean"; the last two close "all" and the measure.
    j += "    " + JsonString(kMeasureKeys[m]) +
         ": {\"clean\": " + SummaryObject(st.clean_stats[m], true) +
         ", \"drift_per_hour\": " + Number(fit.has_slope && st.axis.by_time, RateText(fit.slope)) +
         ", \"drift_per_file\": " + Number(fit.has_slope && !st.axis.by_time, RateText(fit.slope)) +
         ", \"drift_residual_sd\": " + Number(fit.has_residual, NumberText(fit.residual_sd)) +
         DriftUncertainty(fit) + "}, \"all\": " + SummaryObject(st.all_stats[m], true) + "}}" +
         (m != measures.back() ? "," : "") + "\n";
  }
  return j + "  },\n";
}

// The scale, reference and tolerance of the run, with the positional
// stability of the clean centres (as "stability") in micrometres and
// microradians; null for a run given none.
std::string AlignmentPart(const ReportRun& run, const RunRecord& record, const RunStatistics& st) {
  const Alignment& a = run.alignment;
  if (!a.Given()) return "  \"alignment\": null,\n";
  // Scales a value that may be absent, giving null when it is. Lengths are held in metres, so a
  // focal length of 0.5 is written as 500 millimetres.
  const auto optional = [](const std::optional<double>& v, double scale) {
    return v ? Full(*v * scale) : "null";
  };
  std::string j = "  \"alignment\": {\"pixel_size_um\": " + optional(a.pixel_size, 1e6) +
                  ", \"focal_length_mm\": " + optional(a.focal_length, 1e3) +
                  ", \"reference\": {\"x\": " + Full(a.reference_x) +
                  ", \"y\": " + Full(a.reference_y) +
                  "}, \"unit\": " + JsonString(UnitName(a.Unit())) + ", \"tolerance\": ";
  // The tolerance is written in the run's own unit and also in pixels; the pixels alone are null
  // when they cannot be worked out.
  j += a.tolerance ? "{\"value\": " + Full(ToleranceInUnit(*a.tolerance)) +
                         ", \"pixels\": " + optional(ToleranceInPixels(a), 1) + "}"
                   : std::string("null");
  j += ", \"off_target\": " + Count(record.Flags()[kFlagOffTarget]) + ", \"stability\": {";
  const OffsetUnit units[] = {OffsetUnit::kMicrometre, OffsetUnit::kMicroradian};
  const std::vector<std::size_t> scatters = ShownScatters(st);
  for (std::size_t u = 0; u < 2; ++u) {
    // Each unit has its own scale, which may be absent. Its object is written all the same, with
    // nulls, and the check in `figure` comes before the scale is read.
    const std::optional<double> scale = UnitsPerPixel(a, units[u]);
    j += std::string(u ? ", " : "") + JsonString(UnitName(units[u])) + ": {";
    for (std::size_t k : scatters) {
      const PositionalStability& p = st.stability[k];
      const auto figure = [&](double value) {
        return p.given && scale ? Full(value * *scale) : "null";
      };
      j += std::string(k == scatters.front() ? "" : ", ") + JsonString(kStabilityKeys[k]) +
           ": {\"two_sigma_major\": " + figure(2 * p.sigma_major) +
           ", \"two_sigma_minor\": " + figure(2 * p.sigma_minor) +
           ", \"four_sigma_major\": " + figure(4 * p.sigma_major) +
           ", \"four_sigma_minor\": " + figure(4 * p.sigma_minor) +
           ", \"rms_radial\": " + figure(p.rms_radial) + "}";
    }
    j += "}";
  }
  return j + "}},\n";
}

}  // namespace

// Renders one file as a JSON object on one line. `place` is the caller's count, starting from 1.
std::string JsonFileEntry(std::size_t place, const FileRecord& r) {
  std::string j = "{\"file\": " + JsonString(r.name) + ", \"place\": " + Count(place) +
                  ", \"time\": " + (r.iso_time.empty() ? "null" : JsonString(r.iso_time)) +
                  ", \"clean\": " + (IsClean(r) ? "true" : "false") +
                  ", \"flags\": " + FlagArray(ShownFlagsOf(r));
  // Both coordinates come from one optional pair, so they are either both numbers or both null.
  const auto centre = BestCentre(r);
  j += ", \"best_x\": " + (centre ? NumberText(centre->first) : "null") +
       ", \"best_y\": " + (centre ? NumberText(centre->second) : "null");
  for (const Column& column : kColumns)
    if (column.kind == CellKind::kNumber && column.csv != nullptr) {
      // The cell's text is copied without quotes or conversion, so number columns must hold text
      // that is valid JSON; an empty cell becomes null.
      const std::string& cell = r.cells.*column.number;
      j += std::string(", \"") + column.csv + "\": " + (cell.empty() ? "null" : cell);
    }
  return j + "}";
}

// The place is the number of entries so far plus one, so records must arrive in the run's order.
// The first gets 1.
void JsonFiles::Take(const FileRecord& record) {
  entries_.push_back(JsonFileEntry(entries_.size() + 1, record));
}

// `files` may be null, which leaves out the list of single files. An empty `ending` is written as
// null.
std::string JsonReport(const ReportRun& run, const RunRecord& record, std::size_t listed,
                       const std::string& ending, const JsonFiles* files) {
  const RunStatistics st = record.Statistics();
  std::string j = "{\n";
  j += "  \"command\": " + JsonString(run.watch ? "watch" : "batch") + ",\n";
  j += "  \"directory\": " + JsonString(run.directory) + ",\n";
  j += "  \"date\": " + JsonString(run.date) + ",\n";
  j += "  \"radius\": " + JsonString(run.radius) + ",\n";
  j += std::string("  \"centroid\": \"") + CentroidRuleName(run.centroid) + "\",\n";
  j += "  \"ended\": " + (ending.empty() ? std::string("null") : JsonString(ending)) + ",\n";
  j += "  \"listed\": " + Count(listed) + ",\n";
  j += "  \"files\": " + Count(st.files) + ",\n";
  j += std::string("  \"lead\": \"") + (st.main ? "best" : "spot") + "\",\n";
  // Files that could not be read count among "files" but not as measured: 10 files with 2
  // unreadable give 8.
  j += "  \"measured\": " + Count(st.files - record.ShownCount(kShownUnreadable)) + ",\n";
  j += "  \"found\": " + Count(st.found) + ",\n";
  j += "  \"clean\": " + Count(st.clean) + ",\n";
  const bool timed = !st.axis.first.empty();
  j += std::string("  \"times\": {\"axis\": \"") + (st.axis.by_time ? "time" : "place") +
       "\", \"first\": " + (timed ? JsonString(st.axis.first) : "null") +
       ", \"last\": " + (timed ? JsonString(st.axis.last) : "null") +
       ", \"exif\": " + Count(st.exif_times) + ", \"modified\": " + Count(st.modified_times) +
       ", \"none\": " + Count(st.no_times) + TimeWarningsPart(st) + "},\n";
  j += "  \"drift_interval\": " + JsonString(kDriftIntervalMethod) + ",\n";
  j += "  \"flags\": {";
  bool first = true;
  for (std::size_t f = 0; f < kShownFlagCount; ++f) {
    // Flags that only a main spot can raise are left out entirely, rather than shown as 0, when
    // the run does not lead with one.
    if (IsMainOnlyFlag(f) && !st.main) continue;
    j += (first ? "" : ", ") + JsonString(kShownFlagNames[f]) + ": " + Count(record.ShownCount(f));
    first = false;
  }
  // Each of the three parts ends with a comma and a line break, which the "flagged" member after
  // them makes valid.
  j += "},\n" + StatsPart(st) + StabilityPart(st) + AlignmentPart(run, record, st) +
       "  \"flagged\": [";
  first = true;
  for (const FlaggedFile& file : record.Flagged()) {
    j += std::string(first ? "\n" : ",\n") + "    {\"file\": " + JsonString(file.name) +
         ", \"place\": " + Count(file.place) + ", \"flags\": " + FlagArray(file.flags) + "}";
    first = false;
  }
  j += std::string(first ? "" : "\n  ") + "]";
  // The comma is written only here because "flagged" is otherwise the last member. Entries that
  // were collected are ignored when the run does not lead with the main spot.
  if (st.main && files != nullptr) {
    j += ",\n  \"per_file\": [";
    for (std::size_t i = 0; i < files->Entries().size(); ++i)
      j += (i ? ",\n    " : "\n    ") + files->Entries()[i];
    j += files->Entries().empty() ? "]" : "\n  ]";
  }
  return j + "\n}\n";
}

// Tests the directory by really creating a file beside the resolved path, then closing and
// removing it, so no report text is needed for the check.
void CheckWholeReportPlace(const std::filesystem::path& path) {
  CheckOutputPath(path.string());
  std::string made;
  const int fd = CreateFileBeside(ResolvedOutputPath(path.string()), made);
  ::close(fd);
  ::unlink(made.c_str());
}

// Commit comes last: if writing the text throws, it is never reached.
void WriteWholeReport(const std::filesystem::path& path, const std::string& text) {
  ReplacedFile file(path);
  file.WriteRow(text);
  file.Commit();
}

}  // namespace kelvarn::report
