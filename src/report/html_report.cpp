#include "report/html_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "base/output_open.h"
#include "base/radius.h"
#include "report/output_file.h"
#include "report/report.h"
#include "report/thumbnail.h"
#include "report/visible_text.h"

namespace kelvarn::report {

std::string HtmlText(std::string_view text) {
  std::string out;
  for (char c : EscapeControls(text, true)) {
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
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

void Summary::Add(double value) {
  ++count_;
  if (count_ == 1) min_ = max_ = value;
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  const double delta = value - mean_;
  mean_ += delta / static_cast<double>(count_);
  squares_ += delta * (value - mean_);
}

double Summary::StandardDeviation() const {
  return count_ < 2 ? 0 : std::sqrt(squares_ / static_cast<double>(count_ - 1));
}

namespace {

// The square's side in the table: the thumbnails' side for the run's radius.
std::int32_t ThumbnailSideFor(const std::string& radius_text) {
  const std::optional<std::int32_t> radius = RadiusOfText(radius_text);
  return radius ? ThumbnailSide(2 * std::int64_t{*radius} + 1) : kThumbnailMaxSide;
}

constexpr const char* kStyle = R"(<style>
body{font:14px/1.4 sans-serif;margin:16px 20px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 10px}
h2{font-size:16px;margin:22px 0 6px}
table{border-collapse:collapse}
th,td{padding:2px 10px 2px 0;text-align:left;vertical-align:middle}
.num{text-align:right;font-variant-numeric:tabular-nums}
.facts th,.stats th{font-weight:normal;color:#555}
.stats th,.stats td{padding-left:16px}
.ended{display:inline-block;background:#fdecea;border:1px solid #d62728;padding:6px 10px;margin:8px 0}
.plots{display:flex;flex-wrap:wrap;gap:8px 24px;align-items:flex-start}
.plots svg{font:11px sans-serif}
.files th,.files td{padding:2px 8px;border-bottom:1px solid #ddd}
.files thead th{position:sticky;top:0;background:#eee}
.files tr.flagged{background:#fdecea}
.name{max-width:30em;overflow-wrap:anywhere}
.sq img{display:block;image-rendering:pixelated;background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%) 0 0/8px 8px}
.zoom{display:none}
.zoom:target{display:block;position:fixed;inset:0;z-index:1;background:rgba(0,0,0,.75);cursor:zoom-out}
.zoom:target::after{content:attr(title);position:absolute;left:12px;top:8px;color:#fff}
.zoom:target+a img{position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);width:min(90vw,90vh);height:auto;z-index:2;pointer-events:none}
)";

std::string Cell(const std::string& text) { return "<td class=\"num\">" + text + "</td>"; }

// The statistics row of one value; a dash where the files give no figure.
std::string StatsRow(const char* id, const char* title, const Summary& s) {
  const auto figure = [&](double v, bool given) { return Cell(given ? NumberText(v) : "&ndash;"); };
  const bool any = s.Count() > 0;
  return std::string("<tr id=\"") + id + "\"><th>" + title + "</th>" + figure(s.Mean(), any) +
         figure(s.StandardDeviation(), s.Count() > 1) + figure(s.Min(), any) +
         figure(s.Max(), any) + figure(s.PeakToPeak(), any) + "</tr>\n";
}

void Write(std::FILE* f, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    throw IoErrorFromErrno(errno);
}

// Removes a file on every way out unless kept.
struct Unlinker {
  std::string path;
  ~Unlinker() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::string HtmlRow(std::size_t place, std::string_view name, const SpotResult& r, bool damaged,
                    std::string_view png, std::int32_t side) {
  const std::string n = std::to_string(place);
  const std::string flags = ReportFlags(r, damaged);
  const NumberCells c = NumberCellsOf(r);
  std::string row = "<tr id=\"f" + n + "\"" + (flags.empty() ? "" : " class=\"flagged\"") + ">" +
                    Cell(n) + "<td class=\"name\">" + HtmlText(name) + "</td>" + Cell(c.spot_x) +
                    Cell(c.spot_y) + Cell(c.spot_max_radius) + Cell(c.pixels) +
                    "<td class=\"flags\">" + flags + "</td>" + Cell(c.all_x) + Cell(c.all_y) +
                    Cell(c.all_max_radius) + Cell(c.groups);
  if (png.empty()) return row + "<td class=\"sq\"></td></tr>\n";
  // A click on the thumbnail targets the overlay before it, which then
  // covers the window and shows the thumbnail enlarged over it; being fixed
  // in the window, it scrolls nothing. A click on the overlay goes to a
  // fragment that names nothing, which closes it where the page stands.
  const std::string s = std::to_string(side);
  return row + "<td class=\"sq\"><a class=\"zoom\" id=\"v" + n + "\" href=\"#shut\" title=\"" +
         HtmlText(name) + "\"></a><a href=\"#v" + n + "\"><img src=\"data:image/png;base64," +
         Base64(png) + "\" width=\"" + s + "\" height=\"" + s + "\" alt=\"search square of file " +
         n + "\"></a></td></tr>\n";
}

std::string UnreadableHtmlRow(std::size_t place, std::string_view name, std::string_view message) {
  const std::string n = std::to_string(place);
  return "<tr id=\"f" + n + "\" class=\"flagged\">" + Cell(n) + "<td class=\"name\">" +
         HtmlText(name) + "</td>" + Cell("") + Cell("") + Cell("") + Cell("") +
         "<td class=\"flags\">" + kUnreadableFlag + "</td>" + Cell("") + Cell("") + Cell("") +
         Cell("") + "<td class=\"message\">" + HtmlText(message) + "</td></tr>\n";
}

HtmlReport::HtmlReport(const std::filesystem::path& path, ReportRun run)
    : path_(path), run_(std::move(run)), side_(ThumbnailSideFor(run_.radius)) {
  CheckOutputPath(path_.string());
  // A page given through a link (ours) is written where the link points.
  path_ = ResolvedOutputPath(path_.string());
  // Short names, whatever the report's name: they never pass the file
  // system's limit.
  std::string name = path_.parent_path() / ".kelvarn-rows.XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw IoErrorFromErrno(errno);
  ::unlink(name.c_str());
  rows_ = ::fdopen(fd, "w+");
  if (rows_ == nullptr) {
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
}

HtmlReport::~HtmlReport() {
  if (rows_ != nullptr) std::fclose(rows_);
}

void HtmlReport::AddUnreadable(const std::string& name, const std::string& message) {
  flag_counts_.Add(kUnreadableFlag);
  PlotPoint p;
  p.place = points_.size() + 1;
  p.found = false;
  points_.push_back(p);
  Write(rows_, UnreadableHtmlRow(p.place, name, message));
}

void HtmlReport::Add(const std::string& name, const SpotResult& result, bool damaged,
                     std::string_view png) {
  const std::string flags = ReportFlags(result, damaged);
  flag_counts_.Add(flags);
  PlotPoint p;
  p.place = points_.size() + 1;
  p.found = result.count > 0;
  p.flagged = p.found && !flags.empty();
  p.x = result.SpotX;
  p.y = result.SpotY;
  p.r = result.SpotMaxRadius;
  if (p.found) {
    x_.Add(p.x);
    y_.Add(p.y);
    r_.Add(p.r);
  }
  points_.push_back(p);
  Write(rows_, HtmlRow(p.place, name, result, damaged, png, side_));
}

void HtmlReport::Finish(std::size_t listed, const std::string& ending) {
  if (std::fflush(rows_) != 0 || std::ferror(rows_)) throw IoErrorFromErrno(errno);
  Unlinker temporary;
  const int fd = CreateFileBeside(path_, temporary.path);
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f != nullptr) std::fclose(f);
    }
  } closer{out};

  std::optional<double> radius;
  if (const std::optional<std::int32_t> r = RadiusOfText(run_.radius)) radius = *r;
  std::string radius_text = HtmlText(run_.radius);
  if (radius) {
    const std::string value = TickLabel(*radius, 0);
    radius_text =
        value + " pixels" + (value == run_.radius ? "" : " (given as " + radius_text + ")");
  }
  const std::size_t files = points_.size();
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Kelvarn batch report: " +
      HtmlText(run_.directory) + "</title>\n" + kStyle + ".sq{width:" + std::to_string(side_) +
      "px;height:" + std::to_string(side_) + "px}\n</style>\n</head>\n<body>\n" +
      "<h1>Kelvarn batch report</h1>\n";
  if (!ending.empty())
    head += "<p class=\"ended\" id=\"ended\">" + HtmlText(ending) + " " + std::to_string(files) +
            " of " + std::to_string(listed) + " files were measured.</p>\n";
  head += "<table class=\"facts\">\n<tr><th>Directory</th><td id=\"directory\">" +
          HtmlText(run_.directory) + "</td></tr>\n<tr><th>Date</th><td id=\"date\">" +
          HtmlText(run_.date) + "</td></tr>\n<tr><th>Radius</th><td id=\"radius\">" + radius_text +
          "</td></tr>\n<tr><th>Files</th><td id=\"files\">" + std::to_string(files) +
          "</td></tr>\n<tr><th>Spots found</th><td id=\"found\">" + std::to_string(x_.Count()) +
          "</td></tr>\n";
  for (std::size_t i = 0; i < kFlagCount; ++i)
    head += std::string("<tr><th>Files flagged ") + kFlagNames[i] + "</th><td id=\"flag-" +
            kFlagNames[i] + "\">" + std::to_string(flag_counts_[i]) + "</td></tr>\n";
  head +=
      "</table>\n<h2>Statistics of the files with a spot</h2>\n<table class=\"stats\">\n"
      "<tr><th></th><th class=\"num\">mean</th><th class=\"num\">standard deviation</th>"
      "<th class=\"num\">min</th><th class=\"num\">max</th><th class=\"num\">peak-to-peak</th>"
      "</tr>\n" +
      StatsRow("stat-x", "SpotX (pixels)", x_) + StatsRow("stat-y", "SpotY (pixels)", y_) +
      StatsRow("stat-r", "SpotMaxRadius (pixels)", r_) +
      "</table>\n<h2>Plots</h2>\n<div class=\"plots\">\n" + DriftPlot(points_) + "\n" +
      ScatterPlot(points_, radius) + "\n" + RadiusPlot(points_) +
      "\n</div>\n<h2>Files</h2>\n"
      "<p>Flags: <b>none</b> no spot, <b>too-many</b> more than 100 spot pixels, <b>edge</b> a "
      "spot pixel on the border of the search square or of the image inside it (the spot may be "
      "cut), <b>damaged</b> truncated or corrupt data, <b>several</b> more than one group of "
      "spot pixels (touching through sides or corners), <b>unreadable</b> the file could not be "
      "measured. SpotX, SpotY and SpotMaxRadius follow the stored rule (the first 100 spot "
      "pixels in column order); All X, All Y and All radius are taken over every spot pixel. A "
      "file without a spot has no numbers. The picture is the search square after Find: spot "
      "pixels white, the green cross at the centroid" +
      std::string(run_.centroid == CentroidRule::kAll ? " of all spot pixels" : "") +
      ", colours rounded to 5 levels a channel, no picture checkered; click it to enlarge it, "
      "click again to close.</p>\n"
      "<table class=\"files\">\n<thead><tr><th class=\"num\">#</th><th>File</th>"
      "<th class=\"num\">SpotX</th><th class=\"num\">SpotY</th><th class=\"num\">SpotMaxRadius"
      "</th><th class=\"num\">Pixels</th><th>Flags</th><th class=\"num\">All X</th>"
      "<th class=\"num\">All Y</th><th class=\"num\">All radius</th><th class=\"num\">Groups"
      "</th><th>Search square</th></tr></thead>\n<tbody>\n";
  Write(out, head);
  std::rewind(rows_);
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, rows_)) > 0;)
    Write(out, std::string_view(block, n));
  if (std::ferror(rows_)) throw IoErrorFromErrno(errno);
  Write(out, "</tbody>\n</table>\n</body>\n</html>\n");
  if (std::fflush(out) != 0 || std::ferror(out)) throw IoErrorFromErrno(errno);
  std::FILE* f = out;
  out = nullptr;
  if (std::fclose(f) != 0) throw IoErrorFromErrno(errno);
  if (::rename(temporary.path.c_str(), path_.c_str()) != 0) throw IoErrorFromErrno(errno);
  temporary.path.clear();
}

}  // namespace kelvarn::report
