/*
 * Holds the command line's options and commands as two constant tables, with a setter function for
 * each option that checks its value and stores it in Options. A row joins an option's names, help
 * texts, commands and setter, so looking it up with FindOption() gives all that is needed to apply
 * it. Setters share one contract: true means accepted, and false means `error` holds a finished
 * message; on success `error` is left as it was. The lookups and CommandNames() walk the same
 * tables that OptionTable() and CommandTable() hand out, so the order of rows is also the order of
 * printed names.
 */
#include "app/cli/option_table.h"

#include <cstdint>

#include "base/errors.h"
#include "base/messages.h"
#include "base/name_pattern.h"
#include "base/number_text.h"
#include "base/quantity.h"
#include "base/radius.h"

namespace kelvarn::cli {
namespace {

// Keeps the radius as text, not as a number. This setter stores before it checks, so after a false
// `radius` holds the refused text; the other setters that check a value leave Options unchanged
// when they refuse it.
bool SetRadius(Options& o, const std::string& value, std::string& error) {
  o.radius = value;
  try {
    // The result is dropped: the call is here for the EConvertError it throws on bad text, whose
    // message becomes the error. An exception of another type passes through to the caller.
    ParseRadiusText(value);
  } catch (const EConvertError& e) {
    error = "--radius: " + BoxMessage(e.Message());
    return false;
  }
  return true;
}

// A reference to the array, not a pointer, so that std::size() still gives the number of names.
constexpr const auto& kCentroidRules = kCentroidRuleNames;

// The names come from kCentroidRuleNames, but the error message and the choices in the --centroid
// row spell them out. A new rule has to be added in all three places.
bool SetCentroid(Options& o, const std::string& value, std::string& error) {
  for (std::size_t i = 0; i < std::size(kCentroidRules); ++i)
    if (value == kCentroidRules[i]) {
      // The place in the list becomes the enum value, so the names must stand in the order of
      // CentroidRule's values, counted from 0. Reordering one without the other would silently
      // choose another rule.
      o.centroid = static_cast<CentroidRule>(i);
      return true;
    }
  error = "--centroid takes first100, all, main, weighted or fit, not '" + value + "'";
  return false;
}

bool SetMinPixels(Options& o, const std::string& value, std::string& error) {
  // The limits handed over are 1 and 2 to the power of 28, which is 268435456. Zero is left out,
  // so the smallest setting, 1, makes no group a speck by its size.
  const std::optional<std::int64_t> n = WholeNumberOf(value, 1, std::int64_t{1} << 28);
  if (!n) {
    error = "--min-pixels takes a whole number from 1, not '" + value + "'";
    return false;
  }
  o.min_pixels = *n;
  return true;
}

bool SetJobs(Options& o, const std::string& value, std::string& error) {
  // The message takes its upper limit from kMaxJobs, while the help texts of --jobs write 256 out.
  // Changing the constant means changing those texts too.
  const std::optional<std::int64_t> n = WholeNumberOf(value, 1, kMaxJobs);
  if (!n) {
    error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
            value + "'";
    return false;
  }
  // The narrowing to int loses nothing as long as kMaxJobs itself fits an int.
  o.jobs = static_cast<int>(*n);
  return true;
}

// --glob: one more file name pattern, once it is sound.
bool SetGlob(Options& o, const std::string& value, std::string& error) {
  // An empty string means that the pattern is sound; other text is the reason, which goes into the
  // message after the quoted pattern.
  const std::string problem = NamePatternProblem(value);
  if (!problem.empty()) {
    error = "--glob '" + value + "': " + problem;
    return false;
  }
  // Appends where most setters replace, which is what lets --glob be given again. Patterns stay in
  // the order given, and one given twice is kept twice.
  o.globs.push_back(value);
  return true;
}

// A setter of one of `names` (separated by single blanks), kept in `field`
// as the value of the same place in `values`.
template <auto field, typename Value, std::size_t n>
bool SetChoice(Options& o, const std::string& value, std::string& error, const char* option,
               const char* const (&names)[n], const Value (&values)[n]) {
  // `names` and `values` share the length n, so a list with an entry missing does not compile. A
  // wrong order does compile, and would store the wrong value. The match is exact, with regard to
  // case.
  for (std::size_t i = 0; i < n; ++i)
    if (value == names[i]) {
      o.*field = values[i];
      return true;
    }
  std::string all;
  // Joins the names for the message: three give "exif, mtime or order", two give "name or
  // natural". The test for the first name comes before the one for the last, so a single name
  // would get no "or" in front.
  for (std::size_t i = 0; i < n; ++i)
    all += (i == 0 ? "" : (i + 1 == n ? " or " : ", ")) + std::string(names[i]);
  error = std::string(option) + " takes " + all + ", not '" + value + "'";
  return false;
}

// "mtime" stands for TimeRule::kModified and "order" for TimeRule::kNone. The default that the
// help describes, EXIF and else the modification time, has no name here, so once --time is given
// this setter cannot bring it back.
bool SetTime(Options& o, const std::string& value, std::string& error) {
  constexpr const char* names[] = {"exif", "mtime", "order"};
  constexpr TimeRule rules[] = {TimeRule::kExif, TimeRule::kModified, TimeRule::kNone};
  return SetChoice<&Options::time>(o, value, error, "--time", names, rules);
}

// The two names also stand in the choices of the --order row, from which the completion script
// offers them. Both lists have to agree, or the shell would offer a word that is refused here.
bool SetOrder(Options& o, const std::string& value, std::string& error) {
  constexpr const char* names[] = {"name", "natural"};
  constexpr NameOrder orders[] = {NameOrder::kName, NameOrder::kNatural};
  return SetChoice<&Options::order>(o, value, error, "--order", names, orders);
}

// A length above zero ("3.45um", "200mm") for `field` of the alignment.
template <std::optional<double> Alignment::*field>
bool SetLength(Options& o, const std::string& value, std::string& error, const char* option) {
  const std::optional<Quantity> q = QuantityOf(value);
  // The kind is tested because a bare "3.45" is a number of pixels and not a length. The last test
  // is written as "not above 0" so that a value that is not a number would be refused as well,
  // which "at most 0" would let through.
  if (!q || q->kind != QuantityKind::kLength || !(q->value > 0)) {
    error = std::string(option) + " takes a length above 0 with its unit (nm, um, mm, cm or m), " +
            "not '" + value + "'";
    return false;
  }
  // The number is stored without its unit, in whatever unit QuantityOf() uses for lengths. The
  // pixel size and the focal length both come this way, so the two agree.
  o.alignment.*field = q->value;
  return true;
}

bool SetPixelSize(Options& o, const std::string& value, std::string& error) {
  return SetLength<&Alignment::pixel_size>(o, value, error, "--pixel-size");
}

// Looks at its own value alone. The rule that --focal-length needs --pixel-size concerns two
// options, so it is not tested in this setter.
bool SetFocalLength(Options& o, const std::string& value, std::string& error) {
  return SetLength<&Alignment::focal_length>(o, value, error, "--focal-length");
}

// A decimal number with an optional sign, the whole of `text`.
std::optional<double> SignedDecimal(std::string_view text) {
  // One leading minus is taken off and put back at the end, so QuantityOf() sees the text without
  // it: "-3" is read as "3" and returned as -3. Other characters before the digits are left for
  // QuantityOf() to judge.
  const bool negative = !text.empty() && text.front() == '-';
  const std::optional<Quantity> q = QuantityOf(text.substr(negative ? 1 : 0));
  // The pixel kind covers both a bare number and one with "px". The search for "px" tells them
  // apart, so "2" is taken and "2px" is refused.
  if (!q || q->kind != QuantityKind::kPixels || text.find("px") != std::string_view::npos)
    return std::nullopt;
  return negative ? -q->value : q->value;
}

bool SetReference(Options& o, const std::string& value, std::string& error) {
  // Splits at the first comma: "12.5,-3" gives 12.5 and -3. A further comma stays in the text for
  // y. Without a comma both halves are empty optionals, which leads to the same error as a bad
  // number.
  const std::size_t comma = value.find(',');
  // The view that SignedDecimal() gets points into a temporary string. That string lives until the
  // whole expression is done, and the function returns a number, so no view outlives it.
  const std::optional<double> x =
      comma == std::string::npos ? std::nullopt : SignedDecimal(value.substr(0, comma));
  const std::optional<double> y =
      comma == std::string::npos ? std::nullopt : SignedDecimal(value.substr(comma + 1));
  if (!x || !y) {
    error =
        "--reference takes X,Y in pixels right and up from the image centre, not '" + value + "'";
    return false;
  }
  o.alignment.reference_x = *x;
  o.alignment.reference_y = *y;
  // The flag tells a given reference of 0,0 from none at all, since the coordinates alone could
  // not. It is set after both numbers have been read, so a refused value leaves an earlier
  // reference whole.
  o.alignment.reference = true;
  return true;
}

bool SetTolerance(Options& o, const std::string& value, std::string& error) {
  // Takes every kind QuantityOf() can read, where SetLength() insists on a length. "2", "5um" and
  // "20urad" are all accepted here, and whether the scale that a length or an angle needs was
  // given is not tested at this point.
  const std::optional<Quantity> q = QuantityOf(value);
  if (!q) {
    error = "--tolerance takes a distance in px (or no unit), a length (um, mm...) or an angle " +
            std::string("(urad, mrad, rad), not '") + value + "'";
    return false;
  }
  // Keeps the whole quantity with its kind, not just the number, because the kind says whether the
  // offset is to be compared in pixels, as a length or as an angle. An empty optional stands for
  // no tolerance.
  o.alignment.tolerance = q;
  return true;
}

bool SetSettle(Options& o, const std::string& value, std::string& error) {
  // The lower limit is 0 here, not 1 as for --jobs, because 0 has a meaning of its own: measure
  // the file at once.
  const std::optional<std::int64_t> n = WholeNumberOf(value, 0, kMaxSettleMs);
  if (!n) {
    error = "--settle takes milliseconds, a whole number from 0 to " +
            std::to_string(kMaxSettleMs) + ", not '" + value + "'";
    return false;
  }
  o.settle_ms = *n;
  return true;
}

// Seconds with at most three decimals ("2", "0.5") as milliseconds, or
// nothing for any other text.
std::optional<std::int64_t> MillisecondsOf(const std::string& text) {
  // Works on the text instead of a floating-point number, so that "0.01" becomes exactly 10 and no
  // rounding can move a value across a limit.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
  // Refuses ".5" (no whole part), "2." (a point with nothing after it) and "0.0005" (finer than a
  // millisecond), instead of rounding or guessing.
  if (whole.empty() || decimals.size() > 3 || (point != std::string::npos && decimals.empty()))
    return std::nullopt;
  // Both parts must be plain digits, which refuses signs, blanks, exponents and a second point. It
  // also means that std::stoi() below cannot throw, as it gets exactly three digits.
  for (const char c : whole + decimals)
    if (c < '0' || c > '9') return std::nullopt;
  // Fills up on the right, so that the decimals count thousandths: "5" becomes "500" and "05"
  // becomes "050". No decimals give "000".
  decimals.resize(3, '0');
  // Limiting the whole seconds first keeps the multiplication below from overflowing. The decimals
  // are not covered: with a limit of 3600 seconds "3600.5" passes here as 3600500, and SetPoll()
  // has to refuse it.
  const std::optional<std::int64_t> seconds = WholeNumberOf(whole, 0, kMaxPollMs / 1000);
  if (!seconds) return std::nullopt;
  // "2" gives 2 * 1000 + 0 = 2000, and "0.25" gives 0 * 1000 + 250 = 250.
  return *seconds * 1000 + std::stoi(decimals);
}

bool SetPoll(Options& o, const std::string& value, std::string& error) {
  const std::optional<std::int64_t> ms = MillisecondsOf(value);
  // Zero is let through apart from the range, because it turns the listing off instead of asking
  // for a very short interval. The empty result is tested first, as the later tests read the
  // value. The message writes the lower limit as 0.01, so it has to change together with
  // kLeastPollMs.
  if (!ms || (*ms != 0 && *ms < kLeastPollMs) || *ms > kMaxPollMs) {
    error = "--poll takes seconds, 0 or from 0.01 to " + std::to_string(kMaxPollMs / 1000) +
            ", not '" + value + "'";
    return false;
  }
  o.poll_ms = *ms;
  return true;
}

// A setter that keeps the value in the member `field` of Options.
template <auto field>
bool SetText(Options& o, const std::string& value, std::string&) {
  // Stores the text as it is and cannot fail; a path is not looked up here. Giving the option
  // again replaces the earlier value. Serves --report, --html, --json and --reference-from, each
  // with its own member.
  o.*field = value;
  return true;
}

// A setter that sets the switch `field` of Options.
template <auto field>
bool SetSwitch(Options& o, const std::string&, std::string&) {
  // The value is ignored, as switches take none. No setter puts a switch back to false, so giving
  // one twice is the same as giving it once.
  o.*field = true;
  return true;
}

// --help and --version stand for a command of their own.
template <Command command>
bool SetCommand(Options& o, const std::string&, std::string&) {
  // Writes over whatever command was set before, so of --help and --version the one applied last
  // wins.
  o.command = command;
  return true;
}

// The sets of commands in this table are bit masks: they decide which synopsis lines and
// completions show an option and which names stand before its help.
constexpr unsigned kForBatchAndWatch = kForBatch | kForWatch;
// Leaves out probe, which reports a single pixel and has no offset from a reference to give.
constexpr unsigned kForAligning = kForFind | kForBatch | kForWatch;

// The order of rows is the order in the help, the manual and the completion. The short help is
// plain text with line breaks set by hand and none at its end; its first line is kept shorter
// where a prefix such as "batch, watch: " goes before it. The long help is roff, where a line that
// starts with a dot is a request, and its raw string ends at the first closing parenthesis
// followed by a quote. "@COLUMNS@" is filled in when the texts are built. Choices are separated by
// single blanks and must match the names the setter accepts.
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
     "also write a CSV row per file, in the columns\n"
     "@COLUMNS@.\n"
     "spot_* follow the first 100 spot pixels, all_* every one;\n"
     "groups counts separate spots. Flags: none\n"
     "(no spot: its number cells are empty), too-many (more than 100 spot\n"
     "pixels), edge (a spot pixel on the border of the search square or of\n"
     "the image inside it, so the spot may be cut; edge_pixels counts\n"
     "them), damaged (truncated or corrupt data), several (more than one\n"
     "spot), unreadable (--keep-going: the file could not be measured;\n"
     "message says why). time: the picture's EXIF DateTimeOriginal, else\n"
     "the file's modification time, ISO 8601 with the offset from UTC.\n"
     "The columns from main_pixels on are the main spot's (see the manual);\n"
     "main_flags: none, several, edge, saturated, damaged, fit-failed.\n"
     "The columns from offset_x on are the alignment's (--pixel-size ...),\n"
     "empty without their scale; the flag off-target: beyond --tolerance.\n"
     "remeasured: 1 for a file a watch measured again after it changed.\n"
     "CSV may not be DIR/KelvarnResults.txt. A batch replaces\n"
     "CSV; a watch appends each file's row at once, to the rows already in\n"
     "CSV when its first line is this header (a restarted watch keeps them;\n"
     "its page and JSON cover its own files only), and refuses a file with\n"
     "another first line",
     R"(also write a CSV row per file with the columns
@COLUMNS@.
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
Then the alignment's columns: offset_x, offset_y and offset (the spot of the
.B \-\-centroid
rule from the reference, right and up, and its length, in pixels; the
reference is the image centre unless
.B \-\-reference
or
.B \-\-reference\-from
gives one), offset_x_um, offset_y_um and offset_um (the same in micrometres,
with
.BR \-\-pixel\-size ),
offset_x_urad, offset_y_urad and offset_urad (as angles in microradians,
with
.BR \-\-focal\-length ),
and radius_um, d4s_major_um and d4s_minor_um (the rule's largest radius and
the D4\(*s diameters in micrometres); cells without their spot or scale are
empty.
With
.BR \-\-tolerance ,
the flag
.B off\-target
marks a frame farther from the reference than it allows.
The last column, remeasured, is 1 in the row of a file that a watch had
measured before under its name and measured again after it changed
(replaced, appended to, rewritten), else 0.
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
     "flagged files listed and linked to their rows, statistics of the main\n"
     "spot's fitted centre (then of the stored rule's figures) over the clean\n"
     "files (a main spot and no flag but too-many) and over all with a spot,\n"
     "the drift (slope of a least-squares line against time, px/hour, or\n"
     "against the place in the run when the times are all equal), plots\n"
     "scaled to the clean files, a plain-text summary to paste, and a row\n"
     "per file with its numbers, flags, time and a picture of its search\n"
     "square after Find.\n"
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
     "groups of fewer spot pixels are specks (default 10):\n"
     "they never make the main spot nor a frame several",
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
    {"--time", nullptr, "SOURCE", ValueKind::kChoice, "exif mtime order", kForBatchAndWatch,
     "where each file's time comes from: exif\n"
     "(the picture's EXIF DateTimeOriginal only; a file without one has no\n"
     "time), mtime (the file's modification time only) or order (no times:\n"
     "the drift is per file, along the order of the run). Default: EXIF,\n"
     "else the modification time",
     R"(where each file's time (the CSV's time, the axis of the drift and of
the plots) comes from:
.B exif
(the picture's EXIF DateTimeOriginal only: a file without one has no time
and is left out of a drift against time),
.B mtime
(the file's modification time only, whatever the picture says) or
.B order
(no times at all: the time cells are empty and the drift is per file,
along the order of the run).
Without it, the EXIF time, else the modification time.
For a series copied with
.BR cp ,
whose modification times are those of the copy,
.B exif
keeps the times the camera wrote and
.B order
places the frames by their names.)",
     SetTime},
    {"--order", nullptr, "ORDER", ValueKind::kChoice, "name natural", kForBatchAndWatch,
     "the order files are measured and written\n"
     "in: name (default: by name, without regard to case, as the window\n"
     "lists them) or natural (runs of digits as numbers: img2 before\n"
     "img10). It orders every output, the results file's lines included",
     R"(the order the files of a batch (and those already there for
.BR "watch \-\-existing" )
are measured and written in:
.B name
(the default: by name with ASCII letters folded, the order of the window's
"Process many screens", so that line
.I N
of the results file is the window's file
.IR N )
or
.B natural
(the same, but runs of decimal digits compared as the numbers they write,
leading zeros aside:
.B img2
before
.BR img10 ).
It orders every output: the results file's lines, the console lines, the
CSV rows, the page's table, the drift and the statistics along the files.
Names numbered without leading zeros want
.BR natural ;
the default stays that of the window, whose results file names no files
and is read by line number.)",
     SetOrder},
    {"--pixel-size", nullptr, "LENGTH", ValueKind::kText, nullptr, kForAligning,
     "the sensor's pixel pitch with its\n"
     "unit (3.45um, 0.00345mm): offsets, widths and stability also in\n"
     "micrometres",
     R"(the sensor's pixel pitch with its unit, e.g.
.B 3.45um
or
.B 0.00345mm
(units nm, um or \(mcm, mm, cm, m): the offsets, widths and positional
stability are also given in micrometres on the sensor, beside the pixels.)",
     SetPixelSize},
    {"--focal-length", nullptr, "LENGTH", ValueKind::kText, nullptr, kForAligning,
     "the focal length before the sensor\n"
     "(200mm), with --pixel-size: offsets and stability also in\n"
     "microradians",
     R"(the focal length of the optics before the sensor, e.g.
.BR 200mm ;
needs
.BR \-\-pixel\-size .
The offsets are also given as angles, atan(offset \(mu pixel size / focal
length), in microradians; the positional stability by the small-angle
scale pixel size / focal length.)",
     SetFocalLength},
    {"--reference", nullptr, "X,Y", ValueKind::kText, nullptr, kForAligning,
     "take the offsets from X,Y (pixels right\n"
     "and up from the image centre, as Spot: prints) instead of the centre",
     R"(take the offsets from the point
.IR X , Y
(pixels right and up from the image centre, as "Spot:" prints them, e.g.
.BR 12.5,\-3 )
instead of the image centre: a reticle's centre, or where the spot should
be.)",
     SetReference},
    {"--reference-from", nullptr, "FILE", ValueKind::kPath, nullptr, kForAligning,
     "take the offsets from the spot of FILE\n"
     "(a golden frame), measured by the run's --radius and --centroid",
     R"(take the offsets from the spot of
.I FILE
(a golden frame), measured as the run measures its files (its
.B \-\-radius
and
.BR \-\-centroid );
a
.I FILE
without a spot is a failure.
Excludes
.BR \-\-reference .)",
     SetText<&Options::reference_from>},
    {"--tolerance", nullptr, "DISTANCE", ValueKind::kText, nullptr, kForAligning,
     "the farthest the spot may lie from the\n"
     "reference: pixels (2, 2px), a length (5um, with --pixel-size) or an\n"
     "angle (20urad, with --focal-length). Beyond it a frame is flagged\n"
     "off-target (it stays clean for the statistics), find exits 3 and the\n"
     "watch's line ends in OFF (else OK)",
     R"(the farthest the spot may lie from the reference: pixels
.RB ( 2 ,
.BR 2px ),
a length on the sensor
.RB ( 5um ,
with
.BR \-\-pixel\-size )
or an angle
.RB ( 20urad ,
.BR 0.02mrad ,
with
.BR \-\-focal\-length ),
compared with the length of the offset in that unit.
A frame beyond it has the flag
.BR off\-target ,
which the reports count and list like the others; it is a verdict on the
frame, not a fault of its measurement, so the frame stays clean for the
statistics and the drift.
The square plot of the page shows the tolerance's circle about the
reference.
.B find
exits with status 3 when its frame is off target or has no spot; a watch's
line ends in
.B OK
or
.BR OFF .)",
     SetTolerance},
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
    {"--settle", nullptr, "MS", ValueKind::kText, nullptr, kForWatch,
     "measure a file once it has stayed unchanged (size, modification\n"
     "time, inode) for MS milliseconds after its last close or rename\n"
     "(default 200), so that a file written in parts or rewritten by a tag\n"
     "editor gives one line; 0 measures it at once",
     R"(measure a file once it has stayed unchanged (its size, modification time
and inode) for
.I MS
milliseconds after it was last closed after writing or renamed into
.I DIR
(default 200, 0 to 3600000): a writer that closes the file half-way and
appends, or a tag editor that rewrites it in place or by renaming a new
copy over it within that time, gives one line, of the final picture.
A file changed later (replaced, appended, rewritten) is measured again,
its line and CSV row marked
.BR remeasured .
.B 0
measures each file when it is closed or renamed, as it is, for the
shortest delay (a file found by listing the folder still waits 0.2 s).)",
     SetSettle},
    {"--poll", nullptr, "SECONDS", ValueKind::kText, nullptr, kForWatch,
     "list DIR every SECONDS (0.01 to 3600) instead of\n"
     "following the kernel's events, as a watch does by itself (every 1 s)\n"
     "on a network share (NFS, SMB, FUSE, 9p, ...); 0 never lists it",
     R"(list
.I DIR
every
.I SECONDS
(from 0.01 to 3600, with up to three decimals) instead of following the
kernel's inotify events.
A watch does so by itself, every second and saying so on standard error,
when
.I DIR
is on a file system whose files written by other computers the kernel
does not report (NFS, SMB/CIFS, FUSE such as sshfs or GlusterFS, 9p, Ceph,
AFS, Lustre and other cluster file systems).
.B 0
follows the kernel's events even there (when only this computer writes
into
.IR DIR ).
See
.BR WATCH .)",
     SetPoll},
    {"--help", "-h", nullptr, ValueKind::kNone, nullptr, kAlone, "this text",
     "Print the help text.", SetCommand<Command::kHelp>},
    {"--version", nullptr, nullptr, ValueKind::kNone, nullptr, kAlone, "the program's version",
     "Print the program's version.", SetCommand<Command::kVersion>},
};

