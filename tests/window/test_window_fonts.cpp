// The window's fonts are the program's fixed set whatever the user's font
// configuration says: a loaded metafile's text and the window's own font
// give the same pixels with and without a hostile configuration. The font
// configuration is read once per process, so each case is a child process
// (this program again, with --window-picture=...) that shows the window.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/window/main_window.h"
#include "support/metafile_writer.h"
#include "window_support.h"

namespace kelvarn::window_test {

std::optional<WindowPictureTask> WindowPictureTaskOf(int argc, char** argv) {
  std::optional<WindowPictureTask> task;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--window-picture=")) {
      if (!task) task.emplace();
      task->metafile = a.substr(a.find('=') + 1);
    } else if (a.starts_with("--window-picture-out=")) {
      if (!task) task.emplace();
      task->out = a.substr(a.find('=') + 1);
    } else if (a == "--machine-fonts") {
      if (!task) task.emplace();
      task->machine_fonts = true;
    }
  }
  return task;
}

void UseMachineFonts() {
  FcConfig* config = FcInitLoadConfigAndFonts();  // FONTCONFIG_FILE and the user's files
  if (config == nullptr) return;
  FcConfigSetCurrent(config);
  FcConfigDestroy(config);
}

int RunWindowPictureTask(const WindowPictureTask& task) {
  CapturedConsole console;
  RecordingErrorBox box;
  const ErrorDisplay errors("kelvarn", box);
  auto files = std::make_unique<StubFileChooser>();
  files->answer = task.metafile;
  StubFileChooser* chooser = files.get();
  FormParts parts;  // the program's own picture kinds
  parts.console = &console.Log();
  parts.errors = &errors;
  parts.file_chooser = std::move(files);
  parts.directory_chooser = std::make_unique<StubDirectoryChooser>();
  TForm1 form(std::move(parts));
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 2;
  QTest::mouseClick(form.PicLoadButton, Qt::LeftButton);
  if (chooser->calls != 1) return 3;
  if (!form.grab().toImage().save(QString::fromStdString(task.out + ".png"), "PNG")) return 4;
  std::ofstream text(task.out + ".txt");
  text << QFontInfo(form.font()).family().toStdString() << '\n' << console.Text();
  for (const std::string& shown : box.Texts()) text << "box: " << shown << '\n';
  return text.good() ? 0 : 5;
}

namespace {

// The font tests' text, right of the window's controls (which are drawn
// over the picture's left part), in a picture of 400 x 100 pixels.
test::Bytes TextMetafile() { return test::FontSampleText(170).Finish(0, 0, 10583, 2646); }

// Where the window shows the metafile's text.
const QRect kText(160, 0, 240, 100);

// What a child showed: the window, the family its font resolved to, and its
// console and error box lines.
struct Shown {
  QImage window;
  std::string family;
  std::string lines;
};

Shown ShowInChild(const std::filesystem::path& metafile, const std::filesystem::path& out,
                  const std::vector<std::pair<QString, QString>>& environment, bool machine_fonts) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : environment) env.insert(name, value);
  QStringList args = {QStringLiteral("--window-picture=") + QString::fromStdString(metafile),
                      QStringLiteral("--window-picture-out=") + QString::fromStdString(out)};
  if (machine_fonts) args << QStringLiteral("--machine-fonts");
  QProcess child;
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), args);
  Shown shown;
  if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
      child.exitCode() != 0) {
    ADD_FAILURE() << "the child failed (" << child.exitCode() << ") "
                  << child.readAllStandardError().toStdString();
    return shown;
  }
  shown.window = QImage(QString::fromStdString(out.string() + ".png"));
  std::ifstream text(out.string() + ".txt");
  std::getline(text, shown.family);
  for (std::string line; std::getline(text, line);) shown.lines += line + '\n';
  return shown;
}

