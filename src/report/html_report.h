// The HTML report of a command-line batch (batch --html): one page that
// holds everything it shows (styles, the plots as SVG, the pictures as PNG
// data), so that it opens from disk in any browser without a network and
// without scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "report/svg_plot.h"
#include "spot/find_spot.h"

namespace kelvarn::report {

// `text` for HTML element content or a quoted attribute value: control
// characters and bytes that are no valid UTF-8 written out as on the
// terminal (EscapeControls: "\n", "\x1b", "\xff"), then &, <, >, " and ' as
// character references.
std::string HtmlText(std::string_view text);

// Base64 (RFC 4648, with padding) of `bytes`.
std::string Base64(std::string_view bytes);

// Mean, standard deviation, least and greatest of the values added.
class Summary {
 public:
  void Add(double value);
  std::size_t Count() const { return count_; }
  double Mean() const { return mean_; }
  // The sample standard deviation (n - 1 in the denominator); 0 for fewer
  // than two values.
  double StandardDeviation() const;
  double Min() const { return min_; }
  double Max() const { return max_; }
  double PeakToPeak() const { return max_ - min_; }

 private:
  std::size_t count_ = 0;
  double mean_ = 0, squares_ = 0, min_ = 0, max_ = 0;  // squares_: Welford's M2
};

// What the header says of a run besides its files.
struct ReportRun {
  std::string directory;                            // DIR as an absolute path
  std::string date;                                 // when the run started, local time, one line
  std::string radius;                               // the --radius text
  CentroidRule centroid = CentroidRule::kFirst100;  // where the pictures' crosses are
};

// The table row of one file, one line: its place (1 for the first), name,
// the three numbers, the pixel count and the flags as the CSV report gives
// them, and its thumbnail (a PNG, `side` pixels square; none when empty),
// which a click shows enlarged.
std::string HtmlRow(std::size_t place, std::string_view name, const SpotResult& result,
                    bool damaged, std::string_view png, std::int32_t side);

// The row of a file that could not be measured, in the same columns, with
// the failure's message in place of the picture.
std::string UnreadableHtmlRow(std::size_t place, std::string_view name, std::string_view message);

// A report that grows row by row and is written whole at the end. Only the
// files' numbers are held meanwhile; the rows wait in an unnamed temporary
// file beside the report.
class HtmlReport {
 public:
  // Checks that the report can be written at `path` (its directory exists
  // and takes new files, `path` is no directory): the I/O failure when not.
  // Nothing appears at `path` before Finish.
  HtmlReport(const std::filesystem::path& path, ReportRun run);
  ~HtmlReport();
  HtmlReport(const HtmlReport&) = delete;
  HtmlReport& operator=(const HtmlReport&) = delete;

  // The next file of the run and its thumbnail PNG (empty for none).
  void Add(const std::string& name, const SpotResult& result, bool damaged, std::string_view png);
  // The next file of the run, which could not be measured: its row has no
  // numbers and no picture, the flag "unreadable" and the failure's message.
  void AddUnreadable(const std::string& name, const std::string& message);

  // Writes the page to a temporary file beside `path` and renames it to
  // `path`, so that `path` only ever holds a whole report. `listed`: the
  // files the run listed; `ending`: why the run ended before its last file
  // (a failure or a signal), shown at the top, or empty.
  void Finish(std::size_t listed, const std::string& ending);

 private:
  std::filesystem::path path_;
  ReportRun run_;
  std::FILE* rows_ = nullptr;
  std::vector<PlotPoint> points_;
  Summary x_, y_, r_;
  FlagCounts flag_counts_;
  std::int32_t side_;  // of the thumbnails in the table
};

}  // namespace kelvarn::report