// Each row ties a Command value to its name and to the bit that options use in their masks. The
// bits must differ from row to row, or one command would show the other's options. The operands
// text is printed in the synopsis and also read by BashCompletion(), which offers folders when it
// is exactly "DIR". Line breaks in the help are set by hand; the indent is added when the help is
// built. "--help" and "--version" are options, so they have no row here.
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
     "measure each *.jpg file, or those of --glob, written into DIR from now on\n"
     "(once unchanged for --settle MS after its close or rename), in arrival\n"
     "order, until a signal or the loss of DIR: one line per file on standard\n"
     "output at once, \"NAME X Y R FLAGS\" (X, Y, R as in the results file,\n"
     "FLAGS as in the CSV, \"-\" for none; with --pixel-size, --reference(-from)\n"
     "or --tolerance also \"DX DY D UNIT OK|OFF\", the offset from the\n"
     "reference); a file gone before it is read, or that cannot be measured,\n"
     "gets a line on standard error and the watch goes on. No results file is\n"
     "written"},
};

}  // namespace

// Gives a view of the table, not a copy. The table is constant and lives as long as the program,
// so the view and pointers to its rows stay valid.
std::span<const OptionEntry> OptionTable() { return kOptions; }

std::span<const CommandEntry> CommandTable() { return kCommands; }

