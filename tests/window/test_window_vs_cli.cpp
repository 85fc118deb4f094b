// The window and the command line print the same lines for the same
// picture: the window's commands run here, the command line as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/window/main_window.h"
#include "support/jpeg_writer.h"
#include "support/metafile_writer.h"
#include "window_support.h"

namespace kelvarn::window_test {
namespace {

// Standard output of kelvarn-cli with the arguments.
std::string CliOutput(const std::vector<std::string>& args) {
  std::string command = KELVARN_CLI;
  for (const std::string& a : args) command += " '" + a + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

class WindowAndCli : public testing::Test {
 protected:
  void SetUp() override {
    auto files = std::make_unique<StubFileChooser>();
    files_ = files.get();
    FormParts parts;  // the program's own picture kinds
    parts.console = &console_.Log();
    parts.errors = &errors_;
    parts.file_chooser = std::move(files);
    parts.directory_chooser = std::make_unique<StubDirectoryChooser>();
    form_ = std::make_unique<TForm1>(std::move(parts));
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  // A screenshot-like JPEG: grey, with a violet disc of radius r at (x, y).
  std::string Shot(const std::string& name, int w, int h, double x, double y, double r) {
    WorkImage image(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        image.SetPixel(i, j, std::hypot(i - x, j - y) <= r ? 0x00FF00A0 : 0x00707070);
    const std::string path = (dir_.Path() / name).string();
    test_support::WriteJpegFile(path, image);
    return path;
  }
  // A 200 x 100 metafile with violet text at its centre: Chinese characters,
  // which no font of the fixed set has.
  std::string ChineseText(const std::string& name) {
    test::EmfWriter w;
    w.SetTextColor(0x00FF00A0).SetBkMode(1);
    w.CreateFont(1, -40, u"Arial").SelectObject(1).ExtTextOutW(40, 30, u"\u65e7\u622a\u56fe");
    const test::Bytes bytes = w.Finish(0, 0, 5292, 2646);
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string Window(const std::function<void()>& act) {
    const std::size_t before = console_.Text().size();
    act();
    EXPECT_TRUE(box_.Texts().empty());
    return console_.Text().substr(before);
  }

  TempDir dir_;
  CapturedConsole console_;
  RecordingErrorBox box_;
  ErrorDisplay errors_{"kelvarn", box_};
  StubFileChooser* files_ = nullptr;
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowAndCli, FindAndProbePrintTheSameLines) {
  struct Case {
    std::string file;
    const char* radius;
    int probe_x, probe_y;
  } cases[] = {
      {Shot("a.jpg", 320, 240, 171.3, 113.6, 4), "80", 171, 114},
      {Shot("b.jpg", 300, 200, 150, 100, 9), "$40", 150, 100},  // more than 100 pixels
      {Shot("c.jpg", 201, 151, 10, 10, 3), "80", 201, 151},     // no spot; the far corner
      // Drawn by the machine's fonts in both, or as boxes in both.
      {ChineseText("d.emf"), "80", 170, 60},
  };
  for (const Case& c : cases) {
    form_->EditSearchingSize->setText(QString::fromLatin1(c.radius));
    files_->answer = c.file;
    const std::string window = Window([&] {
      QTest::mouseClick(form_->PicLoadButton, Qt::LeftButton);
      QTest::mouseClick(form_->FindAll, Qt::LeftButton);
    });
    EXPECT_EQ(window, CliOutput({"find", "--radius", c.radius, c.file})) << c.file;

    const std::string probe = Window([&] {
      QTest::mouseClick(form_.get(), Qt::LeftButton, {}, {c.probe_x, c.probe_y});
    });
    const std::string cli = CliOutput({"probe", "--radius", c.radius, c.file,
                                       std::to_string(c.probe_x), std::to_string(c.probe_y)});
    EXPECT_EQ(probe, cli.substr(cli.find('\n') + 1)) << c.file;  // without the size line
    EXPECT_NE(probe.find("pixels found"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvarn::window_test
