#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "image/work_state.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;

// A tiny picture kind for the tests: the text "<w> <h> <colour> [drawfail]".
class TextPicture : public Picture {
 public:
  TextPicture(std::int32_t w, std::int32_t h, TColor c, bool fail)
      : w_(w), h_(h), c_(c), fail_(fail) {}
  std::int32_t Width() const override { return w_; }
  std::int32_t Height() const override { return h_; }
  void Draw(WorkImage& target) override {
    if (fail_) throw Exception("Text picture draw failed");
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) target.SetPixel(x, y, c_ + static_cast<TColor>(x + y));
  }

 private:
  std::int32_t w_, h_;
  TColor c_;
  bool fail_;
};

std::unique_ptr<Picture> ReadTextPicture(std::vector<std::uint8_t> bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::int64_t w = 0, h = 0;
  TColor c = 0;
  std::string flag;
  if (!(in >> w >> h >> c)) throw Exception("Text picture is not valid");
  in >> flag;
  return std::make_unique<TextPicture>(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                       c, flag == "drawfail");
}

class LoadWorkBitmapTest : public testing::Test {
 protected:
  LoadWorkBitmapTest() {
    kinds_.Register("txp", "Text picture", &ReadTextPicture);
    dir_ = fs::temp_directory_path() / ("kelvarn-load-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~LoadWorkBitmapTest() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string FailureOf(const std::string& name) {
    try {
      state_.LoadWorkBitmap(name);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "<loaded>";
  }
  // A first, good load so that "nothing changes" can be seen.
  void LoadFirst() {
    state_.LoadWorkBitmap(Write("first.txp", "4 3 100"));
    first_picture_ = state_.LoadedPicture.get();
    first_image_ = state_.WorkBitmap.get();
  }
  void ExpectFirstStillCurrent() {
    EXPECT_EQ(state_.LoadedPicture.get(), first_picture_);
    EXPECT_EQ(state_.WorkBitmap.get(), first_image_);
    EXPECT_EQ(state_.PicRect, (TRect{0, 0, 4, 3}));
  }

  PictureKinds kinds_;
  WorkState state_{kinds_};
  fs::path dir_;
  Picture* first_picture_ = nullptr;
  WorkImage* first_image_ = nullptr;
};

TEST(FileExtension, IsWhatFollowsTheLastDotOfTheLastPathPart) {
  struct Case {
    const char* name;
    const char* extension;
  } cases[] = {{"shot.BMP", "BMP"}, {"shot.Bmp", "Bmp"},     {"shot.png", "png"},
               {"shot", ""},        {"/old.shots/shot", ""}, {"/a/b.c/shot.tar.JPG", "JPG"},
               {"shot.", ""},       {".hidden", "hidden"}};
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.name), c.extension) << c.name;
}

TEST_F(LoadWorkBitmapTest, ExtensionsAreComparedWithoutRegardToCase) {
  for (const char* name : {"a.txp", "b.TXP", "c.Txp"}) {
    state_.LoadWorkBitmap(Write(name, "2 2 5"));
    EXPECT_EQ(state_.PicRect, (TRect{0, 0, 2, 2})) << name;
  }
}

TEST_F(LoadWorkBitmapTest, FailuresBeforeTheNewPictureChangeNothing) {
  LoadFirst();
  const std::string dir_jpg = (dir_ / "old.txp").string();
  fs::create_directories(dir_jpg);
  const std::string missing = (dir_ / "sub" / ".." / "missing.txp").string();
  const std::string fifo = (dir_ / "pipe.txp").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = (dir_ / "zero.txp").string();
  fs::create_symlink("/dev/zero", zero_link);
  const std::string null_link = (dir_ / "null.txp").string();
  fs::create_symlink("/dev/null", null_link);
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {Write("shot.png", "1 1 1"), "Unknown picture file extension (.png)"},
      {Write("shot", "1 1 1"), "Unknown picture file extension (.)"},
      {Write("old.shots/shot", "1 1 1"), "Unknown picture file extension (.)"},
      {Write("bad.txp", "nonsense"), "Text picture is not valid"},
      {missing,
       "Cannot open file \"" + (dir_ / "missing.txp").string() + "\". No such file or directory"},
      {dir_jpg, "Cannot open file \"" + dir_jpg + "\". Is a directory"},
      {Write("huge.txp", "16385 16384 0"), "Out of system resources"},
      {Write("negative.txp", "-5 3 0"), "Out of system resources"},
      // Only regular files are read, and opening never waits for a writer.
      {fifo, "Cannot open file \"" + fifo + "\". Not a regular file"},
      {zero_link, "Cannot open file \"" + zero_link + "\". Not a regular file"},
      {null_link, "Cannot open file \"" + null_link + "\". Not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureOf(c.name), c.message) << c.name;
    ExpectFirstStillCurrent();
  }
}

TEST_F(LoadWorkBitmapTest, RelativeNamesAreReportedAsFullPaths) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(FailureOf("nope.txp"),
            "Cannot open file \"" + (dir_ / "nope.txp").string() + "\". No such file or directory");
  fs::current_path(old);
}

