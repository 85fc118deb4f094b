/*
 * Connects the report options to the scheduler's settings and to the report writers. RunReports
 * opens or checks each requested output when it is built and lines up the sinks that take the
 * records; the page and the JSON report are later written from what those sinks gathered. A
 * subject string shared with the caller is set before a step that may fail, so that the caller can
 * name the output concerned. A watch calls WritePages repeatedly, a batch calls Finish once.
 */
#include "app/cli/run_reports.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "report/json_report.h"
#include "report/thumbnail.h"

namespace kelvarn::cli {

SchedulerSettings SchedulerSettingsOf(const Options& o) {
  SchedulerSettings settings;
  // hardware_concurrency may return 0 when the count is unknown, hence at least one job.
  settings.jobs =
      o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  settings.centroid = o.centroid;
  settings.main.min_pixels = o.min_pixels;
  // The CSV's main-spot columns; the page and the JSON report lead with the
  // main spot's centre.
  settings.main.measure = !o.report.empty() || !o.html.empty() || !o.json.empty();
  settings.times = settings.main.measure && o.time != TimeRule::kNone;
  settings.time_rule = o.time;
  settings.alignment = o.alignment;
  if (!o.html.empty()) settings.thumbnail = &report::ReportThumbnail;
  // The empty subject leaves the file's name out of the text.
  settings.describe = [](const std::exception& e) { return FailureText("", e); };
  return settings;
}

// The subject changes only on failure, so a sink that succeeds leaves it alone. The bare `throw`
// keeps the exception's own type, by which FailureText chooses its wording.
void NamedSink::Take(const FileRecord& record) {
  try {
    sink_.Take(record);
  } catch (...) {
    subject_ = text_;
    if (failed_ != nullptr) *failed_ = true;
    throw;
  }
}

void FailureLines::Take(const FileRecord& record) {
  if (!record.Failed()) return;
  try {
    // Rethrowing gives the handler the original exception object; one not derived from
    // std::exception would pass through to the caller.
    record.Rethrow();
  } catch (const std::exception& e) {
    status_.Clear();
    std::fputs(FailureLine((std::filesystem::path(directory_) / record.name).string(), e).c_str(),
               stderr);
    status_.Redraw();
  }
}

// Prints nothing; it only sets the subject for whoever reports the failure.
void FailureLines::Ending(const FileRecord& record) {
  subject_ = (std::filesystem::path(directory_) / record.name).string();
}

// Keeps references to `o` and `subject`, so both must outlive this object.
RunReports::RunReports(const Options& o, bool watch, std::string& subject)
    : o_(o), subject_(subject), record_(!o.html.empty() || !o.json.empty()) {
  namespace fs = std::filesystem;
  // The directory is made absolute and tidied, so "./a/../b" run from /data is reported as
  // "/data/b".
  run_ = report::ReportRun{fs::absolute(o.directory).lexically_normal().string(),
                           LocalTimeNow(),
                           o.radius,
                           o.centroid,
                           watch,
                           o.alignment,
                           o.time};
  if (!o.report.empty()) {
    subject_ = o.report;
    if (watch) {
      // A restarted watch goes on with the rows of the runs before it.
      try {
        csv_file_ = std::make_unique<report::GrowingFile>(o.report, report::ReportHeader() + "\n");
      } catch (const report::EForeignReport& e) {
        // UsageError is not a std::exception, so a handler for those does not catch it.
        throw UsageError{"--report " + o.report + " is not a CSV report of kelvarn-cli: " +
                         e.what() + "; it is left as it is"};
      }
    } else {
      csv_file_ = std::make_unique<report::ReplacedFile>(fs::absolute(o.report));
    }
    csv_.emplace(*csv_file_, watch);
    named_.push_back(std::make_unique<NamedSink>(*csv_, subject_, o.report));
  }
  if (!o.html.empty()) {
    subject_ = o.html;
    html_.emplace(fs::absolute(o.html), run_);
    named_.push_back(std::make_unique<NamedSink>(*html_, subject_, o.html, &html_failed_));
  }
  if (!o.json.empty()) {
    subject_ = o.json;
    json_path_ = fs::absolute(o.json);
    // Checked now, because otherwise an unusable path would come to light only when the report is
    // written.
    report::CheckWholeReportPlace(json_path_);
    json_files_.emplace();
  }
  // The list holds plain pointers into this object and to the sinks named_ owns, so it is valid
  // only as long as they are. The figures' sinks are not wrapped and leave the subject as it was.
  for (const auto& sink : named_) sinks_.push_back(sink.get());
  if (json_files_) sinks_.push_back(&*json_files_);
  sinks_.push_back(&record_);
}

RunReports::~RunReports() = default;

void RunReports::WritePages(std::size_t listed, const std::string& ending, bool live) {
  if (html_) {
    subject_ = o_.html;
    html_->Write(record_, listed, ending, live);
  }
  // A path here means json_files_ was filled too, so dereferencing it is valid.
  if (!json_path_.empty()) {
    subject_ = o_.json;
    report::WriteWholeReport(json_path_,
                             report::JsonReport(run_, record_, listed, ending, &*json_files_));
  }
}

void RunReports::Finish(std::size_t listed, const std::string& ending, bool after_failure) {
  // Each part at a time: after a failure, a part that fails does not keep
  // the others from being written.
  const auto part = [&](const std::string& subject, auto write) {
    // The subject is left untouched on this path, so it still names the failure that ended the
    // run.
    if (after_failure) {
      try {
        write();
      } catch (...) {
      }
      return;
    }
    subject_ = subject;
    write();
  };
  // The cast holds only for a batch: a watch's csv_file_ is a GrowingFile, so Finish must not be
  // called for one.
  if (csv_file_) part(o_.report, [&] { static_cast<report::ReplacedFile&>(*csv_file_).Commit(); });
  if (html_ && !(after_failure && html_failed_))
    part(o_.html, [&] { html_->Write(record_, listed, ending); });
  if (!json_path_.empty())
    part(o_.json, [&] {
      report::WriteWholeReport(json_path_,
                               report::JsonReport(run_, record_, listed, ending, &*json_files_));
    });
}

void RunReports::WarnOfTimes() const {
  // Only the page and the JSON report fit a drift against the times.
  if (!html_ && json_path_.empty()) return;
  // Unlike FailureLines, this does not clear the status line, so call it when none is shown.
  for (const report::TimeWarning& w : record_.Statistics().time_warnings)
    std::fputs(("kelvarn-cli: warning: " + report::WarningText(w) + "\n").c_str(), stderr);
}

}  // namespace kelvarn::cli
