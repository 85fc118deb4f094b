// The peer of the window's start-up (bench/first_paint.sh): a plain Qt
// window with the same controls (three buttons, a line edit, a painted
// caption, the same font and sizes), and nothing else.
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

namespace {

class PlainWindow : public QWidget {
 public:
  PlainWindow() {
    setWindowTitle(QStringLiteral("Plain window"));
    QFont look(QStringLiteral("DejaVu Sans Condensed"));
    look.setPixelSize(11);
    look.setHintingPreference(QFont::PreferVerticalHinting);
    setFont(look);
    move(50, 1);
    resize(1260, 1000);
    const char* captions[] = {"Load one screenshot", "Process many screens",
                              "Find in the loaded pic"};
    const int tops[] = {40, 144, 96};
    for (int i = 0; i < 3; ++i)
      (new QPushButton(QString::fromLatin1(captions[i]), this))->setGeometry(24, tops[i], 121, 25);
    (new QLineEdit(QStringLiteral("80"), this))->setGeometry(24, 232, 121, 21);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.drawText(QPoint(24, 216), QStringLiteral("Circle radius (pxls)"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  PlainWindow window;
  window.show();
  return application.exec();
}
