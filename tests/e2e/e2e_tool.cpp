// The helper of the end-to-end run of the window program:
//
//   e2e_tool fixtures DIR      writes DIR/shot.jpg and the batch directory
//                              DIR/batch (four JPEG files and a text file)
//   e2e_tool close WINDOW      asks a top-level window to close, as a close
//                              box would (WM_DELETE_WINDOW)
//   e2e_tool box TITLE TEXT    shows a critical message box with an OK
//                              button and TEXT as plain text in the
//                              program's fonts (metafile::UseFixedFonts), the
//                              look the program's error box has, until it is
//                              closed
//   e2e_tool rich-box TITLE TEXT
//                              the same box with TEXT taken as rich text
//                              where it looks like markup (Qt's default)
#include <QApplication>
#include <QMessageBox>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/close_window.h"
#include "image/metafile/fonts.h"
#include "image/work_image.h"
#include "support/jpeg_writer.h"

namespace {

using kelvarn::RgbColor;
using kelvarn::TColor;
using kelvarn::WorkImage;
using kelvarn::test_support::JpegOptions;
using kelvarn::test_support::JpegSubsampling;

constexpr TColor kViolet = RgbColor(160, 0, 255);

void FillRect(WorkImage& image, int left, int top, int right, int bottom, TColor c) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) image.SetPixel(x, y, c);
}

void Disc(WorkImage& image, double cx, double cy, double radius, TColor c) {
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      if (std::hypot(x - cx, y - cy) <= radius) image.SetPixel(x, y, c);
}

// A 640 x 480 screenshot: a grey desktop of level g with a coloured block in
// each corner and a violet spot of radius r at (sx, sy); none when r < 0.
WorkImage Screenshot(unsigned g, double sx, double sy, double r) {
  WorkImage image(640, 480);
  FillRect(image, 0, 0, 640, 480, RgbColor(g, g, g + 8));
  FillRect(image, 0, 0, 200, 32, RgbColor(220, 64, 32));       // top left
  FillRect(image, 440, 0, 640, 32, RgbColor(40, 160, 60));     // top right
  FillRect(image, 0, 448, 200, 480, RgbColor(240, 200, 40));   // bottom left
  FillRect(image, 440, 448, 640, 480, RgbColor(32, 96, 208));  // bottom right
  if (r >= 0) Disc(image, sx, sy, r, kViolet);
  return image;
}

int WriteFixtures(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path root(dir);
  fs::create_directories(root / "batch");
  JpegOptions exact;  // colours close to the ones written
  exact.quality = 100;
  exact.subsampling = JpegSubsampling::k444;
  kelvarn::test_support::WriteJpegFile((root / "shot.jpg").string(), Screenshot(120, 333, 228, 4.5),
                                       exact);
  const JpegOptions usual;  // baseline 4:2:0, quality 90
  // Each file of the batch has a desktop of its own, so that the one on show
  // can be told.
  const fs::path batch = root / "batch";
  kelvarn::test_support::WriteJpegFile((batch / "a.jpg").string(), Screenshot(100, 300, 250, 3.5),
                                       usual);
  kelvarn::test_support::WriteJpegFile((batch / "B.JPG").string(), Screenshot(110, 350, 210, 4),
                                       exact);
  kelvarn::test_support::WriteJpegFile((batch / "c.jpg").string(), Screenshot(130, 0, 0, -1),
                                       usual);
  // More than 100 spot pixels.
  kelvarn::test_support::WriteJpegFile((batch / "d.Jpg").string(), Screenshot(140, 320, 240, 9),
                                       exact);
  std::ofstream((batch / "notes.txt").string()) << "not a picture\n";
  return 0;
}

int ShowBox(int argc, char** argv, Qt::TextFormat format) {
  const QString title = QString::fromLocal8Bit(argv[2]);
  const QString text = QString::fromLocal8Bit(argv[3]);
  kelvarn::metafile::UseFixedFonts();
  QApplication application(argc, argv);
  QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::Ok);
  box.setTextFormat(format);
  box.setText(text);
  box.exec();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "fixtures" && argc == 3) return WriteFixtures(argv[2]);
    if (command == "close" && argc == 3) return kelvarn::e2e::CloseWindow(argv[2]) ? 0 : 1;
    if (command == "box" && argc == 4) return ShowBox(argc, argv, Qt::PlainText);
    if (command == "rich-box" && argc == 4) return ShowBox(argc, argv, Qt::AutoText);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_tool: %s\n", e.what());
    return 1;
  }
  std::fprintf(
      stderr,
      "usage: e2e_tool fixtures DIR | close WINDOW | box TITLE TEXT | rich-box TITLE TEXT\n");
  return 2;
}
