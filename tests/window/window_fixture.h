// The window with stubbed dialogs, console and error box, shown on the
// (offscreen) screen, with a temporary directory for picture files.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "app/window/main_window.h"
#include "window_support.h"

namespace kelvarn::window_test {

constexpr TColor kGreen = 0x008000;

class WindowTest : public testing::Test {
 protected:
  WindowTest() = default;
  // The window's failures go to `box` instead of the recording box.
  explicit WindowTest(ErrorBox& box) : errors_{"kelvarn", box} {}

  void SetUp() override {
    auto files = std::make_unique<StubFileChooser>();
    auto directories = std::make_unique<StubDirectoryChooser>();
    files_ = files.get();
    directories_ = directories.get();
    FormParts parts;
    parts.kinds = &TestKinds();
    parts.console = &console_.Log();
    parts.errors = &errors_;
    parts.file_chooser = std::move(files);
    parts.directory_chooser = std::move(directories);
    parts.stop_requested = [this] { return stop_requested_; };
    form_ = std::make_unique<TForm1>(std::move(parts));
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }

  // Picks `file` in the (stubbed) file dialog of "Load one screenshot".
  void Load(const std::filesystem::path& file) {
    files_->answer = file.string();
    QTest::mouseClick(form_->PicLoadButton, Qt::LeftButton);
  }
  void SetRadius(const char* text) { form_->EditSearchingSize->setText(QString::fromLatin1(text)); }
  // The colour the window shows at (x, y), as painted.
  TColor Shown(int x, int y) const {
    const QRgb c = form_->grab(QRect(x, y, 1, 1)).toImage().pixel(0, 0);
    return RgbColor(qRed(c), qGreen(c), qBlue(c));
  }
  TColor Face() const {
    const QColor c = form_->palette().color(QPalette::Button);
    return RgbColor(c.red(), c.green(), c.blue());
  }

  TempDir dir_;
  CapturedConsole console_;
  RecordingErrorBox box_;
  ErrorDisplay errors_{"kelvarn", box_};
  StubFileChooser* files_ = nullptr;
  StubDirectoryChooser* directories_ = nullptr;
  bool stop_requested_ = false;  // what the window is told between batch files
  std::unique_ptr<TForm1> form_;
};

}  // namespace kelvarn::window_test