// Takes the whole name with its dashes, "--jobs" or "-h", and matches it exactly, so a shortened
// name is not found. In the "--jobs=4" form the value has to be cut off before the call. Returns
// null for an unknown name; otherwise the pointer leads into the table and is not to be freed.
const OptionEntry* FindOption(std::string_view name) {
  // The alias is compared after the test for null, because a string view cannot be made from a
  // null pointer. The first match wins, so names and aliases must be unique across the table.
  for (const OptionEntry& o : kOptions)
    if (name == o.name || (o.alias != nullptr && name == o.alias)) return &o;
  return nullptr;
}

// Matches exactly and with regard to case; null means that there is no such command. "--help" and
// "--version" are not found here, but through FindOption().
const CommandEntry* FindCommand(std::string_view name) {
  for (const CommandEntry& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Lists the commands of a mask in table order, whatever the order of its bits. `last` stands
// before the final name, so ", " and " or " turn find, batch and watch into "find, batch or
// watch", while CommandsPrefix() passes ", " twice for a plain list. Bits without a row are
// ignored, and a mask that matches no row gives an empty string.
std::string CommandNames(unsigned commands, const char* separator, const char* last) {
  std::string names;
  int left = 0;
  // Counts the matching rows beforehand, since the loop below has to know when it has reached the
  // last one.
  for (const CommandEntry& c : kCommands) left += (commands & c.bit) != 0;
  for (const CommandEntry& c : kCommands) {
    if ((commands & c.bit) == 0) continue;
    // `left` still includes the current name, so 1 means that this is the last. For batch and
    // watch it is 2 at "batch", which gets no separator as the first name, and 1 at "watch", which
    // gets `last`. A single name also has `left` at 1, but the test for an empty list keeps the
    // separator away.
    if (!names.empty()) names += left == 1 ? last : separator;
    names += c.name;
    // Counts down for matching rows alone; the skipped ones left the loop body earlier and were
    // not part of the count.
    --left;
  }
  return names;
}

}  // namespace kelvarn::cli
