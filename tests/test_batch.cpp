#include <gtest/gtest.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "batch/batch_run.h"
#include "batch/listing.h"
#include "batch/results_file.h"
#include "batch/shared_folder.h"
#include "support/captured_console.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using testing_support::CapturedConsole;

// The batch tests use a stand-in "jpg" kind whose files are text:
// "<W> <H>" then the spot pixels as "<x> <y>" pairs, or "damaged" to fail.
class SpotTextPicture : public Picture {
 public:
  SpotTextPicture(std::int32_t w, std::int32_t h, std::vector<std::pair<int, int>> pixels)
      : w_(w), h_(h), pixels_(std::move(pixels)) {}
  std::int32_t Width() const override { return w_; }
  std::int32_t Height() const override { return h_; }
  void Draw(WorkImage& target) override {
    for (auto [x, y] : pixels_) target.SetPixel(x, y, 0x00FF00A0);
  }

 private:
  std::int32_t w_, h_;
  std::vector<std::pair<int, int>> pixels_;
};

// Anything that does not start with two numbers fails here with an error, so "damaged" and "not a
// picture" act alike. The error leaves the reader before a picture exists, as a decoding failure
// would.
std::unique_ptr<Picture> ReadSpotText(std::vector<std::uint8_t> bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::int32_t w, h;
  if (!(in >> w >> h)) throw Exception("JPEG error #53");
  std::vector<std::pair<int, int>> pixels;
  // The loop ends at the first pair that does not parse completely, so a picture with no pairs is
  // valid and simply has no spot.
  for (int x, y; in >> x >> y;) pixels.emplace_back(x, y);
  return std::make_unique<SpotTextPicture>(w, h, std::move(pixels));
}

// Writes the format ReadSpotText parses: Spot(20, 20, {{12, 10}}) gives "20 20 12 10".
std::string Spot(int w, int h, const std::vector<std::pair<int, int>>& pixels) {
  std::string s = std::to_string(w) + " " + std::to_string(h);
  for (auto [x, y] : pixels) s += " " + std::to_string(x) + " " + std::to_string(y);
  return s;
}

// Records the order of the files and the pauses.
class Recorder : public BatchObserver {
 public:
  void Shown(const std::string& name) override { shown.push_back(name); }
  // The vectors have no lock, so these callbacks must not overlap, even in a run with several
  // jobs. The order of the names is the order in which the run reports files, not the order in
  // which threads finish them.
  void Measured(const std::string& name, const SpotResult&, bool) override {
    measured.push_back(name);
  }
  void Pause(double d) override { pauses.push_back(d); }
  std::vector<std::string> shown, measured;
  std::vector<double> pauses;
};

// Records the names of the files a parallel run hands to its sinks.
struct NameSink : RecordSink {
  void Take(const FileRecord& record) override { names.push_back(record.name); }
  std::vector<std::string> names;
};

// The command line's run with `jobs` workers and the memory budget.
void RunParallelBatch(const PictureKinds& kinds, const fs::path& dir, const RadiusSource& radius,
                      int jobs, TextFile& console, std::int64_t budget = kDefaultMemoryBudget,
                      std::function<bool()> stop = {}, RecordSink* sink = nullptr) {
  BatchSettings settings;
  settings.scheduler.jobs = jobs;
  settings.scheduler.memory_budget = budget;
  settings.stop_requested = std::move(stop);
  std::vector<RecordSink*> sinks;
  if (sink != nullptr) sinks.push_back(sink);
  RunBatchInParallel(kinds, Directory(dir.string()), radius, settings, console, sinks);
}

