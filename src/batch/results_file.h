// The results file of a batch run: "KelvarnResults.txt", ASCII text with
// CR LF line ends, written through the 128-byte buffer.
#pragma once

#include <string>

#include "base/directory.h"
#include "base/errors.h"
#include "base/text_file.h"
#include "spot/find_spot.h"

namespace kelvarn {

constexpr const char* kResultsFileName = "KelvarnResults.txt";

// The results file held by another run: the I/O failure "I/O error 11"
// (EAGAIN), as the window shows it.
class EResultsFileHeld : public EInOutError {
 public:
  EResultsFileHeld();
};

class ResultsFile : public TextFile {
 public:
  // Creates or empties the file and holds it for writing until Close:
  // EResultsFileHeld when another run holds it, the careful open's failures
  // (a FIFO, device or socket, a link of another user: base/output_open.h)
  // or the I/O failure when it cannot be opened. Nothing is changed then.
  ResultsFile(const Directory& in, const std::string& name);
  ~ResultsFile() override;

  // Line by line: from now on every line is written out whole when it is
  // written, and a line that cannot be written whole (a full disk) is cut
  // off again, so the file only ever holds whole lines. (The window's run
  // keeps the 128-byte buffer.)
  void WriteWholeLines() { whole_lines_ = true; }
  void WriteLine(std::string_view text) override;
  // Line by line only: removes the last line written (when what goes with
  // it elsewhere could not be written).
  void TakeBackLastLine();

  // Writes out what is buffered and closes (line by line: synced first,
  // SyncOutput); the I/O failure on failure.
  void Close();
  // The file's identity, to tell it apart from other outputs.
  bool IsFile(unsigned long device, unsigned long inode) const;

 private:
  int fd_ = -1;
  bool whole_lines_ = false;
  long long written_ = 0, before_last_ = 0;  // line by line: the ends of whole lines
  unsigned long device_ = 0, inode_ = 0;
};

// One results line without its line end: SpotX, SpotY and SpotMaxRadius (or
// the whole-spot numbers that `rule` chooses) as fixed text of width 7 with
// 3 decimals, each followed by one blank.
std::string ResultsLine(const SpotResult& result, CentroidRule rule = CentroidRule::kFirst100);

// The line of a file that could not be measured (a command-line batch that
// goes on past such files): "nan" in each of the three places, so that line
// N stays file N and no reader takes it for a measurement.
std::string UnreadableResultsLine();

}  // namespace kelvarn
