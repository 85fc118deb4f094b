// The main window: its layout, keys and tooltip, the failure guard, and the
// commands it starts (load, find, probe) with stubbed dialogs and console.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <fstream>
#include <stdexcept>

#include "app/window/application.h"
#include "app/window/main_window.h"
#include "base/errors.h"
#include "window_fixture.h"

namespace kelvarn {
namespace {

using namespace window_test;

// --- Layout -----------------------------------------------------------------

TEST_F(WindowTest, WindowHasItsCaptionSizePlaceAndFont) {
  // The caption, size and position are checked as exact values, so a change to any of them has to
  // be made here too.
  EXPECT_EQ(form_->windowTitle(), "Kelvarn by Quarrix");
  EXPECT_EQ(form_->size(), QSize(1260, 1000));
  EXPECT_EQ(form_->pos(), QPoint(50, 1));
  // The stand-in font, in pixels: its text height is the stored 13 pixels.
  EXPECT_EQ(QFontInfo(form_->font()).family(), "DejaVu Sans Condensed");
  EXPECT_EQ(form_->font().pixelSize(), 11);
  EXPECT_EQ(QFontMetrics(form_->font()).height(), 13);
  // One window pixel is one device pixel, whatever QT_SCALE_FACTOR says
  // (the tests run with it set to 2).
  EXPECT_EQ(form_->devicePixelRatio(), 1.0);
  // A grab is measured in device pixels, so at a ratio of 2 it would come out as 2520x2000 even
  // though size() still said 1260x1000.
  EXPECT_EQ(form_->grab().size(), QSize(1260, 1000));
  // The global pointer has to name the window that the fixture holds, not a second instance.
  EXPECT_EQ(Form1, form_.get());
  const Qt::WindowFlags flags = form_->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
  // The point (600, 600) lies well clear of the controls, which end at column 144 and row 252, so
  // it shows the bare surface. Other tests sample the same point for the background colour.
  EXPECT_EQ(Shown(600, 600), Face());
}

TEST_F(WindowTest, ControlsHaveTheirTextsAndPlaces) {
  struct Control {
    QWidget* widget;
    QString text;
    // Written as left, top, width and height, relative to the window.
    QRect bounds;
  };
  const Control controls[] = {
      {form_->PicLoadButton, "Load one screenshot", {24, 40, 121, 25}},
      {form_->ProcessAll, "Process many screens", {24, 144, 121, 25}},
      {form_->FindAll, "Find in the loaded pic", {24, 96, 121, 25}},
      {form_->EditSearchingSize, "80", {24, 232, 121, 21}},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.text.toStdString());
    // The cast gives null for the edit field, which is how the loop tells the two kinds of control
    // apart: buttons are asked for their caption, the field for its content.
    const auto* button = qobject_cast<QPushButton*>(c.widget);
    EXPECT_EQ(button ? button->text() : qobject_cast<QLineEdit*>(c.widget)->text(), c.text);
    EXPECT_EQ(c.widget->geometry(), c.bounds);
    EXPECT_EQ(c.widget->parentWidget(), form_.get());
    if (button) {
      // Qt lets a default or auto-default button in a dialog answer Enter pressed elsewhere. Both
      // flags must stay off, so that Enter counts just for the button that has the focus.
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
  }
  EXPECT_EQ(form_->Label1.Caption, "Circle radius (pxls)");
}

// The pixels that differ from the bare window within `area`.
QRect InkBounds(const QImage& image, const QRect& area, QRgb bare) {
  // Starts as a null rectangle. Uniting it with the first differing pixel gives that pixel's
  // rectangle, and if nothing differs the result stays empty, which callers have to check.
  QRect ink;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) != bare) ink |= QRect(x, y, 1, 1);
  return ink;
}

