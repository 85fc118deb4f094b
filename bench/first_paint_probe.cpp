// Loaded into a Qt program with LD_PRELOAD (bench/first_paint.sh): when the
// program's first top-level window has handled its first paint event, writes
// the monotonic clock's time in nanoseconds to the file that FIRST_PAINT_OUT
// names and ends the process.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    const auto* widget = qobject_cast<QWidget*>(target);
    if (!seen_ && event->type() == QEvent::Paint && widget != nullptr && widget->isWindow()) {
      seen_ = true;
      // After this event (and the others of the same paint) is handled.
      QTimer::singleShot(0, [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const char* out = std::getenv("FIRST_PAINT_OUT");
        if (FILE* f = out != nullptr ? std::fopen(out, "w") : nullptr) {
          std::fprintf(f, "%lld\n",
                       static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
          std::fclose(f);
        }
        ::_exit(0);
      });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

void Install() { QCoreApplication::instance()->installEventFilter(new FirstPaint); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
