// The application object: a QApplication whose event delivery is the last
// guard against an exception that escaped a handler, so that no exception
// ever crosses the event loop.
#pragma once

#include <QApplication>

#include "app/window/error_display.h"

namespace kelvarn {

class Application : public QApplication {
 public:
  // The widgets take Qt's Fusion style whatever the desktop or the
  // environment (QT_STYLE_OVERRIDE, a platform theme) would choose.
  Application(int& argc, char** argv);

  // Sets the process up for the window as it is stored, whatever the
  // desktop: one window pixel is one device pixel (no scale factor from the
  // screen's density, QT_SCALE_FACTOR or QT_SCREEN_SCALE_FACTORS), no style
  // is read from QT_STYLE_OVERRIDE, a point is 1/96 inch for every font
  // given in points, and Qt keeps no settings between runs (the file
  // dialog's history, last directory and view mode are neither read nor
  // written). The fonts of the window, of its dialogs and boxes and of a
  // loaded metafile's text are the program's fixed set
  // (metafile::UseFixedFonts), with its fixed rendering settings, whatever
  // the machine's and the user's font configuration say; characters the
  // set lacks (Chinese or Japanese in a file name, say) are drawn by the
  // machine's fonts. When the set is not installed, the machine's
  // configuration stays. Call before the application object exists, once
  // the standard descriptors are reserved.
  static void PrepareProcess();

  // Where escaped exceptions are shown; without one they are dropped.
  void SetErrorDisplay(const ErrorDisplay* display) { display_ = display; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  const ErrorDisplay* display_ = nullptr;
};

}  // namespace kelvarn
