/*
 * Builds the main window and turns clicks, keys and mouse presses into its commands: load a
 * picture, search it, probe a pixel, measure a directory. Event handlers pass a command to Run,
 * which puts it behind the error guard and then schedules a paint. The commands share one work
 * state, radius field, console and canvas; they draw on the canvas, and paintEvent copies it to
 * the screen.
 */
#include "app/window/main_window.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>
#include <QWindowStateChangeEvent>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/console_log.h"
#include "base/directory.h"
#include "base/errors.h"
#include "base/messages.h"
#include "batch/batch_run.h"
#include "image/kinds/standard_kinds.h"
#include "image/work_state.h"
#include "spot/find_spot.h"
#include "spot/probe.h"

namespace kelvarn {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 1260;
constexpr int kClientHeight = 1000;
const QPoint kLabelAt(24, 213);         // where the label's text begins
constexpr int kToolTipWakeUp = 500;     // ms of rest before the tooltip shows
constexpr int kToolTipShowTime = 2500;  // ms before it hides again
const char* const kRadiusToolTip =
    "This size (in pxl) should be slightly greater than the radius of the central circle";

// The tooltip delay of the radius field.
class ToolTipDelayStyle : public QProxyStyle {
 public:
  // Builds a fresh base style by name; handing over the application's own style object would make
  // this proxy its owner and delete it along with the field.
  ToolTipDelayStyle() : QProxyStyle(QApplication::style()->name()) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return kToolTipWakeUp;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// Between the files of a batch run the window is painted and the desktop
// is told that the program is alive; user input waits until the run ends.
// A stop request ends the run after the file being measured.
class WindowBatchObserver : public BatchObserver {
 public:
  WindowBatchObserver(QWidget& window, const std::function<bool()>& stop)
      : window_(window), stop_(stop) {}
  void Shown(const std::string&) override { ShowProgress(); }
  void Measured(const std::string&, const SpotResult&, bool) override { ShowProgress(); }
  bool StopRequested() override { return stop_ && stop_(); }

