#include "window_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <tuple>

#include "base/errors.h"

// GoogleTest finds this by argument-dependent lookup, so it has to stand in QString's namespace,
// the global one.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kelvarn::window_test {

// The event goes to the native top-level window, so the point is mapped to its coordinates and Qt
// picks the child under it. The window must have been shown, or there is no handle.
void DoubleClick(QWidget* widget, const QPoint& at) {
  QWidget* top = widget->window();
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}

// log_ is built from fd_, so the class must declare fd_ first; members are initialised in
// declaration order, not in the order written here.
CapturedConsole::CapturedConsole()
    : fd_(::memfd_create("console", MFD_CLOEXEC)), log_(std::make_unique<ConsoleLog>(fd_)) {}

CapturedConsole::~CapturedConsole() {
  // The log goes first, while its descriptor is still open.
  log_.reset();
  ::close(fd_);
}

std::string CapturedConsole::Text() {
  log_->Close();
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone, so each call
    // returns the text from the start and later output is not misplaced.
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

void RecordingErrorBox::ShowError(const QString& title, const QString& text) {
  // Stays set once any box was shown during a mouse grab.
  if (QWidget::mouseGrabber() != nullptr) grabbed_while_shown = true;
  shown.emplace_back(title.toStdString(), text.toStdString());
}

std::vector<std::string> RecordingErrorBox::Texts() const {
  std::vector<std::string> texts;
  for (const auto& [title, text] : shown) texts.push_back(text);
  return texts;
}

std::optional<std::string> StubFileChooser::ChooseFile() {
  ++calls;
  // Runs before answer is read, so an action may still change the choice.
  if (action) action();
  return answer;
}

namespace {

class TestPicture : public Picture {
 public:
  std::int32_t Width() const override { return w; }
  std::int32_t Height() const override { return h; }
  void Draw(WorkImage& target) override {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) target.SetPixel(x, y, background);
    // Painted over the background in file order; for a repeated coordinate the last colour wins.
    for (const auto& [x, y, c] : pixels) target.SetPixel(x, y, c);
  }
  int w = 0, h = 0;
  TColor background = 0;
  std::vector<std::tuple<int, int, TColor>> pixels;
};

TColor ColorOfRgb(unsigned rgb) { return RgbColor(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); }

std::unique_ptr<Picture> ReadTestPicture(std::vector<std::uint8_t> bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  auto picture = std::make_unique<TestPicture>();
  unsigned rgb = 0;
  // Going back to decimal matters: in hexadecimal mode a following coordinate 10 would be read as
  // 16.
  if (!(in >> picture->w >> picture->h >> std::hex >> rgb >> std::dec) || picture->w <= 0 ||
      picture->h <= 0)
    throw Exception("Test picture is not valid");
  picture->background = ColorOfRgb(rgb);
  int x, y;
  // Ends at the first group that does not parse, which includes the end of the text. The range
  // check keeps Draw inside the picture's size.
  while (in >> x >> y >> std::hex >> rgb >> std::dec) {
    if (x < 0 || y < 0 || x >= picture->w || y >= picture->h)
      throw Exception("Test picture is not valid");
    picture->pixels.emplace_back(x, y, ColorOfRgb(rgb));
  }
  return picture;
}

}  // namespace

const PictureKinds& TestKinds() {
  // Built once, on first use, so the returned reference stays valid for forms that keep a pointer
  // to it.
  static const PictureKinds kinds = [] {
    PictureKinds k;
    k.Register("tpx", "Test picture", &ReadTestPicture);
    k.Register("jpg", "Test picture under a JPEG name", &ReadTestPicture);
    return k;
  }();
  return kinds;
}

void WriteTestPicture(const std::filesystem::path& file, int w, int h, unsigned background,
                      const std::vector<TestPixel>& pixels) {
  std::ofstream out(file);
  out << w << ' ' << h << ' ' << std::hex << background << std::dec << '\n';
  for (const TestPixel& p : pixels)
    out << p.x << ' ' << p.y << ' ' << std::hex << p.rgb << std::dec << '\n';
}

void WriteWorkedExample(const std::filesystem::path& file) {
  WriteTestPicture(file, 10, 10, 0x000000,
                   {{5, 5, kSpotRgb}, {6, 5, kSpotRgb}, {5, 6, kSpotRgb}, {6, 6, kSpotRgb}});
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvarn-window-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  // Resolves symbolic links, so that the path compares equal to what current_path() reports after
  // a change into it.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvarn::window_test
