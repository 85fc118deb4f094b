#include "app/cli/option_table.h"

#include <cstdint>

#include "base/errors.h"
#include "base/messages.h"
#include "base/name_pattern.h"
#include "base/number_text.h"
#include "base/radius.h"

namespace kelvarn::cli {
namespace {

bool SetRadius(Options& o, const std::string& value, std::string& error) {
  o.radius = value;
  try {
    ParseRadiusText(value);
  } catch (const EConvertError& e) {
    error = "--radius: " + BoxMessage(e.Message());
    return false;
  }
  return true;
}

constexpr const auto& kCentroidRules = kCentroidRuleNames;

bool SetCentroid(Options& o, const std::string& value, std::string& error) {
  for (std::size_t i = 0; i < std::size(kCentroidRules); ++i)
    if (value == kCentroidRules[i]) {
      o.centroid = static_cast<CentroidRule>(i);
      return true;
    }
  error = "--centroid takes first100, all, main, weighted or fit, not '" + value + "'";
  return false;
}

bool SetMinPixels(Options& o, const std::string& value, std::string& error) {
  const std::optional<std::int64_t> n = WholeNumberOf(value, 1, std::int64_t{1} << 28);
  if (!n) {
    error = "--min-pixels takes a whole number from 1, not '" + value + "'";
    return false;
  }
  o.min_pixels = *n;
  return true;
}

bool SetJobs(Options& o, const std::string& value, std::string& error) {
  const std::optional<std::int64_t> n = WholeNumberOf(value, 1, kMaxJobs);
  if (!n) {
    error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
            value + "'";
    return false;
  }
  o.jobs = static_cast<int>(*n);
  return true;
}

// --glob: one more file name pattern, once it is sound.
bool SetGlob(Options& o, const std::string& value, std::string& error) {
  const std::string problem = NamePatternProblem(value);
  if (!problem.empty()) {
    error = "--glob '" + value + "': " + problem;
    return false;
  }
  o.globs.push_back(value);
  return true;
}

// A setter that keeps the value in the member `field` of Options.
template <auto field>
bool SetText(Options& o, const std::string& value, std::string&) {
  o.*field = value;
  return true;
}

// A setter that sets the switch `field` of Options.
template <auto field>
bool SetSwitch(Options& o, const std::string&, std::string&) {
  o.*field = true;
  return true;
}

// --help and --version stand for a command of their own.
template <Command command>
bool SetCommand(Options& o, const std::string&, std::string&) {
  o.command = command;
  return true;
}

constexpr unsigned kForBatchAndWatch = kForBatch | kForWatch;

constexpr OptionEntry kOptions[] = {
    {"--radius", nullptr, "TEXT", ValueKind::kText, nullptr, kForEvery,
     "the search radius as typed into the window's field (default \"80\";\n"
     "decimal, or hexadecimal after $, x or 0x)",
     R"(The search radius as typed into the window's field (default "80";
decimal, or hexadecimal after $, x or 0x).)",
     SetRadius},
    {"--centroid", nullptr, "RULE", ValueKind::kChoice, "first100 all main weighted fit", kForEvery,
     "first100 (default: the window's rule, the centroid and radius of\n"
     "the first 100 spot pixels in column order), all (of every spot\n"
     "pixel), main (the main spot's centroid: its largest group, specks\n"
     "left out), weighted (its weighted centre) or fit (its Gaussian fit's\n"
     "centre, else the weighted one). It sets the Spot and SpotMaxRadius\n"
     "lines, the results file's numbers and the report pictures' crosses;\n"
     "probe prints no centroid",
     R"(.B first100
(the default: the stored rule),
.B all
(every spot pixel),
.B main
(the unweighted centroid of the main spot: the largest group of spot
pixels, specks left out),
.B weighted
(the main spot's weighted centre) or
.B fit
(the centre of its elliptical Gaussian fit, the weighted centre where the
fit failed); the main spot's rules give its largest radius.
It sets the numbers of the "Spot:" and "SpotMaxRadius:" lines, of the
results file's lines and the crosses of the HTML report's pictures; the
"ERROR! Too many pixels" line, the formats and the order stay.
.B probe
accepts it but prints no centroid.)",
     SetCentroid},
    {"--report", nullptr, "CSV", ValueKind::kPath, nullptr, kForBatchAndWatch,
     "also write a CSV row per file: file, spot_x, spot_y,\n"
     "spot_max_radius, pixels, flags, edge_pixels, all_x, all_y,\n"
     "all_max_radius, groups, message, time. spot_* follow the first 100 spot\n"
     "pixels, all_* every one; groups counts separate spots. Flags: none\n"
     "(no spot: its number cells are empty), too-many (more than 100 spot\n"
     "pixels), edge (a spot pixel on the border of the search square or of\n"
     "the image inside it, so the spot may be cut; edge_pixels counts\n"
     "them), damaged (truncated or corrupt data), several (more than one\n"
     "spot), unreadable (--keep-going: the file could not be measured;\n"
     "message says why). time: the picture's EXIF DateTimeOriginal, else\n"
     "the file's modification time, ISO 8601 with the offset from UTC.\n"
     "Then the main spot's columns (see the manual): main_pixels, specks,\n"
     "main_x, main_y, weighted_x, weighted_y, fit_x, fit_y, fit_sd,\n"
     "fit_w_major, fit_w_minor, fit_angle, d4s_major, d4s_minor,\n"
     "d4s_angle, main_flags (none, several, edge, saturated, damaged,\n"
     "fit-failed). CSV may not be DIR/KelvarnResults.txt. A batch replaces\n"
     "CSV; a watch appends each file's row at once, to the rows already in\n"
     "CSV when its first line is this header (a restarted watch keeps them;\n"
     "its page and JSON cover its own files only), and refuses a file with\n"
     "another first line",
     R"(also write a CSV row per file with the columns
file, spot_x, spot_y, spot_max_radius, pixels, flags, edge_pixels, all_x,
all_y, all_max_radius, groups, message and time.
spot_x, spot_y and spot_max_radius follow the first 100 spot pixels (the
stored rule, whatever
.BR \-\-centroid );
all_x, all_y and all_max_radius every spot pixel; groups counts the separate
spots (spot pixels connected through their 8 neighbours).
A file without a spot has empty number cells but pixels and groups (0).
The flags are
.B none
(no spot),
.B too-many
(more than 100 spot pixels),
.B edge
(a spot pixel on the border of the search square or of the image inside it,
so the spot may be cut; edge_pixels counts them),
.B damaged
(the file holds truncated or corrupt data),
.B several
(more than one group of spot pixels: a reflection, a second spot) and
.B unreadable
(with
.BR \-\-keep\-going ,
a file that could not be measured; message says why).
time is when the picture was taken: its EXIF DateTimeOriginal (with its
OffsetTimeOriginal, else in the local time zone), else the file's
modification time, as ISO 8601 with milliseconds and the offset from UTC,
e.g. 2026-12-15T09:30:05.250+01:00.
Then come the main spot's columns: main_pixels and specks (the main spot's
pixels and the number of specks: groups of fewer than
.B \-\-min\-pixels
pixels, or whose colour is less than 0.4 of their luma, a reticle's light
with a violet fringe); main_x and main_y (the main spot's unweighted
centroid); weighted_x and weighted_y (a thresholded centre of gravity of the
spot weight over a window about the main spot, the background removed, the
other groups and light of another colour masked: the luma, which JPEG keeps
at full resolution, above the background, or the background above it for a
spot darker than its surround, or min(red, blue) \- green where the luma
shows no contrast); fit_x, fit_y, fit_sd, fit_w_major, fit_w_minor and
fit_angle (a least-squares fit of an elliptical Gaussian to that weight and,
with a blur of its own, to the spot's chroma: its centre, the centre's
standard error in pixels, its 1/e\(S2 radii and the major axis' angle in
degrees counter-clockwise from x); d4s_major, d4s_minor and d4s_angle (the
ISO 11146 second-moment diameters D4\(*s and their orientation, within the
ellipse of twice their radius); and main_flags:
.B none
(no group of
.B \-\-min\-pixels
or more: the other main cells are empty),
.B several
(a second group of at least
.B \-\-min\-pixels
pixels and a quarter of the main spot's),
.B edge
(the main spot reaches the border of the search square or of the image
inside it; a fit whose centre lies less than a standard deviation of its
profile inside that border is left out),
.B saturated
(the core is clipped: a patch with a channel at its top, or a bright hole
inside the spot; also without a main spot, when a clipped magenta patch is
in the square),
.B damaged
and
.B fit\-failed
(the fit's cells are empty).
.I CSV
may not be
.IR DIR /KelvarnResults.txt;
it is created only once
.I DIR
has been found usable.
A batch replaces
.I CSV
when it ends.
A watch writes each row at once at the end of
.IR CSV :
into a new or empty file after the header row, and after the rows already
there when the file's first line is exactly this header, so a watch
restarted after a break keeps every row of the runs before it (its rows are
never rewritten; a last row cut short by a watch that was killed while
writing it is removed).
A file with another first line is a usage error and is left as it is.
The
.B \-\-html
page and the
.B \-\-json
report of a restarted watch start with its own run: they show the files
that watch measured, not the rows of earlier runs in
.IR CSV ,
and the page says so.)",
     SetText<&Options::report>},
    {"--html", nullptr, "HTML", ValueKind::kPath, nullptr, kForBatchAndWatch,
     "also write a report page that opens in any browser\n"
     "without a network: the counts of files, spots and flags with the\n"
     "flagged files listed and linked to their rows, statistics over the\n"
     "clean files (no flag) and over all with a spot, the drift (slope of\n"
     "a least-squares line against time, px/hour, or against the place in\n"
     "the run when the times are all equal), plots scaled to the clean\n"
     "files, a plain-text summary to paste, and a row per file with its\n"
     "numbers, flags, time and a picture of its search square after Find.\n"
     "Written whole at the end (also when a failure or a signal ends the\n"
     "run, with the files measured before it); a watch rewrites it at\n"
     "most once a second, and it reloads itself until the watch ends",
     R"(also write a report page, described under
.BR "HTML REPORT" .
.I HTML
may be neither
.IR DIR /KelvarnResults.txt
nor
.IR CSV ;
its folder must exist and take new files, which is checked before the first
file is measured.)",
     SetText<&Options::html>},
    {"--json", nullptr, "JSON", ValueKind::kPath, nullptr, kForBatchAndWatch,
     "also write the page's figures as JSON (counts, flags,\n"
     "statistics with drift, the flagged files), written like HTML\n"
     "Each of CSV, HTML and JSON may not be DIR/KelvarnResults.txt or\n"
     "another of them",
     R"(also write the page's figures as JSON, described under
.BR "JSON REPORT" ,
written like
.I HTML
(whole, by renaming a temporary file).
.I JSON
may not be
.IR DIR /KelvarnResults.txt,
.I CSV
or
.IR HTML .)",
     SetText<&Options::json>},
    {"--min-pixels", nullptr, "N", ValueKind::kText, nullptr, kForBatchAndWatch,
     "groups of fewer spot pixels are specks (default 10): they never\n"
     "make the main spot nor a frame several",
     R"(groups of fewer spot pixels than N are specks (default 10): they never
make the main spot, nor the main_flags' several; a frame with specks only
has no main spot.)",
     SetMinPixels},
    {"--jobs", nullptr, "N", ValueKind::kText, nullptr, kForBatchAndWatch,
     "files measured at the same time, 1 to 256 (default: the\n"
     "number of cores)",
     R"(files measured at the same time, 1 to 256 (default: the number of
cores).)",
     SetJobs},
    {"--glob", nullptr, "PATTERN", ValueKind::kText, nullptr, kForBatchAndWatch,
     "measure the entries whose names match PATTERN\n"
     "instead of *.jpg; may be given again (a name matching several\n"
     "counts once). '*', '?' and [...] as in the shell, ASCII letters\n"
     "without regard to case, on the name only: a '/' is a usage error",
     R"(measure the entries of
.I DIR
whose names match
.I PATTERN
instead of those matching
.BR *.jpg ;
may be given again, and a name matching several patterns is measured once,
in the order of
.BR batch .
.B *
stands for any text, including none,
.B ?
for any one byte and
.BR [ ...\fB]\fP
for any one byte of the set (ranges as in
.BR [0\-9] ,
.B !
or
.B ^
first for the bytes not in it); a backslash takes the next character as it
is, and a leading dot is matched like any other character.
ASCII letters match without regard to case, whatever the locale (so
.B *.jpg
takes
.BR SHOT.JPG );
other bytes must be equal.
The pattern matches the file name only: a pattern with a
.BR / ,
an empty one, one with a
.B [
without its
.B ]
and one that ends in a backslash are usage errors.
When no name matches but
.I DIR
holds pictures of another kind the command line reads, standard error says
how many of the most common kind there are and the
.B \-\-glob
that takes them.)",
     SetGlob},
    {"--keep-going", nullptr, nullptr, ValueKind::kNone, nullptr, kForBatch,
     "a file that cannot be measured does not end the run: its\n"
     "failure goes to standard error, its results line is \"nan nan nan\"\n"
     "(so line N stays file N), the reports flag it unreadable, and the\n"
     "exit status is 1 at the end",
     R"(a file that cannot be measured does not end the run.
Its failure goes to standard error, its CSV row and HTML row have no numbers,
the flag
.B unreadable
and the message, and its results line is
"    nan     nan     nan " (three times "nan" where the numbers stand).
The results file names no files, so a missing line would shift every later
line onto the wrong file for a reader that counts lines; "nan" keeps line
.I N
for file
.I N
and cannot be taken for a measurement (numerical tools read it as "not a
number").
The exit status is 1 at the end when any file failed.)",
     SetSwitch<&Options::keep_going>},
    {"--existing", nullptr, nullptr, ValueKind::kNone, nullptr, kForWatch,
     "first measure the matching entries already in DIR, in\n"
     "the order of batch",
     R"(first measure the entries already in
.IR DIR ,
in the order of
.BR batch .)",
     SetSwitch<&Options::existing>},
    {"--help", "-h", nullptr, ValueKind::kNone, nullptr, kAlone, "this text",
     "Print the help text.", SetCommand<Command::kHelp>},
    {"--version", nullptr, nullptr, ValueKind::kNone, nullptr, kAlone, "the program's version",
     "Print the program's version.", SetCommand<Command::kVersion>},
};