class BatchTest : public testing::Test {
 protected:
  BatchTest() {
    kinds_.Register("jpg", "stand-in", &ReadSpotText);
    kinds_.Register("jpeg", "stand-in", &ReadSpotText);
    dir_ = fs::temp_directory_path() / ("kelvarn-batch-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~BatchTest() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string Results() {
    std::ifstream in(dir_ / kResultsFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs the window's serial batch; returns the failure message or "".
  std::string RunSerial(const std::string& radius = "80") {
    FixedRadiusText field(radius);
    CanvasSurface canvas(100, 100, 0);
    try {
      RunBatch(state_, Directory(dir_.string()), field, canvas, console_, recorder_);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
  std::string RunParallel(int jobs, CapturedConsole& console, const std::string& radius = "80") {
    FixedRadiusText field(radius);
    try {
      RunParallelBatch(kinds_, dir_, field, jobs, console);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }

  // Must stay declared before state_, whose initializer uses it: members are built in order of
  // declaration.
  PictureKinds kinds_;
  WorkState state_{kinds_};
  CapturedConsole console_;
  Recorder recorder_;
  fs::path dir_, old_;
};

TEST_F(BatchTest, WithoutJpegFilesTheResultsFileIsEmptyAndNothingIsPrinted) {
  Write("notes.txt", "hello");
  // The old line must be gone afterwards: a run empties the results file even when it finds no
  // picture to measure.
  Write(kResultsFileName, "old line\r\n");
  EXPECT_EQ(RunSerial(), "");
  EXPECT_TRUE(fs::exists(dir_ / kResultsFileName));
  EXPECT_EQ(fs::file_size(dir_ / kResultsFileName), 0u);
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(BatchTest, EveryCaseOfJpgInNameOrderAndNothingElse) {
  Write("C.JPG", Spot(20, 20, {{12, 10}}));
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  Write("B.Jpg", Spot(20, 20, {{11, 10}}));
  Write("x.jpeg", Spot(20, 20, {{1, 1}}));
  Write("notes.txt", "x");
  Write(".hidden.jpg", Spot(20, 20, {{9, 10}}));
  EXPECT_EQ(RunSerial(), "");
  // Names are compared with their letters folded to upper case, and '.' (0x2E) sorts before 'A'
  // (0x41), so the hidden file comes first. The spots are placed so that the SpotX values rise in
  // this order: 9 - 10 = -1, then 0, 1 and 2.
  const std::vector<std::string> order = {".hidden.jpg", "a.jpg", "B.Jpg", "C.JPG"};
  EXPECT_EQ(recorder_.measured, order);
  EXPECT_EQ(recorder_.shown, order);
  EXPECT_EQ(Results(),
            " -1.000   0.000   0.000 \r\n"
            "  0.000   0.000   0.000 \r\n"
            "  1.000   0.000   0.000 \r\n"
            "  2.000   0.000   0.000 \r\n");
  // One pause per file, with D = the centroid's distance from the centre.
  EXPECT_EQ(recorder_.pauses, (std::vector<double>{1.0, 0.0, 1.0, 2.0}));
  // Contrast with a failed run, which leaves the image in place. PicRect still holds the size of
  // the last picture.
  EXPECT_EQ(state_.WorkBitmap, nullptr) << "released after the run";
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 20, 20}));
}

TEST_F(BatchTest, ResultsLinesFollowTheFixedTextOfEachValue) {
  // No spot on 1920 x 1080.
  Write("1.jpg", Spot(1920, 1080, {}));
  // Centroid (1000.25, 500.5) on 1920 x 1080: SpotX 40.25, SpotY 39.5.
  Write("2.jpg", Spot(1920, 1080, {{999, 499}, {1000, 502}, {1001, 500}, {1001, 501}}));
  // 16 pixels whose x sum to 16 * 1000.0625: SpotX 40.0625.
  std::vector<std::pair<int, int>> sixteen;
  // The x values sum to 15 * 1000 + 1001 = 16001, and 16001 / 16 - 960 = 40.0625. That is an exact
  // binary value halfway between 40.062 and 40.063, so it shows that ties round away from zero;
  // rounding to even would print 40.062.
  for (int i = 0; i < 15; ++i) sixteen.emplace_back(1000, 440 + i);
  sixteen.emplace_back(1001, 540);
  Write("3.jpg", Spot(1920, 1080, sixteen));
  // A wide field: SpotX beyond -100 needs 8 characters.
  Write("4.jpg", Spot(3000, 100, {{1300, 50}}));
  EXPECT_EQ(RunSerial("300"), "");
  const std::string results = Results();
  std::vector<std::string> lines;
  // Only text ended by "\r\n" becomes a line, so the count of four below also proves that the last
  // line is terminated.
  for (std::size_t at = 0, end; (end = results.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(results.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u);
  // Without a spot the centroid counts as (0, 0), which gives 0 - 960 and 540 - 0. The value
  // -960.000 takes 8 characters instead of the usual 7, so the line grows from 24 to 25 characters
  // and nothing is cut off.
  EXPECT_EQ(lines[0], "-960.000 540.000   0.000 ");
  EXPECT_EQ(lines[0].size(), 25u);
  EXPECT_EQ(lines[1].substr(0, 16), " 40.250  39.500 ");
  EXPECT_EQ(lines[2].substr(0, 8), " 40.063 ");
  EXPECT_EQ(lines[3], "-200.000   0.000   0.000 ");
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // console text begins with the message for 1.jpg.
  EXPECT_EQ(console_.Text().rfind("Spot is not found!\n", 0), 0u);
}

TEST_F(BatchTest, SpotWithRadiusOfSquareRootOfTen) {
  // (997, 499) and (1003, 501): the centroid (1000, 500), both at √10.
  Write("a.jpg", Spot(1920, 1080, {{997, 499}, {1003, 501}}));
  EXPECT_EQ(RunSerial(), "");
  EXPECT_EQ(Results(), " 40.000  40.000   3.162 \r\n");
}

TEST_F(BatchTest, ADirectoryNamedJpgEndsTheRunAtThatEntryKeepingEarlierLines) {
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  fs::create_directories(dir_ / "old.jpg");
  Write("z.jpg", Spot(20, 20, {{11, 10}}));
  EXPECT_EQ(RunSerial(),
            "Cannot open file \"" + (dir_ / "old.jpg").string() + "\". Is a directory");
  // The line for a.jpg stays although the run failed, and z.jpg, which sorts after the directory,
  // is never measured.
  EXPECT_EQ(Results(), "  0.000   0.000   0.000 \r\n");
  EXPECT_EQ(recorder_.measured, (std::vector<std::string>{"a.jpg"}));
}

TEST_F(BatchTest, AFifoOrDeviceNamedJpgFailsAtOnceKeepingEarlierLines) {
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  ASSERT_EQ(::mkfifo((dir_ / "b.jpg").c_str(), 0600), 0);  // no writer: open would wait
  Write("c.jpg", Spot(20, 20, {{11, 10}}));
  const std::string fifo_failure =
      "Cannot open file \"" + (dir_ / "b.jpg").string() + "\". Not a regular file";
  EXPECT_EQ(RunSerial(), fifo_failure);
  EXPECT_EQ(Results(), "  0.000   0.000   0.000 \r\n");
  CapturedConsole console;
  EXPECT_EQ(RunParallel(2, console), fifo_failure);
  EXPECT_EQ(Results(), "  0.000   0.000   0.000 \r\n");
  fs::remove(dir_ / "b.jpg");
  // Reading this device would never reach an end, so the run has to look through the link at the
  // type of its target before it reads. The expected message is the same as for the FIFO.
  fs::create_symlink("/dev/zero", dir_ / "b.jpg");
  EXPECT_EQ(RunSerial(), fifo_failure);
  EXPECT_EQ(Results(), "  0.000   0.000   0.000 \r\n");
}

TEST_F(BatchTest, ABadRadiusFailsAtTheFirstFileAfterItIsShown) {
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  // The radius text is not checked before the run starts: the results file has already been
  // emptied and the first picture shown when the conversion fails, so no line is written.
  EXPECT_EQ(RunSerial("8 0"), "''8 0'' is not a valid integer value");
  EXPECT_EQ(recorder_.shown, (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(Results(), "");
  ASSERT_NE(state_.WorkBitmap, nullptr) << "the failing file's image stays current";
}

TEST_F(BatchTest, AResultsFileThatCannotBeOpenedIsTheIoFailure) {
  // A directory takes the name of the results file, so opening it for writing fails. That happens
  // before any picture is shown.
  fs::create_directories(dir_ / kResultsFileName);
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  EXPECT_EQ(RunSerial(), "I/O error 21");  // EISDIR
  EXPECT_TRUE(recorder_.shown.empty());
}

TEST_F(BatchTest, ADirectoryThatCannotBeUsedIsTheIoFailureOfChangingIntoIt) {
  Write("file", "");
  fs::create_directories(dir_ / "closed");
  fs::permissions(dir_ / "closed", fs::perms::owner_read | fs::perms::owner_write);
  const bool root = ::geteuid() == 0;  // root may search any directory
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir_ / "missing").string(), "The specified file was not found"},
      {(dir_ / "file").string(), "I/O error 20"},  // ENOTDIR
      {(dir_ / "closed").string(), root ? "" : "File access denied"},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      Directory d(c.path);
    } catch (const EInOutError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.message) << c.path;
  }
  fs::permissions(dir_ / "closed", fs::perms::owner_all);
}

TEST_F(BatchTest, TheRunNeitherUsesNorChangesTheCurrentDirectory) {
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  // Both runs must reach their files through the Directory object alone. The single line counted
  // at the end also shows that the second run replaced the results of the first instead of
  // appending to them.
  const fs::path before = fs::current_path();
  EXPECT_EQ(RunSerial(), "");
  CapturedConsole console;
  EXPECT_EQ(RunParallel(2, console), "");
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(before / kResultsFileName));
  const std::string results = Results();
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 1);
}

TEST_F(BatchTest, AFileThatCannotBeReadIsNamedByItsFullPathInTheDirectory) {
  fs::create_directories(dir_ / "b.jpg");
  std::string message;
  try {
    std::vector<std::uint8_t> bytes = ReadWholeFile(Directory(dir_.string()), "b.jpg");
  } catch (const Exception& e) {
    message = e.Message();
  }
  // The path in the message is the resolved one, so the expectation needs canonical() in case the
  // temporary directory is reached through a symbolic link.
  EXPECT_EQ(message, "Cannot open file \"" + (fs::canonical(dir_) / "b.jpg").string() +
                         "\". Is a directory");
}

TEST_F(BatchTest, CreateDirectoryMakesParentsAndRefusesAnEmptyName) {
  CreateDirectoryWithParents((dir_ / "new" / "deeper").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "new" / "deeper"));
  try {
    CreateDirectoryWithParents("");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to create directory");
  }
}

TEST_F(BatchTest, ParallelRunsGiveTheSerialBytesAndStopAtTheSameFile) {
  for (int i = 0; i < 23; ++i) {
    const int n = i % 5;  // some without a spot, some with several pixels
    std::vector<std::pair<int, int>> pixels;
    // Fills rows of 21 pixels from (40, 30). With n = 4 there are 160 pixels, which end in row 30
    // + 159 / 21 = 37; with n = 0 the picture has no spot.
    for (int k = 0; k < n * 40; ++k) pixels.emplace_back(40 + k % 21, 30 + k / 21);
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.jpg", i);
    Write(name, Spot(100, 80, pixels));
  }
  EXPECT_EQ(RunSerial(), "");
  const std::string serial_results = Results();
  // Copied now because the failing serial run further down writes to the same console_.
  const std::string serial_console = console_.Text();
  for (int jobs : {1, 2, 3, 8}) {
    CapturedConsole console;
    EXPECT_EQ(RunParallel(jobs, console), "") << jobs;
    EXPECT_EQ(Results(), serial_results) << jobs;
    EXPECT_EQ(console.Text(), serial_console) << jobs;
  }
  // A damaged file in the middle: lines before it, nothing after it.
  Write("f11.jpg", "not a picture");
  const std::string serial_failure = RunSerial();
  ASSERT_EQ(serial_failure, "JPEG error #53");
  const std::string serial_partial = Results();
  // The files f00 to f10 come before the damaged f11, which makes 11 lines. Parallel jobs may
  // already have read later files, but none of those may reach the results.
  EXPECT_EQ(std::count(serial_partial.begin(), serial_partial.end(), '\n'), 11);
  for (int jobs : {1, 2, 4}) {
    CapturedConsole console;
    EXPECT_EQ(RunParallel(jobs, console), serial_failure) << jobs;
    EXPECT_EQ(Results(), serial_partial) << jobs;
  }
}

TEST_F(BatchTest, AStopRequestEndsTheRunAfterTheCurrentFileWithItsLinesKept) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
    Write(name, Spot(20, 20, {{10, 10}}));
  struct StopAfterTwo : Recorder {
    bool StopRequested() override { return measured.size() == 2; }
  };
  FixedRadiusText field("80");
  for (int jobs : {0, 1, 3}) {  // 0: the window's serial run
    StopAfterTwo stopper;
    NameSink handed;
    CanvasSurface canvas(20, 20, 0);
    if (jobs == 0) {
      RunBatch(state_, Directory(dir_.string()), field, canvas, console_, stopper);
      handed.names = stopper.measured;
    } else {
      RunParallelBatch(
          kinds_, dir_, field, jobs, console_, kDefaultMemoryBudget,
          [&] { return handed.names.size() == 2; }, &handed);
    }
    EXPECT_EQ(handed.names, (std::vector<std::string>{"a.jpg", "b.jpg"})) << jobs;
    EXPECT_EQ(Results(), "  0.000   0.000   0.000 \r\n  0.000   0.000   0.000 \r\n") << jobs;
  }
}

