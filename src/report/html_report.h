// The HTML report of a command-line batch (batch --html): one page that
// holds everything it shows (styles, the plots as SVG, the pictures as PNG
// data), so that it opens from disk in any browser without a network and
// without scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "report/run_statistics.h"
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

// What the header says of a run besides its files.
struct ReportRun {
  std::string directory;                            // DIR as an absolute path
  std::string date;                                 // when the run started, local time, one line
  std::string radius;                               // the --radius text
  CentroidRule centroid = CentroidRule::kFirst100;  // where the pictures' crosses are
  bool watch = false;                               // a watch, not a batch
  Alignment alignment = {};  // the scale, reference and tolerance of the offsets
  TimeRule time_rule = TimeRule::kExifElseModified;  // where the files' times come from
};

// The table row of one file, one line, in the columns of kColumns: its
// place (1 for the first), name, numbers and flags as the CSV report gives
// them, its time, and its thumbnail (a PNG, `side` pixels square; none when
// empty), which a click shows enlarged; a file that could not be measured
// has the failure's message in place of the picture. The columns of the
// alignment only as `alignment` has them (Column::OnPage).
std::string HtmlRow(std::size_t place, const FileRecord& record, std::int32_t side,
                    const Alignment& alignment = {});
// The header row of the table of files, in the same columns; the main
// spot's only with `main` (a row has them when its file's main spot was
// measured), the alignment's as `alignment` has them. A row is marked
// flagged unless its file is clean (IsClean).
std::string HtmlTableHeader(bool main = false, const Alignment& alignment = {});

// A report that grows row by row and is written whole at the end (and, for a
// watch, again and again meanwhile). The rows wait in an unnamed temporary
// file beside the report; the figures come from the run's record, which
// the caller keeps.
// As a sink of the run, it takes a row per record.
class HtmlReport : public RecordSink {
 public:
  // Checks that the report can be written at `path` (its directory exists
  // and takes new files, `path` is no directory): the I/O failure when not.
  // Nothing appears at `path` before Finish.
  HtmlReport(const std::filesystem::path& path, ReportRun run);
  static constexpr std::size_t kLiveRows = 200;
  ~HtmlReport() override;
  HtmlReport(const HtmlReport&) = delete;
  HtmlReport& operator=(const HtmlReport&) = delete;

  // The next file of the run, with its thumbnail (FileRecord::thumbnail).
  void Take(const FileRecord& record) override;

  // Writes the page of the files added so far (`record` holds the same
  // files) to a temporary file beside `path` and renames it to `path`, so
  // that `path` only ever holds a whole report. `listed`: the files the run
  // listed (0 for a watch, which lists none); `ending`: why the run ended
  // before its last file (a failure or a signal), shown at the top, or empty.
  // With `live` the page says the run goes on and reloads itself every few
  // seconds, and its table holds only the latest kLiveRows files (the page
  // says so; the statistics, plots and flagged files cover them all), so
  // that a rewrite costs about the same however many files came. May be
  // called again after more files.
  void Write(const RunRecord& record, std::size_t listed, const std::string& ending,
             bool live = false);

 private:
  std::filesystem::path path_;
  ReportRun run_;
  static constexpr std::size_t kRowsBuffer = std::size_t{16} << 10;
  // Where each of the latest kLiveRows rows begins in rows_.
  std::deque<long> row_starts_;
  std::unique_ptr<char[]> rows_buffer_;  // outlives rows_ (closed first)
  std::FILE* rows_ = nullptr;
  std::size_t rows_written_ = 0;
  std::int32_t side_;  // of the thumbnails in the table
};

// The run's figures as plain text to paste into a notebook: the directory,
// the counts, the times, each measure over the clean files with its drift,
// and the flagged files by flag. Names as the terminal shows them.
std::string SummaryText(const ReportRun& run, const RunRecord& record, const RunStatistics& stats,
                        std::size_t listed, const std::string& ending);

}  // namespace kelvarn::report
