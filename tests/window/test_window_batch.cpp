// "Process many screens" through the window: the directory choice, the
// change of directory and the results file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/window/directory_dialog.h"
#include "window_fixture.h"

namespace kelvarn {
namespace {

using namespace window_test;
namespace fs = std::filesystem;

// Drives the batch command by clicking ProcessAll and judges each run by the results file, the
// console text, the error boxes and the current directory. A run changes the current directory of
// the whole process, so the fixture saves it before the window exists and restores it in teardown.
// The stub's answer must be in place before the click, because the batch has finished when the
// click returns. The last test uses a second form with the real dialog, which a timer fills in.
class BatchTest : public WindowTest {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    WindowTest::SetUp();
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary
  // directory by the time dir_ removes it.
  void TearDown() override { fs::current_path(start_); }

  void Process(std::optional<DirectoryChoice> answer) {
    directories_->answer = std::move(answer);
    QTest::mouseClick(form_->ProcessAll, Qt::LeftButton);
  }
  static std::string Contents(const fs::path& file) {
    // Binary mode keeps the \r\n line ends as written, and the tests compare them. An empty or
    // missing file gives an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path start_;
};

TEST_F(BatchTest, RunsOverTheJpegFilesAndStaysInTheDirectory) {
  WriteWorkedExample(dir_.Path() / "a.jpg");
  WriteTestPicture(dir_.Path() / "B.JPG", 10, 10, 0x000000);
  WriteWorkedExample(dir_.Path() / "c.tpx");
  std::ofstream(dir_.Path() / "notes.txt") << "not a picture";
  SetRadius("2");
  Process(DirectoryChoice{dir_.Path().string(), false});

  EXPECT_EQ(directories_->last_start, "/");
  EXPECT_TRUE(box_.shown.empty());
  // One line per JPEG name in either letter case; c.tpx is a readable picture but adds no line. In
  // a.jpg the spot covers 5 to 6 both ways, so its mean is 5.5; against the centre (5, 5), with y
  // counted upwards, that is 0.5 and -0.5, at distance sqrt(0.25 + 0.25) = 0.707. B.JPG has no
  // spot, which gives -5, 5 and 0 and the console message.
  EXPECT_EQ(Contents(dir_.Path() / "KelvarnResults.txt"),
            "  0.500  -0.500   0.707 \r\n -5.000   5.000   0.000 \r\n");
  EXPECT_EQ(console_.Text(), "Spot is not found!\n");
  EXPECT_EQ(fs::current_path(), dir_.Path());
  EXPECT_EQ(form_->State().WorkBitmap, nullptr);
  EXPECT_EQ(form_->State().PicRect, (TRect{0, 0, 10, 10}));
  // The last picture stays on show with its cross about the corner.
  EXPECT_EQ(Shown(5, 5), 0u);
  EXPECT_EQ(Shown(0, 5), kGreen);
}

TEST_F(BatchTest, CancellingTheDialogDoesNothing) {
  Process(std::nullopt);
  EXPECT_EQ(fs::current_path(), start_);
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(BatchTest, AnAcceptedNewDirectoryIsCreatedWithItsParents) {
  // Two levels are missing, so creating just the last one would fail.
  const fs::path wanted = dir_.Path() / "new" / "sub";
  Process(DirectoryChoice{wanted.string(), true});
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(fs::current_path(), wanted);
  EXPECT_EQ(Contents(wanted / "KelvarnResults.txt"), "");
}

TEST_F(BatchTest, FailuresAreShownAndTheWindowGoesOn) {
  // An empty name cannot be created, and a missing directory without the create flag cannot be
  // entered. Each gives one box and leaves the current directory alone.
  Process(DirectoryChoice{"", true});
  EXPECT_EQ(fs::current_path(), start_);
  Process(DirectoryChoice{(dir_.Path() / "missing").string(), false});
  EXPECT_EQ(fs::current_path(), start_);
  EXPECT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown.at(0).second, "Unable to create directory.");

  WriteWorkedExample(dir_.Path() / "a.jpg");
  // A directory with a JPEG name is picked up by the run but cannot be read as a file. The line
  // already written for a.jpg must survive that failure.
  fs::create_directory(dir_.Path() / "b.jpg");
  SetRadius("2");
  Process(DirectoryChoice{dir_.Path().string(), false});
  ASSERT_EQ(box_.shown.size(), 3u);
  EXPECT_TRUE(
      box_.shown[2].second.starts_with("Cannot open file \"" + dir_.Path().string() + "/b.jpg\"."));
  EXPECT_EQ(fs::current_path(), dir_.Path());
  EXPECT_EQ(Contents(dir_.Path() / "KelvarnResults.txt"), "  0.500  -0.500   0.707 \r\n");
}

TEST_F(BatchTest, AStopRequestEndsTheRunAfterTheFileBeingMeasured) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteWorkedExample(dir_.Path() / name);
  SetRadius("2");
  // Runs while the window shows the first file.
  QTimer::singleShot(0, [this] { stop_requested_ = true; });
  Process(DirectoryChoice{dir_.Path().string(), false});
  EXPECT_TRUE(box_.shown.empty());
  // Three equal pictures would give three equal lines; a single one shows that the first file was
  // still recorded and the others were not started.
  EXPECT_EQ(Contents(dir_.Path() / "KelvarnResults.txt"), "  0.500  -0.500   0.707 \r\n");
  EXPECT_EQ(form_->State().WorkBitmap, nullptr);
}

// The whole road with the real dialog: a typed new directory, Yes to create
// it, and the run in it.
TEST_F(BatchTest, TheDirectoryDialogCreatesAndRunsInANewDirectory) {
  const fs::path wanted = dir_.Path() / "made" / "here";
  FormParts parts;
  parts.kinds = &TestKinds();
  parts.console = &console_.Log();
  parts.errors = &errors_;
  // The callback stands in for the question whether to create the directory and answers yes.
  parts.directory_chooser = std::make_unique<DialogDirectoryChooser>(
      nullptr, errors_, [](QWidget*, const QString&) { return true; });
  TForm1 form(std::move(parts));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Must be queued before the click, which does not return while the modal dialog is open; the
  // dialog's own event loop fires the timer.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<DirectoryDialog*>(QApplication::activeModalWidget());
    // If something else is on show, closing the windows ends the wait, and the checks below fail
    // instead of the test hanging.
    if (dialog == nullptr) return QApplication::closeAllWindows();
    dialog->DirectoryName->setText(QString::fromStdString(wanted.string()));
    dialog->OKButton->click();
  });
  QTest::mouseClick(form.ProcessAll, Qt::LeftButton);
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(fs::current_path(), wanted);
  EXPECT_EQ(Contents(wanted / "KelvarnResults.txt"), "");
}

}  // namespace
}  // namespace kelvarn