TEST(Listing, FoldsLettersToUpperCaseThenBytes) {
  // "A.jpg" and "a.jpg" are equal once folded, so their bytes decide: 'A' (0x41) comes before 'a'
  // (0x61). Folding to lower case instead would put '[' and '_' ahead of all the letters.
  std::vector<std::string> names = {"b.jpg", "_x.jpg", "A.jpg", "a.jpg", "Z.jpg", "[.jpg"};
  std::sort(names.begin(), names.end(), ListingOrder);
  // '[' (0x5B) and '_' (0x5F) sort after the upper-case letters.
  EXPECT_EQ(names,
            (std::vector<std::string>{"A.jpg", "a.jpg", "b.jpg", "Z.jpg", "[.jpg", "_x.jpg"}));
}

TEST(ResultsLine, EachValueIsFollowedByOneBlank) {
  SpotResult r;
  r.SpotX = 1234.5;
  r.SpotY = -0.5;
  r.SpotMaxRadius = std::sqrt(10.0);
  // Values are padded to at least 7 characters and a longer one is kept whole: 1234.500 takes 8,
  // while -0.500 gets one leading blank.
  EXPECT_EQ(ResultsLine(r), "1234.500  -0.500   3.162 ");
}

}  // namespace
}  // namespace kelvarn

