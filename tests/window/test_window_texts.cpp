// The window's boxes and dialogs show names and typed texts as they are:
// markup in them is shown as its characters, and characters that the
// window's fonts lack (Chinese, Japanese, full-width forms) are drawn by the
// machine's fonts instead of the missing-glyph box. Each case reads the text
// back from the widget and from its pixels: the pixels must be those of the
// literal text drawn through QPainter in the widget's font, whose characters
// beyond ASCII must each have a glyph of their own (characters that no font
// has are all drawn as the same box).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/window/directory_dialog.h"
#include "app/window/error_display.h"
#include "app/window/main_window.h"
#include "window_fixture.h"
#include "window_support.h"

namespace kelvarn {
namespace {

using namespace window_test;
namespace fs = std::filesystem;

// Runs `open`, which shows a modal box or dialog and returns once it is
// closed; while it is shown, `look` gets it, and then it is closed.
void WhileShown(const std::function<void()>& open, const std::function<void(QWidget&)>& look) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || seen) return;
    seen = true;
    look(*modal);
    modal->close();
  });
  poll.start();
  open();
  EXPECT_TRUE(seen) << "nothing modal was shown";
}

// What a label with plain text shows: its background, and `text` drawn
// through QPainter in the label's font where the label draws its text.
QImage PlainLabel(const QLabel& label, const QString& text) {
  QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.fillRect(image.rect(), label.palette().brush(label.backgroundRole()));
  QRect area = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                             -label.margin());
  if (label.indent() > 0) area.setLeft(area.left() + label.indent());
  int flags = int(label.alignment()) | Qt::TextForceLeftToRight;
  if (label.wordWrap()) flags |= Qt::TextWordWrap;
  painter.setFont(label.font());
  painter.setPen(label.palette().color(label.foregroundRole()));
  painter.drawText(area, flags, text);
  return image;
}

// An error box shows `message` as it is: that is its text, and its pixels
// are those of the message drawn through QPainter, as plain text, where its
// label draws its text.
void ExpectPlainMessage(QWidget& shown, const std::string& message) {
  auto* box = qobject_cast<QMessageBox*>(&shown);
  ASSERT_NE(box, nullptr);
  const QString text = QString::fromStdString(message);
  EXPECT_EQ(box->text(), text);
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), text);
  const QImage pixels =
      label->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(pixels == PlainLabel(*label, text))
      << "the box does not show the literal text \"" << message << "\"";
}

// `text` drawn in `font`, `ink` on `paper`, cut to where it has ink.
QImage Ink(const QString& text, const QFont& font, const QColor& ink, const QColor& paper) {
  const QFontMetrics metrics(font);
  QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(paper);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(4, 4 + metrics.ascent(), text);
  painter.end();
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != paper.rgba()) bounds |= QRect(x, y, 1, 1);
  return image.copy(bounds);
}

// Whether `part` appears, pixel for pixel, somewhere in `shot`.
bool Contains(const QImage& shot, const QImage& part) {
  if (part.isNull()) return false;
  const QImage whole = shot.convertToFormat(part.format());
  for (int top = 0; top + part.height() <= whole.height(); ++top)
    for (int left = 0; left + part.width() <= whole.width(); ++left)
      if (whole.copy(left, top, part.width(), part.height()) == part) return true;
  return false;
}

// `font`, with the fallback fonts, draws a glyph of its own for each
// character of `text` beyond ASCII: characters that no font has are all
// drawn as the same missing-glyph box.
void ExpectGlyphs(const QFont& font, const QString& text) {
  std::vector<std::pair<QChar, QImage>> drawn;
  for (const QChar c : text)
    if (c.unicode() > 0x7F) drawn.emplace_back(c, Ink(QString(c), font, Qt::black, Qt::white));
  for (std::size_t i = 0; i < drawn.size(); ++i)
    for (std::size_t j = i + 1; j < drawn.size(); ++j)
      if (drawn[i].first != drawn[j].first) {
        ASSERT_FALSE(drawn[i].second == drawn[j].second)
            << "no font the window can use has the characters of \"" << text.toStdString()
            << "\" (a CJK font such as fonts-droid-fallback: tools/install-deps.sh test)";
      }
}

// `shot` of `widget` shows `text` in the widget's font and colours (text
// on base) drawn with the fallback fonts, not as missing-glyph boxes.
void ExpectDrawn(const QImage& shot, const QWidget& widget, const QString& text) {
  ExpectGlyphs(widget.font(), text);
  const QPalette::ColorGroup group = widget.isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QImage drawn = Ink(text, widget.font(), widget.palette().color(group, QPalette::Text),
                           widget.palette().color(group, QPalette::Base));
  EXPECT_TRUE(Contains(shot, drawn)) << "\"" << text.toStdString() << "\" is not drawn";
}

// An item of a view shows its text drawn with the fallback fonts.
void ExpectDrawnName(const QAbstractItemView& view, const QModelIndex& item) {
  ASSERT_TRUE(item.isValid());
  ExpectDrawn(view.viewport()->grab(view.visualRect(item)).toImage(), view, item.data().toString());
}

