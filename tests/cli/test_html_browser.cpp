// The HTML report in a real browser: a drifting series of 200 frames with
// laser-off, two-spot, cut and edge frames, timed by their files (some by
// EXIF), and two files with awkward names go through `kelvarn-cli batch
// --html --json --report`, and headless Chromium opens the page from disk.
// Its DOM must hold a row per file with the numbers of the results file and
// the CSV report, a drift rate that an independent fit of the CSV gives, a
// time axis, plots whose scale the flagged outlier does not set, and links
// from the flagged list, the flag counts and every plot mark to rows that
// exist; the JSON report holds the page's figures. Its screenshots must
// show the plots and the thumbnails in the frames' own dark colours, and a
// thumbnail enlarged once its link is followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "image/formats/png_decoder.h"
#include "image/work_image.h"
#include "support/exif_writer.h"
#include "support/html_page.h"
#include "support/jpeg_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::CsvFields;
using test_support::HtmlRows;
using test_support::HtmlTextById;

constexpr int kFrames = 200;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  status = -1;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int s = ::pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A PNG screenshot's pixels, 0xAABBGGRR.
struct Screenshot {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  // The pixels within `tolerance` of #rrggbb in each channel.
  std::size_t Count(std::uint32_t rgb, int tolerance = 6) const {
    std::size_t n = 0;
    for (std::uint32_t p : pixels) {
      const int dr = static_cast<int>(p & 0xFF) - static_cast<int>(rgb >> 16);
      const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
      const int db = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>(rgb & 0xFF);
      n += std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance;
    }
    return n;
  }
  std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

Screenshot ReadPng(const fs::path& path) {
  const std::string png = ReadFile(path);
  Screenshot s;
  if (png.size() < 24) return s;
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  s.width = be32(16);
  s.height = be32(20);
  s.pixels.resize(std::size_t{s.width} * s.height);
  if (KelvarnPngDecode(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), s.width,
                       s.height, s.pixels.data()) != 0)
    s = Screenshot{};
  return s;
}

constexpr std::int64_t kStart = 1772352000;  // 2026-03-01T08:00:00Z, a frame a minute
// A violet below the channels' top, so that the spots are not clipped
// ("saturated").
constexpr TColor kViolet = RgbColor(140, 0, 215);

// A frame of the series: a dark, noisy camera picture (a greenish grey whose
// brightness varies from pixel to pixel, channels 6 to 35, so that no noise
// has the spot's hue) with violet discs of `radius` at offsets (dx, dy) from
// the centre (right, up).
WorkImage Frame(int n, const std::vector<std::pair<double, double>>& spots, double radius = 2.3) {
  WorkImage image(320, 240);
  std::uint32_t state = 1000u + static_cast<std::uint32_t>(n);  // the same every run
  const auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<unsigned>((state >> 16) % 24);
  };
  for (int j = 0; j < 240; ++j)
    for (int i = 0; i < 320; ++i) {
      const unsigned level = 6 + noise();
      TColor c = RgbColor(level + 4, level + 6, level);
      for (const auto& [dx, dy] : spots)
        if (std::hypot(i - (160 + dx), j - (120 - dy)) <= radius) c = kViolet;
      image.SetPixel(i, j, c);
    }
  return image;
}

// Full colour resolution, so the spot's violet does not bleed into the
// dark noise around it as stray spot pixels.
test_support::JpegOptions Coding() {
  test_support::JpegOptions o;
  o.quality = 95;
  o.subsampling = test_support::JpegSubsampling::k444;
  return o;
}

