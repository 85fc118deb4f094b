// The command line of kelvarn-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/alignment.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "spot/find_spot.h"

namespace kelvarn::cli {

enum class Command { kFind, kProbe, kBatch, kWatch, kHelp, kVersion };

// The watch's settle time when --settle is not given, in milliseconds.
inline constexpr std::int64_t kDefaultSettleMs = 200;
// How often a watch lists a shared folder when --poll is not given.
inline constexpr std::int64_t kDefaultPollMs = 1000;

struct Options {
  Command command = Command::kHelp;
  std::string radius = "80";  // the text the radius field would hold
  std::string file;           // find, probe
  std::string x, y;           // probe: client position
  std::string directory;      // batch, watch
  std::string report;         // batch, watch: CSV report path, empty for none
  std::string html;           // batch, watch: HTML report path, empty for none
  std::string json;           // batch, watch: JSON report path, empty for none
  int jobs = 0;               // batch, watch: parallel jobs, 0 for the number of cores
  CentroidRule centroid = CentroidRule::kFirst100;  // the numbers of the spot lines
  std::int64_t min_pixels = kDefaultMinPixels;      // smaller groups are specks
  bool keep_going = false;  // batch: go on past files that cannot be measured
  bool existing = false;    // watch: first measure the files already there
  // watch: how long a file must stay unchanged after its last close or
  // rename before it is measured; 0 measures it at once.
  std::int64_t settle_ms = kDefaultSettleMs;
  // watch: list the folder every poll_ms instead of following inotify;
  // 0 never does, none does on a shared file system only.
  std::optional<std::int64_t> poll_ms;
  // batch, watch: the --glob patterns in the order given, none for the
  // default (NamePatterns).
  std::vector<std::string> globs;
  TimeRule time = TimeRule::kExifElseModified;  // batch, watch: --time
  NameOrder order = NameOrder::kName;           // batch, watch: --order
  // find, batch, watch: the scale, reference and tolerance of the offsets;
  // the reference is measured from `reference_from` when that is given.
  Alignment alignment;
  std::string reference_from;

  // The file name patterns of a batch or watch: the --glob patterns, or
  // "*.jpg" when none was given.
  const std::vector<std::string>& NamePatterns() const;
};

// The longest settle time and poll interval, and the shortest interval.
constexpr std::int64_t kMaxSettleMs = 3600000;
constexpr std::int64_t kMaxPollMs = 3600000;
constexpr std::int64_t kLeastPollMs = 10;

// The most files a batch or watch measures at the same time.
constexpr int kMaxJobs = 256;

// Parses the arguments after the program name. On a usage error returns
// nullopt and sets `error` to one line saying what is wrong. Every option
// takes its value as "--name VALUE" or "--name=VALUE"; an empty value is an
// error. Every value is checked here, before any file is touched: a radius
// that is no integer is a usage error with the radius field's own message.
// A tolerance in a unit whose scale is not given, a focal length without a
// pixel size, and both --reference and --reference-from are usage errors.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// The text of --help, made from the option table (option_docs.cpp).
const std::string& HelpText();

}  // namespace kelvarn::cli
