// The application object: a QApplication whose event delivery is the last
// guard against an exception that escaped a handler, so that no exception
// ever crosses the event loop.
#pragma once

#include <QApplication>

#include "shell/window/error_display.h"

namespace kelvarn {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv) : QApplication(argc, argv) {}

  // Where escaped exceptions are shown; without one they are dropped.
  void SetErrorDisplay(const ErrorDisplay* display) { display_ = display; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  const ErrorDisplay* display_ = nullptr;
};

}  // namespace kelvarn