void SetTime(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The frame at place n + 1: the spot drifts 10 pixels right over the run,
// with a little jitter; every 50th frame from the 26th has the laser off,
// two frames a second spot, one the spot on the search square's edge far
// off, one is cut short. Every 20th file also says its time in EXIF (its
// wall clock at UTC+01:00).
void WriteSeries(const fs::path& dir) {
  for (int n = 0; n < kFrames; ++n) {
    const double dx = 10.0 * n / (kFrames - 1) + 0.4 * std::sin(n * 1.7);
    const double dy = 0.5 * std::cos(n * 0.9);
    std::vector<std::pair<double, double>> spots = {{dx, dy}};
    if (n % 50 == 25) spots.clear();
    if (n == 60 || n == 140) spots.emplace_back(dx + 12, dy);
    if (n == 100) spots = {{19.5, 18.6}};
    std::vector<std::uint8_t> bytes = test_support::EncodeJpeg(Frame(n, spots), Coding());
    if (n == 170) bytes.resize(bytes.size() * 55 / 100);
    if (n % 20 == 0) {
      const std::time_t wall = static_cast<std::time_t>(kStart + 60 * n + 3600);
      std::tm tm{};
      ::gmtime_r(&wall, &tm);
      char text[32];
      std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
      test_support::ExifFields exif;
      exif.date_time = text;
      exif.offset = "+01:00";
      bytes = test_support::WithSegment(bytes, test_support::ExifSegment(exif));
    }
    char name[32];
    std::snprintf(name, sizeof name, "frame%03d.jpg", n);
    test_support::WriteBytesFile((dir / name).string(), bytes);
    // A modification time that EXIF, where present, agrees with.
    SetTime(dir / name, kStart + 60 * n + (n % 20 == 0 ? 7 : 0));
  }
}

class HtmlReportInBrowser : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kelvarn-browser-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    const fs::path shots = dir_ / "shots";
    fs::create_directories(shots);
    WriteSeries(shots);
    // After them in the listing: a file without a spot and an awkward name,
    // and a name in UTF-8.
    const fs::path none = shots / "zz-none <&>\"'.jpg", utf8 = shots / "zz-\xc3\xa9t\xc3\xa9.jpg";
    test_support::WriteJpegFile(none.string(), Frame(0, {}), Coding());
    test_support::WriteJpegFile(utf8.string(), Frame(1, {{10.2, 0}}), Coding());
    SetTime(none, kStart + 60 * kFrames);
    SetTime(utf8, kStart + 60 * (kFrames + 1));
    int status = -1;
    Shell(Quoted(KELVARN_CLI_PATH) + " batch --radius 20 --jobs 2 --report " +
              Quoted((dir_ / "report.csv").string()) + " --html " +
              Quoted((dir_ / "report.html").string()) + " --json " +
              Quoted((dir_ / "report.json").string()) + " " + Quoted(shots.string()) +
              " >/dev/null 2>" + Quoted((dir_ / "batch.err").string()),
          status);
    ASSERT_EQ(status, 0) << ReadFile(dir_ / "batch.err");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Chromium, headless, on the report (and `fragment`) with `what`
  // (--dump-dom, or --screenshot=FILE): its standard output.
  static std::string Chromium(const std::string& what, const std::string& fragment = "",
                              const std::string& page = "report.html") {
    int status = -1;
    std::string chromium = Shell("command -v chromium || command -v chromium-browser", status);
    while (!chromium.empty() && chromium.back() == '\n') chromium.pop_back();
    if (chromium.empty()) {
      ADD_FAILURE() << "chromium is not installed (tools/install-deps.sh installs it)";
      return "";
    }
    const fs::path profile = dir_ / ("profile" + std::to_string(++runs_));
    const std::string out =
        Shell("timeout 240 " + Quoted(chromium) +
                  " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage"
                  " --no-first-run --no-default-browser-check --disable-extensions"
                  " --force-device-scale-factor=1 --force-color-profile=srgb --hide-scrollbars"
                  " --window-size=1280,3600 --user-data-dir=" +
                  Quoted(profile.string()) + " " + what + " " +
                  Quoted("file://" + (dir_ / page).string() + fragment) + " 2>" +
                  Quoted((dir_ / "chromium.err").string()),
              status);
    EXPECT_EQ(status, 0) << ReadFile(dir_ / "chromium.err");
    return out;
  }

  static fs::path dir_;
  static int runs_;
};

fs::path HtmlReportInBrowser::dir_;
int HtmlReportInBrowser::runs_ = 0;