constexpr CommandEntry kCommands[] = {
    {Command::kFind, "find", kForFind, "FILE", "one FILE",
     "load FILE (prints its size) and find the spot: the lines\n"
     "\"Spot: (x, y)\", \"SpotMaxRadius: r\" and an empty line"},
    {Command::kProbe, "probe", kForProbe, "FILE X Y", "FILE X Y",
     "load FILE and probe the pixel at client position X, Y as a mouse press\n"
     "on the window would: position, colour, hue/luminance/saturation and the\n"
     "number of spot pixels of the search square"},
    {Command::kBatch, "batch", kForBatch, "DIR", "one DIR",
     "measure every *.jpg entry of DIR, or those of --glob (name order, without\n"
     "regard to case) into DIR/KelvarnResults.txt, as \"Process many screens\"\n"
     "does, without the pause; on a terminal a status line on standard error\n"
     "shows the progress"},
    {Command::kWatch, "watch", kForWatch, "DIR", "one DIR",
     "measure each *.jpg file written into DIR from now on (once it is closed\n"
     "after writing, or renamed into DIR), in arrival order, until a signal or\n"
     "the loss of DIR: one line per file on standard output at once,\n"
     "\"NAME X Y R FLAGS\" (X, Y, R as in the results file, FLAGS as in the CSV,\n"
     "\"-\" for none); a file gone before it is read, or that cannot be\n"
     "measured, gets a line on standard error and the watch goes on. No\n"
     "results file is written"},
};

}  // namespace

std::span<const OptionEntry> OptionTable() { return kOptions; }

std::span<const CommandEntry> CommandTable() { return kCommands; }

const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& o : kOptions)
    if (name == o.name || (o.alias != nullptr && name == o.alias)) return &o;
  return nullptr;
}

const CommandEntry* FindCommand(std::string_view name) {
  for (const CommandEntry& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::string CommandNames(unsigned commands, const char* separator, const char* last) {
  std::string names;
  int left = 0;
  for (const CommandEntry& c : kCommands) left += (commands & c.bit) != 0;
  for (const CommandEntry& c : kCommands) {
    if ((commands & c.bit) == 0) continue;
    if (!names.empty()) names += left == 1 ? last : separator;
    names += c.name;
    --left;
  }
  return names;
}

}  // namespace kelvarn::cli