namespace kelvarn {
namespace {

TEST_F(BatchTest, AResultsFileHeldByAnotherRunIsLeftAsItIs) {
  Write("a.jpg", Spot(20, 20, {{10, 10}}));
  // This holder lives in the same process as the runs below, so the hold must also work between
  // two openings within one process; a lock owned by the process would let them through.
  ResultsFile other(Directory(dir_.string()), kResultsFileName);
  other.WriteLine("the other run's line");
  // Results() reads through a stream of its own and would miss a line still in the buffer. The
  // unchanged text later shows that a refused run does not empty the file first.
  other.Flush();
  EXPECT_EQ(RunSerial(), "I/O error 11");  // EAGAIN: the file is held
  CapturedConsole console;
  EXPECT_EQ(RunParallel(2, console), "I/O error 11");
  EXPECT_EQ(Results(), "the other run's line\r\n");
  EXPECT_TRUE(recorder_.shown.empty());
  other.Close();
  EXPECT_EQ(RunSerial(), "");
  EXPECT_EQ(Results(), "  0.000   0.000   0.000 \r\n");
}

// A stand-in picture that notes how many are drawn at once. In refusing
// mode the first picture drawn waits until another one has started and then
// refuses memory, as would an allocation that fails beside others; a
// picture drawn while no other starts is never refused.
std::atomic<int> g_drawing{0};
std::atomic<int> g_most_drawing{0};
std::atomic<int> g_started{0};
std::atomic<bool> g_refuse_beside_others{false};
std::atomic<bool> g_waited{false};
// The pictures that exist at once (from their file's reading to their
// release), and the most there were.
std::atomic<int> g_alive{0};
std::atomic<int> g_most_alive{0};

class CountedPicture : public Picture {
 public:
  CountedPicture(std::int32_t w, std::int32_t h) : w_(w), h_(h) {
    const int now = ++g_alive;
    int most = g_most_alive;
    while (now > most && !g_most_alive.compare_exchange_weak(most, now)) {
    }
  }
  ~CountedPicture() override { --g_alive; }
  std::int32_t Width() const override { return w_; }
  std::int32_t Height() const override { return h_; }
  void Draw(WorkImage& target) override {
    const int now = ++g_drawing;
    const int started = ++g_started;
    int most = g_most_drawing;
    while (now > most && !g_most_drawing.compare_exchange_weak(most, now)) {
    }
    if (g_refuse_beside_others && !g_waited.exchange(true))
      while (g_started == started) std::this_thread::yield();
    for (std::int32_t y = 0; y < h_; ++y) target.SetPixel(w_ / 2, y, 0x00FF00A0);
    const bool refuse = g_refuse_beside_others && g_started != started;
    --g_drawing;
    if (refuse) ThrowOutOfResources();
  }

