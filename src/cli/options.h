// The command line of kelvarn-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvarn::cli {

enum class Command { kFind, kProbe, kBatch, kHelp, kVersion };

struct Options {
  Command command = Command::kHelp;
  std::string radius = "80";  // the text the radius field would hold
  std::string file;           // find, probe
  std::string x, y;           // probe: client position
  std::string directory;      // batch
  std::string report;         // batch: CSV report path, empty for none
  int jobs = 0;               // batch: parallel jobs, 0 for the number of cores
};

// Parses the arguments after the program name. On a usage error returns
// nullopt and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;

}  // namespace kelvarn::cli