// Text as a browser serialises it between tags.
std::string DomText(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The CSV's rows after the header, split into fields.
std::vector<std::vector<std::string>> CsvRows(const fs::path& path) {
  std::istringstream csv(ReadFile(path));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(csv, line);
  while (std::getline(csv, line)) rows.push_back(CsvFields(line));
  return rows;
}

// The number of fields of a CSV file's header row: that of every row.
std::size_t HeaderFields(const fs::path& path) {
  std::istringstream csv(ReadFile(path));
  std::string line;
  std::getline(csv, line);
  return CsvFields(line).size();
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM", parsed here.
double IsoSeconds(const std::string& iso) {
  std::tm tm{};
  tm.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(iso.substr(8, 2));
  tm.tm_hour = std::stoi(iso.substr(11, 2));
  tm.tm_min = std::stoi(iso.substr(14, 2));
  tm.tm_sec = std::stoi(iso.substr(17, 2));
  const double millis = std::stoi(iso.substr(20, 3)) / 1000.0;
  const int offset = (std::stoi(iso.substr(24, 2)) * 60 + std::stoi(iso.substr(27, 2))) * 60;
  return static_cast<double>(::timegm(&tm)) + millis - (iso[23] == '-' ? -offset : offset);
}

// A value of the JSON report, as jq prints it.
std::string Json(const std::string& path, const std::string& filter) {
  int status = -1;
  std::string out = Shell("jq -r " + Quoted(filter) + " " + Quoted(path), status);
  EXPECT_EQ(status, 0) << filter;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(HtmlReportInBrowser, RowsAndNumbersAreThoseOfTheResultsFileAndTheCsv) {
  const std::string dom = Chromium("--dump-dom");
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 400);

  std::istringstream results(ReadFile(dir_ / "shots" / "KelvarnResults.txt"));
  const std::vector<std::vector<std::string>> csv = CsvRows(dir_ / "report.csv");
  const auto rows = HtmlRows(dom);
  ASSERT_EQ(rows.size(), kFrames + 2u);
  ASSERT_EQ(csv.size(), rows.size());
  std::size_t found = 0, flagged[7] = {};
  const char* const flags[7] = {"none",    "too-many",  "edge",      "damaged",
                                "several", "saturated", "fit-failed"};
  // The page's cells: #, file, spot_x, spot_y, spot_max_radius, pixels,
  // flags, time, then the main spot's main_pixels, specks, fit_x, fit_y,
  // fit_sd, fit_w_major, fit_w_minor and main_flags; the CSV's fields in the
  // same order, with edge_pixels after flags, the whole spot's fields and
  // the message before the time, and the main spot's other fields between.
  const std::size_t csv_of_cell[] = {0, 0, 1, 2, 3, 4, 5, 12, 13, 14, 19, 20, 21, 22, 23, 28};
  constexpr std::size_t kMainFlagsCell = 15;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 16u) << i;
    ASSERT_EQ(csv[i].size(), HeaderFields(dir_ / "report.csv")) << i;
    EXPECT_EQ(row[0], std::to_string(i + 1));
    for (std::size_t k = 1; k < row.size(); ++k) EXPECT_EQ(row[k], csv[i][csv_of_cell[k]]) << i;
    std::string x, y, r;
    ASSERT_TRUE(static_cast<bool>(results >> x >> y >> r)) << i;
    // The results file keeps its stored line for a frame without a spot,
    // whose cells are empty.
    if (row[5] != "0")
      EXPECT_EQ(row[2] + " " + row[3] + " " + row[4], x + " " + y + " " + r) << i;
    else
      EXPECT_EQ(row[2] + row[3] + row[4], "") << i;
    // The page counts the main spot's flags, and the stored too-many.
    found += std::stol(row[8]) > 0;
    for (std::size_t f = 0; f < 7; ++f)
      flagged[f] +=
          (";" + row[f == 1 ? 6 : kMainFlagsCell] + ";").find(std::string(";") + flags[f] + ";") !=
          std::string::npos;
  }
  std::string more;
  EXPECT_FALSE(static_cast<bool>(results >> more));  // no more lines
  EXPECT_EQ(rows[kFrames][1], "zz-none <&>\"'.jpg");
  EXPECT_EQ(rows[kFrames + 1][1], "zz-\xc3\xa9t\xc3\xa9.jpg");
  // Each kind of bad frame where it was made.
  EXPECT_EQ(rows[25][6], "none");
  EXPECT_EQ(rows[60][6], "several");
  EXPECT_EQ(rows[100][6], "edge");
  EXPECT_NE(rows[170][6].find("damaged"), std::string::npos);
  EXPECT_EQ(rows[25][kMainFlagsCell], "none");
  EXPECT_EQ(rows[60][kMainFlagsCell], "several");
  // (The fitted centre of the spot cut by the square lies too near its
  // border to stand.)
  EXPECT_EQ(rows[100][kMainFlagsCell], "edge;fit-failed");
  EXPECT_NE(rows[170][kMainFlagsCell].find("damaged"), std::string::npos);
  EXPECT_EQ(rows[0][kMainFlagsCell], "");
  // Times: each frame's minute, EXIF's where it is (7 s before the file's).
  EXPECT_EQ(rows[0][7], "2026-03-01T09:00:00.000+01:00");
  EXPECT_EQ(IsoSeconds(rows[1][7]), kStart + 60);
  EXPECT_EQ(IsoSeconds(rows[20][7]), kStart + 60 * 20);

  EXPECT_EQ(HtmlTextById(dom, "files"), std::to_string(rows.size()));
  EXPECT_EQ(HtmlTextById(dom, "found"), std::to_string(found));
  for (std::size_t f = 0; f < 7; ++f)
    EXPECT_EQ(HtmlTextById(dom, std::string("flag-") + flags[f]), std::to_string(flagged[f]))
        << flags[f];
  EXPECT_EQ(flagged[0], 5u);
  EXPECT_EQ(flagged[4], 2u);
  EXPECT_EQ(flagged[5], 0u);
  EXPECT_EQ(flagged[6], 1u);
  EXPECT_NE(HtmlTextById(dom, "times").find("EXIF DateTimeOriginal (10 files)"), std::string::npos)
      << HtmlTextById(dom, "times");

  const std::size_t images = Count(dom, "<img src=\"data:image/png;base64,");
  EXPECT_EQ(Count(dom, "<svg"), 4u);
  for (const char* id : {"drift", "scatter", "radius", "allan-plot"})
    EXPECT_NE(dom.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + std::string(id) + "\""),
              std::string::npos)
        << id;
  EXPECT_EQ(images, rows.size());
  // Nothing that the page would fetch: the only addresses name SVG's
  // namespace.
  EXPECT_EQ(Count(dom, "http"), Count(dom, "http://www.w3.org/2000/svg"));
  EXPECT_EQ(Count(dom, "<script"), 0u);
  EXPECT_EQ(Count(dom, "<link"), 0u);
  EXPECT_EQ(Count(dom, "url("), 0u);
}

