#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "app/cli/option_docs.h"
#include "app/cli/options.h"
#include "app/cli/output.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "batch/batch_run.h"
#include "batch/listing.h"
#include "batch/results_file.h"
#include "image/kinds/standard_kinds.h"
#include "image/work_state.h"
#include "report/report.h"
#include "report/visible_text.h"
#include "spot/find_spot.h"
#include "spot/hls.h"
#include "spot/probe.h"
#include "support/captured_console.h"
#include "support/exif_writer.h"
#include "support/html_page.h"
#include "support/jpeg_writer.h"
#include "support/metafile_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::CsvFields;
using test_support::HtmlRows;
using test_support::HtmlTextById;
using testing_support::CapturedConsole;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

// In a forked child: becomes kelvarn-cli with the arguments, in `cwd`; or,
// with `whole_command`, the program args[0] (searched in PATH) with the rest.
[[noreturn]] void ExecCli(const std::vector<std::string>& args, const fs::path& cwd,
                          bool whole_command = false) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  if (!whole_command) argv.push_back(const_cast<char*>(KELVARN_CLI_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs kelvarn-cli with the arguments; standard output and error go to
// files (so buffering is that of a file, as in a script), or standard output
// to `out_path` when given.
Outcome RunCli(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path(),
               const char* out_path = nullptr, bool whole_command = false) {
  char out_name[] = "/tmp/kelvarn-cli-outXXXXXX";
  char err_name[] = "/tmp/kelvarn-cli-errXXXXXX";
  const int out = ::mkstemp(out_name), err = ::mkstemp(err_name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_path ? ::open(out_path, O_WRONLY) : out, 1);
    ::dup2(err, 2);
    ExecCli(args, cwd, whole_command);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  ::lseek(out, 0, SEEK_SET);
  ::lseek(err, 0, SEEK_SET);
  o.out = ReadAll(out);
  o.err = ReadAll(err);
  ::close(out);
  ::close(err);
  ::unlink(out_name);
  ::unlink(err_name);
  return o;
}

constexpr TColor kViolet = 0x00FF00A0;

// A screenshot-like picture: grey, with a violet disc of radius r at (x, y).
WorkImage Screenshot(int w, int h, double x, double y, double r) {
  WorkImage image(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const bool in = std::hypot(i - x, j - y) <= r;
      image.SetPixel(i, j, in ? kViolet : 0x00606060);
    }
  return image;
}

// Grey with a violet block, both ends of each range included.
WorkImage Block(int w, int h, int x0, int x1, int y0, int y1) {
  WorkImage image(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      image.SetPixel(i, j, i >= x0 && i <= x1 && j >= y0 && j <= y1 ? kViolet : 0x00606060);
  return image;
}

class CliTest : public testing::Test {
 protected:
  CliTest() {
    dir_ = fs::temp_directory_path() / ("kelvarn-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~CliTest() override { fs::remove_all(dir_); }
  std::string Jpeg(const std::string& name, const WorkImage& image,
                   const test_support::JpegOptions& o = {}) {
    const std::string path = (dir_ / name).string();
    test_support::WriteJpegFile(path, image, o);
    return path;
  }
  // Sharp-edged blocks keep their exact pixel counts only without subsampling.
  static void ExactJpeg(const fs::path& path, const WorkImage& image) {
    test_support::JpegOptions exact;
    exact.quality = 100;
    exact.subsampling = test_support::JpegSubsampling::k444;
    test_support::WriteJpegFile(path.string(), image, exact);
  }
  // A file cut in its scan data, past its spot: damaged, and no spot.
  static void CutJpeg(const fs::path& path) {
    auto bytes = test_support::EncodeJpeg(Screenshot(200, 200, 100, 100, 3));
    bytes.resize(bytes.size() * 2 / 3);
    test_support::WriteBytesFile(path.string(), bytes);
  }
  // What the window's load and find commands print for a file.
  static std::string WindowFind(const std::string& file, const std::string& radius) {
    CapturedConsole console;
    WorkState state(StandardKinds());
    NullSurface surface;
    FixedRadiusText field(radius);
    LoadOneScreenshot(state, file, surface, console);
    FindInLoadedPicture(state, field, surface, console);
    return console.Text();
  }
  static std::string WindowProbe(const std::string& file, int x, int y, const std::string& radius) {
    CapturedConsole console;
    WorkState state(StandardKinds());
    NullSurface surface;
    FixedRadiusText field(radius);
    LoadOneScreenshot(state, file, surface, console);
    ProbePixel(state, x, y, field, surface, console);
    return console.Text();
  }
  fs::path dir_;
};

TEST_F(CliTest, FindPrintsTheWindowsLines) {
  struct Case {
    WorkImage image;
    std::string radius;
  } cases[] = {
      {Screenshot(320, 240, 170.3, 111.6, 4), "80"},
      {Screenshot(320, 240, 160, 120, 9), "$50"},  // more than 100 pixels
      {Screenshot(321, 241, 10, 10, 3), "80"},     // no spot in the square
      // The square beyond the picture on every side, and no square at all.
      {Screenshot(320, 240, 12, 230, 4), "200"},
      {Screenshot(320, 240, 160, 120, 4), "-3"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = Jpeg("shot" + std::to_string(n++) + ".jpg", c.image);
    const Outcome o = RunCli({"find", "--radius", c.radius, file});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, WindowFind(file, c.radius));
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
              std::to_string(c.image.Width()) + "x" + std::to_string(c.image.Height()));
  }
}

// A noise picture: each pixel's channels from a fixed linear congruential
// sequence.
WorkImage Noise(int w, int h) {
  WorkImage image(w, h);
  std::uint32_t state = 12345;
  const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 24; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned r = next(), g = next(), b = next();
      image.SetPixel(x, y, RgbColor(r, g, b));
    }
  return image;
}

// libjpeg-turbo's JSIMD_* variables would switch its float IDCT to the
// plain C one, whose pixels differ from the SIMD one's here and there: the
// pixels stay those of the default, so the numbers do too.
TEST_F(CliTest, PixelsAreTheSameWhateverTheSimdSelection) {
  test_support::JpegOptions o;
  o.subsampling = test_support::JpegSubsampling::k444;
  o.quality = 95;
  const std::string file = Jpeg("simd.jpg", Noise(1024, 1024), o);
  // Pixels where the plain C float IDCT of libjpeg-turbo 2.1 gives other
  // values than its SIMD one.
  for (const auto& [x, y] : {std::pair{"540", "10"}, std::pair{"0", "25"}}) {
    const Outcome plain = RunCli({"probe", "--radius", "4", file, x, y});
    ASSERT_EQ(plain.status, 0);
    for (const char* variable : {"JSIMD_FORCENONE", "JSIMD_FORCESSE2", "JSIMD_FORCEAVX2"}) {
      ::setenv(variable, "1", 1);
      const Outcome forced = RunCli({"probe", "--radius", "4", file, x, y});
      ::unsetenv(variable);
      EXPECT_EQ(forced.out, plain.out) << variable << " at " << x << "," << y;
    }
  }
}

// libtiff (and the compression libraries it brings) is loaded by the first
// TIFF file, not by every run: the dynamic loader's record of what a run
// loads names it for a TIFF file only, and the TIFF is still read.
TEST_F(CliTest, LibtiffIsLoadedForTiffFilesOnly) {
  const std::string jpeg = Jpeg("shot.jpg", Screenshot(64, 48, 32, 24, 3));
  // A 2 x 1 8-bit grey TIFF, uncompressed, written out by hand: the header,
  // one directory of nine entries, then the two pixels.
  std::string tiff("II*\0\x08\0\0\0", 8);
  const auto put16 = [&](unsigned v) { tiff += {char(v & 0xFF), char(v >> 8)}; };
  const auto put32 = [&](unsigned v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(9);
  const unsigned pixels_at = 8 + 2 + 9 * 12 + 4;
  for (const auto& [tag, value] : {std::pair{256u, 2u},
                                   {257u, 1u},
                                   {258u, 8u},
                                   {259u, 1u},
                                   {262u, 1u},
                                   {273u, pixels_at},
                                   {277u, 1u},
                                   {278u, 1u},
                                   {279u, 2u}}) {
    put16(tag);
    put16(tag == 273 || tag == 279 || tag == 256 || tag == 257 || tag == 278 ? 4 : 3);
    put32(1);
    put32(value);
  }
  put32(0);
  tiff += std::string("\x40\xC0", 2);
  const std::string tif = (dir_ / "grey.tif").string();
  std::ofstream(tif, std::ios::binary) << tiff;

  ::setenv("LD_DEBUG", "libs", 1);
  const Outcome with_jpeg = RunCli({"find", jpeg});
  const Outcome with_tiff = RunCli({"find", tif});
  ::unsetenv("LD_DEBUG");
  EXPECT_EQ(with_jpeg.status, 0) << with_jpeg.err;
  EXPECT_EQ(with_jpeg.err.find("libtiff"), std::string::npos) << with_jpeg.err;
  EXPECT_EQ(with_tiff.status, 0) << with_tiff.err;
  EXPECT_NE(with_tiff.err.find("libtiff"), std::string::npos) << with_tiff.err;
  EXPECT_EQ(with_tiff.out,
            "2x1\nSpot is not found!\nSpot: ( -1.000,   0.000)\nSpotMaxRadius:   0.000\n\n");
}

TEST_F(CliTest, ProbePrintsTheWindowsLines) {
  const std::string file = Jpeg("shot.jpg", Screenshot(200, 100, 100, 50, 5));
  for (auto [x, y] : {std::pair{100, 50}, {0, 0}, {200, 100}}) {
    const Outcome o = RunCli({"probe", file, std::to_string(x), std::to_string(y)});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, WindowProbe(file, x, y, "80"));
    EXPECT_NE(o.out.find("pixels found"), std::string::npos);
  }
  // A press beyond the picture: only the size line.
  const Outcome beyond = RunCli({"probe", file, "201", "5"});
  EXPECT_EQ(beyond.status, 0);
  EXPECT_EQ(beyond.out, "200x100\n");
}

// Metafiles: the one spot is violet text, which only a player with fonts
// draws; the command line reads them through the metafile module.
struct MetafileCase {
  const char* name;
  test::Bytes bytes;
};

std::vector<MetafileCase> VioletTextMetafiles() {
  test::WmfWriter wmf;
  wmf.SetMapMode(1)
      .CreateFont(-24, "DejaVu Sans")
      .SelectObject(0)
      .SetTextColor(kViolet)
      .SetBkMode(1)
      .TextOut(40, 28, "Spot");
  test::EmfWriter emf;
  emf.CreateFont(1, -24, u"DejaVu Sans")
      .SelectObject(1)
      .SetTextColor(kViolet)
      .SetBkMode(1)
      .ExtTextOutW(40, 28, u"Spot");
  return {{"text.wmf", wmf.Finish(0, 0, 160, 80, 96)}, {"text.emf", emf.Finish(0, 0, 4233, 2117)}};
}

TEST_F(CliTest, MetafilesAreReadThroughTheModuleAsTheWindowReadsThem) {
  for (const MetafileCase& c : VioletTextMetafiles()) {
    const std::string file = (dir_ / c.name).string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    const std::string window = WindowFind(file, "80");
    EXPECT_EQ(window.find("Spot is not found"), std::string::npos)
        << c.name << ": the text is the spot";
    const Outcome find = RunCli({"find", file});
    EXPECT_EQ(find.status, 0) << find.err;
    EXPECT_EQ(find.err, "");
    EXPECT_EQ(find.out, window) << c.name;
    const Outcome probe = RunCli({"probe", file, "60", "40"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, WindowProbe(file, 60, 40, "80")) << c.name;
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVARN_CLI_ASAN 1  // a sanitizer's vast address space and shadow memory
#endif
#endif

// A metafile whose frame makes a huge picture (12094 x 15496, 750 MB of
// pixels) with a few small shapes, one of them a violet block beside the
// centre: find draws only the search square, so it costs what the records
// draw there, not the frame.
TEST_F(CliTest, FindOnAHugeMetafileFrameCostsWhatItsRecordsDraw) {
  test::EmfWriter emf;
  emf.CreateBrush(1, 0, kViolet).SelectObject(1).SelectObject(0x80000008);  // NULL_PEN
  emf.Rectangle(6047 + 10, 7748 + 5, 6047 + 14, 7748 + 9);
  emf.CreateBrush(2, 0, 0x00336699).SelectObject(2);
  for (int i = 0; i < 200; ++i) emf.Rectangle(i * 60, i * 75, i * 60 + 40, i * 75 + 30);
  const test::Bytes bytes = emf.Finish(0, 0, 320000, 410000);
  const std::string file = (dir_ / "poster.emf").string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ExecCli({"find", file}, dir_);
  }
  int wstatus = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &wstatus, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(KELVARN_CLI_ASAN)
  // (AddressSanitizer's shadow memory of the picture would count too.)
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "KiB at most";
#endif
  const Outcome o = RunCli({"find", file});
  // Without a pen GDI's rectangle loses its right and bottom pixels: the
  // block is pixels 6057..6059 x 7753..7755 around (6058, 7754), (11, 6)
  // from the centre (6047, 7748), y upward.
  EXPECT_EQ(o.out, "12094x15496\nSpot: ( 11.000,  -6.000)\nSpotMaxRadius:   1.414\n\n");
}

// A program copied without its module still reads every other kind, and a
// metafile fails with the reason.
TEST_F(CliTest, WithoutTheModuleOnlyMetafilesFail) {
  const fs::path alone = dir_ / "alone" / "kelvarn-cli";
  fs::create_directories(alone.parent_path());
  fs::copy_file(KELVARN_CLI_PATH, alone);
  const std::string wmf = (dir_ / "text.wmf").string();
  const test::Bytes bytes = VioletTextMetafiles()[0].bytes;
  std::ofstream(wmf, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const Outcome o = RunCli({alone.string(), "find", wmf}, dir_, nullptr, true);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::string place = (alone.parent_path() / KELVARN_MODULE_DIR / "kelvarn-metafile.so")
                                .lexically_normal()
                                .string();
  EXPECT_EQ(o.err, "kelvarn-cli: " + wmf + ": Cannot load the metafile reader: " + place +
                       " not found.\n");
  // A FIFO in the module's place fails at once, and a module beside the
  // copied program (outside its build tree) is not looked at.
  fs::create_directories(fs::path(place).parent_path());
  ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
  fs::copy_file(fs::path(KELVARN_CLI_PATH).parent_path() / "kelvarn-metafile.so",
                alone.parent_path() / "kelvarn-metafile.so");
  const Outcome fifo = RunCli({alone.string(), "find", wmf}, dir_, nullptr, true);
  EXPECT_EQ(fifo.err, "kelvarn-cli: " + wmf + ": Cannot load the metafile reader: " + place +
                          " is not a regular file.\n");
  const std::string jpeg = Jpeg("shot.jpg", Screenshot(200, 100, 100, 50, 5));
  const Outcome j = RunCli({alone.string(), "find", jpeg}, dir_, nullptr, true);
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, WindowFind(jpeg, "80"));
}

// Installed under a prefix, the program finds its module there.
TEST_F(CliTest, TheInstalledProgramFindsItsModule) {
  const fs::path prefix = dir_ / "prefix";
  const std::string install = std::string("'") + KELVARN_CMAKE + "' --install '" +
                              KELVARN_BUILD_DIR + "' --prefix '" + prefix.string() + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const MetafileCase c = VioletTextMetafiles()[1];
  const std::string file = (dir_ / c.name).string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(c.bytes.data()),
             static_cast<std::streamsize>(c.bytes.size()));
  const Outcome o =
      RunCli({(prefix / "bin" / "kelvarn-cli").string(), "find", file}, dir_, nullptr, true);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, WindowFind(file, "80"));
}

TEST_F(CliTest, BatchWritesTheWindowsResultsFile) {
  const fs::path shots = dir_ / "shots";
  fs::create_directories(shots);
  for (int i = 0; i < 9; ++i) {
    const WorkImage image =
        Screenshot(160, 120, 80 + 7 * std::sin(i), 60 + 5 * std::cos(i), i == 4 ? 12 : 1.5 + i % 3);
    test_support::WriteJpegFile((shots / ("s" + std::to_string(i) + ".JPG")).string(), image);
  }
  // The window's run, in the directory.
  WorkState state(StandardKinds());
  FixedRadiusText field("80");
  NullSurface surface;
  CapturedConsole console;
  struct NoPause : BatchObserver {
    void Pause(double) override {}
  } no_pause;
  RunBatch(state, Directory(shots.string()), field, surface, console, no_pause);
  std::ifstream in(shots / kResultsFileName, std::ios::binary);
  const std::string window_results(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(std::count(window_results.begin(), window_results.end(), '\n'), 9);

  for (const char* jobs : {"1", "2"}) {
    fs::remove(shots / kResultsFileName);
    const Outcome o = RunCli({"batch", "--jobs", jobs, "shots"}, dir_);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, console.Text());
    std::ifstream again(shots / kResultsFileName, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), window_results) << jobs;
  }
}

// Copies the sample screenshot data/screenshots/shot0000<i>.png to `to`.
void CopySamplePng(int i, const fs::path& to) {
  const fs::path samples = fs::path(KELVARN_APP_SOURCES) / ".." / ".." / "data" / "screenshots";
  fs::copy_file(samples / ("shot0000" + std::to_string(i) + ".png"), to);
}

// The file names of a CSV report's rows, in their order.
std::vector<std::string> CsvFiles(const fs::path& csv) {
  std::istringstream in(ReadFile(csv));
  std::vector<std::string> names;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::string name = line.substr(0, line.find(','));
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    names.push_back(name);
  }
  return names;
}

TEST_F(CliTest, GlobPatternsChooseTheFilesOfABatch) {
  const fs::path shots = dir_ / "mixed";
  fs::create_directories(shots);
  CopySamplePng(0, shots / "a.png");
  CopySamplePng(1, shots / "b.PNG");
  const WorkImage image = Screenshot(160, 120, 80, 60, 3);
  test_support::WriteJpegFile((shots / "c.jpeg").string(), image);
  test_support::WriteJpegFile((shots / "d.jpg").string(), image);
  test_support::WriteJpegFile((shots / "SHOT.JPG").string(), image);
  struct Case {
    std::vector<std::string> globs;
    std::vector<std::string> files;
  } cases[] = {
      {{}, {"d.jpg", "SHOT.JPG"}},  // the default, letters folded as always
      {{"*.jpg"}, {"d.jpg", "SHOT.JPG"}},
      {{"*.png"}, {"a.png", "b.PNG"}},
      {{"*.JPEG", "*.png"}, {"a.png", "b.PNG", "c.jpeg"}},
      // A name matching several patterns is measured once.
      {{"*.jp*g", "*.jpg", "*"}, {"a.png", "b.PNG", "c.jpeg", "d.jpg", "SHOT.JPG"}},
      {{"[a-c].?NG"}, {"a.png", "b.PNG"}},
      {{"[!a-c]*"}, {"d.jpg", "SHOT.JPG"}},
      {{"s*"}, {"SHOT.JPG"}},
      {{"*.gif"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"batch", "--report", (dir_ / "r.csv").string()};
    for (const std::string& g : c.globs) args.insert(args.end(), {"--glob", g});
    args.push_back(shots.string());
    const Outcome o = RunCli(args);
    const std::string what = c.globs.empty() ? "no --glob" : c.globs[0];
    EXPECT_EQ(o.status, 0) << what << o.err;
    EXPECT_EQ(CsvFiles(dir_ / "r.csv"), c.files) << what;
    const std::string results = ReadFile(shots / kResultsFileName);
    EXPECT_EQ(std::count(results.begin(), results.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.files.size()))
        << what;
  }
}

TEST_F(CliTest, ANamePatternThatMatchesNothingNamesTheOtherPictures) {
  const fs::path shots = dir_ / "frames";
  fs::create_directories(shots);
  CopySamplePng(0, shots / "a.png");
  CopySamplePng(1, shots / "b.PNG");
  test_support::WriteJpegFile((shots / "c.jpeg").string(), Screenshot(160, 120, 80, 60, 3));
  const Outcome o = RunCli({"batch", shots.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "kelvarn-cli: warning: no *.jpg in " + shots.string() +
                       "; 2 *.png files: --glob '*.png'\n");
  // Another pattern that matches nothing names that one.
  EXPECT_NE(RunCli({"batch", "--glob", "*.tif", "--glob", "*.bmp", shots.string()})
                .err.find("no *.tif or *.bmp in " + shots.string() + "; 2 *.png files"),
            std::string::npos);
  // Where a pattern matches, or no other picture is there, nothing is said.
  EXPECT_EQ(RunCli({"batch", "--glob", "*.jpeg", shots.string()}).err, "");
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  std::ofstream(empty / "notes.txt") << "x";
  EXPECT_EQ(RunCli({"batch", empty.string()}).err, "");
}

TEST_F(CliTest, ABadNamePatternIsAUsageError) {
  const fs::path shots = dir_ / "shots";
  fs::create_directories(shots);
  const struct {
    std::string glob, error;
  } cases[] = {
      {"shots/*.jpg", "--glob 'shots/*.jpg': the pattern matches file names, which have no '/'"},
      {"*/", "no '/'"},
      {"[ab.png", "--glob '[ab.png': the pattern has a '[' without its ']'"},
      {"*.jpg\\", "the pattern ends in a backslash"},
      {"", "--glob needs a value that is not empty"},
  };
  for (const auto& c : cases)
    for (const char* command : {"batch", "watch"}) {
      const Outcome o = RunCli({command, "--glob=" + c.glob, shots.string()});
      EXPECT_EQ(o.status, 2) << c.glob;
      EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(shots / kResultsFileName));
    }
}

TEST_F(CliTest, ReportFlagsEachKindOfFile) {
  const fs::path shots = dir_ / "flags";
  fs::create_directories(shots);
  auto put = [&](const std::string& name, const WorkImage& image) {
    ExactJpeg(shots / name, image);
  };
  // The search square of radius 20 in a 200 x 200 image is [80, 120]^2.
  put("a, plain.jpg", Screenshot(200, 200, 100, 100, 3));
  put("b.jpg", Screenshot(200, 200, 10, 10, 3));    // none
  put("c.jpg", Screenshot(200, 200, 100, 100, 9));  // too-many
  put("d.jpg", Screenshot(200, 200, 120, 100, 3));  // cut by the square: edge
  // 31 x 16 = 496 pixels whose last column (16 pixels, past the first 100
  // in scan order) lies on the square's right border.
  put("f.jpg", Block(200, 200, 90, 120, 92, 107));
  // A 30 x 30 image: the square [-5, 35]^2 reaches past the image, and a
  // 5 x 5 block touches the image's left border with 5 pixels.
  put("g.jpg", Block(30, 30, 0, 4, 13, 17));
  CutJpeg(shots / "e.jpg");  // damaged
  const fs::path csv = dir_ / "report.csv";
  const Outcome o = RunCli({"batch", "--radius", "20", "--report", "report.csv", "flags"}, dir_);
  ASSERT_EQ(o.status, 0) << o.err;
  std::ifstream in(csv);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(
      rows[0],
      "file,spot_x,spot_y,spot_max_radius,pixels,flags,edge_pixels,all_x,all_y,"
      "all_max_radius,groups,message,time,main_pixels,specks,main_x,main_y,weighted_x,"
      "weighted_y,fit_x,fit_y,fit_sd,fit_w_major,fit_w_minor,fit_angle,d4s_major,d4s_minor,"
      "d4s_angle,main_flags,offset_x,offset_y,offset,offset_x_um,offset_y_um,offset_um,"
      "offset_x_urad,offset_y_urad,offset_urad,radius_um,d4s_major_um,d4s_minor_um,remeasured");
  EXPECT_EQ(rows[1].substr(0, 15), "\"a, plain.jpg\",");
  // pixels, flags, edge_pixels and groups.
  auto counts = [&](const std::string& row) {
    const std::vector<std::string> f = CsvFields(row);
    return f.size() != CsvFields(rows[0]).size() ? row
                                                 : f[4] + "," + f[5] + "," + f[6] + "," + f[10];
  };
  EXPECT_EQ(counts(rows[1]), "29,,0,1");
  EXPECT_EQ(counts(rows[2]), "0,none,,0");
  EXPECT_EQ(counts(rows[3]).substr(counts(rows[3]).find(',')), ",too-many,0,1");
  EXPECT_EQ(counts(rows[4]), "18,edge,7,1");
  EXPECT_NE(counts(rows[5]).find("damaged"), std::string::npos);
  EXPECT_EQ(counts(rows[6]), "496,too-many;edge,16,1");
  EXPECT_EQ(counts(rows[7]), "25,edge,5,1");
  // A frame without a spot has no numbers but its counts.
  EXPECT_EQ(rows[2].substr(0, rows[2].find(",2")), "b.jpg,,,,0,none,,,,,0,");
  EXPECT_EQ(rows[2].substr(rows[2].find(",0,0,")), ",0,0,,,,,,,,,,,,,,none,,,,,,,,,,,,,0");
}

// The page without its date: the header's cell and the summary's line.
std::string Undated(const std::string& page) {
  return std::regex_replace(std::regex_replace(page, std::regex("<td id=\"date\">[^<]*</td>"), ""),
                            std::regex("\nDate: [^,\n]*,"), "\nDate:,");
}

TEST_F(CliTest, HtmlReportHoldsTheCsvFiguresOfEveryFileWhateverTheJobs) {
  const fs::path shots = dir_ / "html";
  fs::create_directories(shots);
  auto put = [&](const std::string& name, const WorkImage& image) {
    ExactJpeg(shots / name, image);
  };
  put("a, plain.jpg", Screenshot(200, 200, 104, 97, 3));
  put("b.jpg", Screenshot(200, 200, 10, 10, 3));                   // none
  put("c<&>\"'.jpg", Screenshot(200, 200, 100, 100, 9));           // too-many
  put("d\xff\x1b[2J.jpg", Screenshot(200, 200, 120, 100, 3));      // edge
  put("\xc3\xa9t\xc3\xa9.jpg", Screenshot(300, 160, 140, 90, 2));  // another size
  CutJpeg(shots / "e.jpg");                                        // damaged
  std::string pages[2];
  for (int i = 0; i < 2; ++i) {
    const std::string html = "r" + std::to_string(i) + ".html";
    const Outcome o = RunCli({"batch", "--radius", "20", "--jobs", i == 0 ? "1" : "3", "--report",
                              "r.csv", "--html", html, "html"},
                             dir_);
    ASSERT_EQ(o.status, 0) << o.err;
    pages[i] = ReadFile(dir_ / html);
  }
  // Only the date differs; nothing is left beside the reports.
  EXPECT_EQ(Undated(pages[0]), Undated(pages[1]));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

  const std::vector<std::vector<std::string>> rows = HtmlRows(pages[0]);
  std::ifstream csv(dir_ / "r.csv"), results(shots / kResultsFileName, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  const std::vector<std::string> names = {"a, plain.jpg",       "b.jpg", "c<&>\"'.jpg",
                                          "d\\xff\\x1b[2J.jpg", "e.jpg", "\xc3\xa9t\xc3\xa9.jpg"};
  ASSERT_EQ(rows.size(), names.size());
  EXPECT_NE(pages[0].find(">c&lt;&amp;&gt;&quot;&#39;.jpg<"), std::string::npos);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 16u) << i;
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][1], names[i]);
    // The CSV row has the same figures, flags and time (and edge_pixels
    // after the flags, the whole spot's columns after it), then the main
    // spot's pixels, specks, fitted centre, its standard error and radii,
    // and flags.
    ASSERT_TRUE(std::getline(csv, line));
    const std::vector<std::string> f = CsvFields(line);
    ASSERT_EQ(f.size(), CsvFields(report::ReportHeader()).size()) << line;
    EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 2, rows[i].end()),
              (std::vector<std::string>{f[1], f[2], f[3], f[4], f[5], f[12], f[13], f[14], f[19],
                                        f[20], f[21], f[22], f[23], f[28]}))
        << line;
    // The results file's line: the same three numbers, or the stored line of
    // a frame without a spot (whose cells are empty).
    std::string values;
    ASSERT_TRUE(std::getline(results, values));
    std::istringstream in(values);
    std::string x, y, r;
    in >> x >> y >> r;
    if (rows[i][5] != "0")
      EXPECT_EQ(x + " " + y + " " + r, rows[i][2] + " " + rows[i][3] + " " + rows[i][4]);
    else
      EXPECT_EQ(rows[i][2] + rows[i][3] + rows[i][4], "");
  }
  EXPECT_EQ(rows[1][6], "none");
  EXPECT_EQ(rows[4][6], "none;damaged");  // cut before the spot
  // The thumbnails: one per file, as big as the search square of radius 20.
  const std::regex image("<img src=\"data:image/png;base64,[A-Za-z0-9+/=]+\" width=\"41\"");
  EXPECT_EQ(std::distance(std::sregex_iterator(pages[0].begin(), pages[0].end(), image),
                          std::sregex_iterator()),
            6);
  for (const auto& [id, text] :
       std::vector<std::pair<std::string, std::string>>{{"files", "6"},
                                                        {"found", "4"},
                                                        {"flag-none", "2"},
                                                        {"flag-too-many", "1"},
                                                        {"flag-edge", "1"},
                                                        {"flag-damaged", "1"},
                                                        {"flag-several", "0"}})
    EXPECT_EQ(HtmlTextById(pages[0], id), text) << id;
}

