/*
 * Turns the argument list into an Options value in one pass: the first argument fixes the command,
 * the rest are sorted into options and positional arguments, and the positional ones are then
 * counted and assigned. Which options are accepted depends on the command, so the command has to
 * be known before the loop runs. Each refusal sets `error` and returns nullopt, leaving the
 * printing to the caller. The radius and the probe coordinates are passed on as unchecked text;
 * only the job count is converted here.
 */
#include "cli/options.h"

#include <cstdlib>

namespace kelvarn::cli {

// Written by hand: a change to the commands, the options or the defaults in Options has to be
// repeated here. The extern declaration in the header gives this constant external linkage, which
// a const object at namespace scope would otherwise lack.
const char* const kUsage =
    "Usage:\n"
    "  kelvarn-cli find  [--radius TEXT] FILE\n"
    "  kelvarn-cli probe [--radius TEXT] FILE X Y\n"
    "  kelvarn-cli batch [--radius TEXT] [--report CSV] [--jobs N] DIR\n"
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
    "         DIR/KelvarnResults.txt, as \"Process many screens\" does, without the pause\n"
    "\n"
    "Options:\n"
    "  --radius TEXT  the search radius as typed into the window's field (default \"80\";\n"
    "                 decimal, or hexadecimal after $, x or 0x)\n"
    "  --report CSV   batch: also write a CSV row per file: file, SpotX, SpotY,\n"
    "                 SpotMaxRadius, pixels, flags (none: no spot; too-many: more than 100\n"
    "                 spot pixels; edge: a spot pixel on the border of the search square;\n"
    "                 damaged: the file holds truncated or corrupt data)\n"
    "  --jobs N       batch: files measured at the same time (default: number of cores)\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status: 0 success, 1 a failure (its message on standard error), 2 a usage error,\n"
    "130 a batch stopped by Ctrl+C (the results file keeps the lines written).\n";

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& first = args[0];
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
  if (first == "find")
    o.command = Command::kFind;
  else if (first == "probe")
    o.command = Command::kProbe;
  else if (first == "batch")
    o.command = Command::kBatch;
  else {
    error = "unknown command '" + first + "'";
    return std::nullopt;
  }
  std::vector<std::string> positional;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and advances the loop's own i, so the value is not
    // looked at again as an argument. It may start with a dash: "--radius -5" gives "-5".
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    // Everything after the first "--" is positional, which allows a file name such as "-x.jpg".
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a == "--radius") {
      const std::string* v = value("--radius");
      if (!v) return std::nullopt;
      o.radius = *v;
    } else if (!options_end && a.rfind("--radius=", 0) == 0) {
      // 9 is the length of "--radius="; nothing after it gives an empty radius text. For find and
      // batch, the other options have no such form: "--jobs=4" is refused as unknown.
      o.radius = a.substr(9);
    } else if (!options_end && o.command == Command::kBatch && a == "--report") {
      const std::string* v = value("--report");
      if (!v) return std::nullopt;
      o.report = *v;
    } else if (!options_end && o.command == Command::kBatch && a == "--jobs") {
      const std::string* v = value("--jobs");
      if (!v) return std::nullopt;
      char* end = nullptr;
      const long n = std::strtol(v->c_str(), &end, 10);
      // `end` must have reached the end of the text, so "4x" is refused. A number too large for
      // long comes back as LONG_MAX and fails the upper limit.
      if (v->empty() || *end != '\0' || n < 1 || n > 256) {
        error = "--jobs takes a whole number from 1 to 256";
        return std::nullopt;
      }
      o.jobs = static_cast<int>(n);
    } else if (!options_end && a.size() > 1 && a[0] == '-' &&
               !(o.command == Command::kProbe && positional.size() >= 1)) {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    } else {
      // Also reached by a lone "-" and, for probe once FILE is given, by arguments with a leading
      // dash, so that "probe a.jpg -5 10" reads -5 as X.
      positional.push_back(a);
    }
  }
  const std::size_t wanted = o.command == Command::kProbe ? 3 : 1;
  // Catches missing and surplus arguments alike.
  if (positional.size() != wanted) {
    error = first + " takes " +
            (wanted == 3 ? "FILE X Y" : (o.command == Command::kBatch ? "one DIR" : "one FILE"));
    return std::nullopt;
  }
  if (o.command == Command::kBatch) {
    o.directory = positional[0];
  } else {
    o.file = positional[0];
    if (o.command == Command::kProbe) {
      // Kept as text; ParseCoordinate in main.cpp converts it.
      o.x = positional[1];
      o.y = positional[2];
    }
  }
  return o;
}

}  // namespace kelvarn::cli