TEST_F(HtmlReportInBrowser, TheDriftIsTheCleanFramesFitAgainstTime) {
  const std::string dom = Chromium("--dump-dom");
  // An independent fit of the CSV's clean rows: SpotX against hours.
  double n = 0, st = 0, sv = 0, stt = 0, stv = 0, least = 1e300, most = -1e300;
  for (const std::vector<std::string>& row : CsvRows(dir_ / "report.csv")) {
    ASSERT_EQ(row.size(), HeaderFields(dir_ / "report.csv"));
    if (!row[5].empty()) continue;
    const double t = IsoSeconds(row[12]) / 3600, v = std::stod(row[1]);
    n += 1;
    st += t;
    sv += v;
    stt += t * t;
    stv += t * v;
    least = std::min(least, std::stod(row[2]));
    most = std::max(most, std::stod(row[2]));
  }
  ASSERT_GT(n, 180);
  const double slope = (n * stv - st * sv) / (n * stt - st * st);
  EXPECT_NEAR(slope, 10.0 / (199.0 / 60), 0.2);  // the drift the frames were made with
  const std::string page_slope = HtmlTextById(dom, "spot_x-clean-drift");
  EXPECT_NEAR(std::stod(page_slope), slope, std::abs(slope) * 0.01) << page_slope;
  // The JSON report holds the page's figures.
  const std::string json = (dir_ / "report.json").string();
  // The page rounds the drift to two significant digits of its standard
  // error; the JSON keeps it, its error and its interval in full.
  const double json_slope = std::stod(Json(json, ".stats.spot_x.clean.drift_per_hour"));
  const double se = std::stod(Json(json, ".stats.spot_x.clean.drift_se"));
  EXPECT_NEAR(std::stod(page_slope), json_slope, se / 10) << page_slope;
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "spot_x-clean-drift-se")), se, se / 10);
  EXPECT_LT(std::stod(Json(json, ".stats.spot_x.clean.drift_low95")), json_slope);
  EXPECT_GT(std::stod(Json(json, ".stats.spot_x.clean.drift_high95")), json_slope);
  EXPECT_EQ(Json(json, ".stats.spot_x.clean.drift_per_file"), "null");
  // The page leads with the main spot's fitted centre over the files whose
  // main spot has no flag: its drift, worked from the CSV's fit_x, and its
  // Allan deviation over one frame (in time order, as the files are), on the
  // page and in the JSON.
  std::vector<double> hours, fit_x;
  for (const std::vector<std::string>& row : CsvRows(dir_ / "report.csv"))
    if (row[28].empty() && !row[19].empty()) {
      hours.push_back(IsoSeconds(row[12]) / 3600);
      fit_x.push_back(std::stod(row[19]));
    }
  ASSERT_GT(fit_x.size(), 180u);
  EXPECT_EQ(Json(json, ".clean"), std::to_string(fit_x.size()));
  double mt = 0, mv = 0;
  for (std::size_t i = 0; i < fit_x.size(); ++i) {
    mt += hours[i] / static_cast<double>(fit_x.size());
    mv += fit_x[i] / static_cast<double>(fit_x.size());
  }
  double tt = 0, tv = 0;
  for (std::size_t i = 0; i < fit_x.size(); ++i) {
    tt += (hours[i] - mt) * (hours[i] - mt);
    tv += (hours[i] - mt) * (fit_x[i] - mv);
  }
  EXPECT_NEAR(tv / tt, 10.0 / (199.0 / 60), 0.2);
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "best_x-clean-drift")), tv / tt, 0.01);
  EXPECT_NEAR(std::stod(Json(json, ".stats.best_x.clean.drift_per_hour")), tv / tt, 0.001);
  double squares = 0;
  for (std::size_t i = 1; i < fit_x.size(); ++i)
    squares += (fit_x[i] - fit_x[i - 1]) * (fit_x[i] - fit_x[i - 1]);
  const double allan = std::sqrt(squares / (2 * static_cast<double>(fit_x.size() - 1)));
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "allan-best_x-1")), allan, 0.002);
  EXPECT_NEAR(std::stod(Json(json, ".allan.best_x[0].deviation")), allan, 0.002);
  EXPECT_EQ(Json(json, ".allan.best_x | map(.frames) | join(\",\")"), "1,2,4,8,16,32,64");
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "stability-best-two-major")),
              std::stod(Json(json, ".stability.best.two_sigma_major")), 0.001);
  // Each file's main-spot measures in the JSON, as the CSV has them.
  const std::vector<std::string> first = CsvRows(dir_ / "report.csv")[0];
  EXPECT_EQ(Json(json, ".per_file[0] | [.file, .clean] | map(tostring) | join(\",\")"),
            "frame000.jpg,true");
  for (const auto& [key, field] : {std::pair{"main_pixels", 13},
                                   {"specks", 14},
                                   {"main_x", 15},
                                   {"weighted_y", 18},
                                   {"fit_x", 19},
                                   {"fit_sd", 21},
                                   {"fit_w_minor", 23},
                                   {"d4s_major", 25},
                                   {"d4s_angle", 27}})
    EXPECT_EQ(std::stod(Json(json, std::string(".per_file[0].") + key)), std::stod(first[field]))
        << key;
  EXPECT_EQ(Json(json, ".per_file[0].best_x"), Json(json, ".per_file[0].fit_x"));
  EXPECT_EQ(Json(json,
                 ".per_file[25] | [.main_pixels, .fit_x, .best_x, .clean, .flags[0]] | "
                 "map(tostring) | join(\",\")"),
            "0,null,null,false,none");
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "stability-spot-two-major")),
              std::stod(Json(json, ".stability.spot.two_sigma_major")), 0.001);
  EXPECT_EQ(Json(json, ".stats.spot_y.clean.mean"), HtmlTextById(dom, "spot_y-clean-mean"));
  EXPECT_EQ(Json(json, ".stats.spot_x.all.sd"), HtmlTextById(dom, "spot_x-all-sd"));
  EXPECT_EQ(Json(json, ".clean"), HtmlTextById(dom, "clean"));
  EXPECT_EQ(Json(json, ".files"), HtmlTextById(dom, "files"));
  for (const char* flag : {"none", "too-many", "edge", "damaged", "several", "unreadable"})
    EXPECT_EQ(Json(json, std::string(".flags[\"") + flag + "\"]"),
              HtmlTextById(dom, std::string("flag-") + flag))
        << flag;
  EXPECT_EQ(Json(json, ".flagged | map(.file) | join(\",\")"),
            "frame025.jpg,frame060.jpg,frame075.jpg,frame100.jpg,frame125.jpg,frame140.jpg,"
            "frame170.jpg,frame175.jpg,zz-none <&>\"'.jpg");
  EXPECT_EQ(Json(json, ".times.axis"), "time");

  // The drift plot: time on its x axis, in the first frame's wall clock.
  const std::size_t from = dom.find("id=\"drift\""), to = dom.find("</svg>", from);
  ASSERT_NE(from, std::string::npos);
  const std::string drift = dom.substr(from, to - from);
  EXPECT_NE(drift.find("time (UTC+01:00), from 2026-03-01 09:00:00"), std::string::npos);
  for (const char* tick : {">09:30<", ">10:00<", ">11:00<", ">12:00<"})
    EXPECT_NE(drift.find(tick), std::string::npos) << tick;
  // Its value axis spans the clean frames (SpotY of the edge frame, 18.6,
  // would stretch it): every label within a few pixels of them.
  const std::regex label("text-anchor=\"end\">([^<]*)<");
  std::size_t labels = 0;
  for (auto it = std::sregex_iterator(drift.begin(), drift.end(), label);
       it != std::sregex_iterator(); ++it, ++labels) {
    const double v = std::stod((*it)[1]);
    EXPECT_GT(v, std::min(least, -1.0) - 3) << v;
    EXPECT_LT(v, 10 + 3) << v;
  }
  EXPECT_GE(labels, 3u);
  // The edge frame is drawn on the top edge, and links to its row.
  EXPECT_TRUE(
      std::regex_search(drift, std::regex("<a href=\"#f101\"><path d=\"M[0-9.]+ 24l4 8h-8z\"")))
      << drift.substr(0, 2000);
}

