// The main window Form1: three command buttons, the radius field, the label
// painted on the window surface, and the surface that commands draw on.
//
// The window surface is a retained canvas of the client size. Commands draw
// on it and the window shows it; a repaint (resize, restore from minimised)
// resets it to the bare window: background and label.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window/button_keys.h"
#include "app/window/directory_dialog.h"
#include "app/window/error_display.h"
#include "base/radius.h"
#include "base/text_file.h"
#include "image/picture.h"
#include "image/surface.h"
#include "image/work_state.h"

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace kelvarn {

// Asks for the name of a picture file (the file-open dialog, or a stub).
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen name; nothing when the user cancels.
  virtual std::optional<std::string> ChooseFile() = 0;
};

// Qt's own file-open dialog: every file listed, the previous name filled
// in, a typed name that does not exist is given back too.
class FileOpenDialog final : public FileChooser {
 public:
  explicit FileOpenDialog(QWidget* parent) : parent_(parent) {}
  std::optional<std::string> ChooseFile() override;

 private:
  QWidget* parent_;
  QString previous_;
};

// What the window works with; empty parts get the program's own.
struct FormParts {
  const PictureKinds* kinds = nullptr;                  // the program's picture kinds
  TextFile* console = nullptr;                          // ConsoleLog::Instance()
  const ErrorDisplay* errors = nullptr;                 // message box titled from argv[0]
  std::unique_ptr<FileChooser> file_chooser;            // FileOpenDialog
  std::unique_ptr<DirectoryChooser> directory_chooser;  // DialogDirectoryChooser
  std::function<bool()> stop_requested;                 // asked between the files of a
                                                        // batch run: true ends it there
};

// The label: text painted on the window surface, not a window of its own.
// It sizes itself to its text: its rectangle holds every pixel drawn.
struct TLabel {
  QRect BoundsRect;
  QString Caption;
};

class TForm1 : public QWidget {
 public:
  explicit TForm1(FormParts parts = {});
  ~TForm1() override;

  QPushButton* PicLoadButton;
  QPushButton* ProcessAll;
  QPushButton* FindAll;
  QLineEdit* EditSearchingSize;
  std::unique_ptr<FileChooser> OpenDialog1;
  TLabel Label1;

  // The commands (each runs behind the window's failure guard when an
  // event starts it).
  void PicLoadButtonClick();
  void FormPaint() {}
  void FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
  void FindAllClick();
  void ProcessAllClick();

  const CanvasSurface& Canvas() const { return canvas_; }
  const WorkState& State() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Which of the keys that press a focused button this is, if any: Space,
  // or Enter (Return or the keypad's) with no modifier.
  static std::optional<ButtonKeys::Key> ButtonKey(const QKeyEvent& key);

  // The radius as typed into EditSearchingSize.
  struct FieldRadius : RadiusSource {
    const QLineEdit* field = nullptr;
    std::string RadiusText() const override;
  };

  // Runs a handler behind the guard, then shows the canvas.
  template <class Handler>
  void Run(Handler&& handler) {
    errors_->Guard(handler);
    update();
  }
  // Resets the canvas to the bare window: background and label.
  void Repaint();

  std::unique_ptr<CriticalMessageBox> own_box_;
  std::unique_ptr<ErrorDisplay> own_errors_;
  const ErrorDisplay* errors_;
  TextFile* console_;
  WorkState state_;
  CanvasSurface canvas_;
  FieldRadius radius_;
  std::unique_ptr<DirectoryChooser> directory_chooser_;
  std::function<bool()> stop_requested_;
  ButtonKeys button_keys_;  // the keys that press the focused button
};

// The one main window.
extern TForm1* Form1;

}  // namespace kelvarn
