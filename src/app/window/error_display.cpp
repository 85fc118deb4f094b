/*
 * Turns an escaped exception into a modal error box: HandleException frees the mouse,
 * DescribeException rethrows the pointer to recover the type, and ShowException passes only the
 * message on, not the kind.
 */
#include "app/window/error_display.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <new>

#include "base/errors.h"
#include "base/messages.h"

namespace kelvarn {

void CriticalMessageBox::ShowError(const QString& title, const QString& text) {
  // Built with an empty text so that the plain format is in force before the message is set.
  QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.exec();
}

// `error` must not be null, since rethrowing a null pointer is undefined.
FailureText DescribeException(std::exception_ptr error) {
  try {
    // NOLINTNEXTLINE(performance-unnecessary-value-param): an exception_ptr is a pointer
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  } catch (const std::bad_alloc&) {
    // Must precede std::exception, its base, which would otherwise catch it and give what()
    // instead.
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
    return {"Exception", "Unknown exception"};
  }
}

void ErrorDisplay::ShowException(std::string_view message) const {
  box_.ShowError(QString::fromStdString(title_), QString::fromStdString(BoxMessage(message)));
}

void ErrorDisplay::HandleException(std::exception_ptr error) const noexcept {
  try {
    // A widget still grabbing the mouse would take the clicks meant for the box.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    // NOLINTNEXTLINE(performance-unnecessary-value-param): as above
    ShowException(DescribeException(error).message);
  } catch (...) {
    // Nothing more can be shown; the event loop goes on.
  }
}

}  // namespace kelvarn