TEST_F(HtmlReportInBrowser, EveryLinkLeadsToARowOrAGroup) {
  const std::string dom = Chromium("--dump-dom");
  // Every link to a row (from the flagged list and every plot mark) names a
  // row that exists; every file of the run has a mark.
  const std::regex to_row("href=\"#f([0-9]+)\"");
  std::size_t links = 0;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), to_row); it != std::sregex_iterator();
       ++it, ++links)
    EXPECT_NE(dom.find("<tr id=\"f" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
  EXPECT_GT(links, 3u * kFrames);
  // The flagged list: each flagged CSV row's name, linked to its place, in
  // the group of each of its flags (the main spot's, and the stored
  // too-many); each flag count links to its group.
  const std::vector<std::vector<std::string>> csv = CsvRows(dir_ / "report.csv");
  const std::string list = dom.substr(dom.find("id=\"flagged\""));
  constexpr std::size_t kMainFlagsField = 28;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    std::string shown = csv[i][kMainFlagsField];
    if ((";" + csv[i][5] + ";").find(";too-many;") != std::string::npos)
      shown += (shown.empty() ? "" : ";") + std::string("too-many");
    if (shown.empty()) continue;
    std::istringstream flags(shown);
    for (std::string flag; std::getline(flags, flag, ';');) {
      const std::size_t group = list.find("id=\"flagged-" + flag + "\"");
      ASSERT_NE(group, std::string::npos) << flag;
      const std::string link =
          "<a href=\"#f" + std::to_string(i + 1) + "\">" + DomText(csv[i][0]) + "</a>";
      EXPECT_LT(list.find(link, group), list.find("</p>", group)) << link;
      EXPECT_NE(dom.find("<a href=\"#flagged-" + flag + "\">"), std::string::npos) << flag;
    }
  }
  // The summary to paste names the flagged files and the drift.
  const std::string summary = HtmlTextById(dom, "summary");
  EXPECT_NE(summary.find("Flagged edge: frame100.jpg"), std::string::npos) << summary;
  EXPECT_NE(summary.find(HtmlTextById(dom, "spot_x-clean-drift")), std::string::npos) << summary;
}

