// The reports of a batch or a watch (--report, --html, --json) and the
// run's figures, written one way for both: made once the directory is known
// to be usable, fed the run's records as sinks, and finished once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/cli/output.h"
#include "batch/file_record.h"
#include "batch/scheduler.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/report.h"
#include "report/run_statistics.h"

namespace kelvarn::cli {

// How a batch or a watch schedules its files: the jobs asked for (0: one
// per core), the centroid rule, the files' times when a report shows them,
// thumbnails for a page, and failures worded as the reports show them.
SchedulerSettings SchedulerSettingsOf(const Options& o);

// Wraps a sink so that its failure names `subject_text` in `subject` (and
// sets `failed`, when given).
class NamedSink : public RecordSink {
 public:
  NamedSink(RecordSink& sink, std::string& subject, std::string subject_text,
            bool* failed = nullptr)
      : sink_(sink), subject_(subject), text_(std::move(subject_text)), failed_(failed) {}
  void Begin(std::size_t listed) override { sink_.Begin(listed); }
  void Take(const FileRecord& record) override;
  void TakeBack() override { sink_.TakeBack(); }

 private:
  RecordSink& sink_;
  std::string& subject_;
  const std::string text_;
  bool* const failed_;
};

// The failure line of each file that could not be measured, on standard
// error (the status line cleared before and redrawn after); `directory`
// leads its name. The record of a failure that ends the run makes its path
// the subject of the failure instead.
class FailureLines : public RecordSink {
 public:
  FailureLines(std::string directory, StatusLine& status, std::string& subject)
      : directory_(std::move(directory)), status_(status), subject_(subject) {}
  void Take(const FileRecord& record) override;
  void Ending(const FileRecord& record) override;

 private:
  const std::string directory_;
  StatusLine& status_;
  std::string& subject_;
};

class RunReports {
 public:
  // The CSV with its header row, the page and the check of the JSON
  // report's place, in that order, with `subject` naming what failed. A
  // watch's CSV grows in place (GrowingFile) and its pages say they belong
  // to a watch; a batch's CSV replaces its path only when finished
  // (ReplacedFile).
  RunReports(const Options& o, bool watch, std::string& subject);
  ~RunReports();

  // The sinks of the reports, in order: the CSV, the page, the figures.
  const std::vector<RecordSink*>& Sinks() const { return sinks_; }
  // The run's figures so far: the counts only, unless the page or the JSON
  // report is asked for (then each file, as those show it).
  const report::RunRecord& Record() const { return record_; }

  // The page and the JSON report of the files so far, each written whole.
  // `listed`: the files the run listed (0 for a watch); `ending`: why the
  // run ended (empty while it goes on or when it ran through); `live`: the
  // watch goes on.
  void WritePages(std::size_t listed, const std::string& ending, bool live);
  // Ends a batch: the CSV replaces its path, then the pages are written.
  // After the run's failure (`after_failure`) each is tried and its own
  // failure ignored, and no page is written when the page itself failed.
  void Finish(std::size_t listed, const std::string& ending, bool after_failure);
  // The warnings of the run's file times (report::CheckTimes), a line each
  // on standard error, when a page or a JSON report fits a drift to them.
  void WarnOfTimes() const;

 private:
  const Options& o_;
  std::string& subject_;
  report::ReportRun run_;
  std::filesystem::path json_path_;
  std::optional<report::JsonFiles> json_files_;  // with json_path_
  std::unique_ptr<report::RowFile> csv_file_;
  std::optional<report::CsvReport> csv_;
  std::optional<report::HtmlReport> html_;
  report::RunRecord record_;
  bool html_failed_ = false;
  std::vector<std::unique_ptr<NamedSink>> named_;
  std::vector<RecordSink*> sinks_;
};

}  // namespace kelvarn::cli