TEST_F(CliTest, AFailureLeavesTheReportOfTheFilesBeforeIt) {
  const fs::path shots = dir_ / "broken";
  fs::create_directories(shots);
  Jpeg("broken/a.jpg", Screenshot(50, 40, 25, 20, 2));
  std::ofstream(shots / "b.jpg") << "junk";
  Jpeg("broken/c.jpg", Screenshot(50, 40, 25, 20, 2));
  const fs::path html = dir_ / "r.html";
  for (const char* jobs : {"1", "2"}) {
    fs::remove(html);
    const Outcome o = RunCli({"batch", "--jobs", jobs, "--html", html.string(), shots.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kelvarn-cli: " + (shots / "b.jpg").string() + ": JPEG error #53.\n");
    const std::string page = ReadFile(html);
    EXPECT_EQ(HtmlRows(page).size(), 1u) << jobs;
    EXPECT_NE(page.find("The run ended at a failure: " + (shots / "b.jpg").string() +
                        ": JPEG error #53. 1 of 3 files were measured."),
              std::string::npos)
        << jobs;
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  }
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// An icon of one 8 x 8 PNG image whose header chunk has a wrong checksum.
std::string DamagedPngIcon() {
  const auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  const auto le32 = [&](unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  const auto be32 = [](unsigned v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF),
                       char(v & 0xFF)};
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  png += be32(13) + "IHDR" + be32(8) + be32(8) + std::string{8, 6, 0, 0, 0} + be32(0xDEADBEEF);
  png += be32(0) + "IEND" + be32(0xAE426082);
  return le16(0) + le16(1) + le16(1) + std::string{8, 8, 0, 0} + le16(1) + le16(32) +
         le32(static_cast<unsigned>(png.size())) + le32(22) + png;
}

TEST_F(CliTest, FailuresNameTheirFileOrPath) {
  const std::string good = Jpeg("good.jpg", Screenshot(50, 40, 25, 20, 2));
  std::ofstream(dir_ / "shot.gif") << "x";
  std::ofstream(dir_ / "shot.png") << "x";
  fs::create_directories(dir_ / "shots");
  Jpeg("shots/a.jpg", Screenshot(50, 40, 25, 20, 2));
  // A batch that reaches a file that is no JPEG, after one that is.
  fs::create_directories(dir_ / "broken");
  Jpeg("broken/a.jpg", Screenshot(50, 40, 25, 20, 2));
  std::ofstream(dir_ / "broken" / "b.jpg") << "junk";
  fs::create_directories(dir_ / "odd");
  std::ofstream(dir_ / "odd" / "new\nline\033[2J.jpg") << "junk";
  // The results file cannot be opened: a directory of its name.
  fs::create_directories(dir_ / "taken" / "KelvarnResults.txt");
  // An icon whose PNG data fails its checksum: only the icon's message.
  std::ofstream(dir_ / "bad.ico", std::ios::binary) << DamagedPngIcon();
  const std::string d = dir_.string() + "/";
  const std::string no_space = "I/O error 28 (No space left on device).\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    const char* out_path = nullptr;
  } cases[] = {
      {{"find", d + "shot.gif"}, d + "shot.gif: Unknown picture file extension (.gif)\n"},
      {{"find", d + "shot.png"}, d + "shot.png: PNG image is not valid.\n"},
      {{"find", d + "missing.jpg"}, d + "missing.jpg: File does not exist.\n"},
      {{"find", d + "bad.ico"}, d + "bad.ico: Icon image is not valid.\n"},
      {{"find", good}, "standard output: " + no_space, "/dev/full"},
      {{"batch", d + "nowhere"}, d + "nowhere: The specified file was not found.\n"},
      {{"batch", good}, good + ": I/O error 20 (Not a directory).\n"},
      {{"batch", "--report", d + "nowhere/r.csv", d + "shots"},
       d + "nowhere/r.csv: The specified file was not found.\n"},
      {{"batch", "--report", d + "shots", d + "shots"},
       d + "shots: I/O error 21 (Is a directory).\n"},
      {{"batch", "--report", "/dev/full", d + "shots"}, "/dev/full: Not a regular file.\n"},
      {{"batch", "--html", d + "nowhere/r.html", d + "shots"},
       d + "nowhere/r.html: The specified file was not found.\n"},
      {{"batch", "--html", d + "shots", d + "shots"},
       d + "shots: I/O error 21 (Is a directory).\n"},
      {{"batch", "--json", d + "nowhere/r.json", d + "shots"},
       d + "nowhere/r.json: The specified file was not found.\n"},
      {{"watch", "--json", d + "nowhere/r.json", d + "shots"},
       d + "nowhere/r.json: The specified file was not found.\n"},
      {{"watch", "--html", d + "shots", d + "shots"},
       d + "shots: I/O error 21 (Is a directory).\n"},
      {{"batch", "--radius=-1", d + "shots"}, "standard output: " + no_space, "/dev/full"},
      {{"batch", d + "taken"}, d + "taken/KelvarnResults.txt: I/O error 21 (Is a directory).\n"},
      {{"batch", d + "broken"}, d + "broken/b.jpg: JPEG error #53.\n"},
      {{"batch", d + "odd"}, d + "odd/new\\nline\\x1b[2J.jpg: JPEG error #53.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunCli(c.args, fs::current_path(), c.out_path);
    EXPECT_EQ(o.status, 1) << c.args.back();
    EXPECT_EQ(o.err, "kelvarn-cli: " + c.err);
  }
}

// The centroid of every spot pixel of a decoded file, computed here
// without the search: x right and y up from the centre, as SpotX and SpotY.
std::pair<double, double> IndependentCentroid(const std::string& file, int radius) {
  WorkState state(StandardKinds());
  state.LoadWorkBitmap(file);
  const WorkImage& image = *state.WorkBitmap;
  const int cx = image.Width() / 2, cy = image.Height() / 2;
  double sx = 0, sy = 0, n = 0;
  for (int y = std::max(0, cy - radius); y <= std::min(image.Height() - 1, cy + radius); ++y)
    for (int x = std::max(0, cx - radius); x <= std::min(image.Width() - 1, cx + radius); ++x)
      if (IsSpotColor(image.Pixel(x, y))) {
        sx += x;
        sy += y;
        ++n;
      }
  return {sx / n - cx, cy - sy / n};
}

// Names numbered without leading zeros list img10 before img2: the page,
// the JSON report and standard error say the times run against the order.
TEST_F(CliTest, TimesAgainstTheFileOrderAreAWarning) {
  const fs::path shots = dir_ / "unpadded";
  fs::create_directories(shots);
  for (int n = 1; n <= 12; ++n) {
    const fs::path file = shots / ("img" + std::to_string(n) + ".jpg");
    ExactJpeg(file, Screenshot(200, 200, 100 + 0.2 * n, 100, 3));
    const timespec at[2] = {{1772352000 + 60 * n, 0}, {1772352000 + 60 * n, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), at, 0), 0);
  }
  const Outcome o = RunCli({"batch", "--json", "r.json", "--html", "r.html", "unpadded"}, dir_);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "kelvarn-cli: warning: 8 files are timed before a file listed before it: the file "
            "order is not the time order (numbers without leading zeros, img10 before img2?): "
            "img2.jpg, img3.jpg, img4.jpg, img5.jpg, img6.jpg, img7.jpg, img8.jpg, img9.jpg\n");
  const std::string json = ReadFile(dir_ / "r.json");
  EXPECT_NE(json.find("\"doubtful\": true, \"warnings\": [{\"kind\": \"against-order\""),
            std::string::npos)
      << json;
  const std::string page = ReadFile(dir_ / "r.html");
  EXPECT_NE(page.find("<p id=\"time-warning-against-order\">8 files are timed before"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"drift-doubtful\""), std::string::npos);
}

// Sets the modification time of `file` to `seconds` since 1970.
void SetModified(const fs::path& file, double seconds) {
  const auto whole = static_cast<time_t>(std::floor(seconds));
  const timespec at{whole, static_cast<long>((seconds - whole) * 1e9)};
  const timespec both[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << file;
}

// A series of 12 frames whose spot lies n pixels right of the centre in
// frame n, made as a case asks (names, EXIF times, modification times).
struct SeriesFrame {
  std::string name;
  std::string exif;  // DateTimeOriginal, or none
  double modified;   // seconds since 1970
};

// Each doubtful kind of time has a warning by default, and the option that
// answers it leaves none: the camera's times of a series copied with cp
// (half of it without EXIF), places instead of the times of a copy made in
// a moment or of repeated times, and the natural order of names numbered
// without leading zeros, which also orders the results file and the CSV.
TEST_F(CliTest, TimeAndOrderOptionsAnswerEachDoubtfulTime) {
  constexpr double kDay = 1772352000;  // 2026-03-01T08:00:00Z
  const auto exif = [](int n) {
    char text[32];
    std::snprintf(text, sizeof text, "2026:03:01 09:%02d:00", n);
    return std::string(text);
  };
  struct Case {
    const char* what;
    std::function<SeriesFrame(int)> frame;
    const char* warning;  // the kind standard error and the JSON name by default
    std::vector<std::string> options;
    const char* axis;        // the JSON's axis with the options
    const char* exif_count;  // its count of EXIF times with them
  } cases[] = {
      {"copied series, half with EXIF",
       [&](int n) {
         return SeriesFrame{"shot" + std::to_string(100 + n) + ".jpg", n % 2 ? exif(n) : "",
                            kDay + 86400 + 0.005 * n};
       },
       "mixed-sources",
       {"--time", "exif"},
       "time",
       "\"exif\": 6"},
      {"copy without EXIF",
       [&](int n) {
         return SeriesFrame{"shot" + std::to_string(100 + n) + ".jpg", "", kDay + 0.005 * n};
       },
       "short-span",
       {"--time", "order"},
       "place",
       "\"exif\": 0"},
      {"unpadded names",
       [&](int n) {
         return SeriesFrame{"img" + std::to_string(n) + ".jpg", "", kDay + 60 * n};
       },
       "against-order",
       {"--order", "natural"},
       "time",
       "\"exif\": 0"},
      {"repeated times",
       [&](int n) {
         return SeriesFrame{"shot" + std::to_string(100 + n) + ".jpg", "",
                            kDay + 60 * (n == 6 ? 5 : n)};
       },
       "repeated",
       {"--time", "order"},
       "place",
       "\"exif\": 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shots = dir_ / "series";
    fs::remove_all(shots);
    fs::create_directories(shots);
    std::vector<std::string> names;
    for (int n = 1; n <= 12; ++n) {
      const SeriesFrame f = c.frame(n);
      names.push_back(f.name);
      test_support::JpegOptions exact;
      exact.quality = 100;
      exact.subsampling = test_support::JpegSubsampling::k444;
      auto bytes =
          test_support::EncodeJpeg(Block(200, 200, 100 + n - 1, 100 + n + 1, 99, 101), exact);
      if (!f.exif.empty()) {
        test_support::ExifFields fields;
        fields.date_time = f.exif;
        fields.offset = "+00:00";
        bytes = test_support::WithSegment(std::move(bytes), test_support::ExifSegment(fields));
      }
      test_support::WriteBytesFile((shots / f.name).string(), bytes);
      SetModified(shots / f.name, f.modified);
    }
    const std::vector<std::string> report = {"batch", "--json", "r.json", "--report", "r.csv"};
    std::vector<std::string> args = report;
    args.push_back("series");
    const Outcome plain = RunCli(args, dir_);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("warning: "), std::string::npos) << plain.err;
    EXPECT_NE(ReadFile(dir_ / "r.json")
                  .find(std::string("\"warnings\": [{\"kind\": \"") + c.warning + "\""),
              std::string::npos)
        << ReadFile(dir_ / "r.json");
    args = report;
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--html", "r.html", "series"});
    const Outcome answered = RunCli(args, dir_);
    // The page's note names the source of the times.
    const char* const sources[] = {
        "Time: the EXIF DateTimeOriginal of the picture only (none without one).",
        "Time: none, the files are placed by their order.",
        "Time: the EXIF DateTimeOriginal of the picture, else the file's modification time."};
    const std::size_t source = c.options[1] == "exif" ? 0 : (c.options[1] == "order" ? 1 : 2);
    EXPECT_NE(ReadFile(dir_ / "r.html").find(sources[source]), std::string::npos);
    EXPECT_EQ(answered.status, 0) << answered.err;
    EXPECT_EQ(answered.err, "");
    const std::string json = ReadFile(dir_ / "r.json");
    EXPECT_NE(json.find(std::string("\"axis\": \"") + c.axis + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(c.exif_count), std::string::npos) << json;
    EXPECT_NE(json.find("\"doubtful\": false, \"warnings\": []"), std::string::npos) << json;
    // Every output in the order of the run: the CSV's files and the
    // results file's lines (frame n has its spot n pixels right).
    std::vector<std::string> ordered = names;
    std::sort(ordered.begin(), ordered.end(),
              c.options[1] == "natural" ? NaturalOrder : ListingOrder);
    EXPECT_EQ(CsvFiles(dir_ / "r.csv"), ordered);
    std::istringstream results(ReadFile(shots / kResultsFileName));
    for (const std::string& name : ordered) {
      std::string line;
      ASSERT_TRUE(std::getline(results, line));
      const int n =
          static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
      EXPECT_EQ(line.substr(0, 7), FixedText(n)) << name;
    }
  }
}

// find's verdict against a tolerance in each unit, from the centre, a
// given point or a golden frame: the offset's line after the window's
// lines, and status 3 when the frame is off target or has no spot.
TEST_F(CliTest, FindExitsThreeOffTarget) {
  // The spot 4 px right of the centre and 3 px below it: 5 px away.
  ExactJpeg(dir_ / "frame.jpg", Block(200, 200, 103, 105, 102, 104));
  ExactJpeg(dir_ / "golden.jpg", Block(200, 200, 100, 102, 102, 104));  // at (1, -3)
  ExactJpeg(dir_ / "dark.jpg", Block(200, 200, 0, 1, 0, 1));            // no spot in the square
  const std::string window = WindowFind((dir_ / "frame.jpg").string(), "80");
  ASSERT_NE(window.find("Spot: (  4.000,  -3.000)"), std::string::npos) << window;
  struct Case {
    std::vector<std::string> options;
    std::string file;
    std::string line;  // after the window's lines; none without an alignment
    int status;
  } cases[] = {
      {{}, "frame.jpg", "", 0},
      {{"--tolerance", "5"}, "frame.jpg", "Offset: (4.000, -3.000) 5.000 px OK", 0},
      {{"--tolerance", "4.9px"}, "frame.jpg", "Offset: (4.000, -3.000) 5.000 px OFF", 3},
      {{"--pixel-size", "2um"}, "frame.jpg", "Offset: (8.000, -6.000) 10.000 um", 0},
      {{"--pixel-size", "0.002mm", "--tolerance", "10um"},
       "frame.jpg",
       "Offset: (8.000, -6.000) 10.000 um OK",
       0},
      {{"--pixel-size", "2um", "--tolerance", "9.9um"},
       "frame.jpg",
       "Offset: (8.000, -6.000) 10.000 um OFF",
       3},
      // 10 um at 100 mm: atan(1e-4) = 99.9999997 urad.
      {{"--pixel-size", "2um", "--focal-length", "100mm", "--tolerance", "0.1mrad"},
       "frame.jpg",
       "Offset: (80.000, -60.000) 100.000 urad OK",
       0},
      {{"--reference", "4,-3", "--tolerance", "0.5"},
       "frame.jpg",
       "Offset: (0.000, 0.000) 0.000 px OK",
       0},
      {{"--reference", "-1.5,2", "--tolerance", "8"},
       "frame.jpg",
       "Offset: (5.500, -5.000) 7.433 px OK",
       0},
      {{"--reference-from", "golden.jpg", "--tolerance", "2"},
       "frame.jpg",
       "Offset: (3.000, 0.000) 3.000 px OFF",
       3},
      {{"--tolerance", "100"}, "dark.jpg", "Offset: no spot", 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.file);
    const Outcome o = RunCli(args, dir_);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string lines = WindowFind((dir_ / c.file).string(), "80");
    EXPECT_EQ(o.out, c.line.empty() ? lines : lines + c.line + "\n");
  }
  const Outcome dark = RunCli({"find", "--reference-from", "dark.jpg", "frame.jpg"}, dir_);
  EXPECT_EQ(dark.status, 1);
  EXPECT_EQ(dark.err, "kelvarn-cli: dark.jpg: No spot to take the reference from.\n");
}

// The shortest text that reads back as `value`, as the JSON report writes.
std::string ShortestText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The numbers of a CSV cell, or NaN for an empty one.
double Cell(const std::string& text) { return text.empty() ? std::nan("") : std::stod(text); }

// A batch with a scale, a reference and a tolerance: the CSV's offsets in
// pixels, micrometres and microradians follow from its own SpotX and
// SpotY, the frames beyond the tolerance (and only they) are off-target
// and stay clean (the flat blocks are saturated, so for the stored rule's
// figures), and the JSON report gives the same settings and count.
TEST_F(CliTest, UnitsReferenceAndToleranceRoundTripThroughTheCsvAndTheJson) {
  const fs::path shots = dir_ / "bench";
  fs::create_directories(shots);
  for (int n = 0; n < 6; ++n)
    ExactJpeg(shots / ("s" + std::to_string(n) + ".jpg"),
              Block(200, 200, 98 + 2 * n, 101 + 2 * n, 98 - n, 101 - n));
  const Outcome o =
      RunCli({"batch", "--pixel-size", "3.45um", "--focal-length", "200mm", "--reference", "3,1.5",
              "--tolerance", "12um", "--report", "r.csv", "--json", "r.json", "bench"},
             dir_);
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream csv(ReadFile(dir_ / "r.csv"));
  std::string line;
  std::getline(csv, line);
  const std::vector<std::string> header = CsvFields(line);
  const auto at = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::size_t off = 0, clean = 0;
  while (std::getline(csv, line)) {
    const std::vector<std::string> f = CsvFields(line);
    ASSERT_EQ(f.size(), header.size());
    const double dx = Cell(f[at("spot_x")]) - 3, dy = Cell(f[at("spot_y")]) - 1.5;
    const double r = std::hypot(dx, dy);
    EXPECT_EQ(f[at("offset_x")], report::NumberText(dx)) << line;
    EXPECT_EQ(f[at("offset_y")], report::NumberText(dy)) << line;
    EXPECT_EQ(f[at("offset")], report::NumberText(r)) << line;
    EXPECT_EQ(f[at("offset_x_um")], report::NumberText(dx * 3.45)) << line;
    EXPECT_EQ(f[at("offset_um")], report::NumberText(r * 3.45)) << line;
    EXPECT_EQ(f[at("offset_y_urad")], report::NumberText(std::atan(dy * 3.45e-6 / 0.2) * 1e6));
    EXPECT_EQ(f[at("offset_urad")], report::NumberText(std::atan(r * 3.45e-6 / 0.2) * 1e6));
    // (From the widths before their rounding to the thousandth.)
    EXPECT_NEAR(Cell(f[at("radius_um")]), Cell(f[at("spot_max_radius")]) * 3.45, 0.003) << line;
    EXPECT_NEAR(Cell(f[at("d4s_major_um")]), Cell(f[at("d4s_major")]) * 3.45, 0.003) << line;
    EXPECT_EQ(f[at("flags")], r * 3.45 > 12 ? "off-target" : "") << line;
    off += r * 3.45 > 12;
    clean += f[at("flags")].empty();
  }
  ASSERT_GT(off, 0u);
  ASSERT_GT(clean, 0u);
  const std::string json = ReadFile(dir_ / "r.json");
  for (const std::string& part :
       {std::string("\"spot_x\": {\"clean\": {\"count\":6,"),
        "\"off-target\": " + std::to_string(off),
        "\"alignment\": {\"pixel_size_um\": 3.45, \"focal_length_mm\": 200, \"reference\": "
        "{\"x\": 3, \"y\": 1.5}, \"unit\": \"um\", \"tolerance\": {\"value\": 12, \"pixels\": " +
            ShortestText(12 / 3.45) + "}, \"off_target\": " + std::to_string(off)})
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  // Without those options the JSON says so and no frame is off target.
  ASSERT_EQ(RunCli({"batch", "--report", "r.csv", "--json", "r.json", "bench"}, dir_).status, 0);
  EXPECT_NE(ReadFile(dir_ / "r.json").find("\"alignment\": null"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "r.csv").find("off-target"), std::string::npos);
}

TEST_F(CliTest, TheWholeSpotBesideTheStoredNumbers) {
  const fs::path shots = dir_ / "whole";
  fs::create_directories(shots);
  // A spot of radius 10 (over 100 pixels) at (+5.3, +2.7) from the centre.
  ExactJpeg(shots / "a.jpg", Screenshot(200, 200, 105.3, 97.3, 10));
  // Two spots: a main one and a reflection.
  WorkImage two = Screenshot(200, 200, 96, 100, 3);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (std::hypot(x - 110.0, y - 104.0) <= 2) two.SetPixel(x, y, kViolet);
  ExactJpeg(shots / "b.jpg", two);
  std::ofstream(shots / "c.jpg") << "junk";                     // cannot be measured
  ExactJpeg(shots / "d.jpg", Screenshot(200, 200, 10, 10, 3));  // no spot
  ExactJpeg(shots / "e.jpg", Screenshot(200, 200, 100, 100, 3));

  const std::string a = (shots / "a.jpg").string();
  const auto [ix, iy] = IndependentCentroid(a, 20);
  const std::string all_x = report::NumberText(ix), all_y = report::NumberText(iy);
  // find: the stored rule by default, the whole spot with --centroid all.
  const Outcome stored = RunCli({"find", "--radius", "20", a});
  const Outcome whole = RunCli({"find", "--radius", "20", "--centroid", "all", a});
  EXPECT_EQ(stored.out, WindowFind(a, "20"));
  EXPECT_NE(whole.out.find("Spot: ( " + FixedText(ix).substr(1) + ", " + FixedText(iy)),
            std::string::npos)
      << whole.out << " against " << ix << ", " << iy;
  EXPECT_NE(whole.out.find("ERROR! Too many pixels"), std::string::npos);

  // batch --keep-going measures every file after the broken one; the CSV has
  // both measurements, the flags and the failure.
  const Outcome o = RunCli(
      {"batch", "--radius", "20", "--keep-going", "--report", "r.csv", "--jobs", "2", "whole"},
      dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvarn-cli: whole/c.jpg: JPEG error #53.\n");
  std::ifstream csv(dir_ / "r.csv");
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(csv, line);) rows.push_back(CsvFields(line));
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::string>& ra = rows[1];
  EXPECT_EQ(ra[7] + " " + ra[8], all_x + " " + all_y);
  EXPECT_NE(ra[1] + " " + ra[2], all_x + " " + all_y) << "the stored numbers stay";
  EXPECT_EQ(ra[5], "too-many");
  EXPECT_EQ(ra[10], "1");
  EXPECT_EQ(rows[2][5], "several");
  EXPECT_EQ(rows[2][10], "2");
  const auto first12 = [](const std::vector<std::string>& row) {
    return std::vector<std::string>(row.begin(),
                                    row.begin() + std::min<std::size_t>(12, row.size()));
  };
  EXPECT_EQ(first12(rows[3]), (std::vector<std::string>{"c.jpg", "", "", "", "", "unreadable", "",
                                                        "", "", "", "", "JPEG error #53."}));
  EXPECT_EQ(first12(rows[4]),
            (std::vector<std::string>{"d.jpg", "", "", "", "0", "none", "", "", "", "", "0", ""}));
  EXPECT_EQ(rows[5][5], "");
  // The results file: a line per file, "nan" for the broken one.
  const std::string results = ReadFile(shots / kResultsFileName);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = results.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(results.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u) << results;
  EXPECT_EQ(lines[2], "    nan     nan     nan ");
  EXPECT_EQ(lines[3], "-100.000 100.000   0.000 ");  // the stored line of no spot

  // --centroid all: the results file carries the whole-spot numbers.
  ASSERT_EQ(
      RunCli({"batch", "--radius", "20", "--centroid=all", "--keep-going", "whole"}, dir_).status,
      1);
  const std::string all_results = ReadFile(shots / kResultsFileName);
  EXPECT_EQ(all_results.substr(0, 16), FixedText(ix) + " " + FixedText(iy) + " ");
  // Without --keep-going the run ends at the broken file, as stored.
  const Outcome stop = RunCli({"batch", "--radius", "20", "whole"}, dir_);
  EXPECT_EQ(stop.status, 1);
  const std::string stopped = ReadFile(shots / kResultsFileName);
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), '\n'), 2);
}

