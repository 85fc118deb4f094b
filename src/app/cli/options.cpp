/*
 * Turns the command line into an Options value that Run in main.cpp acts on, and holds the help
 * text. ParseOptions takes the command from the first argument, then walks the rest, sorting each
 * into options and positional arguments. Two tables give the options and the commands they are
 * for: TakesOption checks an option against the command, and SetValue checks a value and stores
 * it. A failing step puts one line into the caller's error string, and ParseOptions returns
 * nothing, so a half-filled Options never leaves it. No file or directory named in the arguments
 * is looked at here.
 */
#include "app/cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/errors.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "base/radius.h"

namespace kelvarn::cli {

// Run prints this with fputs, not as a format, so a percent sign in it would need no doubling. Its
// limits are written out by hand: the range given for --jobs has to be kept in step with kMaxJobs,
// which SetValue checks against.
const char* const kUsage =
    "Usage:\n"
    "  kelvarn-cli find  [--radius TEXT] [--centroid RULE] FILE\n"
    "  kelvarn-cli probe [--radius TEXT] [--centroid RULE] FILE X Y\n"
    "  kelvarn-cli batch [--radius TEXT] [--centroid RULE] [--report CSV] [--html HTML]\n"
    "                    [--json JSON] [--jobs N] [--keep-going] DIR\n"
    "  kelvarn-cli watch [--radius TEXT] [--centroid RULE] [--report CSV] [--html HTML]\n"
    "                    [--json JSON] [--jobs N] [--existing] DIR\n"
    "  kelvarn-cli --help | --version\n"
    "\n"
    "Measures the violet spot of screenshots without a window, with the numbers and\n"
    "console lines of the window program.\n"
    "\n"
    "Commands:\n"
    "  find   load FILE (prints its size) and find the spot: the lines\n"
    "         \"Spot: (x, y)\", \"SpotMaxRadius: r\" and an empty line\n"
    "  probe  load FILE and probe the pixel at client position X, Y as a mouse press\n"
    "         on the window would: position, colour, hue/luminance/saturation and the\n"
    "         number of spot pixels of the search square\n"
    "  batch  measure every *.jpg entry of DIR (name order, without regard to case) into\n"
    "         DIR/KelvarnResults.txt, as \"Process many screens\" does, without the pause;\n"
    "         on a terminal a status line on standard error shows the progress\n"
    "  watch  measure each *.jpg file written into DIR from now on (once it is closed\n"
    "         after writing, or renamed into DIR), in arrival order, until a signal or\n"
    "         the loss of DIR: one line per file on standard output at once,\n"
    "         \"NAME X Y R FLAGS\" (X, Y, R as in the results file, FLAGS as in the CSV,\n"
    "         \"-\" for none); a file gone before it is read, or that cannot be\n"
    "         measured, gets a line on standard error and the watch goes on. No\n"
    "         results file is written\n"
    "\n"
    "Options (each as --name VALUE or --name=VALUE; a value may not be empty):\n"
    "  --radius TEXT  the search radius as typed into the window's field (default \"80\";\n"
    "                 decimal, or hexadecimal after $, x or 0x)\n"
    "  --centroid RULE  first100 (default: the window's rule, the centroid and radius of\n"
    "                 the first 100 spot pixels in column order) or all (of every spot\n"
    "                 pixel: the choice for spots of more than about 100 pixels). It sets\n"
    "                 the Spot and SpotMaxRadius lines, the results file's numbers and\n"
    "                 the report pictures' crosses; probe prints no centroid\n"
    "  --report CSV   batch, watch: also write a CSV row per file: file, spot_x, spot_y,\n"
    "                 spot_max_radius, pixels, flags, edge_pixels, all_x, all_y,\n"
    "                 all_max_radius, groups, message, time. spot_* follow the first 100 spot\n"
    "                 pixels, all_* every one; groups counts separate spots. Flags: none\n"
    "                 (no spot: its number cells are empty), too-many (more than 100 spot\n"
    "                 pixels), edge (a spot pixel on the border of the search square or of\n"
    "                 the image inside it, so the spot may be cut; edge_pixels counts\n"
    "                 them), damaged (truncated or corrupt data), several (more than one\n"
    "                 spot), unreadable (--keep-going: the file could not be measured;\n"
    "                 message says why). time: the picture's EXIF DateTimeOriginal, else\n"
    "                 the file's modification time, ISO 8601 with the offset from UTC.\n"
    "                 CSV may not be DIR/KelvarnResults.txt. A watch appends each file's\n"
    "                 row at once\n"
    "  --html HTML    batch, watch: also write a report page that opens in any browser\n"
    "                 without a network: the counts of files, spots and flags with the\n"
    "                 flagged files listed and linked to their rows, statistics over the\n"
    "                 clean files (no flag) and over all with a spot, the drift (slope of\n"
    "                 a least-squares line against time, px/hour, or against the place in\n"
    "                 the run when the times are all equal), plots scaled to the clean\n"
    "                 files, a plain-text summary to paste, and a row per file with its\n"
    "                 numbers, flags, time and a picture of its search square after Find.\n"
    "                 Written whole at the end (also when a failure or a signal ends the\n"
    "                 run, with the files measured before it); a watch rewrites it at\n"
    "                 most once a second, and it reloads itself until the watch ends\n"
    "  --json JSON    batch, watch: also write the page's figures as JSON (counts, flags,\n"
    "                 statistics with drift, the flagged files), written like HTML\n"
    "                 Each of CSV, HTML and JSON may not be DIR/KelvarnResults.txt or\n"
    "                 another of them\n"
    "  --jobs N       batch, watch: files measured at the same time, 1 to 256 (default: the\n"
    "                 number of cores)\n"
    "  --keep-going   batch: a file that cannot be measured does not end the run: its\n"
    "                 failure goes to standard error, its results line is \"nan nan nan\"\n"
    "                 (so line N stays file N), the reports flag it unreadable, and the\n"
    "                 exit status is 1 at the end\n"
    "  --existing     watch: first measure the *.jpg entries already in DIR, in the\n"
    "                 order of batch\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status: 0 success, 1 a failure (\"kelvarn-cli: FILE: message\" on standard\n"
    "error), 2 a usage error, 130, 143 or 129 a batch stopped by SIGINT (Ctrl+C), SIGTERM\n"
    "or SIGHUP after its current file (the results file and the report keep every line\n"
    "written, and only whole lines; the HTML report is written for the files done);\n"
    "a watch ends on these signals the same way, with the same status.\n";

namespace {

// The commands an option is for.
enum Commands : unsigned { kAll = 0, kBatchOnly = 1, kWatchOnly = 2, kBatchAndWatch = 3 };

// The options that take a value, and the commands they are for.
struct ValueOption {
  // Spelled with its dashes, since it is compared with the whole argument up to any "=".
  const char* name;
  // A set of bits, except that kAll is 0 and has none, so it has to be tested by equality.
  Commands commands;
};
// A name added here also needs a branch of its own in SetValue, whose last branch takes whatever
// is left as --jobs.
constexpr ValueOption kValueOptions[] = {{"--radius", kAll},           {"--centroid", kAll},
                                         {"--report", kBatchAndWatch}, {"--html", kBatchAndWatch},
                                         {"--json", kBatchAndWatch},   {"--jobs", kBatchAndWatch}};
// The options without a value.
constexpr ValueOption kFlagOptions[] = {{"--keep-going", kBatchOnly}, {"--existing", kWatchOnly}};

// True when `command` takes an option for `commands`; else `error` says
// which commands take it.
bool TakesOption(Command command, const std::string& name, Commands commands, std::string& error) {
  // For --report the mask is 3: batch matches through 3 & 1 and watch through 3 & 2, while find
  // and probe match neither and are refused.
  const bool ok = commands == kAll ||
                  ((commands & kBatchOnly) != 0 && command == Command::kBatch) ||
                  ((commands & kWatchOnly) != 0 && command == Command::kWatch);
  if (!ok)
    error = name + (commands == kBatchOnly   ? " is an option of batch only"
                    : commands == kWatchOnly ? " is an option of watch only"
                                             : " is an option of batch and watch only");
  return ok;
}

// Checks `value` and stores it in `o`. On false, `error` is set and `o` may already hold the
// refused value, as with --radius, so the caller must drop `o`. An option given twice passes
// through here twice, and the later value wins.
bool SetValue(Options& o, const std::string& name, const std::string& value, std::string& error) {
  // Covers both "--report=" and an empty separate argument. The batch command reads an empty
  // report, html or json path as "not asked for", so an empty value let through would silently
  // drop that output.
  if (value.empty()) {
    error = name + " needs a value that is not empty";
    return false;
  }
  if (name == "--radius") {
    o.radius = value;
    try {
      // Called for its exception alone: the number is dropped and the text kept, because the
      // commands build their radius from the text. A bad radius thus ends as a usage error before
      // a command starts.
      ParseRadiusText(value);
    } catch (const EConvertError& e) {
      error = "--radius: " + BoxMessage(e.Message());
      return false;
    }
  } else if (name == "--centroid") {
    if (value != "first100" && value != "all") {
      error = "--centroid takes first100 or all, not '" + value + "'";
      return false;
    }
    o.centroid = value == "all" ? CentroidRule::kAll : CentroidRule::kFirst100;
  } else if (name == "--report") {
    o.report = value;
  } else if (name == "--html") {
    o.html = value;
  } else if (name == "--json") {
    o.json = value;
  } else {
    // Reached for --jobs, the one name in kValueOptions without a branch above. A typed 0 is
    // refused here, as the batch command takes a count that is not above 0 to mean the number of
    // cores.
    const std::optional<std::int64_t> n = WholeNumberOf(value, 1, kMaxJobs);
    if (!n) {
      error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
              value + "'";
      return false;
    }
    o.jobs = static_cast<int>(*n);
  }
  return true;
}

}  // namespace

// Expects the arguments without the program's name. `error` is written on failure only, and main
// turns a missing result into the usage message and exit status 2.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& first = args[0];
  // Known in first place only: "find --help" goes through the loop below and ends as an unknown
  // option.
  if (first == "--help" || first == "-h") {
    if (args.size() != 1) {
      error = "--help takes nothing more";
      return std::nullopt;
    }
    o.command = Command::kHelp;
    return o;
  }
  if (first == "--version") {
    if (args.size() != 1) {
      error = "--version takes nothing more";
      return std::nullopt;
    }
    o.command = Command::kVersion;
    return o;
  }
  // The command has to be settled before the loop, which judges each option by it and reads a dash
  // differently for probe.
  if (first == "find")
    o.command = Command::kFind;
  else if (first == "probe")
    o.command = Command::kProbe;
  else if (first == "batch")
    o.command = Command::kBatch;
  else if (first == "watch")
    o.command = Command::kWatch;
  else {
    error = "unknown command '" + first + "'";
    return std::nullopt;
  }
  std::vector<std::string> positional;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // X and Y of probe may be negative: after FILE a "-5" is a number.
    const bool may_be_option =
        !options_end && a.size() > 1 && a[0] == '-' &&
        !(o.command == Command::kProbe && positional.size() >= 1 && a.rfind("--", 0) != 0);
    // Only the first "--" is dropped; a second one is a positional argument like everything after
    // the first. A "--" that follows an option wanting a value never gets here, as it has been
    // taken as that value.
    if (!options_end && a == "--") {
      options_end = true;
      continue;
    }
    // Besides plain words this takes a lone "-", an empty argument and, for probe after FILE, a
    // single-dash word: in "probe a.jpg -5 7" the -5 becomes X. Before FILE the same -5 would be
    // an unknown option.
    if (!may_be_option) {
      positional.push_back(a);
      continue;
    }
    // The first "=" splits, so "--report=a=b.csv" gives the value "a=b.csv". Without one, `eq` is
    // npos and the name is the whole argument.
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const ValueOption* flag = nullptr;
    for (const ValueOption& f : kFlagOptions)
      if (name == f.name) flag = &f;
    if (flag != nullptr) {
      if (!TakesOption(o.command, name, flag->commands, error)) return std::nullopt;
      // Even "--existing=" with nothing after the sign is refused.
      if (eq != std::string::npos) {
        error = name + " takes no value";
        return std::nullopt;
      }
      (name == "--existing" ? o.existing : o.keep_going) = true;
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& v : kValueOptions)
      if (name == v.name) option = &v;
    if (option == nullptr) {
      error = "unknown option '" + name + "'";
      return std::nullopt;
    }
    if (!TakesOption(o.command, name, option->commands, error)) return std::nullopt;
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--report --html" names a file
      // "--html". Moving `i` on keeps the loop from reading the value again as an argument.
      value = args[++i];
    } else {
      error = name + " needs a value";
      return std::nullopt;
    }
    if (!SetValue(o, name, value, error)) return std::nullopt;
  }
  // The count must match exactly, which also makes the indexing of `positional` below valid.
  const std::size_t wanted = o.command == Command::kProbe ? 3 : 1;
  if (positional.size() != wanted) {
    error =
        first + " takes " +
        (wanted == 3 ? "FILE X Y"
                     : (o.command == Command::kBatch || o.command == Command::kWatch ? "one DIR"
                                                                                     : "one FILE"));
    return std::nullopt;
  }
  if (o.command == Command::kBatch || o.command == Command::kWatch) {
    o.directory = positional[0];
  } else {
    o.file = positional[0];
    if (o.command == Command::kProbe) {
      // X and Y stay text here. Run converts them and throws UsageError when one is no whole
      // number, which main reports in the same way as an error from this function.
      o.x = positional[1];
      o.y = positional[2];
    }
  }
  return o;
}

}  // namespace kelvarn::cli
