// Files a report is written to: made whole beside their final place, then
// renamed over it, so a reader (or a failed run) never sees half of one.
#pragma once

#include <filesystem>
#include <string>

#include "base/errors.h"

namespace kelvarn::report {

// Creates a new file beside `target` (same folder, a short hidden name that
// never passes the file system's limit, whatever the target's name:
// ".kelvarn-<pid>-<12 hex digits>") for writing and reading, with the
// permissions a new file gets from the umask (0666 less the umask, as the
// target itself would get). Returns the descriptor and sets `path` to the new file's path; the
// I/O failure of the system's code when it cannot be made. The first time
// in a process that a folder gets such a file, the ones in it that this
// user's earlier runs left (their process is gone: killed, or the machine
// went down) are removed.
int CreateFileBeside(const std::filesystem::path& target, std::string& path);

// Whether `name` is that of a file made by CreateFileBeside in a process
// that no longer runs (on this machine: a process of another pid namespace
// sharing the folder is not told apart).
bool IsLeftoverName(const std::string& name);

}  // namespace kelvarn::report

namespace kelvarn::report {

// A file of rows (a CSV report), each written whole.
class RowFile {
 public:
  virtual ~RowFile() = default;
  // Writes `row` (with its line end) whole, or throws the I/O failure.
  virtual void WriteRow(const std::string& row) = 0;
  // Removes the last row written, where the file can (else nothing).
  virtual void TakeBackLastRow() {}
};

// A report file that replaces `target` only when it is committed: its rows
// go to a new file beside the target (CreateFileBeside), each written out
// whole at once; a row that cannot be written whole is cut off again, so
// the file only ever holds whole rows. Commit syncs it (SyncOutput) and
// renames it over the target, then syncs the folder;
// without a commit (a failure on the way) it is removed and the target stays
// as it was.
class ReplacedFile : public RowFile {
 public:
  // Checks the target (CheckOutputPath: no foreign link, no FIFO, device or
  // socket, no directory) and creates the new file: their failures.
  explicit ReplacedFile(const std::filesystem::path& target);
  ~ReplacedFile() override;
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Writes `row` (with its line end) whole, or cuts it off again and throws
  // the I/O failure.
  void WriteRow(const std::string& row) override;
  // Removes the last row written.
  void TakeBackLastRow() override;
  // Closes the new file and renames it over the target: the I/O failure
  // when that cannot be done (the new file is then removed).
  void Commit();

 private:
  std::filesystem::path target_;
  std::string path_;  // the new file, until committed
  int fd_ = -1;
  long long written_ = 0, before_last_ = 0;
};

// A file that a GrowingFile will not grow: its first row is not the header.
class EForeignReport : public Exception {
 public:
  using Exception::Exception;
};

// A report file that grows in place while a run goes on: `target` opened
// the careful way (base/output_open.h: never waiting, no foreign link, only a
// regular file, created when missing). A new or empty file gets
// `header_row` (with its line end) as its first row; a file whose first row
// is `header_row` is kept and grown at its end (an unfinished last row, left
// by a run that was killed while writing it, is cut off first: the file only
// ever holds whole rows), and its rows are never rewritten; any other file
// is left as it is and refused with EForeignReport. Each row is written out
// whole at once and a row that cannot be written whole is cut off again, so
// a reader sees every row as soon as it is written, and only whole rows.
// It is synced (SyncOutput) when closed.
class GrowingFile : public RowFile {
 public:
  // The careful open's failures, EForeignReport, or the I/O failure of
  // reading or growing the file.
  GrowingFile(const std::string& target, const std::string& header_row);
  ~GrowingFile() override;
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // Writes `row` (with its line end) whole, or cuts it off again and throws
  // the I/O failure.
  void WriteRow(const std::string& row) override;

 private:
  int fd_ = -1;
  long long written_ = 0;
};

}  // namespace kelvarn::report