TEST_F(WindowTest, TheLabelSizesItselfToItsText) {
  // The width is not fixed here because it depends on the font; the top left corner and the height
  // are. With top 213 and height 13 the label covers rows 213 to 225.
  const QRect label = form_->Label1.BoundsRect;
  EXPECT_EQ(label.topLeft(), QPoint(24, 213));
  EXPECT_EQ(label.height(), 13);
  // Between the button above and the field below, only the label is drawn.
  const QImage window = form_->grab().toImage();
  // Rows 170 to 231 are searched: the button above ends at row 168 (144 + 25 - 1) and the field
  // below starts at row 232, so neither adds ink.
  const QRect ink = InkBounds(window, QRect(0, 170, 400, 62), window.pixel(600, 600));
  ASSERT_FALSE(ink.isEmpty());
  // Two bounds together pin the width: the rectangle must hold all the ink, and below it may be at
  // most 3 pixels wider than the ink. A fixed, generous width would pass the first and fail the
  // second.
  EXPECT_TRUE(label.contains(ink))
      << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
  EXPECT_LE(label.width() - ink.width(), 3);  // no more than the letters' side bearings
}

TEST_F(WindowTest, EveryCaptionFitsItsButtonWithAMargin) {
  constexpr int kMargin = 4;  // columns free of the caption at either side
  for (QPushButton* button : {form_->PicLoadButton, form_->ProcessAll, form_->FindAll}) {
    SCOPED_TRACE(button->text().toStdString());
    const QString caption = button->text();
    // The caption is isolated by comparing the button with and without its text; the frame and
    // background are the same in both images and drop out. The text is put back at once, since the
    // trace and later steps expect the real caption.
    const QImage with = button->grab().toImage();
    button->setText(QString());
    const QImage without = button->grab().toImage();
    button->setText(caption);
    // Both limits start outside the image, so the first differing pixel replaces them. If no pixel
    // differs, last stays -1 and the assertion below stops the test before the margins are judged
    // on meaningless values.
    int first = with.width(), last = -1;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x)
        if (with.pixel(x, y) != without.pixel(x, y)) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    ASSERT_GE(last, 0) << "no caption drawn";
    EXPECT_GE(first, kMargin);
    // On a button 121 pixels wide the last caption column may be 116 at most, which leaves columns
    // 117 to 120 free, the same four as on the left.
    EXPECT_LT(last, with.width() - kMargin);
  }
}

TEST_F(WindowTest, LabelIsPaintedOnTheSurfaceAndPicturesCoverIt) {
  const QRect label = form_->Label1.BoundsRect;
  const QImage painted = form_->grab(label).toImage();
  int ink = 0;
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x) {
      const QRgb c = painted.pixel(x, y);
      // The grabbed pixel is a QRgb while Face() is a TColor, so it is rebuilt through RgbColor
      // before comparing. The comparison adds 1 for each pixel that is not background.
      ink += RgbColor(qRed(c), qGreen(c), qBlue(c)) != Face();
    }
  EXPECT_GT(ink, 40);
  // No child widget lies at the label's centre: the label is drawn by the window itself, so mouse
  // presses there arrive at the window and must be sorted out by it.
  EXPECT_EQ(form_->childAt(label.center()), nullptr);

  // At 200x300 the picture reaches past the label, which starts at (24, 213), and also lies behind
  // the first button, so one load serves both checks below.
  WriteTestPicture(dir_.Path() / "cover.tpx", 200, 300, 0x202020);
  Load(dir_.Path() / "cover.tpx");
  EXPECT_EQ(Shown(label.left() + 3, label.top() + 6), RgbColor(0x20, 0x20, 0x20));
  // The buttons and the edit field stay on top of the picture.
  EXPECT_NE(Shown(80, 52), RgbColor(0x20, 0x20, 0x20));
}

