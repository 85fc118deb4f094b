// The directory dialog of the batch run: the classic "Select Directory"
// dialog with an editable directory name, the directory list (the path from
// the root down, then the subdirectories), a greyed file list for
// information, and the list of mounted file systems.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kelvarn {

class ErrorDisplay;

// What the user chose: the directory name (a relative typed name taken
// relative to the directory the dialog showed), and whether the user agreed
// to have it created because it does not exist.
struct DirectoryChoice {
  std::string directory;
  bool create = false;
};

// Asks for a directory (the dialog, or a stub in tests).
class DirectoryChooser {
 public:
  virtual ~DirectoryChooser() = default;
  // Starts in `start`; nothing when the user cancels.
  virtual std::optional<DirectoryChoice> ChooseDirectory(const std::string& start) = 0;
};

// A Yes/No question; true for Yes.
using Confirmation = std::function<bool(QWidget* parent, const QString& question)>;
bool AskYesNo(QWidget* parent, const QString& question);

inline constexpr const char* kCreateQuestion = "The specified directory does not exist. Create it?";
inline constexpr const char* kNoHelpMessage = "No context-sensitive help installed";

class DirectoryDialog : public QDialog {
 public:
  DirectoryDialog(const QString& start, const ErrorDisplay& errors, Confirmation confirm = AskYesNo,
                  QWidget* parent = nullptr);

  // Moves the lists to `path` (relative to the shown directory); the name
  // field gets its full path, selected. A path that is no directory is
  // ignored.
  void OpenDirectory(const QString& path);
  const QString& ShownDirectory() const { return shown_; }
  // The choice once the dialog was accepted.
  const std::optional<DirectoryChoice>& Choice() const { return choice_; }
  // Places the dialog in the middle of its screen.
  void CenterOnScreen();

  QLineEdit* DirectoryName;
  QListWidget* Directories;
  QListWidget* Files;
  QComboBox* Drives;
  QPushButton* OKButton;
  QPushButton* CancelButton;
  QPushButton* HelpButton;

 private:
  void OKClick();
  void FillDrives();
  void SelectDriveOf(const QString& directory);

  const ErrorDisplay& errors_;
  Confirmation confirm_;
  QString shown_;
  std::optional<DirectoryChoice> choice_;
};

// The chooser of the program: runs the dialog modally, centred.
class DialogDirectoryChooser final : public DirectoryChooser {
 public:
  DialogDirectoryChooser(QWidget* parent, const ErrorDisplay& errors,
                         Confirmation confirm = AskYesNo)
      : parent_(parent), errors_(errors), confirm_(std::move(confirm)) {}
  std::optional<DirectoryChoice> ChooseDirectory(const std::string& start) override;

 private:
  QWidget* parent_;
  const ErrorDisplay& errors_;
  Confirmation confirm_;
};

}  // namespace kelvarn
