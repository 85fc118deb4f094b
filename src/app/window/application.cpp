#include "app/window/application.h"

#include <QSettings>
#include <QStyleFactory>

namespace kelvarn {

namespace {
const char* const kStyle = "Fusion";
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setStyle(QStyleFactory::create(QString::fromLatin1(kStyle)));
}

void Application::PrepareProcess() {
  for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_USE_PHYSICAL_DPI",
                           "QT_FONT_DPI", "QT_STYLE_OVERRIDE"})
    qunsetenv(name);
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
  // A folder that can never exist: settings files there can be neither read
  // nor created.
  const QString nowhere = QStringLiteral("/dev/null");
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, nowhere);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (display_ != nullptr) display_->HandleException(std::current_exception());
    return false;
  }
}

}  // namespace kelvarn