TEST_F(WindowTest, TabGoesLoadProcessFindThenTheField) {
  // Keyboard focus exists only in an active window, so the key tests activate it and wait before
  // they look at the focus or send keys.
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  EXPECT_EQ(QApplication::focusWidget(), form_->PicLoadButton);
  // The order is not that of the places on the window: the find button sits at row 96, above the
  // process button at row 144, yet Tab reaches it later.
  for (QWidget* next :
       {static_cast<QWidget*>(form_->ProcessAll), static_cast<QWidget*>(form_->FindAll),
        static_cast<QWidget*>(form_->EditSearchingSize)}) {
    // The key goes to whichever widget has the focus at that moment, so each pass continues from
    // where the one before ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

TEST_F(WindowTest, OnlyTheRadiusFieldHasATooltip) {
  const QString tip =
      "This size (in pxl) should be slightly greater than the radius of the central circle";
  EXPECT_EQ(form_->EditSearchingSize->toolTip(), tip);
  for (QWidget* other :
       {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(form_->PicLoadButton),
        static_cast<QWidget*>(form_->ProcessAll), static_cast<QWidget*>(form_->FindAll)})
    EXPECT_TRUE(other->toolTip().isEmpty());
  QWidget* field = form_->EditSearchingSize;
  // The delay, in milliseconds, is asked of the field's own style with the field as the widget,
  // because a style may answer differently for each widget.
  EXPECT_EQ(field->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, field), 500);

  // Sending the help event directly stands for the mouse having rested on the field, so the test
  // need not wait out the half second.
  QHelpEvent rest(QEvent::ToolTip, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &rest);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), tip);
  // The tooltip belongs to the application and not to this window, so it is hidden here to keep it
  // from showing in later tests.
  QToolTip::hideText();
}

// --- Keys -------------------------------------------------------------------

TEST_F(WindowTest, EnterAndEscapeInTheFieldStartNothing) {
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  form_->EditSearchingSize->setFocus();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
    QTest::keyClick(form_->EditSearchingSize, key);
  // The stubs count how often a chooser was opened. Zero calls, no message box and no console
  // output together show that none of the three commands ran.
  EXPECT_EQ(files_->calls, 0);
  EXPECT_EQ(directories_->calls, 0);
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(console_.Text(), "");
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(form_->EditSearchingSize->text(), "80");
}

TEST_F(WindowTest, AFocusedButtonIsPressedWithSpaceOrPlainEnter) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int runs;
  };
  // Qt adds the keypad modifier to the Enter key of the number pad, so that one still counts as
  // plain Enter. Shift or Control with Return must press nothing.
  const Case cases[] = {{Qt::Key_Space, Qt::NoModifier, 1},
                        {Qt::Key_Return, Qt::NoModifier, 1},
                        {Qt::Key_Enter, Qt::KeypadModifier, 1},
                        {Qt::Key_Return, Qt::ShiftModifier, 0},
                        {Qt::Key_Return, Qt::ControlModifier, 0}};
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " modifiers " << c.modifiers.toInt());
    // The stubs go on counting across all the cases, so each case compares the growth since these
    // snapshots and not the totals.
    const int files_before = files_->calls, directories_before = directories_->calls;
    const std::size_t boxes_before = box_.shown.size();
    form_->PicLoadButton->setFocus();
    QTest::keyClick(form_->PicLoadButton, c.key, c.modifiers);
    form_->ProcessAll->setFocus();
    QTest::keyClick(form_->ProcessAll, c.key, c.modifiers);
    form_->FindAll->setFocus();
    QTest::keyClick(form_->FindAll, c.key, c.modifiers);  // no picture: shows the failure
    EXPECT_EQ(files_->calls - files_before, c.runs);
    EXPECT_EQ(directories_->calls - directories_before, c.runs);
    EXPECT_EQ(box_.shown.size() - boxes_before, static_cast<std::size_t>(c.runs));
  }
}