 private:
  void ShowProgress() {
    window_.update();
    // update only queues a paint, so events are processed here, inside the run, to get it on
    // screen. Clicks and keys stay queued, which keeps a second command from starting within this
    // one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  QWidget& window_;
  const std::function<bool()>& stop_;
};

QPushButton* MakeButton(const char* text, const QRect& bounds, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setGeometry(bounds);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// Whether the display reports the key of this event as down now (a round
// trip to the X server); false on any other platform.
bool KeyStillDown(const QKeyEvent& key) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const quint32 code = key.nativeScanCode();
  // The key map has 32 bytes, one bit for each key code, so a code above 255 would index past its
  // end.
  if (x11 == nullptr || x11->connection() == nullptr || code == 0 || code > 255) return false;
  xcb_connection_t* connection = x11->connection();
  xcb_query_keymap_reply_t* reply =
      xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
  if (reply == nullptr) return false;
  // Code 65, for example, is bit 1 of byte 8.
  const bool down = (reply->keys[code / 8] >> (code % 8)) & 1;
  std::free(reply);
  return down;
}

// Wraps the canvas pixels without copying them: drawing on the image draws on the canvas, and the
// image must not be used once the canvas is replaced or destroyed. A row takes four bytes a pixel,
// 5040 at the initial width of 1260.
QImage CanvasImage(CanvasSurface& canvas) {
  return QImage(reinterpret_cast<uchar*>(canvas.Bits()), canvas.Width(), canvas.Height(),
                canvas.Width() * 4, QImage::Format_RGB32);
}

}  // namespace

// Returns the name in the file system's encoding. previous_ changes only on acceptance, so
// cancelling keeps the earlier name for the next time.
std::optional<std::string> FileOpenDialog::ChooseFile() {
  QFileDialog dialog(parent_);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!previous_.isEmpty()) dialog.selectFile(previous_);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  previous_ = dialog.selectedFiles().constFirst();
  return QFile::encodeName(previous_).toStdString();
}

std::string TForm1::FieldRadius::RadiusText() const { return field->text().toStdString(); }

// errors_ is settled first because the default directory chooser is built from it, and the font is
// set before the label is measured. An error display or console passed in is borrowed and must
// outlive the window; the choosers are moved in and owned.
TForm1::TForm1(FormParts parts)
    : errors_(parts.errors),
      console_(parts.console != nullptr ? parts.console : &ConsoleLog::Instance()),
      state_(parts.kinds != nullptr ? *parts.kinds : StandardKinds()),
      canvas_(kClientWidth, kClientHeight, 0) {
  stop_requested_ = std::move(parts.stop_requested);
  if (errors_ == nullptr) {
    // The display is built on the box, so the box is created first and, being declared first in
    // the class, destroyed after it.
    own_box_ = std::make_unique<CriticalMessageBox>();
    own_errors_ = std::make_unique<ErrorDisplay>(
        ApplicationTitle(QCoreApplication::arguments().value(0).toStdString()), *own_box_);
    errors_ = own_errors_.get();
  }
  Form1 = this;

  setWindowTitle(QStringLiteral("Kelvarn by Quarrix"));
  // The stand-in for the stored 11-pixel font (text height 13): every
  // caption fits its 121-pixel button with room to spare. In pixels, so that
  // no density setting changes it; hinted the same way on every desktop.
  QFont look(QStringLiteral("DejaVu Sans Condensed"));
  look.setPixelSize(11);
  look.setHintingPreference(QFont::PreferVerticalHinting);
  setFont(look);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAttribute(Qt::WA_OpaquePaintEvent);
  move(50, 1);
  resize(kClientWidth, kClientHeight);

  Label1.Caption = QStringLiteral("Circle radius (pxls)");
  const QFontMetrics metrics(font());
  const QRect text(0, 0, metrics.horizontalAdvance(Label1.Caption), metrics.height());
  // Glyphs can reach beyond their advance width, so the drawn extent is united with the plain text
  // box. mousePressEvent uses the result to ignore presses on the label.
  const QRect ink = metrics.boundingRect(text, Qt::AlignLeft | Qt::AlignTop, Label1.Caption);
  Label1.BoundsRect = text.united(ink).translated(kLabelAt);
  PicLoadButton = MakeButton("Load one screenshot", QRect(24, 40, 121, 25), this);
  ProcessAll = MakeButton("Process many screens", QRect(24, 144, 121, 25), this);
  FindAll = MakeButton("Find in the loaded pic", QRect(24, 96, 121, 25), this);
  EditSearchingSize = new QLineEdit(QStringLiteral("80"), this);
  EditSearchingSize->setGeometry(24, 232, 121, 21);
  EditSearchingSize->setToolTip(QString::fromLatin1(kRadiusToolTip));
  auto* delay = new ToolTipDelayStyle;
  // setStyle does not take ownership; as a child of the field the style is deleted with it.
  delay->setParent(EditSearchingSize);
  EditSearchingSize->setStyle(delay);
  EditSearchingSize->installEventFilter(this);
  radius_.field = EditSearchingSize;

  setTabOrder(PicLoadButton, ProcessAll);
  setTabOrder(ProcessAll, FindAll);
  setTabOrder(FindAll, EditSearchingSize);
  for (QPushButton* button : {PicLoadButton, ProcessAll, FindAll}) button->installEventFilter(this);
  PicLoadButton->setFocus();

  OpenDialog1 =
      parts.file_chooser ? std::move(parts.file_chooser) : std::make_unique<FileOpenDialog>(this);
  directory_chooser_ = parts.directory_chooser
                           ? std::move(parts.directory_chooser)
                           : std::make_unique<DialogDirectoryChooser>(this, *errors_);

  connect(PicLoadButton, &QPushButton::clicked, this,
          [this] { Run([this] { PicLoadButtonClick(); }); });
  connect(FindAll, &QPushButton::clicked, this, [this] { Run([this] { FindAllClick(); }); });
  connect(ProcessAll, &QPushButton::clicked, this, [this] { Run([this] { ProcessAllClick(); }); });

  Repaint();
}

TForm1::~TForm1() {
  // A window built later may have taken over Form1, and its pointer must then stay.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::PicLoadButtonClick() {
  const std::optional<std::string> name = OpenDialog1->ChooseFile();
  if (!name) return;
  LoadOneScreenshot(state_, *name, canvas_, *console_);
}

// The button and modifiers are ignored, so left, right and middle presses probe alike.
void TForm1::FormMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
  ProbePixel(state_, X, Y, radius_, canvas_, *console_);
}

void TForm1::FindAllClick() { FindInLoadedPicture(state_, radius_, canvas_, *console_); }

