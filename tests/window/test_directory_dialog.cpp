// The "Select Directory" dialog of the batch run, shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/window/directory_dialog.h"
#include "window_support.h"

namespace kelvarn {
namespace {

using namespace window_test;
namespace fs = std::filesystem;

// Runs a real DirectoryDialog through simulated clicks, keys and typed names, and checks what it
// lists, asks and gives back. The question about a missing directory goes to a callback that
// records its text in questions_ and answers with yes_, so a test sets yes_ before the action that
// asks. Messages reach box_ through errors_ and are recorded instead of blocking the test. The
// last test goes through DialogDirectoryChooser, whose call blocks while the dialog is open, so
// its steps are queued on a timer first.
class DirectoryDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The mixed case matters to the listing test: a bytewise sort would put "Beta" before "alpha",
    // the reverse of the expected order.
    fs::create_directory(dir_.Path() / "alpha");
    fs::create_directory(dir_.Path() / "Beta");
    std::ofstream(dir_.Path() / "notes.txt") << "x";
  }

  // The callback captures this, so the dialog must not outlive the fixture; tests keep the
  // returned pointer in a local.
  std::unique_ptr<DirectoryDialog> Open(const fs::path& start) {
    auto dialog = std::make_unique<DirectoryDialog>(QString::fromStdString(start.string()), errors_,
                                                    [this](QWidget*, const QString& q) {
                                                      questions_.push_back(q.toStdString());
                                                      return yes_;
                                                    });
    dialog->show();
    dialog->activateWindow();
    // ASSERT_ macros need a void function, so a window that does not become active is recorded
    // here and the test still goes on.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  static QStringList Entries(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text().trimmed();
    return texts;
  }
  static void DoubleClickEntry(QListWidget* list, const QString& entry) {
    // Matching the end of the text tolerates anything in front of the name, such as indentation.
    // Exactly one hit is required, so a path component with the same ending makes this fail.
    const QList<QListWidgetItem*> found = list->findItems(entry, Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    // visualItemRect is in viewport coordinates, so an entry scrolled out of view would put the
    // click outside the list.
    list->scrollToItem(found.first());
    DoubleClick(list->viewport(), list->visualItemRect(found.first()).center());
  }
  static void Type(DirectoryDialog& dialog, const std::string& name) {
    dialog.DirectoryName->setText(QString::fromStdString(name));
  }
  // The dialog ended with OK and gave back this choice.
  static void ExpectChoice(const DirectoryDialog& dialog, const std::string& directory,
                           bool create) {
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // Guards the dereferences below, but it only leaves this helper; the calling test continues.
    ASSERT_TRUE(dialog.Choice().has_value());
    EXPECT_EQ(dialog.Choice()->directory, directory);
    EXPECT_EQ(dialog.Choice()->create, create);
  }

  TempDir dir_;
  // Declared before errors_, which is constructed from it.
  RecordingErrorBox box_;
  ErrorDisplay errors_{"kelvarn", box_};
  std::vector<std::string> questions_;
  bool yes_ = false;
};

TEST_F(DirectoryDialogTest, OpensAtTheRootWithTheClassicParts) {
  auto dialog = Open("/");
  EXPECT_EQ(dialog->windowTitle(), "Select Directory");
  EXPECT_EQ(dialog->ShownDirectory(), "/");
  EXPECT_EQ(dialog->DirectoryName->text(), "/");
  EXPECT_EQ(dialog->Directories->item(0)->text(), "/");
  EXPECT_FALSE(dialog->Files->isEnabled());
  EXPECT_TRUE(dialog->OKButton->isDefault());
  EXPECT_EQ(dialog->Drives->currentText(), "/");

  // The comparisons cover order and number, so an additional label or button fails them too.
  QStringList captions, buttons;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) captions << label->text();
  for (const QPushButton* button : dialog->findChildren<QPushButton*>()) buttons << button->text();
  EXPECT_EQ(captions,
            QStringList({"Directory &Name:", "&Directories:", "&Files: (*.*)", "D&rives:"}));
  EXPECT_EQ(buttons, QStringList({"OK", "Cancel", "&Help"}));
}

TEST_F(DirectoryDialogTest, ListsShowThePathThenSubdirectoriesAndGreyFiles) {
  auto dialog = Open(dir_.Path());
  // relative_path() drops the root, so "/" is put in by hand. For /tmp/x the list is "/", "tmp",
  // "x", "alpha", "Beta".
  QStringList expected{"/"};
  for (const fs::path& part : dir_.Path().relative_path()) expected << QString::fromStdString(part);
  expected << "alpha"
           << "Beta";
  EXPECT_EQ(Entries(dialog->Directories), expected);
  EXPECT_EQ(Entries(dialog->Files), QStringList{"notes.txt"});
  const QString shown = QString::fromStdString(dir_.Path().string());
  EXPECT_EQ(dialog->DirectoryName->text(), shown);
  EXPECT_EQ(dialog->DirectoryName->selectedText(), shown);
}