TEST_F(CliTest, ARadiusThatIsNoIntegerLeavesEveryOutputAsItWas) {
  const fs::path shots = dir_ / "kept";
  fs::create_directories(shots);
  ExactJpeg(shots / "a.jpg", Screenshot(200, 200, 100, 100, 3));
  const std::map<fs::path, std::string> before = {
      {shots / kResultsFileName, "  1.000   2.000   3.000 \r\n"},
      {dir_ / "r.csv", "old,csv\n"},
      {dir_ / "r.html", "<p>old page</p>\n"}};
  for (const auto& [path, text] : before) std::ofstream(path, std::ios::binary) << text;
  const Outcome o =
      RunCli({"batch", "--report", "r.csv", "--html", "r.html", "--radius", "8O", "kept"}, dir_);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  for (const auto& [path, text] : before) EXPECT_EQ(ReadFile(path), text) << path;
}

// The files around a batch: nothing emptied before it is the run's, nothing
// followed that another user planted, nothing that blocks, whole lines.
TEST_F(CliTest, TheOutputsOfABatchAreOpenedCarefully) {
  const fs::path shots = dir_ / "careful";
  fs::create_directories(shots);
  for (int i = 0; i < 3; ++i)
    ExactJpeg(shots / ("s" + std::to_string(i) + ".jpg"), Screenshot(60, 60, 30, 30, 2));
  const fs::path results = shots / kResultsFileName;
  const fs::path csv = dir_ / "r.csv", page = dir_ / "r.html";
  auto reset = [&] {
    for (const fs::path& p : {results, csv, page}) fs::remove(p);
    std::ofstream(csv) << "first run's rows\n";
    std::ofstream(page) << "first run's page\n";
  };
  auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(ReadFile(csv), "first run's rows\n") << what;
    EXPECT_EQ(ReadFile(page), "first run's page\n") << what;
  };
  const std::vector<std::string> batch = {"batch",  "--report",    csv.string(),
                                          "--html", page.string(), shots.string()};

  // Another run holds the results file: this one changes nothing.
  reset();
  {
    ResultsFile held(Directory(shots.string()), kResultsFileName);
    const Outcome o = RunCli(batch);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kelvarn-cli: " + results.string() +
                         ": KelvarnResults.txt is being written by another run.\n");
    unchanged("held");
  }
  // A FIFO in the results file's place fails at once.
  reset();
  fs::remove(results);
  ASSERT_EQ(::mkfifo(results.c_str(), 0600), 0);
  Outcome o = RunCli(batch);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvarn-cli: " + results.string() + ": Not a regular file.\n");
  unchanged("fifo");
  fs::remove(results);
  // The results file linked to a device names the device.
  fs::create_symlink("/dev/full", results);
  o = RunCli(batch);
  EXPECT_EQ(o.err, "kelvarn-cli: " + results.string() + ": Not a regular file (/dev/full)\n");
  unchanged("device");
  fs::remove(results);
  // --report through a dangling link to the results file names it.
  fs::remove(csv);
  fs::create_symlink(results, csv);
  o = RunCli(batch);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--report names the results file"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(results));
  fs::remove(csv);

  // A link that another user planted in a directory others may write (as
  // /tmp is) is not followed. Only root can act as another user here.
  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv")) {
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "keep me\n";
    fs::permissions(shots, fs::perms::all | fs::perms::sticky_bit);
    const std::string plant = "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s " +
                              victim.string() + " " + results.string();
    ASSERT_EQ(std::system(plant.c_str()), 0);
    o = RunCli({"batch", shots.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kelvarn-cli: " + results.string() + ": " + kResultsFileName +
                         " is a link that another user owns: not followed.\n");
    EXPECT_EQ(ReadFile(victim), "keep me\n");
    fs::remove(results);
  }
}