void TForm1::ProcessAllClick() {
  const std::optional<DirectoryChoice> choice = directory_chooser_->ChooseDirectory("/");
  if (!choice) return;
  if (choice->create) CreateDirectoryWithParents(choice->directory);
  // The chosen directory becomes the current one, as it always has for the
  // window's later loads; the run itself names it.
  if (::chdir(choice->directory.c_str()) != 0) throw IoErrorFromErrno(errno);
  // Opened after the chdir, so "." is the chosen directory; the held descriptor keeps it fixed
  // even if the current directory changes during the run.
  const Directory directory(".");
  WindowBatchObserver observer(*this, stop_requested_);
  RunBatch(state_, directory, radius_, canvas_, *console_, observer);
}

// Wipes whatever the commands drew but leaves state_ alone, so a loaded picture can still be
// searched afterwards.
void TForm1::Repaint() {
  const QColor face = palette().color(QPalette::Button);
  canvas_.Fill(RgbColor(face.red(), face.green(), face.blue()));
  QImage surface = CanvasImage(canvas_);
  QPainter painter(&surface);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  // The one-pixel rectangle is only an anchor at kLabelAt: with TextDontClip the text runs past it
  // to the right and down.
  painter.drawText(QRect(kLabelAt, QSize(1, 1)), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                   Label1.Caption);
  update();
}

void TForm1::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QImage surface = CanvasImage(canvas_);
  painter.drawImage(event->rect(), surface, event->rect());
  FormPaint();
}

void TForm1::resizeEvent(QResizeEvent*) {
  // The canvas object stays the same (a batch run may hold it); only its
  // size changes, and it starts afresh. The pen keeps its colour. At the
  // size it has (the first show), its memory is kept: Repaint fills every
  // pixel.
  if (canvas_.Width() != width() || canvas_.Height() != height()) {
    const TColor pen = canvas_.PenColor();
    canvas_ = CanvasSurface(width(), height(), 0);
    canvas_.SetPenColor(pen);
  } else {
    canvas_.MoveTo(0, 0);
  }
  Repaint();
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Acts only on the step from minimised to not minimised; a change from normal to maximised is
    // left to resizeEvent.
    if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
      Repaint();
  }
  QWidget::changeEvent(event);
}

void TForm1::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton) return;
  // floor differs from a plain cast left of or above the origin: 24.9 gives 24 either way, but
  // -0.5 gives -1 instead of 0.
  const QPoint at(static_cast<int>(std::floor(event->position().x())),
                  static_cast<int>(std::floor(event->position().y())));
  // Presses on the controls (also those they pass on) and on the label
  // belong to them.
  if (childAt(at) != nullptr || Label1.BoundsRect.contains(at)) return;
  const Qt::KeyboardModifiers shift = event->modifiers();
  Run([&] { FormMouseDown(button, shift, at.x(), at.y()); });
}

// Qt reports the second of two quick presses as a double click; treating it as a press makes two
// quick clicks probe twice.
void TForm1::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// Takes over the field's tooltip, to set how long it shows, and the keys that press a focused
// button. Returning true withholds the event from the widget; what is not handled goes on to it.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == EditSearchingSize && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), EditSearchingSize->toolTip(), EditSearchingSize, QRect(),
                       kToolTipShowTime);
    return true;
  }
  auto* button = qobject_cast<QPushButton*>(watched);
  if (button != nullptr) {
    if (event->type() == QEvent::FocusOut) {
      // Losing the focus drops a half-finished key press, since its release may go to another
      // widget and would leave this button drawn down.
      button_keys_.Reset();
      button->setDown(false);
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const std::optional<ButtonKeys::Key> which = ButtonKey(*key);
      if (which) {
        const bool press = event->type() == QEvent::KeyPress;
        // The display is asked only on a release of Space; for Enter the && skips the round trip.
        const ButtonKeys::Outcome outcome =
            press ? button_keys_.Press(*which, key->timestamp(), key->isAutoRepeat())
                  : button_keys_.Release(*which, key->timestamp(), key->isAutoRepeat(),
                                         *which == ButtonKeys::Key::kSpace && KeyStillDown(*key));
        // click runs the whole command, dialogs and a batch run included, before the next line
        // sets the button's final look.
        if (outcome.act) button->click();
        button->setDown(outcome.down);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Space counts whatever modifiers are held. The keypad's Enter carries KeypadModifier by itself,
// so that bit is masked out first; Shift with Enter gives nothing, and the event goes on to the
// button.
std::optional<ButtonKeys::Key> TForm1::ButtonKey(const QKeyEvent& key) {
  if (key.key() == Qt::Key_Space) return ButtonKeys::Key::kSpace;
  if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
      (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
    return ButtonKeys::Key::kEnter;
  return std::nullopt;
}

}  // namespace kelvarn