// A held Enter repeats as pairs of release and press of one timestamp, which
// Qt may or may not mark as repeated. Its first press may have gone to a
// dialog that the press closed: then only the repetitions reach the button.
TEST_F(WindowTest, EachTimeEnterGoesDownTheButtonIsPressedOnce) {
  struct Step {
    QEvent::Type type;
    quint64 timestamp;
    bool marked_repeated;
    int runs;  // "Load one screenshot" runs so far
  };
  // A press counts as a repetition when it is marked or has the time of the release before it: 200
  // follows a release at 200 and runs nothing, while 500 follows one at 280 and runs. Time 0 means
  // unknown and matches nothing, so the last press runs although the release before it also has 0.
  const Step steps[] = {
      {QEvent::KeyRelease, 100, false, 0},  // pressed in a dialog, released here
      {QEvent::KeyRelease, 200, false, 0},  // held down in a dialog: repetitions
      {QEvent::KeyPress, 200, false, 0},   {QEvent::KeyRelease, 240, false, 0},
      {QEvent::KeyPress, 240, true, 0},    {QEvent::KeyRelease, 280, false, 0},
      {QEvent::KeyPress, 500, false, 1},   // down again
      {QEvent::KeyRelease, 540, true, 1},  // held: repetitions
      {QEvent::KeyPress, 540, true, 1},    {QEvent::KeyRelease, 580, false, 1},
      {QEvent::KeyPress, 580, false, 1},   {QEvent::KeyRelease, 700, false, 1},
      {QEvent::KeyPress, 900, false, 2},   {QEvent::KeyRelease, 950, false, 2},
      {QEvent::KeyPress, 0, false, 3},  // a time that is not known
      {QEvent::KeyRelease, 0, false, 3},   {QEvent::KeyPress, 0, false, 4},
  };
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  form_->PicLoadButton->setFocus();
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message()
                 << (s.type == QEvent::KeyPress ? "press" : "release") << " at " << s.timestamp);
    // The events are built by hand because both the timestamp and the repetition mark must be
    // chosen freely. sendEvent returns after the button has handled the event, so the count can be
    // read right away.
    QKeyEvent key(s.type, Qt::Key_Return, Qt::NoModifier, QString(), s.marked_repeated);
    key.setTimestamp(s.timestamp);
    QApplication::sendEvent(form_->PicLoadButton, &key);
    EXPECT_EQ(files_->calls, s.runs);
  }
}

// --- Failures ---------------------------------------------------------------

TEST_F(WindowTest, AFailedHandlerShowsItsMessageAndTheWindowGoesOn) {
  // The action runs while the stubbed file chooser is open. It leaves the mouse grabbed when it
  // throws, as a handler that fails halfway would; the grab has to be gone before the message box
  // appears, or the user could not click it away.
  files_->action = [this] {
    form_->grabMouse();
    throw Exception("The chooser broke");
  };
  QTest::mouseClick(form_->PicLoadButton, Qt::LeftButton);
  // The second failure is a standard exception and not the project's own type; the guard has to
  // handle both.
  files_->action = [] { throw std::runtime_error("Something else (broke)"); };
  QTest::mouseClick(form_->PicLoadButton, Qt::LeftButton);

  ASSERT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown[0].first, "kelvarn");
  // A full stop is added to a message that ends in a letter. The next one ends in a closing
  // bracket and is shown unchanged, as is the unknown extension message in the load tests.
  EXPECT_EQ(box_.shown[0].second, "The chooser broke.");
  EXPECT_EQ(box_.shown[1].second, "Something else (broke)");
  EXPECT_FALSE(box_.grabbed_while_shown);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

  // With the throwing action removed the same window must load normally: the size is printed and
  // the number of boxes stays at two.
  files_->action = nullptr;
  WriteTestPicture(dir_.Path() / "after.tpx", 3, 2, 0x000000);
  Load(dir_.Path() / "after.tpx");
  EXPECT_EQ(console_.Text(), "3x2\n");
  EXPECT_EQ(box_.shown.size(), 2u);
}

