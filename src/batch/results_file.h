// The results file of a batch run: "KelvarnResults.txt", ASCII text with
// CR LF line ends, written through the 128-byte buffer.
#pragma once

#include <string>

#include "base/directory.h"
#include "base/text_file.h"
#include "spot/find_spot.h"

namespace kelvarn {

constexpr const char* kResultsFileName = "KelvarnResults.txt";

class ResultsFile : public TextFile {
 public:
  // Creates or empties the file and holds it for writing until Close: the
  // I/O failure when it cannot be opened or another run holds it (then
  // nothing is changed).
  ResultsFile(const Directory& in, const std::string& name);
  ~ResultsFile() override;
  // Writes out what is buffered and closes; the I/O failure on failure.
  void Close();

 private:
  int fd_ = -1;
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
