#include "app/window/application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QStyleFactory>

#include "image/metafile/fonts.h"

namespace kelvarn {

namespace {
const char* const kStyle = "Fusion";
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setStyle(QStyleFactory::create(QString::fromLatin1(kStyle)));
}

namespace {

// A folder of the user's own that only the user may enter (as Qt asks of a
// run-time folder), or empty.
QByteArray PrivateFolder(const QByteArray& path) {
  struct stat st;
  if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
    return {};
  return path;
}

}  // namespace

void Application::PrepareProcess() {
  // Warnings never end the program, whatever the environment says.
  for (const char* name :
       {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI",
        "QT_STYLE_OVERRIDE", "QT_FATAL_WARNINGS", "QT_FATAL_CRITICALS"})
    qunsetenv(name);
  // Without a run-time folder Qt makes /tmp/runtime-<user> when it starts;
  // an existing private folder of the user's is named instead, so that
  // starting creates nothing.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    QByteArray folder = PrivateFolder("/run/user/" + QByteArray::number(::geteuid()));
    if (folder.isEmpty()) folder = PrivateFolder(qgetenv("HOME"));
    if (!folder.isEmpty()) qputenv("XDG_RUNTIME_DIR", folder);
  }
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
  // The window's font and a loaded metafile's text come from the program's
  // own font set, what it lacks from the machine's fonts; without the set,
  // everything from the machine's configuration.
  metafile::UseFixedFonts();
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