// A full disk (the file size limit of the process, a write failing with
// EFBIG part-way through) leaves whole lines, and the results file and the
// CSV hold the same files.
TEST_F(CliTest, AFullDiskLeavesWholeLinesInStep) {
  const fs::path shots = dir_ / "full";
  fs::create_directories(shots);
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.jpg", i);
    ExactJpeg(shots / name, Screenshot(60, 60, 30, 30, 2));
  }
  const fs::path results = shots / kResultsFileName, csv = dir_ / "r.csv";
  auto limited = [&](int bytes, const std::string& args) {
    return RunCli({"bash", "-c",
                   "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(bytes) + " -- " +
                       KELVARN_CLI_PATH + " batch --jobs 2 " + args},
                  dir_, nullptr, true);
  };
  auto lines = [](const std::string& text, const std::string& end) {
    std::vector<std::string> out;
    for (std::size_t at = 0, e; (e = text.find(end, at)) != std::string::npos; at = e + end.size())
      out.push_back(text.substr(at, e - at));
    return out;
  };
  // The results file alone: 100 bytes hold three lines of 26.
  Outcome o = limited(100, "full");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("KelvarnResults.txt: I/O error 27"), std::string::npos) << o.err;
  std::string text = ReadFile(results);
  EXPECT_EQ(text.size(), 78u) << text;
  // With the CSV, whose rows are longer: it fills first, and the results
  // file gives back the line of the file whose row did not fit.
  o = limited(700, "--report r.csv full");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("r.csv: I/O error 27"), std::string::npos) << o.err;
  const std::vector<std::string> rows = lines(ReadFile(csv), "\n");
  text = ReadFile(results);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(text.size() % 26, 0u) << text;
  EXPECT_EQ(text.size() / 26, rows.size() - 1) << "one row per results line, after the header";
  for (const std::string& row : rows)
    EXPECT_EQ(CsvFields(row).size(), CsvFields(report::ReportHeader()).size()) << row;
}

TEST_F(CliTest, ReportIsCreatedOnlyForAUsableDirectoryAndNeverOverTheResults) {
  fs::create_directories(dir_ / "shots");
  Jpeg("shots/a.jpg", Screenshot(50, 40, 25, 20, 2));
  const fs::path report = dir_ / "report.csv";
  std::ofstream(report) << "kept\n";
  const std::string shots = (dir_ / "shots").string();
  auto content = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A mistyped DIR leaves an existing report alone.
  EXPECT_EQ(RunCli({"batch", "--report", report.string(), (dir_ / "shotz").string()}).status, 1);
  EXPECT_EQ(content(report), "kept\n");
  // The results file, by another path before it exists and as the same file
  // after: a usage error that writes nothing.
  for (const std::string& same :
       {shots + "/./KelvarnResults.txt", shots + "/../shots/KelvarnResults.txt"}) {
    const Outcome o = RunCli({"batch", "--report=" + same, shots});
    EXPECT_EQ(o.status, 2) << same;
    EXPECT_EQ(o.err.find("--report names the results file"), 13u) << o.err;
    EXPECT_FALSE(fs::exists(shots + "/KelvarnResults.txt"));
  }
  // The HTML report likewise, and it may not be the CSV report either.
  struct Clash {
    std::vector<std::string> args;
    std::string what;
  } clashes[] = {
      {{"batch", "--html", shots + "/./KelvarnResults.txt", shots},
       "--html names the results file"},
      {{"batch", "--report", report.string(), "--html",
        dir_.string() + "/../" + dir_.filename().string() + "/report.csv", shots},
       "--html names the --report file " + report.string()},
      {{"batch", "--report=r.csv", "--html=./r.csv", shots}, "--html names the --report file"},
      {{"batch", "--json", shots + "/KelvarnResults.txt", shots}, "--json names the results file"},
      {{"batch", "--report=r.csv", "--json=r.csv", shots}, "--json names the --report file"},
      {{"batch", "--html=r.html", "--json=./r.html", shots}, "--json names the --html file"},
      {{"watch", "--html=r.html", "--json=./r.html", shots}, "--json names the --html file"},
      // A watch's output that it would measure as a picture it receives.
      {{"watch", "--html", shots + "/live.jpg", shots},
       "--html names a *.jpg file in the watched folder: " + shots + "/live.jpg"},
      {{"watch", "--json", shots + "/../shots/LIVE.JPG", shots},
       "--json names a *.jpg file in the watched folder"},
      {{"watch", "--report", (dir_ / "into.csv").string(), shots},
       "--report names a *.jpg file in the watched folder: " + (dir_ / "into.csv").string()},
      {{"watch", "--glob", "*.png", "--glob=*.CSV", "--report", shots + "/live.csv", shots},
       "--report names a *.png or *.CSV file in the watched folder: " + shots + "/live.csv"},
  };
  fs::create_symlink(shots + "/rows.jpg", dir_ / "into.csv");
  for (const Clash& c : clashes) {
    const Outcome o = RunCli(c.args);
    EXPECT_EQ(o.status, 2) << c.what;
    EXPECT_EQ(o.err.find(c.what), 13u) << o.err;
  }
  EXPECT_FALSE(fs::exists(shots + "/KelvarnResults.txt"));
  EXPECT_EQ(content(report), "kept\n");
  ASSERT_EQ(RunCli({"batch", shots}).status, 0);
  const std::string results = content(shots + "/KelvarnResults.txt");
  fs::create_hard_link(shots + "/KelvarnResults.txt", dir_ / "link.csv");
  EXPECT_EQ(RunCli({"batch", "--report", (dir_ / "link.csv").string(), shots}).status, 2);
  EXPECT_EQ(content(shots + "/KelvarnResults.txt"), results);
}

TEST_F(CliTest, UsageErrorsGiveStatusTwoAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"find"}, "find takes one FILE"},
      {{"find", "a.jpg", "b.jpg"}, "find takes one FILE"},
      {{"probe", "a.jpg", "1"}, "probe takes FILE X Y"},
      {{"probe", "a.jpg", "x", "1"}, "X and Y must be whole numbers"},
      {{"batch", "--jobs", "0", "d"}, "--jobs takes a whole number from 1 to 256, not '0'"},
      {{"batch", "--jobs=257", "d"}, "--jobs takes a whole number from 1 to 256, not '257'"},
      {{"batch", "--jobs", "2x", "d"}, "--jobs takes a whole number from 1 to 256, not '2x'"},
      {{"find", "--radius"}, "--radius needs a value"},
      {{"find", "--radius=", "a.jpg"}, "--radius needs a value that is not empty"},
      {{"probe", "--radius", "", "a.jpg", "1", "2"}, "--radius needs a value that is not empty"},
      {{"batch", "--report", "", "d"}, "--report needs a value that is not empty"},
      {{"batch", "--report=", "d"}, "--report needs a value that is not empty"},
      {{"find", "--report", "r.csv", "a.jpg"}, "--report is an option of batch and watch only"},
      {{"find", "--json", "r.json", "a.jpg"}, "--json is an option of batch and watch only"},
      {{"batch", "--json=", "d"}, "--json needs a value that is not empty"},
      {{"batch", "--existing", "d"}, "--existing is an option of watch only"},
      {{"watch", "--existing=1", "d"}, "--existing takes no value"},
      {{"watch", "d", "e"}, "watch takes one DIR"},
      {{"batch", "--html=", "d"}, "--html needs a value that is not empty"},
      {{"probe", "--html", "r.html", "a.jpg", "1", "2"},
       "--html is an option of batch and watch only"},
      {{"find", "--frob=1", "a.jpg"}, "unknown option '--frob'"},
      {{"find", "-x", "a.jpg"}, "unknown option '-x'"},
      {{"find", "--help", "a.jpg"}, "unknown option '--help'"},
      {{"-h", "find"}, "--help takes nothing more"},
      {{"--version", "--help"}, "--version takes nothing more"},
      // Every value is checked before a file is touched; the radius with the
      // field's own message.
      {{"find", "--radius", "8 0", "a.jpg"}, "--radius: ''8 0'' is not a valid integer value."},
      {{"probe", "--radius=x", "a.jpg", "1", "2"}, "--radius: ''x'' is not a valid integer value."},
      {{"batch", "--radius", "8O", "d"}, "--radius: ''8O'' is not a valid integer value."},
      {{"find", "--centroid", "middle", "a.jpg"},
       "--centroid takes first100, all, main, weighted or fit, not 'middle'"},
      {{"batch", "--min-pixels", "0", "d"}, "--min-pixels takes a whole number from 1, not '0'"},
      {{"find", "--keep-going", "a.jpg"}, "--keep-going is an option of batch only"},
      {{"batch", "--keep-going=yes", "d"}, "--keep-going takes no value"},
      {{"batch", "--time", "exif2", "d"}, "--time takes exif, mtime or order, not 'exif2'"},
      {{"find", "--order", "natural", "a.jpg"}, "--order is an option of batch and watch only"},
      {{"probe", "--tolerance", "2", "a.jpg", "1", "2"},
       "--tolerance is an option of find, batch and watch only"},
      {{"find", "--pixel-size", "3.45", "a.jpg"},
       "--pixel-size takes a length above 0 with its unit (nm, um, mm, cm or m), not '3.45'"},
      {{"find", "--focal-length", "0mm", "--pixel-size", "1um", "a.jpg"},
       "--focal-length takes a length above 0 with its unit (nm, um, mm, cm or m), not '0mm'"},
      {{"find", "--focal-length", "200mm", "a.jpg"}, "--focal-length needs --pixel-size"},
      {{"find", "--tolerance", "5um", "a.jpg"}, "--tolerance in a length needs --pixel-size"},
      {{"find", "--pixel-size", "3um", "--tolerance", "5urad", "a.jpg"},
       "--tolerance in an angle needs --pixel-size and --focal-length"},
      {{"find", "--tolerance", "5 um", "a.jpg"},
       "--tolerance takes a distance in px (or no unit), a length (um, mm...) or an angle (urad, "
       "mrad, rad), not '5 um'"},
      {{"find", "--reference", "1", "a.jpg"},
       "--reference takes X,Y in pixels right and up from the image centre, not '1'"},
      {{"find", "--reference", "1,-x", "a.jpg"},
       "--reference takes X,Y in pixels right and up from the image centre, not '1,-x'"},
      {{"find", "--reference", "1,2", "--reference-from", "g.jpg", "a.jpg"},
       "--reference and --reference-from exclude each other"},
      {{"batch", "--settle", "10", "d"}, "--settle is an option of watch only"},
      {{"watch", "--settle", "-1", "d"},
       "--settle takes milliseconds, a whole number from 0 to 3600000, not '-1'"},
      {{"watch", "--settle=0.5", "d"},
       "--settle takes milliseconds, a whole number from 0 to 3600000, not '0.5'"},
      {{"batch", "--poll", "1", "d"}, "--poll is an option of watch only"},
      {{"watch", "--poll", "0.005", "d"},
       "--poll takes seconds, 0 or from 0.01 to 3600, not '0.005'"},
      {{"watch", "--poll", "3600.5", "d"},
       "--poll takes seconds, 0 or from 0.01 to 3600, not '3600.5'"},
      {{"watch", "--poll", "1.", "d"}, "--poll takes seconds, 0 or from 0.01 to 3600, not '1.'"},
      {{"watch", "--poll", ".5", "d"}, "--poll takes seconds, 0 or from 0.01 to 3600, not '.5'"},
      {{"watch", "--poll", "1e2", "d"}, "--poll takes seconds, 0 or from 0.01 to 3600, not '1e2'"},
      {{"watch", "--poll=-1", "d"}, "--poll takes seconds, 0 or from 0.01 to 3600, not '-1'"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunCli(c.args);
    EXPECT_EQ(o.status, 2) << c.what;
    EXPECT_EQ(o.err, "kelvarn-cli: " + c.what + "\nTry 'kelvarn-cli --help'.\n");
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(CliTest, OptionsTakeTheirValueInEitherForm) {
  fs::create_directories(dir_ / "shots");
  Jpeg("shots/a.jpg", Screenshot(100, 100, 50, 50, 3));
  Jpeg("shots/b.jpg", Screenshot(100, 100, 50, 50, 9));
  const std::string shots = (dir_ / "shots").string();
  auto run = [&](const std::vector<std::string>& args) {
    const Outcome o = RunCli(args, dir_);
    std::ifstream in(dir_ / "r.csv");
    return std::to_string(o.status) + o.out + o.err +
           std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string apart =
      run({"batch", "--radius", "$5", "--jobs", "2", "--report", "r.csv", shots});
  fs::remove(dir_ / "r.csv");
  const std::string joined = run({"batch", "--radius=$5", "--jobs=2", "--report=r.csv", shots});
  EXPECT_EQ(joined, apart);
  // The radius took effect: the disc of radius 9 fills the square of radius
  // 5, 11 x 11 pixels, 40 of them on its border.
  EXPECT_NE(apart.find(",121,too-many;edge,40,"), std::string::npos) << apart;
  // A value that begins with "-" or "=" is a value.
  EXPECT_EQ(RunCli({"find", "--radius", "-5", shots + "/a.jpg"}).status, 0);
  EXPECT_EQ(RunCli({"find", "--radius==5", shots + "/a.jpg"}).err,
            "kelvarn-cli: --radius: ''=5'' is not a valid integer value.\nTry 'kelvarn-cli "
            "--help'.\n");
}

TEST_F(CliTest, BatchShowsProgressOnlyWhenStandardErrorIsATerminal) {
  const fs::path shots = dir_ / "progress";
  fs::create_directories(shots);
  for (int i = 0; i < 3; ++i)
    test_support::WriteJpegFile((shots / ("p" + std::to_string(i) + ".jpg")).string(),
                                Screenshot(64, 48, 32, 24, 2));
  // Standard error on a file: nothing but failures.
  EXPECT_EQ(RunCli({"batch", shots.string()}).err, "");
  // Standard error on a terminal: the progress line.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(slave, 2);
    ::dup2(null, 1);
    ::execl(KELVARN_CLI_PATH, KELVARN_CLI_PATH, "batch", shots.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  std::string progress;
  char buf[512];
  // Read until the terminal reports that the program has gone (EIO).
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    progress.append(buf, static_cast<std::size_t>(n));
  }
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(progress.find("3/3 p2.jpg"), std::string::npos) << progress;
  EXPECT_NE(progress.find("files/s"), std::string::npos) << progress;
}

// A run of kelvarn-cli on a terminal: standard output and error both on
// the slave side of a pseudo-terminal of `columns` columns.
struct TerminalRun {
  int status = -1;
  std::string capture;  // everything the terminal received
};

// Starts kelvarn-cli with standard output and error on the slave side of
// a new pseudo-terminal of `columns` columns, in `locale` unless it is null;
// gives the master side in `master` (-1, and no program, when there is no
// terminal to be had).
pid_t StartOnTerminal(const std::vector<std::string>& args, unsigned short columns,
                      const fs::path& cwd, const char* locale, int& master) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    master = -1;
    return -1;
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const std::string slave_name = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ::ioctl(slave, TIOCSWINSZ, &size);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (locale != nullptr) ::setenv("LC_ALL", locale, 1);
    ExecCli(args, cwd);
  }
  return pid;
}