TEST_F(DirectoryDialogTest, DoubleClicksAndDrivesMoveTheList) {
  auto dialog = Open(dir_.Path());
  DoubleClickEntry(dialog->Directories, "alpha");
  const QString alpha = QString::fromStdString((dir_.Path() / "alpha").string());
  EXPECT_EQ(dialog->ShownDirectory(), alpha);
  // Retried with the event loop running, because the selection may settle only after the double
  // click has been handled.
  QTRY_COMPARE(dialog->DirectoryName->selectedText(), alpha);
  EXPECT_TRUE(Entries(dialog->Files).isEmpty());

  // The entries of the path stay listed above the subdirectories, so double-clicking the parent's
  // name goes back up.
  DoubleClickEntry(dialog->Directories, QString::fromStdString(dir_.Path().filename().string()));
  EXPECT_EQ(dialog->ShownDirectory().toStdString(), dir_.Path().string());

  const int root = dialog->Drives->findText("/");
  ASSERT_GE(root, 0);
  // Changing the index from code does not emit activated, which Qt reserves for a user's choice,
  // so the signal is emitted directly.
  emit dialog->Drives->activated(root);
  EXPECT_EQ(dialog->ShownDirectory(), "/");
  EXPECT_EQ(dialog->DirectoryName->text(), "/");
}

TEST_F(DirectoryDialogTest, OkOnAnExistingDirectoryGivesItBack) {
  struct Case {
    std::string typed;
    std::string chosen;
  };
  const std::string base = dir_.Path().string();
  // A relative name is taken from the directory shown: "alpha" comes back as base + "/alpha".
  const Case cases[] = {{base + "/alpha", base + "/alpha"}, {"alpha", base + "/alpha"}, {"/", "/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto dialog = Open(dir_.Path());
    Type(*dialog, c.typed);
    QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    ExpectChoice(*dialog, c.chosen, false);
  }
  EXPECT_TRUE(questions_.empty());
}

TEST_F(DirectoryDialogTest, AMissingDirectoryIsCreatedOnlyAfterYes) {
  const std::string wanted = (dir_.Path() / "new" / "sub").string();
  auto dialog = Open(dir_.Path());
  Type(*dialog, wanted);
  QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
  EXPECT_EQ(questions_, std::vector<std::string>{kCreateQuestion});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->DirectoryName->text().toStdString(), wanted);
  EXPECT_FALSE(dialog->Choice().has_value());

  // The callback reads yes_ when it is called, so the dialog already open gets the new answer.
  yes_ = true;
  QTest::keyClick(dialog->DirectoryName, Qt::Key_Return);  // Enter is OK
  ExpectChoice(*dialog, wanted, true);
  EXPECT_FALSE(fs::exists(wanted));  // the caller creates it once the dialog is closed
}

TEST_F(DirectoryDialogTest, RelativeAndEmptyNamesThatDoNotExist) {
  yes_ = true;
  for (const std::string& typed : {std::string("new/sub"), std::string()}) {
    SCOPED_TRACE(typed);
    auto dialog = Open(dir_.Path());
    Type(*dialog, typed);
    QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    // An empty name comes back empty, not as the directory shown, and still counts as one to
    // create.
    ExpectChoice(*dialog, typed.empty() ? "" : (dir_.Path() / typed).string(), true);
  }
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(DirectoryDialogTest, HelpShowsThatThereIsNoHelpAndTheDialogStays) {
  auto dialog = Open("/");
  QTest::mouseClick(dialog->HelpButton, Qt::LeftButton);
  EXPECT_EQ(box_.shown, (std::vector<std::pair<std::string, std::string>>{
                            {"kelvarn", "No context-sensitive help installed."}}));
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(DirectoryDialogTest, CancelAndEscapeGiveNothing) {
  auto cancelled = Open("/");
  QTest::mouseClick(cancelled->CancelButton, Qt::LeftButton);
  auto escaped = Open("/");
  // Sent to the list rather than to the dialog, to show that the list lets Escape through.
  QTest::keyClick(escaped->Directories, Qt::Key_Escape);
  for (const auto* dialog : {cancelled.get(), escaped.get()}) {
    // A QDialog's result is Rejected from the start, so only the visibility check shows that it
    // was closed.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Choice().has_value());
  }
}

TEST_F(DirectoryDialogTest, TheChooserRunsTheDialogCentredAndModal) {
  const std::string typed = (dir_.Path() / "alpha").string();
  bool seen = false;
  // Runs inside the event loop that ChooseDirectory starts, so it has to be queued before that
  // call.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<DirectoryDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      // Ends a different modal window, so that the blocked call can return and the check of seen
      // can fail instead of the test hanging.
      QApplication::closeAllWindows();
      return;
    }
    seen = true;
    const QPoint middle = dialog->screen()->availableGeometry().center();
    EXPECT_LE((dialog->geometry().center() - middle).manhattanLength(), 4);
    EXPECT_EQ(dialog->ShownDirectory(), "/");
    Type(*dialog, typed);
    dialog->OKButton->click();
  });
  DialogDirectoryChooser chooser(nullptr, errors_);
  const std::optional<DirectoryChoice> choice = chooser.ChooseDirectory("/");
  ASSERT_TRUE(seen);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->directory, typed);
  EXPECT_FALSE(choice->create);

  QTimer::singleShot(0, [] {
    // Closing the dialog without OK counts as a cancel, so the chooser gives back no value.
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
  });
  EXPECT_FALSE(chooser.ChooseDirectory("/").has_value());
}

}  // namespace
}  // namespace kelvarn