 private:
  std::int32_t w_, h_;
};

std::unique_ptr<Picture> ReadCounted(std::vector<std::uint8_t> bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::int32_t w, h;
  in >> w >> h;
  return std::make_unique<CountedPicture>(w, h);
}

class BudgetTest : public BatchTest {
 protected:
  BudgetTest() {
    kinds_ = PictureKinds();
    kinds_.Register("jpg", "counted", &ReadCounted);
    for (int i = 0; i < 12; ++i) Write("f" + std::to_string(10 + i) + ".jpg", "400 300");
    g_drawing = 0;
    g_most_drawing = 0;
    g_started = 0;
    g_refuse_beside_others = false;
    g_waited = false;
    g_most_alive = 0;
  }
  ~BudgetTest() override { g_refuse_beside_others = false; }
  std::string Parallel(int jobs, std::int64_t budget) {
    FixedRadiusText field("80");
    CapturedConsole console;
    RunParallelBatch(kinds_, dir_, field, jobs, console, budget);
    return Results() + console.Text();
  }
};

TEST_F(BudgetTest, PicturesBeyondTheBudgetAreMeasuredOneAtATime) {
  const std::string serial = Parallel(1, kDefaultMemoryBudget);
  const std::int64_t one_picture = 400 * 300 * 4;
  // At 4 bytes per pixel a picture takes 480,000 bytes. The budget of 720,000 admits one, while
  // two would need 960,000, so four jobs have to take turns.
  EXPECT_EQ(Parallel(4, one_picture + one_picture / 2), serial);
  EXPECT_EQ(g_most_drawing, 1) << "two pictures never fit the budget together";
}

// Files of 1 MiB with tiny pictures: under a budget of 1.5 MiB only one
// file is read at a time, since its bytes count from before they are read.
TEST_F(BudgetTest, AFilesBytesCountBeforeTheyAreRead) {
  const std::string serial = Parallel(1, kDefaultMemoryBudget);
  for (int i = 0; i < 12; ++i)
    Write("f" + std::to_string(10 + i) + ".jpg", "400 300" + std::string(1 << 20, ' '));
  g_most_alive = 0;
  EXPECT_EQ(Parallel(4, (std::int64_t{3} << 20) / 2), serial);
  EXPECT_EQ(g_most_alive, 1) << "two files' bytes never fit the budget together";
  EXPECT_EQ(Parallel(1, std::int64_t{1} << 19), serial) << "one job: each file passes alone";
}

// Four files read at once that each need more memory than is left: the
// latest gives its file up for now, the earliest goes on, and the run ends
// with every file measured.
TEST_F(BudgetTest, FilesThatAllWaitForMoreMemoryDoNotHoldEachOtherUp) {
  const std::string serial = Parallel(1, kDefaultMemoryBudget);
  const std::int64_t file = 100 << 10, picture = 400 * 300 * 4;
  for (int i = 0; i < 12; ++i)
    Write("f" + std::to_string(10 + i) + ".jpg", "400 300" + std::string(file - 7, ' '));
  for (int round = 0; round < 20; ++round)
    EXPECT_EQ(Parallel(4, 4 * file + picture - 1), serial) << round;
}

TEST_F(BudgetTest, APictureRefusedMemoryBesideOthersIsMeasuredAgainAlone) {
  const std::string serial = Parallel(1, kDefaultMemoryBudget);
  g_refuse_beside_others = true;
  EXPECT_EQ(Parallel(4, kDefaultMemoryBudget), serial);
}

// A first file that holds its worker until `g_wanted` records of the other
// files are made, or until `g_holding` has passed with fewer (then the
// workers are held back, as the test expects); `g_seen` is how many there
// were when it let go.
std::mutex g_slow_mutex;
std::condition_variable g_slow_changed;
int g_made = 0, g_wanted = 0, g_seen = -1;
std::chrono::milliseconds g_holding{0};

class SlowFirstPicture : public Picture {
 public:
  std::int32_t Width() const override { return 400; }
  std::int32_t Height() const override { return 300; }
  void Draw(WorkImage&) override {
    std::unique_lock lock(g_slow_mutex);
    g_slow_changed.wait_for(lock, g_holding, [] { return g_made >= g_wanted; });
    g_seen = g_made;
  }
};

std::unique_ptr<Picture> ReadSlowOrSmall(std::vector<std::uint8_t> bytes) {
  if (bytes.front() == 's') return std::make_unique<SlowFirstPicture>();
  return std::make_unique<CountedPicture>(1, 1);
}

class SlowFileTest : public BatchTest {
 protected:
  SlowFileTest() {
    kinds_ = PictureKinds();
    kinds_.Register("jpg", "slow or small", &ReadSlowOrSmall);
    Write("f10.jpg", "slow");
    for (int i = 1; i < 12; ++i) Write("f" + std::to_string(10 + i) + ".jpg", "1 1");
    g_made = 0;
    g_seen = -1;
  }
  // Measures the files in a batch of two jobs, each record with a
  // thumbnail of `thumbnail` bytes, and gives the records' names in the
  // order the run hands them out.
  std::vector<std::string> Run(std::int64_t budget, std::size_t thumbnail) {
    BatchSettings settings;
    settings.scheduler.jobs = 2;
    settings.scheduler.memory_budget = budget;
    settings.scheduler.thumbnail = [thumbnail](const MeasuredFile&) {
      {
        std::lock_guard lock(g_slow_mutex);
        ++g_made;
      }
      g_slow_changed.notify_all();
      return std::string(thumbnail, 'x');
    };
    struct Names : RecordSink {
      std::vector<std::string> taken;
      void Take(const FileRecord& r) override { taken.push_back(r.name); }
    } names;
    RecordSink* sinks[] = {&names};
    FixedRadiusText field("80");
    CapturedConsole console;
    RunBatchInParallel(kinds_, Directory(dir_.string()), field, settings, console, sinks);
    return names.taken;
  }
  const std::vector<std::string> in_order_ = {"f10.jpg", "f11.jpg", "f12.jpg", "f13.jpg",
                                              "f14.jpg", "f15.jpg", "f16.jpg", "f17.jpg",
                                              "f18.jpg", "f19.jpg", "f20.jpg", "f21.jpg"};
};

// The other worker measures every later file while the first one takes
// long (the records still come out in order).
TEST_F(SlowFileTest, ASlowFileHoldsNoOtherWorkerBack) {
  g_wanted = 11;
  g_holding = std::chrono::seconds(20);
  EXPECT_EQ(Run(kDefaultMemoryBudget, 100), in_order_);
  EXPECT_EQ(g_seen, 11);
}

// Records of 1 MiB wait for the slow first file: beside it the budget holds
// the bytes of two of them and a file, so the worker makes three records
// and then waits (for as long as the first file is held) until they are
// taken.
TEST_F(SlowFileTest, RecordsWaitingForASlowFileCountInTheBudget) {
  g_wanted = 12;  // never: the first file lets go after its holding time
  g_holding = std::chrono::milliseconds(300);
  const std::int64_t first = 4 + 400 * 300 * 4, record = 1 << 20;
  EXPECT_EQ(Run(first + 5 * record / 2, record), in_order_);
  EXPECT_EQ(g_seen, 3);
}

// (Not under AddressSanitizer, which reserves a vast address space.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARN_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KELVARN_ASAN)
// The size of the process's address space, in bytes.
std::int64_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoll(line.substr(7)) * 1024;
  return 0;
}

// Runs the batch with an address-space limit of what the process holds now
// plus `room` bytes, and exits 0 when the results are `expected`. As in
// kelvarn-cli, all threads share one allocator arena: how many arenas glibc
// would make otherwise (64 MiB of address space each) depends on how the
// threads happen to meet, so a busy machine would change the verdict.
[[noreturn]] void RunUnderLimit(const PictureKinds& kinds, const fs::path& dir, int jobs,
                                std::int64_t budget, std::int64_t room,
                                const std::string& expected) {
  ::mallopt(M_ARENA_MAX, 1);
  const auto limit = static_cast<rlim_t>(AddressSpace() + room);
  const rlimit address_space{limit, limit};
  ::setrlimit(RLIMIT_AS, &address_space);
  FixedRadiusText field("80");
  CapturedConsole console;
  RunParallelBatch(kinds, dir, field, jobs, console, budget);
  std::ifstream in(dir / kResultsFileName, std::ios::binary);
  std::_Exit(std::string(std::istreambuf_iterator<char>(in), {}) == expected ? 0 : 3);
}

// Under an address-space limit that holds one large picture but not two,
// several jobs finish wherever one job does, with the same lines.
TEST_F(BatchTest, SeveralJobsSucceedUnderAMemoryLimitThatOneJobMeets) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
    Write(name, Spot(8000, 8000, {{4000, 4000}}));
  const std::string line = "  0.000   0.000   0.000 \r\n";
  const std::string expected = line + line + line + line;
  // One 256 MB image with the threads' stacks and allocator arenas, not two.
  const std::int64_t room = std::int64_t{600} << 20;
  // A picture takes 8000 * 8000 * 4 = 256,000,000 bytes. The second budget, 314,572,800 bytes,
  // admits one but not two, so there the budget keeps the jobs apart. Each combination gets its
  // own child, so no limit carries over to the next.
  for (std::int64_t budget : {kDefaultMemoryBudget, std::int64_t{300} << 20})
    for (int jobs : {1, 2, 3})
      EXPECT_EXIT(RunUnderLimit(kinds_, dir_, jobs, budget, room, expected),
                  testing::ExitedWithCode(0), "")
          << jobs << " jobs, budget " << budget;
}
#endif