TerminalRun RunOnTerminal(const std::vector<std::string>& args, unsigned short columns,
                          const fs::path& cwd) {
  TerminalRun run;
  int master = -1;
  const pid_t pid = StartOnTerminal(args, columns, cwd, nullptr, master);
  if (master < 0) return run;
  // Read until the terminal reports that the program has gone (EIO).
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) run.capture.append(buf, static_cast<std::size_t>(n));
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ::close(master);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

// The lines that a terminal of `columns` columns shows after `capture`:
// CR, LF, erase to the end of the line (ESC [ K) and wrapping at the last
// column. Anything else a terminal would act on shows as <XX>, so that it
// fails the comparison.
std::vector<std::string> Screen(const std::string& capture, std::size_t columns) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, col = 0;
  auto put = [&](const std::string& text) {
    for (char c : text) {
      if (col == columns) {  // the terminal wraps
        col = 0;
        if (++row == lines.size()) lines.emplace_back();
      }
      std::string& line = lines[row];
      if (line.size() <= col) line.resize(col, ' ');
      if (col < line.size())
        line[col] = c;
      else
        line += c;
      ++col;
    }
  };
  for (std::size_t i = 0; i < capture.size(); ++i) {
    const char c = capture[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (capture.compare(i, 3, "\033[K") == 0) {
      if (lines[row].size() > col) lines[row].resize(col);
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned char>(c));
      put(hex);
    } else {
      put(std::string(1, c));
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A capture with its control characters written out, for failure messages.
std::string Visible(const std::string& capture) { return report::EscapeControls(capture, false); }

TEST(CliTerminal, ScreenFollowsTheTerminal) {
  EXPECT_EQ(Screen("abc\r\033[Kd\r\nxy\rz", 80), (std::vector<std::string>{"d", "zy"}));
  EXPECT_EQ(Screen("abcdef\r\033[K", 4), (std::vector<std::string>{"abcd"}));
  EXPECT_EQ(Screen("a\033[2Jb", 80), (std::vector<std::string>{"a<1B>[2Jb"}));
}

TEST_F(CliTest, TerminalShowsEveryLineWholeAndInOrder) {
  const fs::path shots = dir_ / "mixed";
  fs::create_directories(shots);
  auto put = [&](const std::string& name, const WorkImage& image) {
    test_support::WriteJpegFile((shots / name).string(), image);
  };
  // Names that a terminal would act on, and one wider than the terminal.
  const std::string wide(70, 'w');
  put("a.jpg", Screenshot(120, 100, 60, 50, 3));
  put("b\033[31mred\r\n.jpg", Screenshot(120, 100, -50, 0, 3));  // no spot
  put("c" + wide + ".jpg", Screenshot(120, 100, 60, 50, 3));
  put("d.jpg", Screenshot(120, 100, 60, 50, 9));              // too many
  put("e" + wide + ".jpg", Screenshot(120, 100, -50, 0, 3));  // no spot
  put("f.jpg", Screenshot(120, 100, 60, 50, 3));
  std::ofstream(shots / "g.jpg") << "junk";  // ends the run
  put("h.jpg", Screenshot(120, 100, 10, 10, 3));
  for (const char* jobs : {"1", "2"}) {
    const TerminalRun run = RunOnTerminal({"batch", "--jobs", jobs, "mixed"}, 60, dir_);
    EXPECT_EQ(run.status, 1) << Visible(run.capture);
    // The console lines, the summary of the run (wrapped by the terminal),
    // then the failure.
    std::vector<std::string> expected = {"Spot is not found!",
                                         "ERROR! Too many pixels of the spot were found",
                                         "Spot is not found!"};
    const std::string summary =
        "kelvarn-cli: batch: 6 of 8 files measured, 4 with a spot; flags: none 2, too-many 1, "
        "edge 0, damaged 0, several 0, unreadable 0; 0 failed; ended at a failure; results in "
        "mixed/KelvarnResults.txt";
    for (std::size_t at = 0; at < summary.size(); at += 60)
      expected.push_back(summary.substr(at, 60));
    expected.push_back("kelvarn-cli: mixed/g.jpg: JPEG error #53.");
    EXPECT_EQ(Screen(run.capture, 60), expected) << Visible(run.capture);
    // The status line was there, with the names escaped and shortened.
    EXPECT_NE(run.capture.find("2/8 b\\x1b[31mred\\r\\n.jpg  "), std::string::npos)
        << Visible(run.capture);
    EXPECT_TRUE(std::regex_search(run.capture, std::regex("3/8 cw+[.][.][.]w+[.]jpg  ")))
        << Visible(run.capture);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(KELVARN_CLI_ASAN)
// Under an address-space limit (prlimit --as), several jobs succeed wherever
// one job does: at the smallest limit (to 8 MiB) at which one job runs
// through large pictures, two and eight jobs do too, with the same lines,
// given 16 MiB more for the workers' own stacks (1 MiB each). Pictures of
// 96 MB each do not fit twice.
TEST_F(CliTest, SeveralJobsSucceedUnderTheSmallestLimitOneJobMeets) {
  fs::create_directories(dir_ / "big");
  const std::string first = Jpeg("big/a.jpg", Screenshot(6000, 4000, 3000, 2000, 3));
  for (const char* name : {"b.jpg", "c.jpg", "d.jpg"}) fs::copy_file(first, dir_ / "big" / name);
  const auto run = [&](int jobs, long limit_mb) {
    return RunCli({"prlimit", "--as=" + std::to_string(limit_mb << 20), "--", KELVARN_CLI_PATH,
                   "batch", "--jobs", std::to_string(jobs), (dir_ / "big").string()},
                  fs::current_path(), nullptr, true);
  };
  long low = 16, high = 4096;  // one job fails at `low` and succeeds at `high`
  ASSERT_EQ(run(1, high).status, 0);
  while (high - low > 8) {
    const long middle = (low + high) / 2;
    (run(1, middle).status == 0 ? high : low) = middle;
  }
  // (The search's last run may have been one that failed.)
  ASSERT_EQ(run(1, high).status, 0);
  const std::string results = ReadFile(dir_ / "big" / "KelvarnResults.txt");
  ASSERT_NE(results, "");
  for (int jobs : {2, 8}) {
    const Outcome o = run(jobs, high + 16);
    EXPECT_EQ(o.status, 0) << jobs << " jobs under " << high + 16 << " MiB: " << o.err;
    EXPECT_EQ(ReadFile(dir_ / "big" / "KelvarnResults.txt"), results) << jobs;
  }
}
#endif

TEST_F(CliTest, SignalsEndABatchAfterAWholeFile) {
  // Tiny files without a spot: each prints a console line. Standard output is
  // a pipe of one page that the test reads only after the signal, so the run
  // cannot end before the signal arrives: it blocks once the pipe is full.
  const fs::path shots = dir_ / "many";
  fs::create_directories(shots);
  const auto bytes = test_support::EncodeJpeg(Screenshot(8, 8, 100, 100, 1));
  constexpr int kFiles = 500;  // 500 console lines are twice the page
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.jpg", i);
    test_support::WriteBytesFile((shots / name).string(), bytes);
  }
  const fs::path results = shots / kResultsFileName;
  const fs::path report = dir_ / "report.csv", html = dir_ / "report.html",
                 json = dir_ / "report.json";
  for (const auto& [signal, status, name] :
       {std::tuple{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}}) {
    fs::remove(results);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::dup2(out[1], 1);
      ::execl(KELVARN_CLI_PATH, KELVARN_CLI_PATH, "batch", "--jobs=2", "--report", report.c_str(),
              "--html", html.c_str(), "--json", json.c_str(), shots.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The results file is written in blocks: its first bytes mean that some
    // files are done.
    int wstatus = 0;
    while ((!fs::exists(results) || fs::file_size(results) == 0) &&
           ::waitpid(pid, &wstatus, WNOHANG) == 0)
      ::sched_yield();
    ::kill(pid, signal);
    const std::string console = ReadAll(out[0]);
    ::close(out[0]);
    ::waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus)) << signal;
    EXPECT_EQ(WEXITSTATUS(wstatus), status);

    std::ifstream in(results, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string line = " -4.000   4.000   0.000 \r\n";
    const std::size_t lines = text.size() / line.size();
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, static_cast<std::size_t>(kFiles)) << signal;
    std::string whole;
    for (std::size_t i = 0; i < lines; ++i) whole += line;
    EXPECT_EQ(text, whole) << signal;
    // Every finished file's console line and report row, and nothing more.
    std::string expected_console;
    for (std::size_t i = 0; i < lines; ++i) expected_console += "Spot is not found!\n";
    EXPECT_EQ(console, expected_console) << signal;
    std::ifstream rows(report);
    std::size_t row_count = 0;
    std::string row;
    ASSERT_TRUE(std::getline(rows, row));
    for (; std::getline(rows, row); ++row_count) {
      char name[16];
      std::snprintf(name, sizeof name, "s%03zu.jpg", row_count);
      EXPECT_EQ(row.substr(0, row.find(",2")), std::string(name) + ",,,,0,none,,,,,0,");
    }
    EXPECT_EQ(row_count, lines) << signal;
    // The HTML report too, which says what stopped the run.
    const std::string page = ReadFile(html);
    EXPECT_EQ(HtmlRows(page).size(), lines) << signal;
    EXPECT_NE(page.find(std::string("The run was stopped by ") + name + ". " +
                        std::to_string(lines) + " of " + std::to_string(kFiles)),
              std::string::npos)
        << signal;
    // And the JSON report.
    const std::string figures = ReadFile(json);
    for (const std::string& part :
         {std::string("\"ended\": \"The run was stopped by ") + name + ".\"",
          "\"listed\": " + std::to_string(kFiles) + ",",
          "\"files\": " + std::to_string(lines) + ",", "\"none\": " + std::to_string(lines) + ","})
      EXPECT_NE(figures.find(part), std::string::npos) << part << "\n" << figures;
  }
}

TEST(CliHelp, DocumentsEveryOption) {
  const Outcome o = RunCli({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const cli::OptionEntry& option : cli::OptionTable())
    EXPECT_NE(o.out.find("\n  " + cli::Named(option) + "  "), std::string::npos) << option.name;
  for (const char* word :
       {"find", "probe", "batch", "watch", "none", "too-many", "edge", "damaged"})
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

// Runs a shell command; its standard output, or nothing when it failed.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int s = ::pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

// A manual page (roff) as man shows it, 200 columns wide, as plain text.
std::string RenderedManual(const std::string& roff) {
  char name[] = "/tmp/kelvarn-manXXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_EQ(::write(fd, roff.data(), roff.size()), static_cast<ssize_t>(roff.size()));
  ::close(fd);
  const std::string text = Shell(std::string("MANWIDTH=200 man -l ") + name + " | col -b");
  ::unlink(name);
  return text;
}

// The options of `table` that the OPTIONS section of the rendered manual
// `page` has no entry for: a line that starts, as a tag, with the option and
// its value.
std::vector<std::string> Undocumented(std::span<const cli::OptionEntry> table,
                                      const std::string& page) {
  const std::size_t start = page.find("\nOPTIONS\n");
  const std::size_t end = page.find("\nHTML REPORT\n");
  const std::string section =
      start == std::string::npos || end == std::string::npos ? "" : page.substr(start, end - start);
  std::vector<std::string> missing;
  for (const cli::OptionEntry& option : table) {
    const std::regex entry("\n {7}" + cli::Named(option) + "[ \n]");
    if (!std::regex_search(section, entry)) missing.emplace_back(option.name);
  }
  return missing;
}

TEST(CliDocs, ManPagesRenderAndDocumentEveryOption) {
  if (!fs::exists("/usr/bin/man")) GTEST_SKIP() << "man is not installed";
  for (const std::string page : {KELVARN_CLI_MANUAL, KELVARN_APP_SOURCES "/window/kelvarn.1"}) {
    int status = -1;
    // groff's diagnostics apart from the text, which may speak of warnings.
    const std::string diagnostics =
        Shell("MANWIDTH=80 man --warnings -l " + page + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(diagnostics.find("warning"), std::string::npos) << page << diagnostics;
    const std::string text = Shell("MANWIDTH=80 man -l " + page, &status);
    EXPECT_EQ(status, 0) << page;
    EXPECT_NE(text.find("SEE ALSO"), std::string::npos) << page;
  }
  const std::string cli = RenderedManual(ReadFile(KELVARN_CLI_MANUAL));
  EXPECT_EQ(Undocumented(cli::OptionTable(), cli), std::vector<std::string>());
  for (const char* word :
       {"find", "probe", "batch", "watch", "none", "too-many", "edge", "damaged", "several",
        "unreadable", "edge_pixels", "all_x", "groups", "1 to 256", "130", "143", "129"})
    EXPECT_NE(cli.find(word), std::string::npos) << word;
}

// The check above fails on a manual that lacks an option: an option added
// to the table but not to the page, or an entry cut out of the page.
TEST(CliDocs, AnOptionMissingFromTheManualIsFound) {
  if (!fs::exists("/usr/bin/man")) GTEST_SKIP() << "man is not installed";
  const std::string roff = ReadFile(KELVARN_CLI_MANUAL);
  std::vector<cli::OptionEntry> planted(cli::OptionTable().begin(), cli::OptionTable().end());
  planted.push_back(planted.front());
  planted.back().name = "--planted";
  EXPECT_EQ(Undocumented(planted, RenderedManual(roff)), std::vector<std::string>{"--planted"});

  const std::size_t json = roff.find(".TP\n.BI \\-\\-json");
  ASSERT_NE(json, std::string::npos);
  const std::string cut = roff.substr(0, json) + roff.substr(roff.find(".TP", json + 1));
  EXPECT_EQ(Undocumented(cli::OptionTable(), RenderedManual(cut)),
            std::vector<std::string>{"--json"});
}

// The completion's offers for the command line `words` (up to the cursor).
std::string Completed(const std::string& words) {
  const std::string script = std::string("source ") + KELVARN_CLI_COMPLETION + "; COMP_WORDS=(" +
                             words +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kelvarn_cli; "
                             "echo -n \"${COMPREPLY[*]}\"";
  return Shell("bash -c '" + std::regex_replace(script, std::regex("'"), "'\\''") + "'");
}

TEST(CliDocs, BashCompletesCommandsAndOptions) {
  struct Case {
    std::string words;  // the command line up to the cursor
    std::string offered;
  } cases[] = {
      {"kelvarn-cli ''", "find probe batch watch --help --version"},
      {"kelvarn-cli w", "watch"},
      {"kelvarn-cli watch --",
       "--radius --centroid --report --html --json --min-pixels --jobs --glob --time --order "
       "--pixel-size --focal-length --reference --reference-from --tolerance --existing --settle "
       "--poll"},
      {"kelvarn-cli b", "batch"},
      {"kelvarn-cli batch --",
       "--radius --centroid --report --html --json --min-pixels --jobs --glob --time --order "
       "--pixel-size --focal-length --reference --reference-from --tolerance --keep-going"},
      {"kelvarn-cli batch --h", "--html"},
      {"kelvarn-cli find --",
       "--radius --centroid --pixel-size --focal-length --reference --reference-from "
       "--tolerance"},
      {"kelvarn-cli batch --order ''", "name natural"},
      {"kelvarn-cli find --centroid ''", "first100 all main weighted fit"},
      {"kelvarn-cli probe --r", "--radius"},
      {"kelvarn-cli batch --jobs ''", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Completed(c.words), c.offered) << c.words;
  // Every option of the table is offered to the commands it is for.
  for (const cli::CommandEntry& command : cli::CommandTable())
    for (const cli::OptionEntry& option : cli::OptionTable()) {
      const std::string offered =
          " " + Completed("kelvarn-cli " + std::string(command.name) + " --") + " ";
      EXPECT_EQ(offered.find(" " + std::string(option.name) + " ") != std::string::npos,
                (option.commands & command.bit) != 0)
          << command.name << " " << option.name;
    }
}

// The operands: folders for batch and watch, files for find and probe.
TEST(CliDocs, BashCompletesOperands) {
  const fs::path dir =
      fs::temp_directory_path() / ("kelvarn-complete-" + std::to_string(::getpid()));
  fs::create_directories(dir / "shots");
  std::ofstream(dir / "picture.jpg") << "x";
  const std::string d = dir.string() + "/";
  EXPECT_EQ(Completed("kelvarn-cli batch '" + d + "'"), d + "shots");
  EXPECT_EQ(Completed("kelvarn-cli watch '" + d + "p'"), "");
  EXPECT_EQ(Completed("kelvarn-cli find '" + d + "p'"), d + "picture.jpg");
  EXPECT_EQ(Completed("kelvarn-cli probe --radius 9 '" + d + "p'"), d + "picture.jpg");
  EXPECT_EQ(Completed("kelvarn-cli watch --html '" + d + "p'"), d + "picture.jpg");
  fs::remove_all(dir);
}

TEST(CliOutput, NamesAreEscapedAndFitted) {
  struct Case {
    std::string name;
    std::size_t columns;
    bool utf8;
    std::string shown;
  } cases[] = {
      {"plain.jpg", 20, true, "plain.jpg"},
      {"a\033[2J\r\n\t\x7f.jpg", 40, true, "a\\x1b[2J\\r\\n\\t\\x7f.jpg"},
      {"\xc3\xa9t\xc3\xa9.jpg", 20, true, "\xc3\xa9t\xc3\xa9.jpg"},  // UTF-8 passes
      {"\xc3\xa9.jpg", 20, false, "\\xc3\\xa9.jpg"},                 // not in this locale
      {"\xc2\x9b"
       "1m\xff.jpg",
       20, true, "\\xc2\\x9b1m\\xff.jpg"},  // C1 CSI, bad byte
      {"abcdefghijklmnopqrstuvwxyz.jpg", 13, true, "abcde...z.jpg"},
      {"\x1b\x1b\x1b\x1b.jpg", 12, true, "\\x1b....jpg"},  // escapes stay whole
      {"abcdef", 2, true, ".."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::FitName(c.name, c.columns, c.utf8), c.shown) << c.shown;
  }
  // The status line never reaches the last column.
  for (std::size_t columns : {80u, 30u, 12u, 3u}) {
    const std::string text =
        cli::ProgressText(7, 120, std::string(100, 'n') + ".jpg", 12.5, 9, columns, true);
    EXPECT_EQ(text.size(), columns - 1) << text;
    EXPECT_EQ(text.substr(0, std::min<std::size_t>(text.size(), 6)),
              std::string("7/120 ").substr(0, columns - 1));
  }
  EXPECT_EQ(cli::ProgressText(1, 2, "a.jpg", 3, 4, 80, true), "1/2 a.jpg  3.0 files/s  4 s left");
}

// A running `kelvarn-cli watch`: its standard output read line by line
// through a pipe, its standard error in a file.
class WatchChild {
 public:
  // `whole_command`: as for ExecCli.
  WatchChild(const std::vector<std::string>& args, const fs::path& cwd,
             bool whole_command = false) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    char err_name[] = "/tmp/kelvarn-watch-errXXXXXX";
    err_ = ::mkstemp(err_name);
    ::unlink(err_name);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err_, 2);
      ExecCli(args, cwd, whole_command);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~WatchChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line of standard output without its end; "" when there is none
  // within a minute (a safety net only: nothing here waits for a time) or at
  // the end of the output.
  std::string Line() {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return "";
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Sends `signal` and goes on (SIGSTOP, SIGCONT).
  void Signal(int signal) { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // Sends `signal`; then the rest of standard output, standard error and
  // the exit status.
  Outcome Stop(int signal) {
    ::kill(pid_, signal);
    Outcome o;
    for (std::string line; !(line = Line()).empty();) o.out += line + "\n";
    o.out += buffer_;
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    ::lseek(err_, 0, SEEK_SET);
    o.err = ReadAll(err_);
    return o;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string buffer_;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(CliTest, WatchMeasuresEachFileOnceAsItArrives) {
  // Pictures and the numbers `find` gives for each: a spot, a spot of more
  // than 100 pixels, none in the square, one on the square's border.
  const WorkImage pictures[] = {Screenshot(200, 150, 100.4, 70.2, 3),
                                Screenshot(200, 150, 95, 80, 7), Screenshot(200, 150, 20, 20, 3),
                                Screenshot(200, 150, 118, 75, 4)};
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::vector<std::string>> numbers;  // X, Y, R
  const std::regex spot_lines(R"(Spot: \(\s*(\S+),\s*(\S+)\)\nSpotMaxRadius:\s*(\S+)\n)");
  for (const WorkImage& picture : pictures) {
    bytes.push_back(test_support::EncodeJpeg(picture));
    const fs::path file = dir_ / ("ref" + std::to_string(bytes.size()) + ".jpg");
    test_support::WriteBytesFile(file.string(), bytes.back());
    const Outcome find = RunCli({"find", "--radius", "20", file.string()});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(find.out, m, spot_lines)) << find.out;
    numbers.push_back({m[1], m[2], m[3]});
  }
  const auto put = [&](const fs::path& path, std::size_t picture) {
    test_support::WriteBytesFile(path.string(), bytes[picture]);
  };
  // Written under another name, then renamed in, as camera software does.
  const auto rename_in = [&](const fs::path& dir, const std::string& name, std::size_t picture) {
    put(dir / (name + ".part"), picture);
    ASSERT_EQ(::rename((dir / (name + ".part")).c_str(), (dir / name).c_str()), 0);
  };

  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("--jobs " + jobs);
    const fs::path dir = dir_ / ("shots" + jobs), csv = dir_ / ("watch" + jobs + ".csv");
    fs::create_directories(dir);
    put(dir / "first.jpg", 0);
    // What each line must show, in arrival order: name and picture.
    std::vector<std::pair<std::string, std::size_t>> expected = {{"first.jpg", 0}};
    WatchChild watch({"watch", "--radius", "20", "--jobs", jobs, "--report", csv.string(),
                      "--existing", dir.string()},
                     dir_);
    std::vector<std::string> lines;
    // The file that was there is measured once the watch has begun.
    lines.push_back(watch.Line());
    ASSERT_EQ(Words(lines.back()).at(0), "first.jpg");

    // A file written in two parts: while it is open, a file renamed in
    // arrives and is measured; the open one only when it is closed.
    const int half = ::open((dir / "parts.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::size_t cut = bytes[1].size() / 2;
    ASSERT_EQ(::write(half, bytes[1].data(), cut), static_cast<ssize_t>(cut));
    rename_in(dir, "renamed.jpg", 3);
    expected.push_back({"renamed.jpg", 3});
    lines.push_back(watch.Line());
    ASSERT_EQ(Words(lines.back()).at(0), "renamed.jpg");
    ASSERT_EQ(::write(half, bytes[1].data() + cut, bytes[1].size() - cut),
              static_cast<ssize_t>(bytes[1].size() - cut));
    ::close(half);
    expected.push_back({"parts.jpg", 1});
    // No picture: its failure, and the watch goes on. Other names are not
    // watched.
    test_support::WriteBytesFile((dir / "broken.jpg").string(), {'n', 'o', 't'});
    put(dir / "other.jpeg", 0);
    put(dir / "notes.txt", 0);
    // A burst, renamed in against the listing order and with upper case.
    for (int i = 0; i < 50; ++i) put(dir / ("burst" + std::to_string(i) + ".part"), i % 4);
    for (int i = 49; i >= 0; --i) {
      const std::string name = "burst" + std::to_string(i) + ".JPG";
      ASSERT_EQ(
          ::rename((dir / ("burst" + std::to_string(i) + ".part")).c_str(), (dir / name).c_str()),
          0);
      expected.push_back({name, static_cast<std::size_t>(i % 4)});
    }
    // Gone at once, while it settles: nothing (or, on a slow machine, its
    // line when it was read before it went, or a line on standard error
    // when it went while it waited for a worker).
    rename_in(dir, "gone.jpg", 2);
    fs::remove(dir / "gone.jpg");
    rename_in(dir, "last.jpg", 2);
    expected.push_back({"last.jpg", 2});
    while (Words(lines.back()).at(0) != "last.jpg") {
      lines.push_back(watch.Line());
      ASSERT_FALSE(lines.back().empty()) << "the watch fell silent";
    }
    const Outcome end = watch.Stop(SIGINT);
    EXPECT_EQ(end.status, 130) << end.err;
    EXPECT_EQ(end.out, "");

    const bool gone_read = lines.size() == expected.size() + 1;
    if (gone_read)
      expected.insert(expected.end() - 1, std::pair<std::string, std::size_t>("gone.jpg", 2));
    ASSERT_EQ(lines.size(), expected.size());
    std::vector<std::string> rows = {report::ReportHeader()};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& [name, picture] = expected[i];
      const std::vector<std::string> words = Words(lines[i]);
      ASSERT_EQ(words.size(), 5u) << lines[i];
      EXPECT_EQ(words[0], name);
      EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.begin() + 4), numbers[picture])
          << name;
      rows.push_back(words[4]);
      if (name == "parts.jpg") rows.push_back("broken.jpg,");
    }
    const std::string watched = dir.string() + "/";
    EXPECT_NE(end.err.find("kelvarn-cli: " + watched + "broken.jpg: "), std::string::npos)
        << end.err;
    std::istringstream err(end.err);
    for (std::string line; std::getline(err, line);)
      EXPECT_EQ(line.rfind("kelvarn-cli: " + watched, 0), 0u) << line;

    // The CSV: a row per line, in the same order, with the line's flags
    // and numbers; the broken file's row where it arrived.
    std::istringstream report(ReadFile(csv));
    std::vector<std::string> got;
    for (std::string row; std::getline(report, row);) got.push_back(row);
    ASSERT_EQ(got.size(), rows.size());
    EXPECT_EQ(got[0], rows[0]);
    std::size_t line = 0;
    for (std::size_t i = 1; i < got.size(); ++i) {
      const std::vector<std::string> cells = CsvFields(got[i]);
      if (rows[i].rfind("broken.jpg,", 0) == 0) {
        EXPECT_EQ(cells.at(0), "broken.jpg");
        EXPECT_EQ(cells.at(5), "unreadable");
        continue;
      }
      const std::vector<std::string> words = Words(lines[line++]);
      EXPECT_EQ(cells.at(0), words[0]);
      EXPECT_EQ(cells.at(5).empty() ? "-" : cells.at(5), words[4]);
      if (cells.at(5) != "none") {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(cells.at(1 + k), words[1 + k]);
      }
    }
    EXPECT_FALSE(fs::exists(dir / kResultsFileName));
  }
}

TEST_F(CliTest, WatchMeasuresTheFilesItsPatternsName) {
  const fs::path dir = dir_ / "frames";
  fs::create_directories(dir);
  CopySamplePng(0, dir / "a.png");
  const std::vector<std::uint8_t> jpeg = test_support::EncodeJpeg(Screenshot(160, 120, 80, 60, 3));
  test_support::WriteBytesFile((dir / "c.jpeg").string(), jpeg);
  test_support::WriteBytesFile((dir / "d.jpg").string(), jpeg);
  WatchChild watch({"watch", "--glob", "*.png", "--glob", "*.JPEG", "--existing", dir.string()},
                   dir_);
  EXPECT_EQ(Words(watch.Line()).at(0), "a.png");
  EXPECT_EQ(Words(watch.Line()).at(0), "c.jpeg");
  // A name of no pattern is not measured; the next one that matches is.
  test_support::WriteBytesFile((dir / "e.jpg").string(), jpeg);
  test_support::WriteBytesFile((dir / "F.JPEG.part").string(), jpeg);
  ASSERT_EQ(::rename((dir / "F.JPEG.part").c_str(), (dir / "F.JPEG").c_str()), 0);
  EXPECT_EQ(Words(watch.Line()).at(0), "F.JPEG");
  const Outcome o = watch.Stop(SIGTERM);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");

  // Nothing of the default pattern, pictures of another kind: said at the start.
  fs::remove(dir / "d.jpg");
  fs::remove(dir / "e.jpg");
  const fs::path page = dir_ / "page.html";
  WatchChild plain({"watch", "--html", page.string(), dir.string()}, dir_);
  // The page is written once the watch has begun, after the line.
  while (!fs::exists(page)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(plain.Stop(SIGTERM).err, "kelvarn-cli: warning: no *.jpg in " + dir.string() +
                                         "; 2 *.jpeg files: --glob '*.jpeg'\n");
}

// Frames for an alignment: no spot, the spot 8 px left of the centre and
// 6 px up (10 px away), and 4 px right and 3 px down (5 px away).
void AlignmentFrames(const fs::path& dir) {
  fs::create_directories(dir);
  test_support::JpegOptions exact;
  exact.quality = 100;
  exact.subsampling = test_support::JpegSubsampling::k444;
  test_support::WriteJpegFile((dir / "dark.jpg").string(), Block(200, 200, 0, 1, 0, 1), exact);
  test_support::WriteJpegFile((dir / "far.jpg").string(), Block(200, 200, 91, 93, 93, 95), exact);
  test_support::WriteJpegFile((dir / "near.jpg").string(), Block(200, 200, 103, 105, 102, 104),
                              exact);
}

// The watch's line gains the offset in the alignment's unit and OK or OFF
// against the tolerance; without those options it stays as it was.
TEST_F(CliTest, WatchLinesShowTheOffsetAndTheVerdict) {
  const fs::path dir = dir_ / "bench";
  AlignmentFrames(dir);
  const auto urad = [](double um) { return report::NumberText(std::atan(um * 1e-6 / 0.1) * 1e6); };
  struct Case {
    std::vector<std::string> options;
    std::string dark, far, near;  // the fields after the numbers
  } cases[] = {
      {{}, "none", "-", "-"},
      {{"--pixel-size", "2um", "--tolerance", "12um"},
       "none - - - um -",
       "off-target -16.000 12.000 20.000 um OFF",
       "- 8.000 -6.000 10.000 um OK"},
      {{"--reference", "4,-3"},
       "none - - - px -",
       "- -12.000 9.000 15.000 px -",
       "- 0.000 0.000 0.000 px -"},
      {{"--tolerance", "5"},
       "none - - - px -",
       "off-target -8.000 6.000 10.000 px OFF",
       "- 4.000 -3.000 5.000 px OK"},
      {{"--pixel-size", "2um", "--focal-length", "100mm", "--tolerance", "150urad"},
       "none - - - urad -",
       "off-target " + urad(-16) + " " + urad(12) + " " + urad(20) + " urad OFF",
       "- " + urad(8) + " " + urad(-6) + " " + urad(10) + " urad OK"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"watch", "--existing"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.string());
    WatchChild watch(args, dir_);
    EXPECT_EQ(watch.Line(), "dark.jpg -100.000 100.000   0.000 " + c.dark);
    EXPECT_EQ(watch.Line(), "far.jpg  -8.000   6.000   1.414 " + c.far);
    EXPECT_EQ(watch.Line(), "near.jpg   4.000  -3.000   1.414 " + c.near);
    const Outcome o = watch.Stop(SIGTERM);
    EXPECT_EQ(o.err, "");
  }
}

// A watch whose standard output and error are a terminal (UTF-8, 160
// columns): what the terminal received until it showed `until`, then until
// the watch ended at SIGTERM.
TerminalRun WatchOnTerminal(const std::vector<std::string>& args, const fs::path& cwd,
                            const std::string& until) {
  TerminalRun run;
  int master = -1;
  const pid_t pid = StartOnTerminal(args, 160, cwd, "C.UTF-8", master);
  if (master < 0) return run;
  bool stopped = false;
  char buf[4096];
  for (;;) {
    if (!stopped && run.capture.find(until) != std::string::npos) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
    // (A safety net only: a minute without output ends the wait.)
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the watch has gone
    run.capture.append(buf, static_cast<std::size_t>(n));
  }
  if (!stopped) ::kill(pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ::close(master);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

// On a terminal the status line shows the last offset with the way to move
// the spot onto the reference: against the offset, along x then y.
TEST_F(CliTest, WatchStatusLineSaysWhichWayToMove) {
  const fs::path dir = dir_ / "bench";
  AlignmentFrames(dir);
  const std::string near =
      "(8.000, -6.000) 10.000 um OK, move 8.000 \u00b5m left, 6.000 \u00b5m up";
  const TerminalRun run = WatchOnTerminal(
      {"watch", "--existing", "--pixel-size", "2um", "--tolerance", "12um", dir.string()}, dir_,
      near);
  EXPECT_EQ(run.status, 128 + SIGTERM) << Visible(run.capture);
  EXPECT_NE(run.capture.find("far.jpg  (-16.000, 12.000) 20.000 um OFF, move 16.000 \u00b5m "
                             "right, 12.000 \u00b5m down"),
            std::string::npos)
      << Visible(run.capture);
  EXPECT_NE(run.capture.find("near.jpg  " + near), std::string::npos) << Visible(run.capture);
  // The watch's own lines come whole, each on a line of its own.
  const std::vector<std::string> screen = Screen(run.capture, 160);
  EXPECT_NE(std::find(screen.begin(), screen.end(),
                      "near.jpg   4.000  -3.000   1.414 - 8.000 -6.000 "
                      "10.000 um OK"),
            screen.end())
      << Visible(run.capture);
}

TEST_F(CliTest, ARestartedWatchKeepsEveryRowOfItsCsv) {
  const fs::path csv = dir_ / "live.csv";
  const std::vector<std::uint8_t> jpeg = test_support::EncodeJpeg(Screenshot(160, 120, 80, 60, 3));
  // Each run measures the files already in a folder of its own, then stops.
  const auto run = [&](const std::string& folder, std::vector<std::string> names) {
    const fs::path dir = dir_ / folder;
    fs::create_directories(dir);
    for (const std::string& name : names) test_support::WriteBytesFile((dir / name).string(), jpeg);
    WatchChild watch({"watch", "--existing", "--report", csv.string(), "--html",
                      (dir_ / "page.html").string(), dir.string()},
                     dir_);
    for (const std::string& name : names) EXPECT_EQ(watch.Line().substr(0, name.size()), name);
    const Outcome o = watch.Stop(SIGTERM);
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
  };
  const auto lines = [&] {
    const std::string text = ReadFile(csv);
    return std::count(text.begin(), text.end(), '\n');
  };
  std::ofstream(csv).flush();  // an empty file gets the header
  run("one", {"a.jpg", "b.jpg"});
  const std::string first = ReadFile(csv);
  EXPECT_EQ(lines(), 3);
  run("two", {"c.jpg"});
  EXPECT_EQ(lines(), 4);
  EXPECT_EQ(ReadFile(csv).substr(0, first.size()), first);
  // The page covers its own run, and says so.
  const std::string page = ReadFile(dir_ / "page.html");
  EXPECT_NE(page.find("This watch only"), std::string::npos);
  EXPECT_NE(page.find("c.jpg"), std::string::npos);
  EXPECT_EQ(page.find("a.jpg"), std::string::npos);
  // A row cut short by a watch that was killed while writing it goes; the
  // whole rows stay.
  const std::string whole = ReadFile(csv);
  std::ofstream(csv, std::ios::app) << "cut.jpg,1.0";
  run("three", {"d.jpg", "e.jpg"});
  EXPECT_EQ(lines(), 6);
  const std::string grown = ReadFile(csv);
  EXPECT_EQ(grown.substr(0, whole.size()), whole);
  EXPECT_EQ(grown.find("cut.jpg"), std::string::npos);
  EXPECT_EQ(CsvFiles(csv), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
  EXPECT_EQ(grown.substr(0, grown.find('\n')), first.substr(0, first.find('\n')));

  // A file of another header is refused and left as it is.
  for (const std::string foreign : {"name,x\n1,2\n", "x"}) {
    const fs::path other = dir_ / "other.csv";
    std::ofstream(other, std::ios::trunc) << foreign;
    const Outcome o = RunCli({"watch", "--report", other.string(), (dir_ / "one").string()});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--report " + other.string() + " is not a CSV report of kelvarn-cli"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(ReadFile(other), foreign);
  }
  // A batch replaces its CSV as it always did.
  const Outcome batch = RunCli({"batch", "--report", csv.string(), (dir_ / "two").string()});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(lines(), 2);
}

TEST_F(CliTest, WatchRewritesItsPageAndJsonAsFilesCome) {
  const fs::path dir = dir_ / "shots", page = dir_ / "live.html", json = dir_ / "live.json";
  fs::create_directories(dir);
  const auto bytes = test_support::EncodeJpeg(Screenshot(200, 150, 100.4, 70.2, 3));
  test_support::WriteBytesFile((dir / "first.jpg").string(), bytes);
  WatchChild watch({"watch", "--radius", "20", "--html", page.string(), "--json", json.string(),
                    "--existing", dir.string()},
                   dir_);
  ASSERT_EQ(Words(watch.Line()).at(0), "first.jpg");
  // The page follows within a second or so: wait for it (a safety net of a
  // minute; nothing here is timed).
  for (int i = 0; i < 1200 && HtmlRows(ReadFile(page)).size() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string live = ReadFile(page);
  ASSERT_EQ(HtmlRows(live).size(), 1u);
  EXPECT_NE(live.find("<meta http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(live.find("id=\"live\""), std::string::npos);
  EXPECT_NE(live.find("<h1>Kelvarn watch report</h1>"), std::string::npos);

  test_support::WriteBytesFile((dir / "second.jpg").string(), bytes);
  ASSERT_EQ(Words(watch.Line()).at(0), "second.jpg");
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.status, 130) << end.err;
  // The last page and JSON hold every file, say what ended the watch, and
  // reload no more; nothing is left beside them.
  const std::string last = ReadFile(page);
  const std::vector<std::vector<std::string>> rows = HtmlRows(last);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], "second.jpg");
  EXPECT_EQ(last.find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(last.find("The watch was ended by SIGINT."), std::string::npos);
  const std::string figures = ReadFile(json);
  for (const char* part : {"\"command\": \"watch\"", "\"files\": 2,", "\"clean\": 2,",
                           "\"ended\": \"The watch was ended by SIGINT.\""})
    EXPECT_NE(figures.find(part), std::string::npos) << part << "\n" << figures;
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  EXPECT_FALSE(fs::exists(dir / kResultsFileName));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(KELVARN_CLI_ASAN)
// Six noisy 8000 x 8000 JPEGs of about 16 MB: each working image takes
// 256 MB, so under an address-space limit of 300 MiB one fits and two do
// not. The batch and the watch with four jobs measure wherever one job
// does (each file's bytes are counted before they are read, and a file
// refused memory beside others is measured again alone), and fail where
// one job fails, with the same lines.
TEST_F(CliTest, FourJobsUnderAMemoryLimitMeasureWhatOneJobMeasures) {
  const fs::path dir = dir_ / "large";
  fs::create_directories(dir);
  test_support::JpegSamples noisy{8000, 8000, 3, {}};
  noisy.data.resize(std::size_t{8000} * 8000 * 3);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < noisy.data.size(); i += 3) {
    seed = seed * 1103515245u + 12345u;
    const auto grey = static_cast<std::uint8_t>(0x60 + static_cast<int>((seed >> 16) % 19) - 9);
    const std::size_t x = i / 3 % 8000, y = i / 3 / 8000;
    const bool spot = std::hypot(double(x) - 4000, double(y) - 4000) <= 3;
    noisy.data[i] = spot ? 0xA0 : grey;
    noisy.data[i + 1] = spot ? 0x00 : grey;
    noisy.data[i + 2] = spot ? 0xFF : grey;
  }
  test_support::JpegOptions coding;
  coding.quality = 90;
  const std::vector<std::uint8_t> large = test_support::EncodeJpegSamples(noisy, coding);
  noisy.data = {};
  ASSERT_GT(large.size(), std::size_t{12} << 20);
  for (const char* name : {"f1.jpg", "f2.jpg", "f3.jpg", "f4.jpg", "f5.jpg", "f6.jpg"})
    test_support::WriteBytesFile((dir / name).string(), large);
  // A small last file: the watch's line for it comes after the others'.
  Jpeg("large/z.jpg", Screenshot(100, 100, 50, 50, 3));

  // What a run gave: its exit status, results lines and errors (a batch),
  // or its lines up to the last file's and its errors (a watch).
  const auto run = [&](const std::string& command, int jobs, long limit_mib) {
    const std::vector<std::string> args = {"prlimit",
                                           "--as=" + std::to_string(limit_mib << 20),
                                           "--",
                                           KELVARN_CLI_PATH,
                                           command,
                                           "--jobs",
                                           std::to_string(jobs)};
    if (command == "batch") {
      std::vector<std::string> batch = args;
      batch.push_back(dir.string());
      const Outcome o = RunCli(batch, dir_, nullptr, true);
      return std::to_string(o.status) + "\n" + ReadFile(dir / kResultsFileName) + o.err;
    }
    std::vector<std::string> watch = args;
    watch.insert(watch.end(), {"--existing", dir.string()});
    WatchChild child(watch, dir_, true);
    std::string lines;
    for (std::string line; !(line = child.Line()).empty();) {
      lines += line + "\n";
      if (line.rfind("z.jpg ", 0) == 0) break;
    }
    return lines + child.Stop(SIGINT).err;
  };
  for (const char* command : {"batch", "watch"})
    for (const long limit : {200, 300, 500}) {
      const std::string one = run(command, 1, limit);
      EXPECT_EQ(run(command, 4, limit), one) << command << " under " << limit << " MiB";
      // One job measures all six under 300 MiB and more, none under 200.
      const bool measured = one.find("Out of system resources") == std::string::npos;
      EXPECT_EQ(measured, limit >= 300) << command << " under " << limit << " MiB: " << one;
    }
}
#endif

TEST_F(CliTest, WatchEndsWithItsDirectoryOrASignal) {
  const fs::path dir = dir_ / "above" / "shots";
  // Each way the folder can go, and the message that ends the watch. The
  // watch holds the folder open, so the kernel tells of none but the move.
  const struct {
    const char* what;
    std::function<void()> go;
    const char* message;
  } cases[] = {
      {"moved", [&] { fs::rename(dir, dir_ / "moved"); }, "The folder was moved or renamed"},
      {"deleted", [&] { fs::remove_all(dir); }, "The folder was deleted"},
      {"replaced by a new folder",
       [&] {
         fs::remove_all(dir);
         fs::create_directories(dir);
       },
       "The folder was deleted"},
      {"replaced by a link to another",
       [&] {
         fs::remove_all(dir);
         fs::create_directories(dir_ / "other");
         fs::create_directory_symlink(dir_ / "other", dir);
       },
       "The folder was deleted"},
      {"a folder above it renamed", [&] { fs::rename(dir_ / "above", dir_ / "elsewhere"); },
       "The folder was moved or renamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* left : {"above", "moved", "other", "elsewhere"}) fs::remove_all(dir_ / left);
    fs::create_directories(dir);
    Jpeg("above/shots/a.jpg", Screenshot(100, 100, 50, 50, 3));
    WatchChild watch({"watch", "--existing", dir.string()}, dir_);
    ASSERT_EQ(Words(watch.Line()).at(0), "a.jpg");
    c.go();
    const Outcome o = watch.Stop(0);  // signal 0: only its own end
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kelvarn-cli: " + dir.string() + ": " + c.message + ".\n");
  }
  fs::remove_all(dir_ / "above");
  fs::create_directories(dir);
  Jpeg("above/shots/a.jpg", Screenshot(100, 100, 50, 50, 3));
  for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}}) {
    WatchChild watch({"watch", "--existing", dir.string()}, dir_);
    ASSERT_EQ(Words(watch.Line()).at(0), "a.jpg");
    const Outcome o = watch.Stop(signal);
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.err, "");
  }
  // A directory that cannot be watched.
  const Outcome missing = RunCli({"watch", (dir_ / "nothing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("kelvarn-cli: " + (dir_ / "nothing").string() + ": ", 0), 0u)
      << missing.err;
}

// Links a file written without a name (O_TMPFILE) into `dir` as `name`;
// false where the file system makes no such files.
bool LinkInUnnamedFile(const fs::path& dir, const std::string& name,
                       const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0644);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const bool linked = written && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dir / name).c_str(),
                                          AT_SYMLINK_FOLLOW) == 0;
  ::close(fd);
  return linked;
}

TEST_F(CliTest, WatchMeasuresEveryWayAFileCanArriveOnce) {
  const fs::path dir = dir_ / "shots", aside = dir_ / "aside";
  fs::create_directories(dir);
  fs::create_directories(aside);
  const auto bytes = test_support::EncodeJpeg(Screenshot(200, 150, 100.4, 70.2, 3));
  test_support::WriteBytesFile((aside / "original.jpg").string(), bytes);
  test_support::WriteBytesFile((dir / "first.jpg").string(), bytes);
  WatchChild watch({"watch", "--radius", "20", "--existing", dir.string()}, dir_);
  // The watch has begun once it measured the file that was there.
  ASSERT_EQ(Words(watch.Line()).at(0), "first.jpg");
  // Each way, and the name it arrives under.
  std::vector<std::string> names;
  const struct {
    const char* name;
    std::function<bool()> arrive;
  } ways[] = {
      {"hard.jpg",
       [&] { return ::link((aside / "original.jpg").c_str(), (dir / "hard.jpg").c_str()) == 0; }},
      {"symbolic.jpg",
       [&] { return ::symlink("../aside/original.jpg", (dir / "symbolic.jpg").c_str()) == 0; }},
      {"unnamed.jpg", [&] { return LinkInUnnamedFile(dir, "unnamed.jpg", bytes); }},
      {"renamed.jpg",
       [&] {
         test_support::WriteBytesFile((aside / "part").string(), bytes);
         return ::rename((aside / "part").c_str(), (dir / "renamed.jpg").c_str()) == 0;
       }},
      {"written.jpg",
       [&] {
         test_support::WriteBytesFile((dir / "written.jpg").string(), bytes);
         return true;
       }},
  };
  // What cannot be measured is named on standard error.
  ASSERT_EQ(::symlink("../aside/nothing.jpg", (dir / "dangling.jpg").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0644), 0);
  for (const auto& way : ways) {
    if (way.arrive())
      names.push_back(way.name);
    else
      ADD_FAILURE() << way.name << " could not be made: " << std::strerror(errno);
  }
  std::vector<std::string> lines;
  while (lines.size() < names.size()) {
    const std::string line = watch.Line();
    ASSERT_FALSE(line.empty()) << "the watch fell silent";
    lines.push_back(Words(line).at(0));
  }
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.status, 130);
  EXPECT_EQ(end.out, "");
  std::sort(names.begin(), names.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, names);  // each once
  const std::string watched = "kelvarn-cli: " + dir.string() + "/";
  EXPECT_NE(end.err.find(watched + "dangling.jpg: Cannot open file"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find(watched + "fifo.jpg: Not a regular file.\n"), std::string::npos)
      << end.err;
}

// Writes `bytes` into `path` through one open with `flags` (O_TRUNC to
// rewrite in place, O_APPEND to append); false when it could not.
bool WriteThrough(const fs::path& path, int flags, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

// The line a watch gives for `picture` under `name`: find's X, Y and R, and
// the flags field.
std::vector<std::string> ExpectedLine(const std::string& name, const std::string& find_out,
                                      const std::string& flags) {
  const std::regex spot_lines(R"(Spot: \(\s*(\S+),\s*(\S+)\)\nSpotMaxRadius:\s*(\S+)\n)");
  std::smatch m;
  if (!std::regex_search(find_out, m, spot_lines)) return {"find gave no spot: " + find_out};
  return {name, m[1], m[2], m[3], flags};
}

// Two screenshots whose spots lie apart, as JPEG files hold them.
std::array<std::vector<std::uint8_t>, 2> TwoPictures() {
  return {test_support::EncodeJpeg(Screenshot(200, 150, 100.4, 70.2, 3)),
          test_support::EncodeJpeg(Screenshot(200, 150, 90, 80, 4))};
}

// Pictures written in steps within the settle time give one line each, of
// the final picture: a writer that closes half-way and appends, a rewrite
// in place, a new copy renamed over the file, and a real tag editor's
// rewrite where there is one.
TEST_F(CliTest, AWatchMeasuresAPictureOnceItHasSettled) {
  const std::array<std::vector<std::uint8_t>, 2> pictures = TwoPictures();
  std::string found[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path file = dir_ / ("ref" + std::to_string(i) + ".jpg");
    test_support::WriteBytesFile(file.string(), pictures[i]);
    found[i] = RunCli({"find", "--radius", "20", file.string()}).out;
  }
  const fs::path dir = dir_ / "shots", csv = dir_ / "live.csv";
  fs::create_directories(dir);
  test_support::WriteBytesFile((dir / "first.jpg").string(), pictures[0]);
  const bool exiftool = std::system("exiftool -ver >/dev/null 2>&1") == 0;
  // A settle time far above what the steps take on a busy machine.
  WatchChild watch({"watch", "--radius", "20", "--settle", "4000", "--report", csv.string(),
                    "--existing", dir.string()},
                   dir_);
  ASSERT_EQ(Words(watch.Line()).at(0), "first.jpg");
  const std::span<const std::uint8_t> a = pictures[0], b = pictures[1];
  const struct {
    const char* name;
    int last;  // the picture it holds at the end
    std::function<bool(const fs::path&)> write;
  } ways[] = {
      {"halves.jpg", 0,
       [&](const fs::path& p) {
         return WriteThrough(p, O_TRUNC, a.first(a.size() / 2)) &&
                WriteThrough(p, O_APPEND, a.subspan(a.size() / 2));
       }},
      {"in-place.jpg", 1,
       [&](const fs::path& p) {
         return WriteThrough(p, O_TRUNC, a) && WriteThrough(p, O_TRUNC, b);
       }},
      {"renamed-over.jpg", 1,
       [&](const fs::path& p) {
         const fs::path copy = p.string() + "_tmp";
         return WriteThrough(p, O_TRUNC, a) && WriteThrough(copy, O_TRUNC, b) &&
                ::rename(copy.c_str(), p.c_str()) == 0;
       }},
      {"tagged.jpg", 0,
       [&](const fs::path& p) {
         return WriteThrough(p, O_TRUNC, a) &&
                std::system(
                    ("exiftool -q -overwrite_original -Comment=aligned '" + p.string() + "'")
                        .c_str()) == 0;
       }},
  };
  std::vector<std::vector<std::string>> expected = {ExpectedLine("first.jpg", found[0], "-")};
  for (const auto& way : ways) {
    if (std::string(way.name) == "tagged.jpg" && !exiftool) continue;  // not installed
    ASSERT_TRUE(way.write(dir / way.name)) << way.name << ": " << std::strerror(errno);
    expected.push_back(ExpectedLine(way.name, found[way.last], "-"));
  }
  // Written after the others, it settles after them.
  test_support::WriteBytesFile((dir / "last.jpg").string(), pictures[1]);
  expected.push_back(ExpectedLine("last.jpg", found[1], "-"));
  std::vector<std::vector<std::string>> lines = {expected[0]};
  while (lines.back().at(0) != "last.jpg") {
    const std::string line = watch.Line();
    ASSERT_FALSE(line.empty()) << "the watch fell silent";
    lines.push_back(Words(line));
  }
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.out, "");  // nothing more
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(lines, expected);
  std::vector<std::string> names;
  for (const auto& line : expected) names.push_back(line[0]);
  EXPECT_EQ(CsvFiles(csv), names);
}

// A file changed after its line (replaced, appended) is measured again: its
// line and CSV row are marked, and the earlier row stays. A file closed
// again unchanged is not.
TEST_F(CliTest, AWatchMeasuresAChangedFileAgainAndMarksIt) {
  const auto [a, b] = TwoPictures();
  const fs::path dir = dir_ / "shots", csv = dir_ / "live.csv";
  fs::create_directories(dir);
  test_support::WriteBytesFile((dir / "first.jpg").string(), a);
  test_support::WriteBytesFile((dir_ / "b.jpg").string(), b);
  const std::string found_a = RunCli({"find", "--radius", "20", (dir / "first.jpg").string()}).out,
                    found_b = RunCli({"find", "--radius", "20", (dir_ / "b.jpg").string()}).out;
  WatchChild watch(
      {"watch", "--radius", "20", "--report", csv.string(), "--existing", dir.string()}, dir_);
  ASSERT_EQ(Words(watch.Line()).at(0), "first.jpg");
  const fs::path shot = dir / "shot.jpg";
  ASSERT_TRUE(WriteThrough(shot, O_TRUNC, a));
  EXPECT_EQ(Words(watch.Line()), ExpectedLine("shot.jpg", found_a, "-"));
  // Opened for writing and closed, unchanged: the same picture, no line.
  ASSERT_TRUE(WriteThrough(shot, 0, {}));
  // Replaced by a new copy renamed over it.
  ASSERT_TRUE(WriteThrough(dir_ / "copy", O_TRUNC, b));
  ASSERT_EQ(::rename((dir_ / "copy").c_str(), shot.c_str()), 0);
  EXPECT_EQ(Words(watch.Line()), ExpectedLine("shot.jpg", found_b, "remeasured"));
  // Appended to (bytes after the picture's end): the picture as it is now.
  const std::uint8_t tail[] = {'t', 'a', 'g'};
  ASSERT_TRUE(WriteThrough(shot, O_APPEND, tail));
  EXPECT_EQ(Words(watch.Line()), ExpectedLine("shot.jpg", found_b, "remeasured"));
  ASSERT_TRUE(WriteThrough(dir / "other.jpg", O_TRUNC, a));
  EXPECT_EQ(Words(watch.Line()), ExpectedLine("other.jpg", found_a, "-"));
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
  // Every row stays; the remeasured column marks the later ones.
  std::vector<std::string> marks;
  std::istringstream rows(ReadFile(csv));
  for (std::string row; std::getline(rows, row);) {
    const std::vector<std::string> cells = CsvFields(row);
    marks.push_back(cells.at(0) + " " + cells.back());
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"file remeasured", "first.jpg 0", "shot.jpg 0",
                                             "shot.jpg 1", "shot.jpg 1", "other.jpg 0"}));
}

// Waits until `page` exists: a watch writes it once it has begun.
void WaitForPage(const fs::path& page) {
  for (int i = 0; i < 60000 && !fs::exists(page); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// --poll lists a folder instead of following the kernel's events: a file
// written is measured, one there at the start only once it changes.
TEST_F(CliTest, APolledWatchMeasuresNewAndChangedFiles) {
  const auto [a, b] = TwoPictures();
  const fs::path dir = dir_ / "shots", page = dir_ / "page.html";
  fs::create_directories(dir);
  test_support::WriteBytesFile((dir / "old.jpg").string(), a);
  WatchChild watch({"watch", "--poll", "0.05", "--html", page.string(), dir.string()}, dir_);
  WaitForPage(page);
  test_support::WriteBytesFile((dir / "new.jpg").string(), b);
  EXPECT_EQ(Words(watch.Line()).at(0), "new.jpg");
  // Changed: measured, as a file this watch had not measured.
  ASSERT_TRUE(WriteThrough(dir / "old.jpg", O_TRUNC, b));
  const std::vector<std::string> old = Words(watch.Line());
  ASSERT_EQ(old.size(), 5u);
  EXPECT_EQ(old[0], "old.jpg");
  EXPECT_EQ(old[4], "-");
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");  // asked to poll: nothing to say
}

// A folder on FUSE (bindfs over a folder beside it): the kernel reports no
// file written beside the mount, as on a share that another computer
// writes into, so the watch lists it by itself, says so, and measures such
// a file (and a change to it) without an event.
TEST_F(CliTest, AWatchListsASharedFolderByItself) {
  const fs::path beside = dir_ / "beside", mount = dir_ / "mount", page = dir_ / "page.html";
  fs::create_directories(beside);
  fs::create_directories(mount);
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "mounting a FUSE folder needs root and /dev/fuse";
  if (std::system("command -v bindfs >/dev/null") != 0)
    GTEST_SKIP() << "bindfs is not installed (tools/install-deps.sh test installs it)";
  if (std::system(
          ("bindfs '" + beside.string() + "' '" + mount.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "bindfs could not mount a folder here";
  // Unmounted however the test ends (the watch, stopped first, holds it).
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> mounted(
      &mount, [](const fs::path* m) { ::umount2(m->c_str(), MNT_DETACH); });
  const auto [a, b] = TwoPictures();
  {
    // Followed through inotify (--poll 0), a file written beside the mount
    // gives no event: the next line is of the one written through it.
    WatchChild events({"watch", "--poll", "0", "--html", page.string(), mount.string()}, dir_);
    WaitForPage(page);
    test_support::WriteBytesFile((beside / "unseen.jpg").string(), a);
    test_support::WriteBytesFile((mount / "through.jpg").string(), a);
    EXPECT_EQ(Words(events.Line()).at(0), "through.jpg");
    EXPECT_EQ(events.Stop(SIGINT).err, "");
  }
  fs::remove(page);
  WatchChild watch({"watch", "--html", page.string(), mount.string()}, dir_);
  WaitForPage(page);
  test_support::WriteBytesFile((beside / "new.jpg").string(), a);
  EXPECT_EQ(Words(watch.Line()).at(0), "new.jpg");
  test_support::WriteBytesFile((beside / "copy").string(), b);
  ASSERT_EQ(::rename((beside / "copy").c_str(), (beside / "new.jpg").c_str()), 0);
  const std::vector<std::string> again = Words(watch.Line());
  EXPECT_EQ(again.at(0), "new.jpg");
  EXPECT_EQ(again.at(4), "remeasured");
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.out, "");  // not the files there at the start
  EXPECT_EQ(end.err, "kelvarn-cli: " + mount.string() +
                         " is on FUSE, where the kernel does not report files that other "
                         "computers write: listing it every 1 s instead (--poll SECONDS)\n");
}

// More files at once than the kernel's queue of events holds (the watch
// stopped meanwhile): the watch says it listed the folder again, and every
// file is measured once.
TEST_F(CliTest, WatchListsTheFolderAgainWhenEventsWereLost) {
  const fs::path dir = dir_ / "shots", aside = dir_ / "aside";
  fs::create_directories(dir);
  fs::create_directories(aside);
  Jpeg("aside/original.jpg", Screenshot(64, 48, 30, 20, 2));
  long queue = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  const long files = std::max(50000L, queue + 1000);
  for (long i = 0; i < files; ++i)
    ASSERT_EQ(::link((aside / "original.jpg").c_str(),
                     (aside / ("f" + std::to_string(i) + ".jpg")).c_str()),
              0);
  Jpeg("shots/first.jpg", Screenshot(64, 48, 30, 20, 2));
  WatchChild watch({"watch", "--jobs", "4", "--existing", dir.string()}, dir_);
  ASSERT_EQ(Words(watch.Line()).at(0), "first.jpg");
  watch.Signal(SIGSTOP);
  for (long i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jpg";
    ASSERT_EQ(::rename((aside / name).c_str(), (dir / name).c_str()), 0);
  }
  watch.Signal(SIGCONT);
  std::set<std::string> seen;
  for (long i = 0; i < files; ++i) {
    const std::string line = watch.Line();
    ASSERT_FALSE(line.empty()) << "the watch fell silent after " << i << " files";
    EXPECT_TRUE(seen.insert(Words(line).at(0)).second) << line;
    EXPECT_EQ(Words(line).back(), "-") << line;  // none measured before
  }
  // The first of them, replaced, is a file measured before.
  Jpeg("aside/again.jpg", Screenshot(64, 48, 20, 20, 2));
  ASSERT_EQ(::rename((aside / "again.jpg").c_str(), (dir / "f0.jpg").c_str()), 0);
  const std::vector<std::string> again = Words(watch.Line());
  EXPECT_EQ(again.front(), "f0.jpg");
  EXPECT_EQ(again.back(), "remeasured");
  const Outcome end = watch.Stop(SIGINT);
  EXPECT_EQ(end.status, 130);
  EXPECT_EQ(end.out, "");  // no file twice
  EXPECT_EQ(end.err, "kelvarn-cli: " + dir.string() +
                         ": More files arrived at once than the kernel could report: the folder "
                         "was listed again.\n");
}

// The names of a folder's hidden files that a run makes beside its outputs.
std::set<std::string> TemporaryNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".kelvarn-", 0) == 0)
      names.insert(entry.path().filename().string());
  return names;
}

TEST_F(CliTest, ARunRemovesTheTemporaryFilesOfRunsThatAreGone) {
  const fs::path shots = dir_ / "shots";
  fs::create_directories(shots);
  Jpeg("shots/original.jpg", Screenshot(640, 480, 300, 200, 3));
  for (int i = 0; i < 3000; ++i)
    fs::create_hard_link(shots / "original.jpg", shots / ("f" + std::to_string(i) + ".jpg"));
  // A process that is gone, for the names of its files.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = ".kelvarn-" + std::to_string(gone) + "-0123456789ab";
  // Names that stay: of a process that runs (this one, the first one), and
  // names of another making.
  const std::set<std::string> kept = {".kelvarn-" + std::to_string(::getpid()) + "-0123456789ab",
                                      ".kelvarn-1-0123456789ab", ".kelvarn-notes",
                                      ".kelvarn-" + std::to_string(gone) + "-not-hex-at-all"};
  // Each output in a folder of its own: the batch killed while it writes
  // leaves its file (a CSV's while it grows), and the next run removes it
  // with the other leftovers of processes that are gone.
  for (const char* option : {"--report", "--html", "--json"}) {
    SCOPED_TRACE(option);
    const fs::path out = dir_ / (std::string("out") + option);
    fs::create_directories(out);
    for (const std::string& name : kept) test_support::WriteBytesFile((out / name).string(), {'x'});
    test_support::WriteBytesFile((out / dead).string(), {'x'});
    const std::string target = (out / "report").string();
    if (std::string(option) == "--report") {
      WatchChild killed({"batch", "--jobs", "1", option, target, shots.string()}, dir_);
      // The batch's own file appears at its start (a safety net of a
      // minute; nothing here waits for a time).
      const std::string own = ".kelvarn-" + std::to_string(killed.Pid()) + "-";
      const auto left = [&] {
        for (const std::string& name : TemporaryNames(out))
          if (name.rfind(own, 0) == 0) return true;
        return false;
      };
      for (int i = 0; i < 60000 && !left(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const Outcome o = killed.Stop(SIGKILL);
      ASSERT_EQ(o.status, 128 + SIGKILL) << "the batch ended before it was killed";
      EXPECT_FALSE(TemporaryNames(out).count(dead)) << "removed by the killed batch already";
      EXPECT_TRUE(left()) << "the killed batch left no file to remove";
    }
    const Outcome next = RunCli({"batch", option, target, shots.string()});
    EXPECT_EQ(next.status, 0) << next.err;
    // .kelvarn-notes and the others of `kept` start with the lead too.
    EXPECT_EQ(TemporaryNames(out), kept);
    EXPECT_TRUE(fs::exists(target));
  }
}

// A stop signal at any moment of a watch's start (sent ever later from one
// run to the next): the watch ends by it, and nothing is left beside its
// page but the page, whole.
TEST_F(CliTest, AStopSignalDuringAWatchsStartLeavesNothingBehind) {
  const fs::path dir = dir_ / "shots", out = dir_ / "out", page = out / "live.html";
  fs::create_directories(dir);
  fs::create_directories(out);
  Jpeg("shots/a.jpg", Screenshot(100, 100, 50, 50, 3));
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("after " + std::to_string(step * 250) + " us");
    WatchChild watch({"watch", "--html", page.string(), "--existing", dir.string()}, dir_);
    std::this_thread::sleep_for(std::chrono::microseconds(step * 250));
    const Outcome o = watch.Stop(SIGINT);
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_TRUE(TemporaryNames(out).empty());
    const std::string text = ReadFile(page);
    if (!text.empty()) {
      EXPECT_EQ(text.substr(text.size() - 8), "</html>\n");
    }
  }
}

// A power cut right after a run: the outputs on a loop-mounted ext4 image
// that is shut down without writing its log, then mounted again. Every
// output the run finished holds all of its lines. Needs root (a loop device
// and a mount): skipped without.
TEST_F(CliTest, APowerCutAfterARunLeavesEveryOutputWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
  const fs::path image = dir_ / "disk.img", mnt = dir_ / "mnt";
  fs::create_directories(mnt);
  const auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  const std::string mount = "mount -o loop " + image.string() + " " + mnt.string() + " 2>/dev/null";
  if (!sh("truncate -s 64M " + image.string() + " && mkfs.ext4 -q -F " + image.string() +
          " >/dev/null 2>&1") ||
      !sh(mount))
    GTEST_SKIP() << "no loop-mounted ext4 here";
  struct Unmount {
    std::string point;
    ~Unmount() { std::system(("umount " + point + " 2>/dev/null").c_str()); }
  } unmount{mnt.string()};
  const int files = 20;
  for (const char* command : {"batch", "watch"}) {
    SCOPED_TRACE(command);
    const fs::path shots = mnt / command;
    fs::create_directories(shots);
    for (int i = 0; i < files; ++i)
      Jpeg(fs::relative(shots / ("f" + std::to_string(i) + ".jpg"), dir_).string(),
           Screenshot(200, 150, 100, 70, 3));
    ::sync();
    const std::vector<std::string> reports = {
        "--report", (mnt / (std::string(command) + ".csv")).string(),
        "--html",   (mnt / (std::string(command) + ".html")).string(),
        "--json",   (mnt / (std::string(command) + ".json")).string()};
    std::vector<std::string> args = {command};
    args.insert(args.end(), reports.begin(), reports.end());
    if (std::string(command) == "batch") {
      args.push_back(shots.string());
      ASSERT_EQ(RunCli(args).status, 0);
    } else {
      args.insert(args.end(), {"--existing", shots.string()});
      WatchChild watch(args, dir_);
      for (int i = 0; i < files; ++i) ASSERT_FALSE(watch.Line().empty());
      ASSERT_EQ(watch.Stop(SIGINT).status, 130);
    }
    // The power cut: nothing more reaches the disk, not even the log.
    const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    constexpr unsigned long kShutdown = 0x8004587D;  // EXT4_IOC_SHUTDOWN
    std::uint32_t no_log_flush = 2;                  // EXT4_GOING_FLAGS_NOLOGFLUSH
    ASSERT_EQ(::ioctl(fd, kShutdown, &no_log_flush), 0) << std::strerror(errno);
    ::close(fd);
    ASSERT_TRUE(sh("umount " + mnt.string()));
    ASSERT_TRUE(sh(mount));
    const auto lines = [](const std::string& text) {
      return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    const std::string csv = ReadFile(reports[1]), page = ReadFile(reports[3]),
                      json = ReadFile(reports[5]);
    EXPECT_EQ(lines(csv), files + 1) << csv;
    EXPECT_EQ(HtmlRows(page).size(), static_cast<std::size_t>(files));
    EXPECT_TRUE(page.size() > 8 && page.substr(page.size() - 8) == "</html>\n");
    EXPECT_NE(json.find("\"files\": " + std::to_string(files) + ","), std::string::npos) << json;
    for (const std::string* text : {&csv, &page, &json})
      EXPECT_EQ(text->find('\0'), std::string::npos);
    if (std::string(command) == "batch") {
      const std::string results = ReadFile(shots / kResultsFileName);
      EXPECT_EQ(lines(results), files) << results;
      EXPECT_EQ(results.find('\0'), std::string::npos);
    }
  }
}

TEST(CliReport, CsvQuoting) {
  EXPECT_EQ(report::CsvField("a.jpg"), "a.jpg");
  EXPECT_EQ(report::CsvField("a,b.jpg"), "\"a,b.jpg\"");
  EXPECT_EQ(report::CsvField("say \"hi\".jpg"), "\"say \"\"hi\"\".jpg\"");
  EXPECT_EQ(report::CsvField("line\nbreak.jpg"), "line\\nbreak.jpg");
  EXPECT_EQ(report::CsvField(" lead.jpg"), "\" lead.jpg\"");
  // Cells a spreadsheet would run as a formula, and what a terminal or an
  // editor would act on.
  EXPECT_EQ(report::CsvField("=cmd|' /C calc'!A0.jpg"), "\"'=cmd|' /C calc'!A0.jpg\"");
  for (const char* lead : {"+1.jpg", "-1.jpg", "@a.jpg"})
    EXPECT_EQ(report::CsvField(lead), std::string("\"'") + lead + "\"") << lead;
  EXPECT_EQ(report::CsvField("\tx.jpg"), "\\tx.jpg");
  EXPECT_EQ(report::CsvField("a\x1b[2J\xff.jpg"), "a\\x1b[2J\\xff.jpg");
  EXPECT_EQ(report::CsvField("gpj.\xe2\x80\xae"
                             "exe.jpg"),
            "gpj.\\u202eexe.jpg");
}

}  // namespace
}  // namespace kelvarn

int main(int argc, char** argv) {
  // The window's readers, compared with the command line's, draw metafile
  // text only with fonts, and fonts need a QGuiApplication.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