TEST_F(WindowTest, AnExceptionEscapingAnyEventIsShownByTheApplication) {
  struct Throwing : QObject {
    bool event(QEvent*) override { throw Exception("Escaped the handler"); }
  } thrower;
  // The cast relies on the test program having created its application object as an Application;
  // with a plain QApplication it would be undefined behaviour.
  auto* application = static_cast<Application*>(QCoreApplication::instance());
  application->SetErrorDisplay(&errors_);
  QEvent poke(QEvent::User);
  // sendEvent passes through the application's notify function, which is where an exception from
  // any receiver can be caught and shown.
  EXPECT_NO_THROW(QCoreApplication::sendEvent(&thrower, &poke));
  // The application outlives this test, so it must not keep a pointer to the fixture's display.
  application->SetErrorDisplay(nullptr);
  EXPECT_EQ(box_.Texts(), std::vector<std::string>{"Escaped the handler."});
}

// --- Load -------------------------------------------------------------------

TEST_F(WindowTest, LoadPrintsTheSizeAndShowsThePictureAtTheCorner) {
  // The background is given as 0xRRGGBB, followed by single pixels as column, row and colour: here
  // one red pixel at (2, 1), the bottom right corner of a 3x2 picture.
  WriteTestPicture(dir_.Path() / "shot.tpx", 3, 2, 0x102030, {{2, 1, 0xFF0000}});
  Load(dir_.Path() / "shot.tpx");
  EXPECT_EQ(console_.Text(), "3x2\n");
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(form_->State().PicRect, (TRect{0, 0, 3, 2}));
  EXPECT_EQ(Shown(0, 0), RgbColor(0x10, 0x20, 0x30));
  EXPECT_EQ(Shown(2, 1), RgbColor(0xFF, 0, 0));
  // Column 3 and row 2 are the first ones beyond the picture, so these two checks catch a picture
  // drawn one pixel too large.
  EXPECT_EQ(Shown(3, 0), Face());
  EXPECT_EQ(Shown(0, 2), Face());
}

TEST_F(WindowTest, ASmallerPictureLeavesTheLargerOneAroundIt) {
  WriteTestPicture(dir_.Path() / "large.tpx", 20, 20, 0x00FF00);
  WriteTestPicture(dir_.Path() / "small.tpx", 3, 2, 0x0000FF);
  Load(dir_.Path() / "large.tpx");
  Load(dir_.Path() / "small.tpx");
  EXPECT_EQ(console_.Text(), "20x20\n3x2\n");
  EXPECT_EQ(Shown(1, 1), RgbColor(0, 0, 0xFF));
  // Loading draws the new picture over the surface without clearing it first, so pixel (10, 10),
  // outside the 3x2 picture, still shows the larger one.
  EXPECT_EQ(Shown(10, 10), RgbColor(0, 0xFF, 0));
}

TEST_F(WindowTest, LoadFailuresChangeNothing) {
  WriteTestPicture(dir_.Path() / "before.tpx", 4, 4, 0x123456);
  // A directory with a known extension: the name looks right, so the refusal has to come from the
  // check of the file itself.
  std::filesystem::create_directory(dir_.Path() / "folder.tpx");
  WriteTestPicture(dir_.Path() / "shot.png", 4, 4, 0);
  { std::ofstream(dir_.Path() / "bad.tpx") << "no picture"; }
  struct Case {
    // No value means that the user cancelled the chooser, which is not a failure and shows no box.
    // An empty string is a chosen name and is reported as a missing file.
    std::optional<std::string> chosen;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {(dir_.Path() / "missing.tpx").string(), {"File does not exist."}},
      {(dir_.Path() / "folder.tpx").string(), {"File does not exist."}},
      {"", {"File does not exist."}},
      {(dir_.Path() / "shot.png").string(), {"Unknown picture file extension (.png)"}},
      {(dir_.Path() / "bad.tpx").string(), {"Test picture is not valid."}},
  };
  Load(dir_.Path() / "before.tpx");
  ASSERT_EQ(console_.Text(), "4x4\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("<cancelled>"));
    // The boxes are emptied for each case so that Texts() can be compared as a whole; the console
    // is not, and must still hold just the first load's line.
    box_.shown.clear();
    files_->answer = c.chosen;
    QTest::mouseClick(form_->PicLoadButton, Qt::LeftButton);
    EXPECT_EQ(box_.Texts(), c.boxes);
    EXPECT_EQ(console_.Text(), "4x4\n");
    EXPECT_EQ(form_->State().PicRect, (TRect{0, 0, 4, 4}));
    EXPECT_EQ(form_->State().WorkBitmap->Pixel(0, 0), RgbColor(0x12, 0x34, 0x56));
  }
}

