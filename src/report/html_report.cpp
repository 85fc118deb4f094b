/*
 * Builds the HTML page of a batch or watch run in two stages. Take turns each measured file into a
 * table row at once and appends it to a nameless temporary file, so the rows with their embedded
 * pictures need not stay in memory. Write may be called repeatedly: it composes all that stands
 * above the rows from the RunRecord and its statistics, copies the rows behind it, closes the
 * table and renames the result over the page. The stages share the rows stream, which stands at
 * its end between calls, the row count and the start bytes of the latest rows. The functions
 * between them each return a piece of HTML or plain text, and the order in which Write joins these
 * pieces is the order of the page.
 */
#include "report/html_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "base/errors.h"
#include "base/output_open.h"
#include "base/radius.h"
#include "report/allan_plot.h"
#include "report/base64.h"
#include "report/output_file.h"
#include "report/report.h"
#include "report/thumbnail.h"
#include "report/visible_text.h"

namespace kelvarn::report {

// Control characters are made visible first, then the five characters that HTML gives a meaning
// are replaced. Both kinds of quote are among them because the result also goes into attributes,
// such as the title of a picture's overlay. Apply it once only: a second pass would turn &amp;
// into &amp;amp;.
std::string HtmlText(std::string_view text) {
  std::string shown = EscapeControls(text, true);
  // Text with nothing to replace is returned without a second copy.
  if (shown.find_first_of("&<>\"'") == std::string::npos) return shown;
  std::string out;
  for (char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

namespace {

// What the page says of the clean files and the main spot's columns when
// the run leads with the main spot.
constexpr const char* kMainCleanHeader = "Clean files (a main spot, no flag but too-many)";
// Starts with a space because PlotsAndFiles joins it straight onto the sentence before it. It
// holds markup and entities, so it must not go through HtmlText.
constexpr const char* kMainColumnsText =
    " The flags of the files (the rows in red, the list above and the counts) are the main "
    "spot's: <b>none</b> no group of spot pixels large enough to be no speck, <b>several</b> "
    "a second group of at least a quarter of the main spot's pixels, <b>edge</b>, "
    "<b>saturated</b> the spot's core clipped, <b>damaged</b>, <b>fit-failed</b> the Gaussian "
    "fit gave no spot, with <b>too-many</b> and <b>unreadable</b> as above. Main px: the "
    "main spot's pixels (the largest group); Specks: the groups too small to count; Fit X, "
    "Fit Y: the fitted centre, right and up from the centre, with its standard error Fit sd; "
    "Fit w major and minor: its 1/e&sup2; radii; Main flags: the main spot's flags. The "
    "whole spot's columns are in the CSV and the JSON report.";

// The square's side in the table: the thumbnails' side for the run's radius.
std::int32_t ThumbnailSideFor(const std::string& radius_text) {
  // The search square reaches radius pixels to either side of its centre pixel: radius 30 gives
  // 61. The sum is made in 64 bits so that a large radius cannot overflow. A text that is no
  // radius gets the largest side.
  const std::optional<std::int32_t> radius = RadiusOfText(radius_text);
  return radius ? ThumbnailSide(2 * std::int64_t{*radius} + 1) : kThumbnailMaxSide;
}

// The style element is left open on purpose: PageHead adds the .sq rule, whose size is known only
// at run time, and then closes it. The .zoom rules rest on the markup of AppendPictureCell, since
// .zoom:target+a matches only a link that directly follows its overlay.
constexpr const char* kStyle = R"(<style>
body{font:14px/1.4 sans-serif;margin:16px 20px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 10px}
h2{font-size:16px;margin:22px 0 6px}
table{border-collapse:collapse}
th,td{padding:2px 10px 2px 0;text-align:left;vertical-align:middle}
.num{text-align:right;font-variant-numeric:tabular-nums}
.facts th,.stats th{font-weight:normal;color:#555}
.stats th,.stats td{padding-left:16px}
.stats td.num{white-space:nowrap}
.ended{display:inline-block;background:#fdecea;border:1px solid #d62728;padding:6px 10px;margin:8px 0}
.plots{display:flex;flex-wrap:wrap;gap:8px 24px;align-items:flex-start}
.plots svg{font:11px sans-serif}
.files th,.files td{padding:2px 8px;border-bottom:1px solid #ddd}
.files thead th{position:sticky;top:0;background:#eee}
.files tr.flagged{background:#fdecea}
.files tr:target{outline:2px solid #d62728}
.stats .group{text-align:center;border-bottom:1px solid #ccc}
.flaglist p{margin:4px 0;overflow-wrap:anywhere}
.timewarn{display:inline-block;background:#fff4e5;border:1px solid #e08a00;padding:6px 10px;margin:8px 0}
.timewarn p{margin:4px 0;overflow-wrap:anywhere}
.live{display:inline-block;background:#eef6fc;border:1px solid #1f77b4;padding:6px 10px;margin:8px 0}
pre{background:#f6f6f6;padding:8px;overflow-x:auto}
.name{max-width:30em;overflow-wrap:anywhere}
.sq img{display:block;image-rendering:pixelated;background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%) 0 0/8px 8px}
.zoom{display:none}
.zoom:target{display:block;position:fixed;inset:0;z-index:1;background:rgba(0,0,0,.75);cursor:zoom-out}
.zoom:target::after{content:attr(title);position:absolute;left:12px;top:8px;color:#fff}
.zoom:target+a img{position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);width:min(90vw,90vh);height:auto;z-index:2;pointer-events:none}
)";

// Lines of text for a <pre> element: each line made safe, the line ends kept.
std::string HtmlLines(const std::string& text) {
  // Lines are escaped one at a time so that HtmlText never sees a line end. For "a\nb" the first
  // turn takes "a" and adds the line end, the second takes "b" and adds none; a line end at the
  // very end of the text is kept as well.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out += HtmlText(std::string_view(text).substr(at, end - at));
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

// A figure of the statistics table: a dash where the files give none.
std::string Figure(const std::string& id, const std::string& text) {
  // The text goes in as it is, so a caller whose text may hold special characters escapes it
  // first. The id has to be unique on the page, which is why callers build it from the measure's
  // key and the figure's name.
  return "<td class=\"num\" id=\"" + id + "\">" + (text.empty() ? "&ndash;" : text) + "</td>";
}

// The statistics row of one measure: over the clean files (with the drift
// line's slope and the scatter about it), then over every file with a spot.
std::string StatsRow(const RunStatistics& st, std::size_t m) {
  // The index m picks the same measure from the keys, the titles and all the statistics arrays.
  // The cells must keep the order of StatsTable's header: five figures and four of the drift under
  // the clean files, then five under all files.
  const std::string key = kMeasureKeys[m];
  std::string row = "<tr id=\"stat-" + key + "\"><th>" + kMeasureTitles[m] + "</th>";
  // One value is enough for a mean, a minimum and a maximum, but a standard deviation needs two;
  // what is not given is passed as empty text and becomes a dash.
  const auto add = [&](const std::string& part, const Summary& s) {
    const bool any = s.Count() > 0;
    row +=
        Figure(key + "-" + part + "-mean", any ? NumberText(s.Mean()) : "") +
        Figure(key + "-" + part + "-sd", s.Count() > 1 ? NumberText(s.StandardDeviation()) : "") +
        Figure(key + "-" + part + "-min", any ? NumberText(s.Min()) : "") +
        Figure(key + "-" + part + "-max", any ? NumberText(s.Max()) : "") +
        Figure(key + "-" + part + "-p2p", any ? NumberText(s.PeakToPeak()) : "");
  };
  add("clean", st.clean_stats[m]);
  const Fit& fit = st.drift[m];
  const DriftTexts drift = DriftTextsOf(fit);
  row += Figure(key + "-clean-drift", drift.slope) +
         Figure(key + "-clean-drift-se", HtmlText(drift.se)) +
         Figure(key + "-clean-drift-interval", drift.interval) +
         Figure(key + "-clean-residual", fit.has_residual ? NumberText(fit.residual_sd) : "");
  add("all", st.all_stats[m]);
  return row + "</tr>\n";
}

// What the pictures' crosses (and the console lines) mark, in words.
const char* CentroidWords(CentroidRule rule) {
  // The switch has no default label, so a compiler that checks enumerations can report a rule
  // added later without its words. The last rule breaks out to the return at the end, which also
  // gives every path a value.
  switch (rule) {
    case CentroidRule::kAll:
      return "all spot pixels";
    case CentroidRule::kMain:
      return "the main spot";
    case CentroidRule::kWeighted:
      return "the main spot's weight";
    case CentroidRule::kFit:
      return "the main spot's Gaussian fit";
    case CentroidRule::kFirst100:
      break;
  }
  return "the first 100 spot pixels";
}

// Where the run's times come from, in words.
std::string TimesText(const RunStatistics& st) {
  std::string text;
  // Sources with no file are left out, so three files with an EXIF time and one without give "EXIF
  // DateTimeOriginal (3 files), modification time (1 file)".
  const auto part = [&](std::size_t n, const char* what) {
    if (n == 0) return;
    if (!text.empty()) text += ", ";
    text += what + std::string(" (") + std::to_string(n) + (n == 1 ? " file)" : " files)");
  };
  part(st.exif_times, "EXIF DateTimeOriginal");
  part(st.modified_times, "modification time");
  part(st.no_times, "none, the file could not be read");
  return text;
}

// An empty view may have a null pointer, so it never reaches fwrite. Success here means only that
// the stream took the bytes; a full disk may show up as late as the flush, which is why Write
// checks that too.
void WriteText(std::FILE* f, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    throw IoErrorFromErrno(errno);
}

// Appends the rows written so far (`rows` flushed) from the byte `from` on
// to `out`: copied by the system from file to file where it can, else read
// back a block at a time. The rows file stays at its end for the rows to
// come.
void AppendRows(std::FILE* rows, std::FILE* out, off_t from) {
  // The system's copy goes to the descriptor and bypasses the stream's buffer. Were the page's
  // head still in that buffer, it would land behind the rows.
  if (std::fflush(out) != 0 || std::ferror(out)) throw IoErrorFromErrno(errno);
  struct stat st;
  if (::fstat(::fileno(rows), &st) != 0) throw IoErrorFromErrno(errno);
  // The copy reads at this offset and advances it, leaving the rows descriptor's own position
  // alone, while the null pointer for the output makes the output's position move on.
  off_t at = from;
  while (at < st.st_size) {
    const ssize_t n = ::copy_file_range(::fileno(rows), &at, ::fileno(out), nullptr,
                                        static_cast<std::size_t>(st.st_size - at), 0);
    // The system may copy less than asked; `at` has already moved, so the next turn asks for the
    // remainder.
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // Not between these files (another file system, an old kernel, ...),
    // or nothing more from it: the rest through a buffer.
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EBADF)
      throw IoErrorFromErrno(errno);
    // Starts from `at` and not from `from`, so that rows the system has already copied are not
    // written twice.
    if (std::fseek(rows, at, SEEK_SET) != 0) throw IoErrorFromErrno(errno);
    std::vector<char> block(std::size_t{1} << 16);
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), rows)) > 0;)
      WriteText(out, std::string_view(block.data(), got));
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(rows)) throw IoErrorFromErrno(errno);
    break;
  }
  // Back to the end for the next rows.
  if (std::fseek(rows, 0, SEEK_END) != 0) throw IoErrorFromErrno(errno);
}

// Removes a file on every way out unless kept.
struct Unlinker {
  // Empty means there is nothing to remove. Write clears it after the rename, because by then the
  // name is no longer its own and another file could have taken it.
  std::string path;
  ~Unlinker() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// The picture cell of a row: the failure's message for a file that could
// not be measured, else the thumbnail (none when empty). A click on the
// thumbnail targets the overlay before it, which then covers the window and
// shows the thumbnail enlarged over it; being fixed in the window, it
// scrolls nothing. A click on the overlay goes to a fragment that names
// nothing, which closes it where the page stands.
void AppendPictureCell(std::string& row, const std::string& n, const std::string& title,
                       const FileRecord& r, std::int32_t side) {
  // The views may point into temporary strings such as the result of HtmlText. These live until
  // the end of the whole expression, thus until add has copied them into the row; the views must
  // not be kept beyond that.
  const auto add = [&](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) row += part;
  };
  if (r.Failed()) return add({"<td class=\"message\">", HtmlText(r.message), "</td>"});
  if (r.thumbnail.empty()) return add({"<td class=\"sq\"></td>"});
  const std::string s = std::to_string(side);
  // The title comes in already escaped by HtmlRow. The overlay has to stand directly before the
  // link, with nothing between them, for the style rule that enlarges the picture. Its id starts
  // with v because f and the same number already name the row.
  add({"<td class=\"sq\"><a class=\"zoom\" id=\"v", n, "\" href=\"#shut\" title=\"", title,
       "\"></a><a href=\"#v", n, "\"><img src=\"data:image/png;base64,"});
  // The digits are appended in place, which spares a second string of the picture's size.
  AppendBase64(row, r.thumbnail);
  add({"\" width=\"", s, "\" height=\"", s, "\" alt=\"search square of file ", n, "\"></a></td>"});
}

}  // namespace

// Walks kColumns with the same OnPage test as HtmlTableHeader, so that cells and headings line up.
// This holds as long as the record's main_measured agrees with the `main` given to the header.
std::string HtmlRow(std::size_t place, const FileRecord& r, std::int32_t side,
                    const Alignment& alignment) {
  const std::string n = std::to_string(place);
  const std::string title = HtmlText(r.name);
  const std::string_view png = r.thumbnail;
  // The row in one string, made once to its size.
  std::string row;
  // The title counts twice, once for the name cell and once for the overlay. Base64 makes 4
  // characters of every 3 bytes begun: a picture of 1000 bytes takes 334 * 4 = 1336. The 600 is
  // room for markup and figures; a longer row still works and merely grows the string.
  row.reserve(600 + 2 * title.size() + r.iso_time.size() + (png.size() + 2) / 3 * 4);
  const auto add = [&](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) row += part;
  };
  // The id is the target of the links in the list of flagged files, so `place` here must be the
  // place recorded there. The class gives the red background.
  add({"<tr id=\"f", n, IsClean(r) ? "\">" : "\" class=\"flagged\">"});
  for (const Column& column : kColumns) {
    if (!column.OnPage(r.main_measured, alignment)) continue;
    switch (column.kind) {
      case CellKind::kPlace:
        add({"<td class=\"num\">", n, "</td>"});
        break;
      case CellKind::kName:
        add({"<td class=\"name\">", title, "</td>"});
        break;
      case CellKind::kNumber:
        // The column holds a pointer to a member of the cells, so a new number column needs an
        // entry in kColumns and no new case here.
        add({"<td class=\"num\">", r.cells.*column.number, "</td>"});
        break;
      case CellKind::kFlags:
        add({"<td class=\"flags\">", r.flags_text, "</td>"});
        break;
      case CellKind::kMainFlags:
        add({"<td class=\"flags\">", r.cells.*column.number, "</td>"});
        break;
      case CellKind::kTime:
        add({"<td class=\"time\">", HtmlText(r.iso_time), "</td>"});
        break;
      case CellKind::kPicture:
        AppendPictureCell(row, n, title, r, side);
        break;
      // These kinds write no cell, so their columns have to stay off the page through OnPage, or
      // the header would have a heading more than the rows have cells. A failure's message is
      // shown in the picture cell instead.
      case CellKind::kMessage:
      case CellKind::kRemeasured:
        break;
    }
  }
  return row + "</tr>\n";
}

std::string HtmlTableHeader(bool main, const Alignment& alignment) {
  std::string header = "<thead><tr>";
  for (const Column& column : kColumns) {
    if (!column.OnPage(main, alignment)) continue;
    // The headings of places and numbers are aligned right like their cells in HtmlRow.
    const bool number = column.kind == CellKind::kPlace || column.kind == CellKind::kNumber;
    header += std::string(number ? "<th class=\"num\">" : "<th>") + column.page + "</th>";
  }
  return header + "</tr></thead>";
}

// side_ is worked out from run_ and not from `run`, which has been moved from by then. This needs
// run_ to be initialised before side_, and that order is set by the declarations in the class, not
// by this list.
HtmlReport::HtmlReport(const std::filesystem::path& path, ReportRun run)
    : path_(path), run_(std::move(run)), side_(ThumbnailSideFor(run_.radius)) {
  CheckOutputPath(path_.string());
  // A page given through a link (ours) is written where the link points.
  path_ = ResolvedOutputPath(path_.string());
  // Short names, whatever the report's name: they never pass the file
  // system's limit.
  // A file without a name once made (one a later run removes should this
  // process be killed before the name goes).
  std::string name;
  // Once its name is gone the file lives on through this descriptor alone, and the system frees
  // its space when that is closed, however the process ends.
  const int fd = CreateFileBeside(path_, name);
  ::unlink(name.c_str());
  // Opened for reading too, as AppendRows may have to read the rows back.
  rows_ = ::fdopen(fd, "w+");
  if (rows_ == nullptr) {
    // close may change errno, so the cause is saved first. The descriptor has to be closed here
    // because the destructor does not run for an object whose constructor throws.
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
  // Rows of a few KB each: written several at a time, not one by one (the
  // C library takes the size only with a buffer of ours).
  rows_buffer_ = std::make_unique_for_overwrite<char[]>(kRowsBuffer);
  // setvbuf has to come before anything is read from or written to the stream, and the buffer has
  // to stay alive for as long as the stream is open.
  std::setvbuf(rows_, rows_buffer_.get(), _IOFBF, kRowsBuffer);
}

// fclose still writes out of rows_buffer_. Closing in the destructor's body does this before the
// members, and the buffer with them, are destroyed.
HtmlReport::~HtmlReport() {
  if (rows_ != nullptr) std::fclose(rows_);
}

// The count is raised first, so places start at 1. ftell is asked before the row is written and so
// gives its first byte. Only the latest kLiveRows starts are kept: if that were 3, after five rows
// the front would be the start of row 3, from which a live page copies.
void HtmlReport::Take(const FileRecord& record) {
  ++rows_written_;
  row_starts_.push_back(std::ftell(rows_));
  if (row_starts_.size() > kLiveRows) row_starts_.pop_front();
  WriteText(rows_, HtmlRow(rows_written_, record, side_, run_.alignment));
}

namespace {

// The list of flagged files at the top of the page: a group per flag, each
// name a link to its row.
std::string FlaggedList(const RunRecord& record) {
  // A file with two flags stands in two groups. A group exists exactly when its ShownCount is
  // above zero, the same test by which PageHead decides whether a count becomes a link, so those
  // links find their target.
  if (record.Flagged().empty()) return "";
  std::string list = "<h2 id=\"flagged\">Flagged files</h2>\n<div class=\"flaglist\">\n";
  for (std::size_t f = 0; f < kShownFlagCount; ++f) {
    const std::size_t count = record.ShownCount(f);
    if (count == 0) continue;
    const std::string flag = kShownFlagNames[f];
    list += "<p id=\"flagged-" + flag + "\"><b>" + flag + "</b> (" + std::to_string(count) + "): ";
    bool first = true;
    for (const FlaggedFile& file : record.Flagged()) {
      if (!file.flags[f]) continue;
      list += (first ? "" : ", ") + std::string("<a href=\"#f") + std::to_string(file.place) +
              "\">" + HtmlText(file.name) + "</a>";
      // Cleared only after a file was listed, so files skipped for lacking the flag leave no stray
      // comma.
      first = false;
    }
    list += "</p>\n";
  }
  return list + "</div>\n";
}

// Spaces go in front, which aligns the text to the right. A text already as wide as the column is
// kept whole and pushes the rest of its line along; nothing is cut. The width is counted in bytes.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

// The result is plain text. PlotsAndFiles puts it on the page through HtmlLines, which does the
// HTML escaping, so here names get only their control characters made visible; using HtmlText as
// well would escape them twice.
std::string SummaryText(const ReportRun& run, const RunRecord& record, const RunStatistics& st,
                        std::size_t listed, const std::string& ending) {
  const auto visible = [](const std::string& text) { return EscapeControls(text, true); };
  std::string s = std::string("Kelvarn ") + (run.watch ? "watch" : "batch") + " of " +
                  visible(run.directory) + "\n";
  s += "Date: " + visible(run.date) + ", radius " + visible(run.radius) + ", centroid of " +
       CentroidWords(run.centroid) + "\n";
  // Only a batch has a number of files to compare with: it says, for example, "12 of 40 files were
  // measured." after the ending, while a watch gives the ending alone.
  if (!ending.empty())
    s += visible(ending) +
         (run.watch ? ""
                    : " " + std::to_string(st.files) + " of " + std::to_string(listed) +
                          " files were measured.") +
         "\n";
  s += "Files: " + std::to_string(st.files) + ", spots found: " + std::to_string(st.found) +
       ", clean: " + std::to_string(st.clean);
  // The word none with no number after it means that no file is flagged; the flag that is itself
  // called none always comes with its count.
  std::string flags;
  for (std::size_t f = 0; f < kShownFlagCount; ++f)
    if (record.ShownCount(f) > 0)
      flags += (flags.empty() ? "" : ", ") + std::string(kShownFlagNames[f]) + " " +
               std::to_string(record.ShownCount(f));
  s += "; flagged: " + (flags.empty() ? std::string("none") : flags) + "\n";
  if (!st.axis.first.empty())
    s += "Times: " + st.axis.first + " to " + st.axis.last + "; from " + TimesText(st) + "\n";
  for (const TimeWarning& w : st.time_warnings) s += "Doubtful times: " + WarningText(w) + "\n";
  const std::string unit = std::string("px/") + st.axis.Unit();
  // The label is 15 characters wide, the width to which titles are filled up below. The widths
  // after it (9, 9, 9, 9, 16, 9, 22, 11) are repeated in the rows, and both places have to change
  // together.
  s += "Clean files:   " + Padded("mean", 9) + Padded("sd", 9) + Padded("min", 9) +
       Padded("max", 9) + Padded("drift " + unit, 16) + Padded("se", 9) +
       Padded("95 % interval", 22) + Padded("resid. sd", 11) + "\n";
  for (std::size_t m : ShownMeasures(st)) {
    const Summary& c = st.clean_stats[m];
    const Fit& fit = st.drift[m];
    const DriftTexts drift = DriftTextsOf(fit);
    // Both arguments are worked out before `given` is looked at, so the functions of a Summary are
    // called for an empty one too, and their result is then replaced by a dash.
    const auto figure = [](bool given, const std::string& text, std::size_t width) {
      return Padded(given ? text : "-", width);
    };
    // A title of 13 characters gets 2 spaces. Titles may have at most 15: the subtraction is
    // unsigned, and a longer one would ask for an enormous string and throw.
    s += std::string(kMeasureTitles[m]) +
         std::string(15 - std::char_traits<char>::length(kMeasureTitles[m]), ' ') +
         figure(c.Count() > 0, NumberText(c.Mean()), 9) +
         figure(c.Count() > 1, NumberText(c.StandardDeviation()), 9) +
         figure(c.Count() > 0, NumberText(c.Min()), 9) +
         figure(c.Count() > 0, NumberText(c.Max()), 9) + figure(fit.has_slope, drift.slope, 16) +
         figure(fit.has_interval, drift.se, 9) + figure(fit.has_interval, drift.interval, 22) +
         figure(fit.has_residual, NumberText(fit.residual_sd), 11) + "\n";
  }
  for (std::size_t f = 0; f < kShownFlagCount; ++f) {
    if (record.ShownCount(f) == 0) continue;
    const std::string flag = kShownFlagNames[f];
    s += "Flagged " + flag + ":";
    for (const FlaggedFile& file : record.Flagged())
      if (file.flags[f]) s += " " + visible(file.name);
    s += "\n";
  }
  return s;
}

namespace {

// The warnings of the times, if any, in a box under the facts.
std::string TimeWarningsPart(const RunStatistics& st) {
  // Without warnings there is no box at all. The kind of each warning becomes part of its
  // paragraph's id, so two warnings of one kind would share an id.
  if (st.time_warnings.empty()) return "";
  std::string part =
      "<div class=\"timewarn\" id=\"time-warnings\"><b>The times are doubtful; the drift is "
      "fitted against them all the same.</b>\n";
  for (const TimeWarning& w : st.time_warnings)
    part += std::string("<p id=\"time-warning-") + w.kind + "\">" + HtmlText(WarningText(w, 20)) +
            "</p>\n";
  return part + "</div>\n";
}

// The page's head: its title, styles, whether it goes on or ended early,
// and the facts of the run with the flag counts and the flagged files.
std::string PageHead(const ReportRun& run_, std::int32_t side_, const RunRecord& record,
                     const RunStatistics& st, std::size_t listed, const std::string& ending,
                     bool live, const std::optional<double>& radius) {
  // The text as given is kept for a run whose radius could not be read as a number. Otherwise the
  // number is shown, for example "30 pixels", and the given text is added in brackets only when it
  // is spelt differently.
  std::string radius_text = HtmlText(run_.radius);
  if (radius) {
    const std::string value = TickLabel(*radius, 0);
    radius_text =
        value + " pixels" + (value == run_.radius ? "" : " (given as " + radius_text + ")");
  }
  const char* const what = run_.watch ? "watch" : "batch";
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Makes the browser load the page again every 2 seconds. A page written with `live` false lacks
  // the line, and so the last reload of a watch's page ends the reloading.
  if (live) head += "<meta http-equiv=\"refresh\" content=\"2\">\n";
  // The .sq rule completes the open style element of kStyle. It fixes the cell's size, so a
  // checkered square of the same size appears even where a row has no picture.
  head += std::string("<title>Kelvarn ") + what + " report: " + HtmlText(run_.directory) +
          "</title>\n" + kStyle + ".sq{width:" + std::to_string(side_) +
          "px;height:" + std::to_string(side_) + "px}\n</style>\n</head>\n<body>\n" +
          "<h1>Kelvarn " + what + " report</h1>\n";
  if (live)
    head +=
        "<p class=\"live\" id=\"live\">The watch goes on: this page shows the files measured "
        "so far and reloads itself.</p>\n";
  if (run_.watch)
    head +=
        "<p id=\"this-run\">This watch only: the files of a watch before it, whose rows a CSV "
        "report may hold, are not shown here.</p>\n";
  if (!ending.empty())
    head += "<p class=\"ended\" id=\"ended\">" + HtmlText(ending) +
            (run_.watch ? ""
                        : " " + std::to_string(st.files) + " of " + std::to_string(listed) +
                              " files were measured.") +
            "</p>\n";
  head += "<table class=\"facts\">\n<tr><th>Directory</th><td id=\"directory\">" +
          HtmlText(run_.directory) + "</td></tr>\n<tr><th>Date</th><td id=\"date\">" +
          HtmlText(run_.date) + "</td></tr>\n<tr><th>Radius</th><td id=\"radius\">" + radius_text +
          "</td></tr>\n<tr><th>Files</th><td id=\"files\">" + std::to_string(st.files) +
          "</td></tr>\n<tr><th>Spots found</th><td id=\"found\">" + std::to_string(st.found) +
          "</td></tr>\n<tr><th>" + (st.main ? kMainCleanHeader : "Clean files (no flag)") +
          "</th><td id=\"clean\">" + std::to_string(st.clean) + "</td></tr>\n";
  if (!st.axis.first.empty())
    head += "<tr><th>Times</th><td id=\"times\">" + HtmlText(st.axis.first) + " to " +
            HtmlText(st.axis.last) + "; from " + HtmlText(TimesText(st)) + "</td></tr>\n";
  for (std::size_t i = 0; i < kShownFlagCount; ++i) {
    // Flags that only the main spot can raise would always count zero in a run that does not
    // measure it, so their lines are left out.
    if (IsMainOnlyFlag(i) && !st.main) continue;
    const std::string flag = kShownFlagNames[i], count = std::to_string(record.ShownCount(i));
    head +=
        "<tr><th>Files flagged " + flag + "</th><td id=\"flag-" + flag + "\">" +
        (record.ShownCount(i) > 0 ? "<a href=\"#flagged-" + flag + "\">" + count + "</a>" : count) +
        "</td></tr>\n";
  }
  head += "</table>\n" + TimeWarningsPart(st) + FlaggedList(record);
  return head;
}

// A statistics table of `measures`.
std::string StatsTable(const RunStatistics& st, const std::vector<std::size_t>& measures,
                       const char* id) {
  // An empty id leaves the attribute out. The id must not be null, since its first character is
  // read. The two spans of 9 and 5 columns match the cells that StatsRow writes.
  const std::string unit = std::string("pixels/") + st.axis.Unit();
  std::string table =
      std::string("<table class=\"stats\"") + (*id ? std::string(" id=\"") + id + "\"" : "") +
      ">\n"
      "<tr><th></th><th colspan=\"9\" class=\"group\">clean files</th>"
      "<th colspan=\"5\" class=\"group\">all files with a spot</th></tr>\n"
      "<tr><th></th><th class=\"num\">mean</th><th class=\"num\">sd</th>"
      "<th class=\"num\">min</th><th class=\"num\">max</th><th class=\"num\">peak-to-peak</th>"
      "<th class=\"num\">drift (" +
      unit +
      ")</th><th class=\"num\">its se</th><th class=\"num\">95 % interval</th>"
      "<th class=\"num\">sd about it</th><th class=\"num\">mean</th>"
      "<th class=\"num\">sd</th><th class=\"num\">min</th><th class=\"num\">max</th>"
      "<th class=\"num\">peak-to-peak</th></tr>\n";
  for (std::size_t m : measures) table += StatsRow(st, m);
  return table + "</table>\n";
}

// The statistics tables of the measures shown: the main spot's first when
// the run leads with it, then the stored rule's in a table of their own.
std::string StatisticsPart(const RunStatistics& st) {
  // The explanation of the drift is made once and used by both forms of the part. It has to say
  // what the line was fitted against, because with equal times the slope is per place in the run
  // and not per unit of time.
  const std::string drift =
      " Drift: the slope of the least-squares line over the clean files against " +
      std::string(st.axis.by_time ? "their times"
                                  : "their places in the run (their times are all equal)") +
      ", its standard error and 95 % interval allowing for serially correlated residuals (" +
      kDriftIntervalMethod +
      "; the drift's digits follow its standard error), and the standard deviation about "
      "it." +
      (st.time_warnings.empty()
           ? std::string()
           : " <b id=\"drift-doubtful\">The times are doubtful (see above): so is the drift.</b>");
  const std::string stored_rule =
      "Clean files have a spot and no flag (for the whole-spot measures, \"too-many\" is no "
      "flag).";
  // The stored rule's measures (and the whole spot's) shown.
  std::vector<std::size_t> stored;
  for (std::size_t m : ShownMeasures(st))
    if (m < kBestX) stored.push_back(m);
  if (!st.main)
    return "<h2>Statistics</h2>\n<p>" + stored_rule + drift + "</p>\n" + StatsTable(st, stored, "");
  // The two tables follow different rules of what a clean file is, so the second gives its own
  // count, clean_first100. Their measures do not overlap, which keeps the ids of the rows unique.
  return "<h2>Statistics</h2>\n<p>Best X and Best Y: the main spot's fitted centre (Fit X, Fit "
         "Y), else its weighted centre; Fit radius: the fit's 1/e&sup2; radius along the major "
         "axis. Clean files have a main spot and none of the flags none, several, edge, "
         "saturated, damaged, fit-failed and unreadable; too-many counts only against the "
         "stored rule's figures below." +
         drift + "</p>\n" + StatsTable(st, {kBestX, kBestY, kBestRadius}, "") +
         "<h3 id=\"stored-rule\">The stored rule</h3>\n<p>SpotX, SpotY and SpotMaxRadius as "
         "the results file gives them (the first 100 spot pixels), All X, All Y and All radius "
         "over every spot pixel. " +
         stored_rule + " Clean files here: " + std::to_string(st.clean_first100) + ".</p>\n" +
         StatsTable(st, stored, "stats-stored");
}

// The Allan deviations of the centres led with (Best X and Best Y when the
// run leads with the main spot, else the stored rule's and the whole
// spot's shown), a row per averaging time.
std::string AllanPart(const RunStatistics& st) {
  // Radii are dropped here, as only the measures marked as places belong in the table. In a run
  // led by the main spot the stored rule's centres are dropped as well.
  std::vector<std::size_t> places;
  for (std::size_t m : ShownMeasures(st))
    if (kMeasureIsPlace[m] && (!st.main || m >= kBestX)) places.push_back(m);
  std::string part = "<table class=\"stats\" id=\"allan\">\n<tr><th class=\"num\">frames</th>";
  // All centres as measured come first, then all of them about the line. The loops over the cells
  // below nest in the same way, and the headings fit only while they do.
  for (bool detrended : {false, true})
    for (std::size_t m : places)
      part += std::string("<th class=\"num\">") + kMeasureTitles[m] +
              (detrended ? " about the line" : "") + "</th>";
  part += "</tr>\n";
  // The first centre's table sets the number of rows and the averaging times, and the others are
  // read at the same index, so they must have at least as many entries. With no centre to show,
  // the table has its heading only.
  const std::size_t rows = places.empty() ? 0 : st.allan[places[0]].size();
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string frames = std::to_string(st.allan[places[0]][i].frames);
    part += "<tr><td class=\"num\">" + frames + "</td>";
    for (bool detrended : {false, true})
      for (std::size_t m : places) {
        const AllanPoint& a = st.allan[m][i];
        part += Figure(
            std::string("allan-") + kMeasureKeys[m] + (detrended ? "-detrended-" : "-") + frames,
            NumberText(detrended ? a.detrended : a.deviation));
      }
    part += "</tr>\n";
  }
  // AllanPlot takes an x measure and draws the one after it as y, so each choice here is an x.
  // Without a main spot All X steps in when SpotX has fewer than two averaging times, for which
  // there would be no plot.
  const std::size_t plotted = st.main ? kBestX : st.allan[kSpotX].size() < 2 ? kAllX : kSpotX;
  return part + "</table>\n" + AllanPlot(st, plotted);
}

// The Allan deviations and the positional stability of the clean centres:
// the main spot's first when the run leads with it, the stored rule's, and
// the whole spot's when they differ.
std::string StabilityPart(const RunStatistics& st) {
  std::string part =
      "<h2 id=\"stability\">Stability</h2>\n<p>Overlapping Allan deviation of the clean "
      "centres in pixels, taken in time order over averaging times of 1, 2, 4, &hellip; frames "
      "(up to a third of them), as measured and about the drift line: white jitter falls as "
      "1/&radic;frames, a wander (random walk) rises or stays flat. Positional stability: 2&sigma; "
      "and 4&sigma; of the clean centres along the principal axes of their scatter (the major "
      "axis's angle from +x towards +y), and the RMS distance from their mean.</p>\n" +
      AllanPart(st) +
      "\n<table class=\"stats\" id=\"positional\">\n<tr><th></th>"
      "<th class=\"num\">2&sigma; major</th><th class=\"num\">2&sigma; minor</th>"
      "<th class=\"num\">4&sigma; major</th><th class=\"num\">4&sigma; minor</th>"
      "<th class=\"num\">angle (&deg;)</th><th class=\"num\">RMS radial</th></tr>\n";
  // The numbers index st.stability and the keys and titles beside it: 2 is the main spot, 0 the
  // stored rule, 1 the whole spot. They are pushed in the order in which the rows appear.
  std::vector<std::size_t> shown;
  if (st.main) shown.push_back(2);
  shown.push_back(0);
  if (st.whole_differs) shown.push_back(1);
  for (std::size_t k : shown) {
    const PositionalStability& p = st.stability[k];
    const std::string id = std::string("stability-") + kStabilityKeys[k];
    // Without a given scatter each figure of the row becomes a dash. Otherwise the multiples are
    // formed before rounding: a sigma of 0.0625 along the major axis is shown as 0.125 and 0.250.
    const auto figure = [&](const char* what, double value, int decimals) {
      return Figure(id + "-" + what, p.given ? TickLabel(value, decimals) : "");
    };
    part += std::string("<tr id=\"") + id + "\"><th>" + kStabilityTitles[k] + "</th>" +
            figure("two-major", 2 * p.sigma_major, 3) + figure("two-minor", 2 * p.sigma_minor, 3) +
            figure("four-major", 4 * p.sigma_major, 3) +
            figure("four-minor", 4 * p.sigma_minor, 3) + figure("angle", p.angle_degrees, 1) +
            figure("rms", p.rms_radial, 3) + "</tr>\n";
  }
  return part + "</table>\n";
}

// Where the files' times come from, as the table's note says it.
std::string TimeSourceText(TimeRule rule) {
  // Like CentroidWords, without a default label: the rule that breaks gets the text at the end.
  switch (rule) {
    case TimeRule::kExif:
      return "the EXIF DateTimeOriginal of the picture only (none without one)";
    case TimeRule::kModified:
      return "the file's modification time only";
    case TimeRule::kNone:
      return "none, the files are placed by their order";
    case TimeRule::kExifElseModified:
      break;
  }
  return "the EXIF DateTimeOriginal of the picture, else the file's modification time";
}

// The tolerance's circle for the square plot: about the reference.
std::optional<PlotCircle> ToleranceCircle(const Alignment& a) {
  // Without a tolerance that can be put into pixels there is no circle, and the plot is drawn
  // without one.
  const std::optional<double> r = ToleranceInPixels(a);
  if (!r) return std::nullopt;
  return PlotCircle{a.reference_x, a.reference_y, *r};
}

// The positional stability of the clean centres (`k`: 0 of SpotX, SpotY,
// 1 of All X, All Y) in `unit`, as a row of the alignment's table.
std::string ScaledStabilityRow(const Alignment& a, const RunStatistics& st, std::size_t k,
                               OffsetUnit unit) {
  // A unit that the run's figures cannot convert to gives no row at all instead of a row of
  // dashes. The angle of the major axis is not repeated here, since one scale for both directions
  // does not change it.
  const std::optional<double> scale = UnitsPerPixel(a, unit);
  if (!scale) return "";
  const PositionalStability& p = st.stability[k];
  const std::string id =
      std::string(k == 0 ? "stability-spot-" : "stability-all-") + UnitName(unit);
  const auto figure = [&](const char* what, double value) {
    return Figure(id + "-" + what, p.given ? TickLabel(value * *scale, 3) : "");
  };
  return "<tr id=\"" + id + "\"><th>" + (k == 0 ? "SpotX, SpotY" : "All X, All Y") + " (" +
         UnitName(unit, true) + ")</th>" + figure("two-major", 2 * p.sigma_major) +
         figure("two-minor", 2 * p.sigma_minor) + figure("four-major", 4 * p.sigma_major) +
         figure("four-minor", 4 * p.sigma_minor) + figure("rms", p.rms_radial) + "</tr>\n";
}

// The scale, reference and tolerance of a run given them, with the
// positional stability in their units; nothing for a run without.
std::string AlignmentPart(const Alignment& a, const RunStatistics& st) {
  if (!a.Given()) return "";
  // The text is taken as HTML, because callers pass entities such as the micro sign.
  const auto row = [](const char* title, const char* id, const std::string& text) {
    return std::string("<tr><th>") + title + "</th><td id=\"" + id + "\">" + text + "</td></tr>\n";
  };
  std::string part =
      "<h2 id=\"alignment\">Alignment</h2>\n<p>Offsets of the spot (by the run's centroid rule) "
      "from the reference, right and up. To bring the spot onto the reference, move it against "
      "its offset. A frame beyond the tolerance is flagged off-target; it stays clean for the "
      "statistics, a verdict on the frame and no fault of its measurement.</p>\n"
      "<table class=\"facts\">\n";
  // Lengths are held in metres and shown in handier units: a pixel size of 0.0000052 becomes 5.2
  // micrometres, a focal length of 0.1 becomes 100 mm.
  if (a.pixel_size)
    part += row("Pixel size", "pixel-size", NumberText(*a.pixel_size * 1e6) + " &micro;m");
  if (a.focal_length)
    part += row("Focal length", "focal-length", NumberText(*a.focal_length * 1e3) + " mm");
  part += row("Reference", "reference",
              "(" + NumberText(a.reference_x) + ", " + NumberText(a.reference_y) +
                  ") px from the image centre");
  // The tolerance is shown in the unit of the run, and its size in pixels follows in brackets
  // unless pixels are that unit already.
  if (a.tolerance)
    part += row("Tolerance", "tolerance",
                NumberText(ToleranceInUnit(*a.tolerance)) + " " + UnitName(a.Unit(), true) +
                    (a.Unit() == OffsetUnit::kPixel
                         ? ""
                         : " (" + NumberText(ToleranceInPixels(a).value_or(0)) + " px)"));
  part +=
      "</table>\n<table class=\"stats\" id=\"positional-scaled\">\n<tr><th></th>"
      "<th class=\"num\">2&sigma; major</th><th class=\"num\">2&sigma; minor</th>"
      "<th class=\"num\">4&sigma; major</th><th class=\"num\">4&sigma; minor</th>"
      "<th class=\"num\">RMS radial</th></tr>\n";
  // The stored rule's centres have up to three rows, one for each unit that can be reached, and
  // the whole spot's follow only when they differ.
  for (std::size_t k = 0; k < (st.whole_differs ? 2u : 1u); ++k)
    for (OffsetUnit unit : {OffsetUnit::kPixel, OffsetUnit::kMicrometre, OffsetUnit::kMicroradian})
      part += ScaledStabilityRow(a, st, k, unit);
  return part + "</table>\n";
}

// The plots, the summary, and the table of files up to its rows.
std::string PlotsAndFiles(const ReportRun& run_, const RunRecord& record, const RunStatistics& st,
                          std::size_t listed, const std::string& ending,
                          const std::optional<double>& radius) {
  // Ends inside the open table body: the rows and the closing tags are added by Write, so nothing
  // may be appended to this text that does not belong in front of the first row.
  std::string head;
  head += "<h2>Plots</h2>\n<div class=\"plots\">\n" +
          DriftPlot(record.Points(), st, run_.centroid) + "\n" +
          ScatterPlot(record.Points(), st, run_.centroid, radius, ToleranceCircle(run_.alignment)) +
          "\n" + RadiusPlot(record.Points(), st, run_.centroid) +
          "\n</div>\n<h2>Summary</h2>\n<pre id=\"summary\">" +
          HtmlLines(SummaryText(run_, record, st, listed, ending)) +
          "</pre>\n<h2>Files</h2>\n"
          "<p>Flags: <b>none</b> no spot, <b>too-many</b> more than 100 spot pixels, <b>edge</b> a "
          "spot pixel on the border of the search square or of the image inside it (the spot may "
          "be cut), <b>damaged</b> truncated or corrupt data, <b>several</b> more than one group "
          "of spot pixels (touching through sides or corners), <b>off-target</b> the spot lies "
          "beyond the tolerance from the reference (the file stays clean for the statistics), "
          "<b>unreadable</b> the file could not be measured. SpotX, SpotY and SpotMaxRadius follow "
          "the stored rule (the first 100 "
          "spot pixels in column order); All X, All Y and All radius are taken over every spot "
          "pixel. A file without a spot has no numbers." +
          std::string(st.main ? kMainColumnsText : "") +
          " Time: " + TimeSourceText(run_.time_rule) +
          ". The picture is the search square after "
          "Find: spot pixels white, the green cross at the centroid of " +
          CentroidWords(run_.centroid) +
          ", no picture checkered; click it to enlarge it, click again to close.</p>\n"
          "<table class=\"files\">\n" +
          HtmlTableHeader(st.main, run_.alignment) + "\n<tbody>\n";
  return head;
}

}  // namespace

// Makes the whole page anew on each call and leaves the rows file ready for more. Until the rename
// at the end the old page is untouched, so a failure on the way throws and leaves the last
// complete page in place.
void HtmlReport::Write(const RunRecord& record, std::size_t listed, const std::string& ending,
                       bool live) {
  // AppendRows takes the file's size from the system, which knows nothing of rows still in the
  // stream's buffer; without the flush the latest ones would be missing.
  if (std::fflush(rows_) != 0 || std::ferror(rows_)) throw IoErrorFromErrno(errno);
  const RunStatistics st = record.Statistics();
  Unlinker temporary;
  // The temporary file is made beside the page because rename works only within one file system.
  // From here on every early exit removes it through `temporary`.
  const int fd = CreateFileBeside(path_, temporary.path);
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
  // Holds a reference to `out`, so setting that to null is enough to disarm it. Being declared
  // after `temporary`, it is destroyed first: the file is closed, then removed.
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f != nullptr) std::fclose(f);
    }
  } closer{out};
  std::optional<double> radius;
  if (const std::optional<std::int32_t> r = RadiusOfText(run_.radius)) radius = *r;
  std::string head = PageHead(run_, side_, record, st, listed, ending, live, radius) +
                     AlignmentPart(run_.alignment, st) + StatisticsPart(st) + StabilityPart(st);
  head += PlotsAndFiles(run_, record, st, listed, ending, radius);
  // A page that reloads every few seconds stays small by showing only the latest rows. The final
  // page has `live` false and takes all of them.
  const bool latest = live && rows_written_ > kLiveRows;
  // The file table is the last one in the head, so the search runs from the end and is short. The
  // note goes in front of the table, which has to stay open for the rows.
  if (const std::size_t table = head.rfind("<table class=\"files\">");
      latest && table != std::string::npos)
    head.insert(table,
                "<p id=\"latest\">While the watch runs the table shows the "
                "latest " +
                    std::to_string(kLiveRows) + " of the " + std::to_string(rows_written_) +
                    " files; the page written when it ends shows them all.</p>\n");
  WriteText(out, head);
  // For a shortened table the copy starts at the first byte of the oldest row still remembered, so
  // it begins with a whole row; otherwise it starts at byte 0.
  AppendRows(rows_, out, latest ? row_starts_.front() : 0);
  WriteText(out, "</tbody>\n</table>\n</body>\n</html>\n");
  // Bytes still in the stream's buffer are not yet in the file, so the flush has to come before
  // the sync, and the sync before the new name is given.
  if (std::fflush(out) != 0 || std::ferror(out)) throw IoErrorFromErrno(errno);
  SyncOutput(::fileno(out));
  std::FILE* f = out;
  // fclose gives up the stream even when it fails, so `out` is cleared first to keep the closer
  // from closing it a second time.
  out = nullptr;
  if (std::fclose(f) != 0) throw IoErrorFromErrno(errno);
  // The rename replaces the page in one step, so a browser that reloads at this moment gets either
  // the old page or the new one, never half of one.
  if (::rename(temporary.path.c_str(), path_.c_str()) != 0) throw IoErrorFromErrno(errno);
  temporary.path.clear();
  SyncFolderOf(path_.string());
}

}  // namespace kelvarn::report
