/*
 * Runs a modal directory picker and hands back the chosen name with a mark for creating it.
 * ChooseDirectory builds a dialog, whose constructor fills the drive list and opens the start
 * directory. Double clicks and drive choices both lead to OpenDirectory, which rebuilds the lists
 * around shown_, the one record of where the dialog stands. OKClick resolves the name field
 * against shown_ and stores choice_ before closing, so choice_ stays empty after a cancel.
 */
#include "app/window/directory_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>

#include "app/window/error_display.h"

namespace kelvarn {

namespace {

// The item's data under this role is its full path; the item's text is indented and holds just the
// last name, so it cannot be opened itself.
constexpr int kPathRole = Qt::UserRole;

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

std::string LocalName(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

bool AskYesNo(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("Confirm"), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

DirectoryDialog::DirectoryDialog(const QString& start, const ErrorDisplay& errors,
                                 Confirmation confirm, QWidget* parent)
    : QDialog(parent), errors_(errors), confirm_(std::move(confirm)) {
  setWindowTitle(QStringLiteral("Select Directory"));
  DirectoryName = new QLineEdit(this);
  Directories = new QListWidget(this);
  Files = new QListWidget(this);
  Files->setEnabled(false);  // greyed: for information only
  Drives = new QComboBox(this);
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  HelpButton = new QPushButton(QStringLiteral("&Help"), this);
  Directories->setMinimumSize(180, 200);
  Files->setMinimumSize(180, 200);

  auto* grid = new QGridLayout(this);
  grid->addWidget(Caption(QStringLiteral("Directory &Name:"), DirectoryName, this), 0, 0, 1, 2);
  grid->addWidget(DirectoryName, 1, 0, 1, 2);
  grid->addWidget(OKButton, 1, 2);
  grid->addWidget(Caption(QStringLiteral("&Directories:"), Directories, this), 2, 0);
  grid->addWidget(Caption(QStringLiteral("&Files: (*.*)"), Files, this), 2, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(CancelButton);
  buttons->addWidget(HelpButton);
  buttons->addStretch();
  grid->addLayout(buttons, 2, 2, 2, 1);
  grid->addWidget(Directories, 3, 0);
  grid->addWidget(Files, 3, 1);
  grid->addWidget(Caption(QStringLiteral("D&rives:"), Drives, this), 4, 0);
  grid->addWidget(Drives, 5, 0);

  connect(OKButton, &QPushButton::clicked, this, [this] { errors_.Guard([this] { OKClick(); }); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpButton, &QPushButton::clicked, this,
          [this] { errors_.ShowException(kNoHelpMessage); });
  // The toString result is a string of its own, which matters because OpenDirectory clears the
  // list and deletes the item it came from.
  connect(Directories, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { OpenDirectory(item->data(kPathRole).toString()); });
  connect(Drives, &QComboBox::activated, this,
          [this](int index) { OpenDirectory(Drives->itemText(index)); });

  // The drives come first, because OpenDirectory looks up the matching entry in that list. If
  // start is no directory, OpenDirectory returns with shown_ still empty and the root is opened
  // instead.
  FillDrives();
  OpenDirectory(start);
  if (shown_.isEmpty()) OpenDirectory(QDir::rootPath());
}

void DirectoryDialog::FillDrives() {
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    if (volume.isValid() && volume.isReady()) roots << volume.rootPath();
  roots.removeDuplicates();
  roots.sort();
  Drives->addItems(roots);
}

void DirectoryDialog::SelectDriveOf(const QString& directory) {
  // Setting the index here follows the shown directory and must not be taken for a user's choice.
  // A root missing from the list gives -1, which leaves no entry selected.
  const QSignalBlocker quiet(Drives);
  Drives->setCurrentIndex(Drives->findText(QStorageInfo(directory).rootPath()));
}

void DirectoryDialog::OpenDirectory(const QString& path) {
  const QString base = shown_.isEmpty() ? QDir::currentPath() : shown_;
  const QString full = QDir::cleanPath(QDir(base).absoluteFilePath(path));
  if (!QFileInfo(full).isDir()) return;
  shown_ = full;

  const QStyle* look = style();
  const QIcon open = look->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = look->standardIcon(QStyle::SP_DirClosedIcon);
  Directories->clear();
  int depth = 0;
  // depth is captured by reference, so each row is indented by the level reached when it is added.
  // For /usr/share the rows are / with no indent, usr with 2 spaces, share with 4, and the
  // subdirectories of share with 6.
  auto add = [&](const QString& text, const QString& target, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, QString(depth * 2, QLatin1Char(' ')) + text);
    item->setData(kPathRole, target);
    Directories->addItem(item);
  };
  add(QStringLiteral("/"), QStringLiteral("/"), open);
  QString walked;
  for (const QString& part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    walked += QLatin1Char('/') + part;
    ++depth;
    add(part, walked, open);
  }
  // Done before the subdirectories are added, while the last row is still the shown directory
  // itself.
  Directories->setCurrentRow(Directories->count() - 1);
  ++depth;
  const QDir dir(full);
  for (const QString& name :
       dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    add(name, dir.filePath(name), closed);

  Files->clear();
  Files->addItems(dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase));
  DirectoryName->setText(full);
  DirectoryName->selectAll();
  // A click in the list may still have a deselection of the field pending.
  QMetaObject::invokeMethod(DirectoryName, &QLineEdit::selectAll, Qt::QueuedConnection);
  SelectDriveOf(full);
}

void DirectoryDialog::OKClick() {
  const QString text = DirectoryName->text();
  // With /home shown, a typed a/b becomes /home/a/b. An empty text stays empty rather than turning
  // into the shown directory, and so counts as not existing.
  const QString name =
      text.isEmpty() || QDir::isAbsolutePath(text) ? text : QDir(shown_).filePath(text);
  const bool exists = !name.isEmpty() && QFileInfo(name).isDir();
  if (!exists && !confirm_(this, QString::fromLatin1(kCreateQuestion))) return;
  // Getting here with exists false means the user said Yes, so !exists is also the consent to
  // create.
  choice_ = DirectoryChoice{LocalName(name), !exists};
  accept();
}

void DirectoryDialog::CenterOnScreen() {
  // An unshown dialog still has a provisional size, and the move below needs the real one.
  adjustSize();
  const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) return;
  const QRect area = where->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

std::optional<DirectoryChoice> DialogDirectoryChooser::ChooseDirectory(const std::string& start) {
  DirectoryDialog dialog(QFile::decodeName(start.c_str()), errors_, confirm_, parent_);
  dialog.CenterOnScreen();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Choice();
}

}  // namespace kelvarn
