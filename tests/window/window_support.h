// Stand-ins for the window's parts: a console on a memory file, stub file and
// directory choosers, an error box that records, and a picture kind of the
// tests' own so that the window is tested apart from the real decoders.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/window/directory_dialog.h"
#include "app/window/error_display.h"
#include "app/window/main_window.h"
#include "base/console_log.h"
#include "image/picture.h"

class QWidget;
class QPoint;

// Lets GoogleTest print Qt strings.
void PrintTo(const QString& text, std::ostream* out);

namespace kelvarn::window_test {

// A double click as the window system delivers it (press, release, double
// click, release), at `at` in the widget's coordinates.
void DoubleClick(QWidget* widget, const QPoint& at);

// A ConsoleLog on a memory file.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  // Everything written so far (the buffer written out first).
  std::string Text();
  ConsoleLog& Log() { return *log_; }

 private:
  int fd_;
  std::unique_ptr<ConsoleLog> log_;
};

class RecordingErrorBox : public ErrorBox {
 public:
  void ShowError(const QString& title, const QString& text) override;
  // The texts shown, in order.
  std::vector<std::string> Texts() const;
  std::vector<std::pair<std::string, std::string>> shown;  // (title, text)
  bool grabbed_while_shown = false;  // a widget held the mouse grab at a showing
};

// Gives back a preset answer (or runs a preset action) and counts the calls.
class StubFileChooser : public FileChooser {
 public:
  std::optional<std::string> ChooseFile() override;
  std::optional<std::string> answer;
  std::function<void()> action;  // runs first when set (may throw)
  int calls = 0;
};

class StubDirectoryChooser : public DirectoryChooser {
 public:
  std::optional<DirectoryChoice> ChooseDirectory(const std::string& start) override {
    ++calls;
    last_start = start;
    return answer;
  }
  std::optional<DirectoryChoice> answer;
  std::string last_start;
  int calls = 0;
};

// The tests' picture kind "tpx" (and "jpg", for the batch run): a text
//   W H RRGGBB          the size and the background colour
//   X Y RRGGBB          any number of single pixels
// Anything else fails with "Test picture is not valid".
const PictureKinds& TestKinds();
// Writes a test picture; pixels are (x, y, 0xRRGGBB).
struct TestPixel {
  int x, y;
  unsigned rgb;
};
void WriteTestPicture(const std::filesystem::path& file, int w, int h, unsigned background,
                      const std::vector<TestPixel>& pixels = {});

// The violet of the spot (red 160, green 0, blue 255) as 0xRRGGBB.
constexpr unsigned kSpotRgb = 0xA000FF;
// The worked example: a 10 x 10 image whose spot pixels are (5,5), (6,5),
// (5,6) and (6,6) on black.
void WriteWorkedExample(const std::filesystem::path& file);

// The child task of the font tests (test_window_fonts.cpp): this program
// run again with --window-picture=METAFILE --window-picture-out=OUT
// [--machine-fonts] shows the window with the program's own picture kinds,
// loads METAFILE with "Load one screenshot" and writes OUT.png (the
// window's picture) and OUT.txt (the family its font resolves to, then its
// console lines and its error boxes' texts).
struct WindowPictureTask {
  std::string metafile, out;
  bool machine_fonts = false;  // the machine's and user's font configuration
};
// The task the arguments ask for, if any.
std::optional<WindowPictureTask> WindowPictureTaskOf(int argc, char** argv);
// Makes the configuration fontconfig reads from the environment (the
// machine's files, FONTCONFIG_FILE, the user's) current, as it is in a
// process that never chose its fonts. Before the application object exists.
void UseMachineFonts();
// Runs the task in the application object; returns the exit status.
int RunWindowPictureTask(const WindowPictureTask& task);

// A fresh temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvarn::window_test