// The file systems whose changes made elsewhere the kernel does not report,
// by their statfs magic as the kernel's header names it, and local ones.
TEST(SharedFolder, FileSystemsThatMissOtherComputersWritesAreNamed) {
  const struct {
    std::uint64_t type;
    const char* name;  // nullptr: inotify reports every change
  } cases[] = {
      {NFS_SUPER_MAGIC, "NFS"},       {SMB_SUPER_MAGIC, "SMB"},
      {CIFS_SUPER_MAGIC, "SMB/CIFS"}, {SMB2_SUPER_MAGIC, "SMB2/3"},
      {FUSE_SUPER_MAGIC, "FUSE"},     {V9FS_MAGIC, "9p"},
      {CEPH_SUPER_MAGIC, "Ceph"},     {AFS_SUPER_MAGIC, "AFS"},
      {AFS_FS_MAGIC, "AFS"},          {CODA_SUPER_MAGIC, "Coda"},
      {NCP_SUPER_MAGIC, "NCP"},       {OCFS2_SUPER_MAGIC, "OCFS2"},
      {0x0BD00BD0, "Lustre"},         {EXT4_SUPER_MAGIC, nullptr},
      {TMPFS_MAGIC, nullptr},         {XFS_SUPER_MAGIC, nullptr},
      {BTRFS_SUPER_MAGIC, nullptr},   {OVERLAYFS_SUPER_MAGIC, nullptr},
      {SQUASHFS_MAGIC, nullptr},      {0, nullptr},
  };
  for (const auto& c : cases) {
    const char* name = SharedFileSystemName(c.type);
    EXPECT_STREQ(name, c.name) << std::hex << c.type;
  }
}

}  // namespace
}  // namespace kelvarn