// A dark greenish pixel of the frames' thumbnails: each channel from 6 to
// 40, green above blue (the page's own dark text is neutral grey).
std::size_t DarkFramePixels(const Screenshot& shot) {
  std::size_t n = 0;
  for (std::uint32_t p : shot.pixels) {
    const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    n += b >= 6 && r < 40 && g < 42 && g > b + 3 && r > b + 1;
  }
  return n;
}

TEST_F(HtmlReportInBrowser, PlotsAndThumbnailsAreDrawn) {
  Chromium("--screenshot=" + Quoted((dir_ / "page.png").string()));
  const Screenshot shot = ReadPng(dir_ / "page.png");
  ASSERT_EQ(shot.width, 1280u);
  ASSERT_EQ(shot.height, 3600u);
  // The plots: the dots and lines of SpotX, SpotY and SpotMaxRadius, and the
  // red marks of the flagged frames (the legends' red swatches alone make
  // some 40 pixels).
  EXPECT_GT(shot.Count(0x1f77b4), 500u);
  EXPECT_GT(shot.Count(0xff7f0e), 300u);
  EXPECT_GT(shot.Count(0x9467bd), 200u);
  EXPECT_GT(shot.Count(0xd62728), 100u);
  // The thumbnails of the first frames in their own dark colours, not the
  // colour cube's black and dark green, and their green crosses.
  EXPECT_GT(DarkFramePixels(shot), 4u * 41 * 41 * 8 / 10);
  EXPECT_EQ(shot.Count(0x004000, 3), 0u);
  EXPECT_GT(shot.Count(0x008000, 0), 4u * 30);
}