// The pixels at which two pictures of one size differ.
int Differing(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

void WriteFile(const std::filesystem::path& file, const test::Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The pixels of the text region that are black: the metafile's text ink.
int TextInk(const QImage& window) {
  int ink = 0;
  for (int y = kText.top(); y <= kText.bottom(); ++y)
    for (int x = kText.left(); x <= kText.right(); ++x) ink += window.pixel(x, y) == qRgb(0, 0, 0);
  return ink;
}

TEST(WindowFonts, MetafileTextAndTheWindowFontIgnoreTheUsersFontConfiguration) {
  const TempDir dir;
  const std::filesystem::path metafile = dir.Path() / "text.emf";
  WriteFile(metafile, TextMetafile());
  // The user's configuration: the machine's, with the families of the set
  // and the faces they stand in for sent to a serif family, and other
  // rendering settings; through FONTCONFIG_FILE and the user's own file.
  // The user's own fonts: serif ones that call themselves by the names of
  // the set's families.
  const std::filesystem::path home = dir.Path() / "home";
  std::filesystem::create_directories(home / ".config/fontconfig");
  std::filesystem::create_directories(home / ".fonts");
  std::string conf =
      "<?xml version=\"1.0\"?>\n<fontconfig>\n"
      "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n";
  for (const char* family : {"Liberation Sans", "Liberation Mono", "DejaVu Sans Condensed"}) {
    const std::string file = std::string("impostor ") + family + ".ttf";
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                               home / ".fonts" / file);
    conf += "<match target=\"scan\"><test name=\"file\" compare=\"contains\"><string>" + file +
            "</string></test><edit name=\"family\" mode=\"assign\"><string>" + family +
            "</string></edit></match>\n";
  }
  for (const char* face :
       {"Arial", "Times New Roman", "Courier New", "Liberation Sans", "Liberation Serif",
        "Liberation Mono", "DejaVu Sans", "DejaVu Sans Condensed", "sans-serif"})
    conf += std::string("<match target=\"pattern\"><test name=\"family\"><string>") + face +
            "</string></test><edit name=\"family\" mode=\"assign\" binding=\"strong\">"
            "<string>DejaVu Serif</string></edit></match>\n";
  conf +=
      "<match target=\"font\">"
      "<edit name=\"antialias\" mode=\"assign\"><bool>false</bool></edit>"
      "<edit name=\"rgba\" mode=\"assign\"><const>rgb</const></edit>"
      "<edit name=\"hintstyle\" mode=\"assign\"><const>hintfull</const></edit>"
      "<edit name=\"autohint\" mode=\"assign\"><bool>true</bool></edit>"
      "</match>\n</fontconfig>\n";
  for (const std::filesystem::path& file :
       {home / "fonts.conf", home / ".config/fontconfig/fonts.conf"})
    std::ofstream(file) << conf;
  const QString h = QString::fromStdString(home.string());
  const std::vector<std::pair<QString, QString>> user = {
      {QStringLiteral("FONTCONFIG_FILE"), h + QStringLiteral("/fonts.conf")},
      {QStringLiteral("HOME"), h},
      {QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config")}};

  const Shown plain = ShowInChild(metafile, dir.Path() / "plain", {}, false);
  ASSERT_EQ(plain.window.size(), QSize(1260, 1000));
  EXPECT_EQ(plain.lines, "400x100\n");
  EXPECT_EQ(plain.family, "DejaVu Sans Condensed");
  EXPECT_GT(TextInk(plain.window), 500) << "the metafile's text is shown";

  const Shown hostile = ShowInChild(metafile, dir.Path() / "hostile", user, false);
  EXPECT_EQ(hostile.lines, plain.lines);
  EXPECT_EQ(hostile.family, "DejaVu Sans Condensed");
  ASSERT_EQ(hostile.window.size(), plain.window.size());
  EXPECT_EQ(Differing(hostile.window, plain.window), 0)
      << "the user's configuration; in the metafile's text: "
      << Differing(hostile.window.copy(kText), plain.window.copy(kText));

  // The same configuration does move the text of the machine's fonts.
  const Shown machine = ShowInChild(metafile, dir.Path() / "machine", user, true);
  ASSERT_EQ(machine.window.size(), plain.window.size());
  EXPECT_GT(Differing(machine.window.copy(kText), plain.window.copy(kText)), 0);
}

// A character that Arial's stand-in (Liberation Sans) lacks comes from
// DejaVu Sans of the set, also where a font of the machine has it too and
// suits the user's language better: the Thai currency sign, which Droid
// Sans Fallback (a CJK font of the test machines) has, for a Japanese user.
TEST(WindowFonts, CharactersTheFaceLacksComeFromTheSetBeforeTheMachinesFonts) {
  const TempDir dir;
  const std::filesystem::path metafile = dir.Path() / "baht.emf";
  test::EmfWriter text;
  text.SetTextColor(0).SetBkMode(1);
  text.CreateFont(1, -32, u"Arial").SelectObject(1).ExtTextOutW(170, 20, u"\u0e3f \u0e3f10");
  WriteFile(metafile, text.Finish(0, 0, 10583, 2646));

  const Shown plain = ShowInChild(metafile, dir.Path() / "plain", {}, false);
  ASSERT_EQ(plain.window.size(), QSize(1260, 1000));
  EXPECT_GT(TextInk(plain.window), 100) << "the metafile's text is shown";
  const Shown japanese = ShowInChild(metafile, dir.Path() / "japanese",
                                     {{QStringLiteral("FC_LANG"), QStringLiteral("ja")}}, false);
  ASSERT_EQ(japanese.window.size(), plain.window.size());
  EXPECT_EQ(Differing(japanese.window, plain.window), 0);
}

}  // namespace
}  // namespace kelvarn::window_test