// --- Find -------------------------------------------------------------------

TEST_F(WindowTest, FindPrintsTheSpotAndMarksItOnTheWindow) {
  WriteWorkedExample(dir_.Path() / "worked.tpx");
  Load(dir_.Path() / "worked.tpx");
  SetRadius("2");
  QTest::mouseClick(form_->FindAll, Qt::LeftButton);
  // The expected radius is the length of a half pixel step in both directions: the square root of
  // 0.25 + 0.25 is 0.707.
  EXPECT_EQ(console_.Text(), "10x10\nSpot: (  0.500,  -0.500)\nSpotMaxRadius:   0.707\n\n");
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(Shown(5, 5), kWhite);
  // The picture is only 10x10, so the strokes at 20 and 35 lie on the bare window: the marks are
  // drawn on the surface and may extend beyond the picture.
  EXPECT_EQ(Shown(6, 20), kGreen);  // vertical stroke, column 6
  EXPECT_EQ(Shown(20, 6), kGreen);  // horizontal stroke, row 6
  EXPECT_EQ(Shown(6, 35), kGreen);
  EXPECT_EQ(Shown(6, 36), Face());  // the end point is not drawn
  EXPECT_EQ(Shown(4, 4), 0u);
}

TEST_F(WindowTest, FindWithoutAPictureOrWithABadRadiusFails) {
  QTest::mouseClick(form_->FindAll, Qt::LeftButton);
  WriteWorkedExample(dir_.Path() / "worked.tpx");
  Load(dir_.Path() / "worked.tpx");
  // The blank between the digits makes the text invalid as a whole; it must be read neither as 8
  // nor as 80.
  SetRadius("8 0");
  QTest::mouseClick(form_->FindAll, Qt::LeftButton);
  EXPECT_EQ(box_.Texts(), (std::vector<std::string>{"No picture is loaded.",
                                                    "''8 0'' is not a valid integer value."}));
  EXPECT_EQ(console_.Text(), "10x10\n");
  // The spot pixel keeps its colour, so the radius is checked before anything is painted.
  EXPECT_EQ(Shown(5, 5), RgbColor(0xA0, 0, 0xFF));
}

// --- Probe ------------------------------------------------------------------

const char* const kWorkedProbe =
    "X=5 Y=5\nPixel color=FF00A0\nHue=185 Luminance=120 Saturation=240\n\n4 pixels found\n";

class ProbeTest : public WindowTest {
 protected:
  // The base set-up has to come first, since it provides the window that Load and SetRadius work
  // on. The assertion at the end fixes the load line at six characters, the number that Printed()
  // cuts off.
  void SetUp() override {
    WindowTest::SetUp();
    WriteWorkedExample(dir_.Path() / "worked.tpx");
    Load(dir_.Path() / "worked.tpx");
    SetRadius("2");
    ASSERT_EQ(console_.Text(), "10x10\n");
  }
  // What presses print after the load line.
  std::string Printed() { return console_.Text().substr(6); }
};