TEST_F(HtmlReportInBrowser, AFollowedThumbnailLinkShowsItEnlarged) {
  Chromium("--screenshot=" + Quoted((dir_ / "zoom.png").string()), "#v1");
  const Screenshot shot = ReadPng(dir_ / "zoom.png");
  ASSERT_EQ(shot.width, 1280u);
  // The first frame's square, 41 pixels, fills 90 % of the window's width
  // (1152 pixels) in its middle: far more of its dark background and green
  // than the page's thumbnails have.
  EXPECT_GT(DarkFramePixels(shot), 1000u * 1000 / 2);
  EXPECT_GT(shot.Count(0x008000, 0), 2000u);
  EXPECT_LT(shot.At(5, 5) & 0xFF, 0x60u);  // the page, dimmed
}

// The cells of the page's table as a browser shows them, by the header of
// their column: a map per file row.
std::vector<std::map<std::string, std::string>> CellsByHeader(const std::string& dom) {
  const std::size_t head = dom.find("<thead>"), head_end = dom.find("</thead>");
  const std::regex th("<th[^>]*>([^<]*)</th>"), td("<td[^>]*>(.*?)</td>"),
      tr("<tr id=\"f[0-9]+\"[^>]*>(.*?)</tr>");
  std::vector<std::string> headers;
  const std::string header_row = dom.substr(head, head_end - head);
  for (auto it = std::sregex_iterator(header_row.begin(), header_row.end(), th);
       it != std::sregex_iterator(); ++it)
    headers.push_back((*it)[1]);
  std::vector<std::map<std::string, std::string>> rows;
  for (auto row = std::sregex_iterator(dom.begin(), dom.end(), tr); row != std::sregex_iterator();
       ++row) {
    const std::string cells = (*row)[1];
    std::map<std::string, std::string> by_header;
    std::size_t k = 0;
    for (auto it = std::sregex_iterator(cells.begin(), cells.end(), td);
         it != std::sregex_iterator() && k < headers.size(); ++it, ++k)
      by_header[headers[k]] = (*it)[1];
    rows.push_back(by_header);
  }
  return rows;
}

// A batch at the bench (3.45 um pixels, 200 mm, a reference and a 10 um
// tolerance): the page shows the CSV's offsets in each unit, the same
// off-target frames and settings as the JSON report, the stability in
// micrometres, and the tolerance's circle in the square plot.
TEST_F(HtmlReportInBrowser, TheAlignmentsUnitsReferenceAndToleranceAreThoseOfTheCsvAndJson) {
  const fs::path shots = dir_ / "bench";
  fs::create_directories(shots);
  for (int n = 0; n < 12; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bench%02d.jpg", n);
    test_support::WriteJpegFile((shots / name).string(),
                                Frame(n, {{0.6 * n - 1 + 0.3 * std::sin(n), 0.4 * std::cos(n)}}),
                                Coding());
    SetTime(shots / name, kStart + 60 * n);
  }
  int status = -1;
  Shell(Quoted(KELVARN_CLI_PATH) +
            " batch --radius 20 --pixel-size 3.45um --focal-length 200mm --reference 2,0"
            " --tolerance 10um --report " +
            Quoted((dir_ / "bench.csv").string()) + " --html " +
            Quoted((dir_ / "bench.html").string()) + " --json " +
            Quoted((dir_ / "bench.json").string()) + " " + Quoted(shots.string()) +
            " >/dev/null 2>&1",
        status);
  ASSERT_EQ(status, 0);
  const std::string dom = Chromium("--dump-dom", "", "bench.html");
  const std::string json = (dir_ / "bench.json").string();
  EXPECT_EQ(HtmlTextById(dom, "pixel-size"), "3.450 \u00b5m");
  EXPECT_EQ(HtmlTextById(dom, "focal-length"), "200.000 mm");
  EXPECT_EQ(HtmlTextById(dom, "reference"), "(2.000, 0.000) px from the image centre");
  EXPECT_EQ(HtmlTextById(dom, "tolerance"), "10.000 \u00b5m (2.899 px)");
  EXPECT_EQ(Json(json, ".alignment.tolerance.value"), "10");
  EXPECT_EQ(Json(json, ".alignment.reference.x"), "2");
  EXPECT_EQ(Json(json, ".alignment.focal_length_mm"), "200");
  // Each row: the CSV's offsets in each unit, its flags.
  const std::vector<std::vector<std::string>> csv = CsvRows(dir_ / "bench.csv");
  const auto rows = CellsByHeader(dom);
  ASSERT_EQ(rows.size(), csv.size());
  std::size_t off = 0;
  const std::pair<const char*, std::size_t> columns[] = {
      {"Offset X (px)", 29},        {"Offset Y (px)", 30},
      {"Offset (px)", 31},          {"Offset X (\u00b5m)", 32},
      {"Offset Y (\u00b5m)", 33},   {"Offset (\u00b5m)", 34},
      {"Offset X (\u00b5rad)", 35}, {"Offset Y (\u00b5rad)", 36},
      {"Offset (\u00b5rad)", 37},   {"Flags", 5}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& [header, field] : columns)
      EXPECT_EQ(rows[i].at(header), csv[i].at(field)) << header << " of row " << i + 1;
    // Beyond 10 um from (2, 0), by the CSV's own SpotX and SpotY.
    const bool beyond = std::hypot(std::stod(csv[i][1]) - 2, std::stod(csv[i][2])) * 3.45 > 10;
    EXPECT_EQ(csv[i][5], beyond ? "off-target" : "") << i + 1;
    off += beyond;
  }
  EXPECT_GT(off, 0u);
  EXPECT_LT(off, rows.size());
  EXPECT_EQ(HtmlTextById(dom, "flag-off-target"), std::to_string(off));
  EXPECT_EQ(Json(json, ".alignment.off_target"), std::to_string(off));
  EXPECT_EQ(Json(json, ".flags[\"off-target\"]"), std::to_string(off));
  // Off-target frames stay clean for the statistics.
  EXPECT_EQ(HtmlTextById(dom, "clean"), "12");
  EXPECT_EQ(Json(json, ".clean"), "12");
  // The stability in micrometres: the pixels' figures scaled.
  const double px = std::stod(HtmlTextById(dom, "stability-spot-px-two-major"));
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "stability-spot-um-two-major")), px * 3.45, 0.003);
  EXPECT_NEAR(std::stod(Json(json, ".alignment.stability.um.spot.two_sigma_major")), px * 3.45,
              0.003);
  EXPECT_NEAR(std::stod(HtmlTextById(dom, "stability-spot-urad-rms")),
              std::stod(HtmlTextById(dom, "stability-spot-px-rms")) * 17.25, 0.02);
  // The tolerance's circle in the square plot, about the reference.
  const std::size_t scatter = dom.find("id=\"scatter\"");
  ASSERT_NE(scatter, std::string::npos);
  EXPECT_NE(dom.find("<circle id=\"tolerance\"", scatter), std::string::npos);
  EXPECT_LT(dom.find("<circle id=\"tolerance\"", scatter), dom.find("</svg>", scatter));
}

