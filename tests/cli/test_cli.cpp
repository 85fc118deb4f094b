#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "batch/batch_run.h"
#include "batch/results_file.h"
#include "cli/options.h"
#include "cli/report.h"
#include "image/work_state.h"
#include "shell/errors.h"
#include "spot/find_spot.h"
#include "spot/probe.h"
#include "support/captured_console.h"
#include "support/jpeg_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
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

// Runs kelvarn-cli with the arguments; standard output and error go to
// files (so buffering is that of a file, as in a script).
Outcome RunCli(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
  char out_name[] = "/tmp/kelvarn-cli-outXXXXXX";
  char err_name[] = "/tmp/kelvarn-cli-errXXXXXX";
  const int out = ::mkstemp(out_name), err = ::mkstemp(err_name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(KELVARN_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KELVARN_CLI_PATH, argv.data());
    ::_exit(127);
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
  // What the window's load and find commands print for a file.
  static std::string WindowFind(const std::string& file, const std::string& radius) {
    CapturedConsole console;
    WorkState state(PictureKinds::Standard());
    NullSurface surface;
    FixedRadiusText field(radius);
    LoadOneScreenshot(state, file, surface, console);
    FindInLoadedPicture(state, field, surface, console);
    return console.Text();
  }
  static std::string WindowProbe(const std::string& file, int x, int y, const std::string& radius) {
    CapturedConsole console;
    WorkState state(PictureKinds::Standard());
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

TEST_F(CliTest, BatchWritesTheWindowsResultsFile) {
  const fs::path shots = dir_ / "shots";
  fs::create_directories(shots);
  for (int i = 0; i < 9; ++i) {
    const WorkImage image =
        Screenshot(160, 120, 80 + 7 * std::sin(i), 60 + 5 * std::cos(i), i == 4 ? 12 : 1.5 + i % 3);
    test_support::WriteJpegFile((shots / ("s" + std::to_string(i) + ".JPG")).string(), image);
  }
  // The window's run, in the directory.
  const fs::path old = fs::current_path();
  fs::current_path(shots);
  WorkState state(PictureKinds::Standard());
  FixedRadiusText field("80");
  NullSurface surface;
  CapturedConsole console;
  struct NoPause : BatchObserver {
    void Pause(double) override {}
  } no_pause;
  RunBatch(state, field, surface, console, no_pause);
  fs::current_path(old);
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

TEST_F(CliTest, ReportFlagsEachKindOfFile) {
  const fs::path shots = dir_ / "flags";
  fs::create_directories(shots);
  auto put = [&](const std::string& name, const WorkImage& image) {
    test_support::WriteJpegFile((shots / name).string(), image);
  };
  put("a, plain.jpg", Screenshot(200, 200, 100, 100, 3));
  put("b.jpg", Screenshot(200, 200, 10, 10, 3));    // none
  put("c.jpg", Screenshot(200, 200, 100, 100, 9));  // too-many
  put("d.jpg", Screenshot(200, 200, 120, 100, 3));  // cut by the square of radius 20: edge
  // damaged: a file cut in its scan data
  {
    auto bytes = test_support::EncodeJpeg(Screenshot(200, 200, 100, 100, 3));
    bytes.resize(bytes.size() * 2 / 3);
    test_support::WriteBytesFile((shots / "e.jpg").string(), bytes);
  }
  const fs::path csv = dir_ / "report.csv";
  const Outcome o = RunCli({"batch", "--radius", "20", "--report", "report.csv", "flags"}, dir_);
  ASSERT_EQ(o.status, 0) << o.err;
  std::ifstream in(csv);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "file,spot_x,spot_y,spot_max_radius,pixels,flags");
  auto flags = [](const std::string& row) { return row.substr(row.rfind(',') + 1); };
  EXPECT_EQ(rows[1].substr(0, 15), "\"a, plain.jpg\",");
  EXPECT_EQ(flags(rows[1]), "");
  EXPECT_EQ(flags(rows[2]), "none");
  EXPECT_EQ(flags(rows[3]), "too-many");
  EXPECT_EQ(flags(rows[4]), "edge");
  EXPECT_NE(flags(rows[5]).find("damaged"), std::string::npos);
}

TEST_F(CliTest, FailuresGoToStandardErrorWithStatusOne) {
  const std::string good = Jpeg("good.jpg", Screenshot(50, 40, 25, 20, 2));
  std::ofstream(dir_ / "shot.png") << "x";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"find", (dir_ / "shot.png").string()}, "Unknown picture file extension (.png)\n"},
      {{"find", (dir_ / "missing.jpg").string()}, "File does not exist.\n"},
      {{"find", "--radius", "8 0", good}, "''8 0'' is not a valid integer value.\n"},
      {{"probe", "--radius", "", good, "25", "20"}, "'''' is not a valid integer value.\n"},
      {{"batch", (dir_ / "nowhere").string()}, "The specified file was not found.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunCli(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_EQ(o.err, c.err);
  }
  // The lines printed before a failure are kept.
  const Outcome probe = RunCli({"probe", "--radius", "8 0", good, "25", "20"});
  EXPECT_EQ(probe.out.substr(0, 6), "50x40\n");
  EXPECT_NE(probe.out.find("Hue="), std::string::npos);
}

TEST_F(CliTest, UsageErrorsGiveStatusTwo) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"find"},
                                             {"find", "a.jpg", "b.jpg"},
                                             {"probe", "a.jpg", "1"},
                                             {"probe", "a.jpg", "x", "1"},
                                             {"batch", "--jobs", "0", "d"},
                                             {"find", "--radius"},
                                             {"find", "--report", "r.csv", "a.jpg"}}) {
    const Outcome o = RunCli(args);
    EXPECT_EQ(o.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(o.err.find("Usage:"), std::string::npos);
  }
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

TEST(CliHelp, DocumentsEveryOption) {
  const Outcome o = RunCli({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char* word : {"find", "probe", "batch", "--radius", "--report", "--jobs", "--help",
                           "--version", "none", "too-many", "edge", "damaged"})
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

TEST(CliReport, CsvQuoting) {
  EXPECT_EQ(cli::CsvField("a.jpg"), "a.jpg");
  EXPECT_EQ(cli::CsvField("a,b.jpg"), "\"a,b.jpg\"");
  EXPECT_EQ(cli::CsvField("say \"hi\".jpg"), "\"say \"\"hi\"\".jpg\"");
  EXPECT_EQ(cli::CsvField("line\nbreak.jpg"), "\"line\nbreak.jpg\"");
  EXPECT_EQ(cli::CsvField(" lead.jpg"), "\" lead.jpg\"");
}

}  // namespace
}  // namespace kelvarn