// The window with its real error box.
class ShownTextsTest : public WindowTest {
 protected:
  ShownTextsTest() : WindowTest(real_box_) {}

  // A picture is loaded, `radius` typed, "Find in the loaded pic" pressed.
  void FindWithRadius(const QString& radius, const std::function<void(QWidget&)>& look) {
    WriteWorkedExample(dir_.Path() / "a.tpx");
    Load(dir_.Path() / "a.tpx");
    form_->EditSearchingSize->setText(radius);
    WhileShown([this] { QTest::mouseClick(form_->FindAll, Qt::LeftButton); }, look);
  }

  static inline CriticalMessageBox real_box_;
};

TEST_F(ShownTextsTest, TheErrorBoxShowsMarkupTypedIntoTheRadiusFieldAsItIs) {
  for (const char* typed : {"<b>8</b>0", "<font color=red size=7>BIG</font>", "8&amp;0"}) {
    SCOPED_TRACE(typed);
    FindWithRadius(QString::fromUtf8(typed), [&](QWidget& box) {
      ExpectPlainMessage(box, std::string("''") + typed + "'' is not a valid integer value.");
    });
  }
}

TEST_F(ShownTextsTest, TheErrorBoxShowsATaggedNameInABatchFolderAsItIs) {
  fs::create_directory(dir_.Path() / "<b>old.jpg");
  directories_->answer = DirectoryChoice{dir_.Path().string(), false};
  WhileShown([this] { QTest::mouseClick(form_->ProcessAll, Qt::LeftButton); },
             [&](QWidget& box) {
               ExpectPlainMessage(box, "Cannot open file \"" + dir_.Path().string() +
                                           "/<b>old.jpg\". Is a directory.");
             });
}

TEST_F(ShownTextsTest, TheErrorBoxDrawsFullWidthDigitsOfTheRadius) {
  const QString typed = QString::fromUtf8("\uff11\uff12");  // １２
  FindWithRadius(typed, [&](QWidget& box) {
    ExpectPlainMessage(box, "''\uff11\uff12'' is not a valid integer value.");
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    ExpectGlyphs(label->font(), typed);
  });
}

TEST_F(ShownTextsTest, TheRadiusFieldDrawsFullWidthDigits) {
  const QString typed = QString::fromUtf8("\uff11\uff12");  // １２
  form_->EditSearchingSize->setText(typed);
  ExpectDrawn(form_->EditSearchingSize->grab().toImage(), *form_->EditSearchingSize, typed);
}

// A picture file with a Chinese name in a folder of its own. On a real
// display the pointer is put in a corner, off the dialogs' lists (whose
// items it would light up).
class ChineseNamesTest : public testing::Test {
 protected:
  void SetUp() override { QCursor::setPos(0, 0); }

  const QString name_ = QString::fromUtf8("\u65e7\u622a\u56fe");  // 旧截图
  TempDir dir_;
};

TEST_F(ChineseNamesTest, TheFileDialogDrawsTheName) {
  const QString file = name_ + QStringLiteral(".jpg");
  WriteWorkedExample(dir_.Path() / fs::path(file.toStdU16String()));
  FileOpenDialog chooser(nullptr);
  WhileShown([&] { chooser.ChooseFile(); },
             [&](QWidget& shown) {
               auto* dialog = qobject_cast<QFileDialog*>(&shown);
               ASSERT_NE(dialog, nullptr);
               dialog->setDirectory(QString::fromStdString(dir_.Path().string()));
               const QAbstractItemView* view = nullptr;
               for (const auto* v : dialog->findChildren<QAbstractItemView*>())
                 if (v->isVisible() && (v->objectName() == QStringLiteral("treeView") ||
                                        v->objectName() == QStringLiteral("listView")))
                   view = v;
               ASSERT_NE(view, nullptr);
               QModelIndex item;
               const auto listed = [&] {
                 const QAbstractItemModel* model = view->model();
                 for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                   const QModelIndex at = model->index(row, 0, view->rootIndex());
                   if (at.data().toString() == file) item = at;
                 }
                 return item.isValid();
               };
               ASSERT_TRUE(QTest::qWaitFor(listed, 60000)) << "the file is not listed";
               ExpectDrawnName(*view, item);
             });
}

TEST_F(ChineseNamesTest, TheDirectoryDialogDrawsTheName) {
  fs::create_directory(dir_.Path() / fs::path(name_.toStdU16String()));
  RecordingErrorBox box;
  const ErrorDisplay errors("kelvarn", box);
  DirectoryDialog dialog(QString::fromStdString(dir_.Path().string()), errors);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QList<QListWidgetItem*> found = dialog.Directories->findItems(name_, Qt::MatchEndsWith);
  ASSERT_EQ(found.size(), 1);
  dialog.Directories->scrollToItem(found.first());
  ExpectDrawnName(*dialog.Directories, dialog.Directories->indexFromItem(found.first()));
}

}  // namespace
}  // namespace kelvarn