// Every jq command the README shows, run on the JSON report of an ordinary
// radius-9 spot (more than 100 pixels, so every frame is "too-many"), or on
// that of the same frames at the bench (bench.json), prints numbers (or
// names with numbers), not null.
TEST(ReadmeJq, TheExamplesPrintNumbersForALargeSpot) {
  const fs::path dir = fs::temp_directory_path() / ("kelvarn-jq-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "shots");
  for (int n = 0; n < 12; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%02d.jpg", n);
    const fs::path file = dir / "shots" / name;
    test_support::WriteJpegFile(file.string(), Frame(n, {{0.3 * n + 0.2 * std::sin(n), 0}}, 9),
                                Coding());
    SetTime(file, kStart + 60 * n);
  }
  int status = -1;
  Shell(Quoted(KELVARN_CLI_PATH) + " batch --json " + Quoted((dir / "report.json").string()) + " " +
            Quoted((dir / "shots").string()) + " >/dev/null 2>&1",
        status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Json((dir / "report.json").string(), ".flags[\"too-many\"]"), "12");
  // bench.json: the same frames at the bench, some beyond the tolerance.
  Shell(Quoted(KELVARN_CLI_PATH) +
            " batch --pixel-size 3.45um --focal-length 200mm --reference 1,0 --tolerance 3um"
            " --json " +
            Quoted((dir / "bench.json").string()) + " " + Quoted((dir / "shots").string()) +
            " >/dev/null 2>&1",
        status);
  ASSERT_EQ(status, 0);
  const std::string readme = ReadFile(KELVARN_README);
  const std::regex example("`(jq [^`]*) (report|bench)\\.json`");
  std::size_t examples = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), example);
       it != std::sregex_iterator(); ++it, ++examples) {
    const std::string out = Shell(
        "cd " + Quoted(dir.string()) + " && " + (*it)[1].str() + " " + (*it)[2].str() + ".json",
        status);
    EXPECT_EQ(status, 0) << (*it)[1];
    EXPECT_TRUE(std::regex_search(out, std::regex("-?[0-9]"))) << (*it)[1] << ": " << out;
    EXPECT_EQ(out.find("null"), std::string::npos) << (*it)[1] << ": " << out;
  }
  EXPECT_GE(examples, 1u) << "the README shows no jq example";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvarn
