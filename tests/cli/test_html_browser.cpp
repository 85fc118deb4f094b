// The HTML report in a real browser: the benchmark's 200 screenshots and a
// few files with flags and awkward names go through `kelvarn-cli batch
// --html`, and headless Chromium opens the page from disk. Its DOM must hold
// a row per file with the numbers of the results file and the CSV report and
// one SVG per plot; its screenshots must show the plots and the thumbnails,
// and a thumbnail enlarged once its link is followed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/formats/png_decoder.h"
#include "image/work_image.h"
#include "support/html_page.h"
#include "support/jpeg_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::CsvFields;
using test_support::HtmlRows;
using test_support::HtmlTextById;

constexpr int kScreenshots = 200;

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

// A small grey picture with a violet disc.
WorkImage Picture(int w, int h, double x, double y, double r) {
  WorkImage image(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      image.SetPixel(i, j, std::hypot(i - x, j - y) <= r ? RgbColor(160, 0, 255) : 0x00707070);
  return image;
}

class HtmlReportInBrowser : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kelvarn-browser-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    const fs::path shots = dir_ / "shots";
    fs::create_directories(shots);
    int status = -1;
    Shell(Quoted(KELVARN_SCREENSHOTS) + " " + Quoted(shots.string()) + " " +
              std::to_string(kScreenshots),
          status);
    ASSERT_EQ(status, 0) << "the benchmark's screenshots";
    // After them in the listing: a file without a spot and an awkward name,
    // a spot on the square's edge, a damaged file, a name in UTF-8.
    test_support::WriteJpegFile((shots / "zz-none <&>\"'.jpg").string(),
                                Picture(400, 300, 20, 20, 3));
    test_support::WriteJpegFile((shots / "zz-edge.jpg").string(), Picture(400, 300, 280, 150, 4));
    auto bytes = test_support::EncodeJpeg(Picture(400, 300, 200, 150, 3));
    bytes.resize(bytes.size() * 3 / 4);
    test_support::WriteBytesFile((shots / "zz-damaged.jpg").string(), bytes);
    test_support::WriteJpegFile((shots / "zz-\xc3\xa9t\xc3\xa9.jpg").string(),
                                Picture(400, 300, 190, 160, 3));
    Shell(Quoted(KELVARN_CLI_PATH) + " batch --jobs 2 --report " +
              Quoted((dir_ / "report.csv").string()) + " --html " +
              Quoted((dir_ / "report.html").string()) + " " + Quoted(shots.string()) +
              " >/dev/null 2>" + Quoted((dir_ / "batch.err").string()),
          status);
    ASSERT_EQ(status, 0) << ReadFile(dir_ / "batch.err");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Chromium, headless, on the report (and `fragment`) with `what`
  // (--dump-dom, or --screenshot=FILE): its standard output.
  static std::string Chromium(const std::string& what, const std::string& fragment = "") {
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
                  " --window-size=1280,2000 --user-data-dir=" +
                  Quoted(profile.string()) + " " + what + " " +
                  Quoted("file://" + (dir_ / "report.html").string() + fragment) + " 2>" +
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

TEST_F(HtmlReportInBrowser, RowsAndNumbersAreThoseOfTheResultsFileAndTheCsv) {
  const std::string dom = Chromium("--dump-dom");
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 400);

  std::istringstream results(ReadFile(dir_ / "shots" / "KelvarnResults.txt"));
  std::istringstream csv(ReadFile(dir_ / "report.csv"));
  std::string header;
  std::getline(csv, header);
  const auto rows = HtmlRows(dom);
  ASSERT_EQ(rows.size(), kScreenshots + 4u);
  std::size_t found = 0, flagged[4] = {};
  const char* const flags[4] = {"none", "too-many", "edge", "damaged"};
  // The page's cells: #, file, spot_x, spot_y, spot_max_radius, pixels,
  // flags, all_x, all_y, all_max_radius, groups; the CSV's fields in the same
  // order, with edge_pixels after flags and the message last.
  const std::size_t csv_of_cell[] = {0, 0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
  double sum_x = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 11u) << i;
    std::string line;
    ASSERT_TRUE(std::getline(csv, line)) << i;
    const std::vector<std::string> fields = CsvFields(line);
    ASSERT_EQ(fields.size(), 12u) << line;
    EXPECT_EQ(row[0], std::to_string(i + 1));
    for (std::size_t k = 1; k < row.size(); ++k) EXPECT_EQ(row[k], fields[csv_of_cell[k]]) << line;
    std::string x, y, r;
    ASSERT_TRUE(static_cast<bool>(results >> x >> y >> r)) << i;
    // The results file keeps its stored line for a frame without a spot,
    // whose cells are empty.
    if (row[5] != "0")
      EXPECT_EQ(row[2] + " " + row[3] + " " + row[4], x + " " + y + " " + r) << i;
    else
      EXPECT_EQ(row[2] + row[3] + row[4], "") << i;
    if (std::stol(row[5]) > 0) {
      ++found;
      sum_x += std::stod(row[2]);
    }
    for (std::size_t f = 0; f < 4; ++f)
      flagged[f] +=
          (";" + row[6] + ";").find(std::string(";") + flags[f] + ";") != std::string::npos;
  }
  EXPECT_FALSE(static_cast<bool>(results >> header));  // no more lines
  EXPECT_EQ(rows[kScreenshots][1], "zz-damaged.jpg");
  EXPECT_EQ(rows[kScreenshots + 2][1], "zz-none <&>\"'.jpg");
  EXPECT_EQ(rows[kScreenshots + 3][1], "zz-\xc3\xa9t\xc3\xa9.jpg");
  EXPECT_EQ(rows[kScreenshots + 1][6], "edge");

  EXPECT_EQ(HtmlTextById(dom, "files"), std::to_string(rows.size()));
  EXPECT_EQ(HtmlTextById(dom, "found"), std::to_string(found));
  for (std::size_t f = 0; f < 4; ++f)
    EXPECT_EQ(HtmlTextById(dom, std::string("flag-") + flags[f]), std::to_string(flagged[f]));
  EXPECT_GE(flagged[0], 1u);
  EXPECT_GE(flagged[2], 1u);
  EXPECT_GE(flagged[3], 1u);
  // The mean of SpotX, from the rounded figures of the rows.
  const std::string stats = dom.substr(dom.find("id=\"stat-x\""));
  const std::size_t mean = stats.find("<td class=\"num\">") + 16;
  EXPECT_NEAR(std::stod(stats.substr(mean)), sum_x / static_cast<double>(found), 0.002);

  const std::size_t images = Count(dom, "<img src=\"data:image/png;base64,");
  EXPECT_EQ(Count(dom, "<svg"), 3u);
  for (const char* id : {"drift", "scatter", "radius"})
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

TEST_F(HtmlReportInBrowser, PlotsAndThumbnailsAreDrawn) {
  Chromium("--screenshot=" + Quoted((dir_ / "page.png").string()));
  const Screenshot shot = ReadPng(dir_ / "page.png");
  ASSERT_EQ(shot.width, 1280u);
  ASSERT_EQ(shot.height, 2000u);
  // The plots: the dots and lines of SpotX, SpotY and SpotMaxRadius, and the
  // red marks of the two flagged files and of the file without a spot (the
  // legends' red swatches alone make some 25 pixels).
  EXPECT_GT(shot.Count(0x1f77b4), 500u);
  EXPECT_GT(shot.Count(0xff7f0e), 300u);
  EXPECT_GT(shot.Count(0x9467bd), 200u);
  EXPECT_GT(shot.Count(0xd62728), 80u);
  // The thumbnails of the first files: the grey of the screenshots' desktop
  // (rounded to 128), the dark circle and the green cross, which nothing
  // else on the page has.
  EXPECT_GT(shot.Count(0x808080, 0), 2u * 120 * 120);
  EXPECT_GT(shot.Count(0x008000, 0), 2u * 100);
}

TEST_F(HtmlReportInBrowser, AFollowedThumbnailLinkShowsItEnlarged) {
  Chromium("--screenshot=" + Quoted((dir_ / "zoom.png").string()), "#v1");
  const Screenshot shot = ReadPng(dir_ / "zoom.png");
  ASSERT_EQ(shot.width, 1280u);
  // The first file's square, 160 pixels, fills 90 % of the window's width
  // (1152 pixels) in its middle: far more grey and green than the page's
  // thumbnails have, and the page behind it is dimmed.
  EXPECT_GT(shot.Count(0x808080, 0), 1000u * 1000 / 2);
  EXPECT_GT(shot.Count(0x008000, 0), 2000u);
  EXPECT_EQ(shot.At(240, 600) & 0xFFFFFF, 0x808080u);  // in its top-left corner
  EXPECT_LT(shot.At(5, 5) & 0xFF, 0x60u);              // the page, dimmed
}

}  // namespace
}  // namespace kelvarn