TEST_F(LoadWorkBitmapTest, UnreadableFileReportsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string p = Write("locked.txp", "1 1 1");
  ::chmod(p.c_str(), 0);
  EXPECT_EQ(FailureOf(p), "Cannot open file \"" + p + "\". Permission denied");
}

TEST_F(LoadWorkBitmapTest, AFailureWhileDrawingLeavesTheBlankNewImage) {
  LoadFirst();
  EXPECT_EQ(FailureOf(Write("late.txp", "7 5 9 drawfail")), "Text picture draw failed");
  ASSERT_NE(state_.WorkBitmap, nullptr);
  EXPECT_NE(state_.LoadedPicture.get(), first_picture_);
  EXPECT_EQ(state_.WorkBitmap->Width(), 7);
  EXPECT_EQ(state_.WorkBitmap->Height(), 5);
  EXPECT_EQ(state_.WorkBitmap->Pixel(3, 3), kWhite);
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 4, 3})) << "PicRect keeps the old size";
}

TEST_F(LoadWorkBitmapTest, LoadingTheSameFileTwiceGivesIdenticalImages) {
  const std::string p = Write("same.txp", "9 4 1000");
  state_.LoadWorkBitmap(p);
  const WorkImage first = *state_.WorkBitmap;
  state_.LoadWorkBitmap(p);
  EXPECT_TRUE(first == *state_.WorkBitmap);
  EXPECT_EQ(state_.WorkBitmap->Pixel(8, 3), 1000u + 11u);
}

TEST_F(LoadWorkBitmapTest, ReleaseKeepsPicRectAndTheImageIsThenMissing) {
  LoadFirst();
  state_.Release();
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 4, 3}));
  try {
    state_.RequireWorkBitmap();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No picture is loaded.");
  }
}

TEST_F(LoadWorkBitmapTest, OnlyRegularFilesExist) {
  const std::string fifo = (dir_ / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = Write("real.jpg", "x");
  const std::string link = (dir_ / "link.jpg").string();
  fs::create_symlink(regular, link);
  const std::string device_link = (dir_ / "zero.jpg").string();
  fs::create_symlink("/dev/zero", device_link);
  struct {
    std::string name;
    bool exists;
  } cases[] = {{"/", false},  {"/no/such/file", false}, {"", false},     {"/dev/null", false},
               {fifo, false}, {device_link, false},     {regular, true}, {link, true}};
  for (const auto& c : cases) EXPECT_EQ(IsExistingFile(c.name), c.exists) << c.name;
}

// A picture decoded in full: its pixels become the working image without a
// copy, exactly as drawing them into a white image would give.
std::unique_ptr<Picture> ReadDecodedPicture(std::vector<std::uint8_t> bytes) {
  PixelVector pixels = ZeroPixels(6);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xAB000000u | static_cast<TColor>(bytes.size() * 100 + i);
  return std::make_unique<DecodedPicture>(3, 2, std::move(pixels));
}

TEST_F(LoadWorkBitmapTest, ADecodedPictureBecomesTheWorkingImageAsDrawn) {
  kinds_.Register("dec", "Decoded picture", &ReadDecodedPicture);
  const std::string name = Write("p.dec", "12345");
  WorkImage drawn(3, 2);
  ReadDecodedPicture(std::vector<std::uint8_t>(5))->Draw(drawn);
  state_.LoadWorkBitmap(name);
  EXPECT_TRUE(*state_.WorkBitmap == drawn);
  EXPECT_EQ(state_.WorkBitmap->Pixel(2, 1), 505u) << "the high byte is cleared";
  EXPECT_EQ(state_.LoadedPicture->Width(), 3);
  EXPECT_EQ(state_.LoadedPicture->Height(), 2);
  EXPECT_EQ(state_.PicRect, (TRect{0, 0, 3, 2}));
}

TEST_F(LoadWorkBitmapTest, TheAdmissionSeesTheSizeBeforeAnythingChanges) {
  LoadFirst();
  std::vector<std::pair<int, int>> seen;
  state_.SetAdmission([&](std::int32_t w, std::int32_t h, std::int64_t) {
    seen.emplace_back(w, h);
    if (w > 100) ThrowOutOfResources();
  });
  state_.LoadWorkBitmap(Write("small.txp", "8 6 1"));
  first_picture_ = state_.LoadedPicture.get();
  first_image_ = state_.WorkBitmap.get();
  EXPECT_EQ(FailureOf(Write("wide.txp", "101 2 1")), "Out of system resources");
  EXPECT_EQ(state_.LoadedPicture.get(), first_picture_);
  EXPECT_EQ(state_.WorkBitmap.get(), first_image_);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{8, 6}, {101, 2}}));
}

}  // namespace
}  // namespace kelvarn

