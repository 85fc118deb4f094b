/*
 * Passes events on to Qt and reports one whose handler threw as not handled.
 */
#include "shell/window/application.h"

namespace kelvarn {

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (display_ != nullptr) display_->HandleException(std::current_exception());
    return false;
  }
}

}  // namespace kelvarn