TEST_F(ProbeTest, PressesOnTheSurfaceProbeThePixel) {
  // A point beyond the last pixel reads as the outside colour FFFFFFFF and white's luminance of
  // 240. The count is still 4, as it covers the picture and does not depend on the point pressed.
  const std::string outside =
      "Pixel color=FFFFFFFF\nHue=160 Luminance=240 Saturation=0\n\n4 pixels found\n";
  struct Case {
    Qt::MouseButton button;
    QPoint at;
    std::string printed;
  };
  // The pixel has red A0, green 00 and blue FF but is printed as FF00A0, blue first. For the
  // range, a width of 10 lets columns 0 to 10 pass, one more than the picture has, and 11 is
  // refused.
  const Case cases[] = {
      {Qt::LeftButton, {5, 5}, kWorkedProbe},
      {Qt::RightButton, {5, 5}, kWorkedProbe},
      {Qt::MiddleButton, {5, 5}, kWorkedProbe},
      {Qt::LeftButton, {10, 5}, "X=10 Y=5\n" + outside},  // column W passes
      {Qt::LeftButton, {5, 10}, "X=5 Y=10\n" + outside},  // row H passes
      {Qt::LeftButton, {11, 5}, ""},
      {Qt::LeftButton, {5, 11}, ""},
      {Qt::BackButton, {5, 5}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y() << " button " << c.button);
    // The output grows from case to case, so only the part added after this point is compared; an
    // empty part means that the press was ignored.
    const std::string before = Printed();
    QTest::mouseClick(form_.get(), c.button, {}, c.at);
    EXPECT_EQ(Printed().substr(before.size()), c.printed);
  }
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(Shown(6, 6), kWhite);  // the count paints the spot pixels
}

TEST_F(ProbeTest, DoubleClickProbesTwice) {
  // Qt delivers the second press of a double click as an event of another type, so the window has
  // to probe on that one as well as on the ordinary press.
  DoubleClick(form_.get(), QPoint(5, 5));
  EXPECT_EQ(Printed(), std::string(kWorkedProbe) + kWorkedProbe);
}

TEST_F(ProbeTest, BadRadiusFailsAfterTheFourLines) {
  SetRadius("8 0");
  QTest::mouseClick(form_.get(), Qt::LeftButton, {}, QPoint(5, 5));
  // The radius is read after the pixel has been described, so the description stays printed, with
  // its blank line, and just the count is missing.
  EXPECT_EQ(Printed(), "X=5 Y=5\nPixel color=FF00A0\nHue=185 Luminance=120 Saturation=240\n\n");
  EXPECT_EQ(box_.Texts(), std::vector<std::string>{"''8 0'' is not a valid integer value."});
  EXPECT_EQ(Shown(6, 6), RgbColor(0xA0, 0, 0xFF));  // nothing painted
}

TEST_F(ProbeTest, PressesOnTheLabelAndTheControlsRunNothing) {
  const QRect label = form_->Label1.BoundsRect;
  // Every pixel of the label as drawn on the bare window, read before the
  // picture covers it.
  const QImage bare = form_->grab().toImage();
  // The letters' own pixels are collected, with 3 pixels of slack around the rectangle, because a
  // press must be ignored on the strokes as well as in the gaps between them.
  std::vector<QPoint> drawn;
  for (int y = label.top() - 3; y <= label.bottom() + 3; ++y)
    for (int x = label.left() - 3; x <= label.right() + 3; ++x)
      if (bare.pixel(x, y) != bare.pixel(600, 600)) drawn.emplace_back(x, y);
  ASSERT_GT(drawn.size(), 40u);
  WriteTestPicture(dir_.Path() / "cover.tpx", 200, 300, 0x000000);
  Load(dir_.Path() / "cover.tpx");
  // With radius 0 on a black picture the probes made at the end find 0 pixels, which gives a
  // short, fixed text to compare.
  SetRadius("0");
  const std::string loaded = Printed();
  for (QPoint at : drawn) QTest::mouseClick(form_.get(), Qt::LeftButton, {}, at);
  for (QPoint at : {label.topLeft(), label.bottomRight()})
    QTest::mouseClick(form_.get(), Qt::LeftButton, {}, at);
  QTest::mouseClick(form_->FindAll, Qt::RightButton);  // passed on to the window by the button
  QTest::mouseClick(form_->EditSearchingSize, Qt::RightButton);
  EXPECT_EQ(Printed(), loaded);
  // Just outside the label's rectangle the window probes.
  const QPoint above = label.topLeft() - QPoint(0, 1);
  // QRect's right edge is its last column inside, so adding 1 gives the first column outside the
  // label.
  const QPoint right = label.topRight() + QPoint(1, 0);
  QTest::mouseClick(form_.get(), Qt::LeftButton, {}, above);
  QTest::mouseClick(form_.get(), Qt::LeftButton, {}, right);
  const std::string black =
      "\nPixel color=000000\nHue=160 Luminance=0 Saturation=0\n\n0 pixels found\n";
  EXPECT_EQ(Printed().substr(loaded.size()),
            "X=24 Y=212" + black + "X=" + std::to_string(right.x()) + " Y=213" + black);
}