namespace kelvarn {
namespace {

// A white-on-demand image reads as the white image until written; rows
// handed out become white first; rows written through Rows() outside the
// rows made ready keep reading as white.
TEST(WhiteOnDemand, ReadsAsTheWhiteImageAndShowsWhatIsWritten) {
  EXPECT_TRUE(WorkImage(5, 4, WorkImage::kWhiteOnDemand) == WorkImage(5, 4));
  WorkImage lazy(5, 4, WorkImage::kWhiteOnDemand);
  EXPECT_EQ(lazy.Pixel(4, 3), kWhite);
  EXPECT_EQ(lazy.Pixel(5, 0), kOutside);
  lazy.SetPixel(1, 2, 0x00123456);
  EXPECT_EQ(lazy.Pixel(1, 2), 0x00123456u);
  EXPECT_EQ(lazy.Pixel(0, 2), kWhite) << "the rest of a written row is white";
  TColor* rows = lazy.Rows(1, 2);
  rows[5 * 1 + 3] = 0x00ABCDEF;  // row 1, made ready
  rows[5 * 3 + 3] = 0x00ABCDEF;  // row 3, not made ready
  EXPECT_EQ(lazy.Pixel(3, 1), 0x00ABCDEFu);
  EXPECT_EQ(lazy.Pixel(3, 3), kWhite);
  WorkImage eager(5, 4);
  eager.SetPixel(1, 2, 0x00123456);
  eager.SetPixel(3, 1, 0x00ABCDEF);
  EXPECT_TRUE(lazy == eager);
  const WorkImage copy = lazy;
  EXPECT_TRUE(copy == eager);
}

// Rows written in some columns only (RowsInColumns): those columns show what
// was written, the others read as white, also once the whole row is handed
// out, and a reader of those columns alone leaves the rest as it is. Rows
// asked with another range of columns are made white first.
TEST(WhiteOnDemand, RowsWrittenInSomeColumnsAreWhiteElsewhere) {
  WorkImage lazy(6, 5, WorkImage::kWhiteOnDemand);
  lazy.SetPixel(0, 4, 0x00000001);  // a row made ready before
  TColor* rows = lazy.RowsInColumns(1, 5, 2, 4);
  for (int y = 1; y < 5; ++y)
    for (int x = 0; x < 6; ++x) rows[6 * y + x] = 0x00100000u + static_cast<TColor>(6 * y + x);
  EXPECT_EQ(lazy.Pixel(2, 1), 0x00100008u);
  EXPECT_EQ(lazy.Pixel(3, 3), 0x00100015u);
  EXPECT_EQ(lazy.Pixel(1, 1), kWhite);
  EXPECT_EQ(lazy.Pixel(4, 3), kWhite);
  EXPECT_EQ(lazy.Pixel(0, 4), 0x00100018u) << "a ready row is written as it is";
  EXPECT_EQ(lazy.RowFor(2, 2, 4)[3], 0x0010000Fu);
  EXPECT_EQ(lazy.Pixel(5, 2), kWhite) << "reading columns 2..3 leaves the rest white";
  const TColor* row = lazy.Row(2);
  EXPECT_EQ(row[0], kWhite);
  EXPECT_EQ(row[3], 0x0010000Fu);
  EXPECT_EQ(row[5], kWhite);
  EXPECT_EQ(lazy.RowFor(3, 0, 6)[0], kWhite) << "a reader of other columns gets the whole row";
  // Another range: rows untouched so far are made white first.
  lazy.RowsInColumns(0, 1, 0, 3);
  EXPECT_EQ(lazy.Row(0)[1], kWhite);
  WorkImage eager(6, 5);
  for (int y = 1; y < 5; ++y)
    for (int x = 2; x < 4; ++x) eager.SetPixel(x, y, 0x00100000u + static_cast<TColor>(6 * y + x));
  for (int x = 0; x < 6; ++x) eager.SetPixel(x, 4, 0x00100000u + static_cast<TColor>(24 + x));
  EXPECT_TRUE(lazy == eager);
}

}  // namespace
}  // namespace kelvarn

namespace kelvarn {
namespace {

// A thread's buffer of a screenshot-sized picture it let go is handed out
// again for its next picture that it holds; one too small is given back for
// a larger picture; pictures beyond the kept size get buffers of their own.
TEST(PixelBuffers, AThreadReusesTheLastBufferItLetGo) {
  const std::size_t screen = std::size_t{1920} * 1080;
  const TColor* first = nullptr;
  {
    PixelVector a = PixelVector::Uninitialized(screen);
    first = a.data();
    a[screen - 1] = 7;
  }
  {
    const PixelVector b = PixelVector::Uninitialized(screen - 5);
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(b.size(), screen - 5);
  }
  {
    // Taken again after the smaller picture, as the size it has.
    const PixelVector c = PixelVector::Uninitialized(screen);
    EXPECT_EQ(c.data(), first);
  }
  // Another thread has its own (this one's is still kept here).
  std::thread([&] {
    const PixelVector d = PixelVector::Uninitialized(screen);
    EXPECT_NE(d.data(), first);
  }).join();
  // A larger picture than the kept one gets a new buffer, the kept one
  // given back first.
  const PixelVector e = PixelVector::Uninitialized(screen * 2);
  EXPECT_EQ(e.size(), screen * 2);
}

}  // namespace
}  // namespace kelvarn