TEST_F(WindowTest, BeforeAnyLoadOnlyTheCornerPassesAndFindsNoPicture) {
  // With nothing loaded the picture's rectangle is empty, so the upper limit is 0 in both
  // directions: (1, 0) is refused silently, while (0, 0) passes and then fails for lack of a
  // picture, before any line is printed.
  QTest::mouseClick(form_.get(), Qt::LeftButton, {}, QPoint(1, 0));
  EXPECT_TRUE(box_.shown.empty());
  // (QTest takes the point (0, 0) for the middle of the widget.)
  QMouseEvent corner(QEvent::MouseButtonPress, QPointF(0, 0), form_->mapToGlobal(QPointF(0, 0)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &corner);
  EXPECT_EQ(box_.Texts(), std::vector<std::string>{"No picture is loaded."});
  EXPECT_EQ(console_.Text(), "");
}

// --- Repaint ----------------------------------------------------------------

TEST_F(ProbeTest, ExposingKeepsTheDrawingButResizeAndRestoreClearIt) {
  // Repainting and hiding must bring back what was drawn: the surface keeps its own copy of the
  // pixels, and nothing is loaded or drawn again here.
  form_->repaint();
  form_->hide();
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_EQ(Shown(5, 5), RgbColor(0xA0, 0, 0xFF));

  form_->resize(1300, 1010);
  // The resize event may arrive later, so this waits until the canvas has its new width; the
  // checks after it depend on that.
  QTRY_COMPARE(form_->Canvas().Width(), 1300);
  EXPECT_EQ(form_->Canvas().Height(), 1010);
  EXPECT_EQ(Shown(5, 5), Face());
  EXPECT_EQ(Shown(1290, 1005), Face());
  // A resize to the size the canvas has (as at the first show) clears it
  // alike.
  Load(dir_.Path() / "worked.tpx");
  ASSERT_EQ(Shown(5, 5), RgbColor(0xA0, 0, 0xFF));
  // Qt sends no resize event when the size stays the same, so one is made by hand with equal old
  // and new sizes.
  QResizeEvent same(form_->size(), form_->size());
  QApplication::sendEvent(form_.get(), &same);
  EXPECT_EQ(form_->Canvas().Width(), 1300);
  EXPECT_EQ(Shown(5, 5), Face());

  // The surface was just cleared, so the picture is loaded once more; otherwise the check after
  // restoring would pass without testing anything.
  Load(dir_.Path() / "worked.tpx");
  ASSERT_EQ(Shown(5, 5), RgbColor(0xA0, 0, 0xFF));
  form_->showMinimized();
  form_->showNormal();
  QTRY_COMPARE(Shown(5, 5), Face());
  // The working image itself is untouched: probing still finds the spot.
  QTest::mouseClick(form_.get(), Qt::LeftButton, {}, QPoint(5, 5));
  // Just the end is compared, because the two loads above have added their own size lines to the
  // output.
  EXPECT_TRUE(Printed().ends_with(kWorkedProbe));
}

}  // namespace
}  // namespace kelvarn
