#include "image/metafile/picture.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "base/errors.h"
#include "image/work_image.h"

namespace kelvarn::metafile {

namespace {

std::atomic<bool> g_confined{true};

// The pixels of a rectangle of the working image (right and bottom
// excluded) as a QRect; empty when it is.
QRect PixelsOf(const TRect& r) {
  return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
}

// Plays the records (through `play`, given a player over an RGB32 image of
// the target's size) into the pixels of `area`, which start white, and
// leaves every other pixel of `target` as it is; only the rows of `area` are
// made ready.
void PlayInto(WorkImage& target, const Placement& placement, std::uint64_t object_slots,
              double most_work, const QRect& area, const std::function<void(Player&)>& play) {
  const QRect whole(0, 0, target.Width(), target.Height());
  const QRect part = area.intersected(whole);
  if (part.isEmpty()) return;
  const std::size_t width = static_cast<std::size_t>(target.Width());
  // Each row of the part, as `n` pixels from its left end.
  const auto rows = [&](auto&& each) {
    for (int y = part.top(); y <= part.bottom(); ++y)
      each(target.Row(y) + part.left(), static_cast<std::size_t>(part.width()));
  };
  try {
    // The records are played straight into the working image's memory, so
    // that the picture is held once: as Qt's 0xffRRGGBB words while playing,
    // then turned into the image's colours in place.
    QImage image(reinterpret_cast<uchar*>(target.Rows(part.top(), part.bottom() + 1)),
                 target.Width(), target.Height(), static_cast<qsizetype>(width * 4),
                 QImage::Format_RGB32);
    if (image.isNull()) throw std::bad_alloc();
    rows([](TColor* p, std::size_t n) { std::fill_n(p, n, TColor{0xFFFFFFFF}); });
    try {
      Player player(placement, object_slots, &image, part == whole ? QRect() : part);
      player.LimitWork(most_work);
      play(player);
    } catch (...) {
      // A failed play leaves the working image blank, as it was given.
      rows([](TColor* p, std::size_t n) { std::fill_n(p, n, kWhite); });
      throw;
    }
    rows([](TColor* p, std::size_t n) {
      for (std::size_t x = 0; x < n; ++x) {
        const QRgb in = p[x];
        p[x] = RgbColor(static_cast<unsigned>(qRed(in)), static_cast<unsigned>(qGreen(in)),
                        static_cast<unsigned>(qBlue(in)));
      }
    });
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
}

class MetafilePicture : public Picture {
 public:
  MetafilePicture(std::vector<std::uint8_t> bytes,
                  Playback (*read_headers)(const std::vector<std::uint8_t>&))
      : bytes_(std::move(bytes)), playback_(read_headers(bytes_)) {}

  std::int32_t Width() const override { return playback_.placement.width; }
  std::int32_t Height() const override { return playback_.placement.height; }

  // The checking pass: every record, nothing drawn; it finds the part of
  // the picture that drawing touches. A picture too large to hold is
  // refused first, before any record is played.
  void Check() {
    CheckPictureSize(Width(), Height());
    Player player(playback_.placement, playback_.object_slots, nullptr);
    player.LimitWork(MostWork());
    playback_.play(bytes_, player);
    drawn_ = player.Drawn();
  }

  void Draw(WorkImage& target) override {
    DrawPart(target, g_confined ? drawn_ : QRect(0, 0, Width(), Height()));
  }
  void DrawRegion(WorkImage& target, const TRect& needed) override {
    DrawPart(target, drawn_.intersected(PixelsOf(needed)));
  }

 private:
  double MostWork() const {
    return DrawingWorkFor(bytes_.size(), std::int64_t{Width()} * Height());
  }

  void DrawPart(WorkImage& target, const QRect& part) const {
    PlayInto(target, playback_.placement, playback_.object_slots, MostWork(), part,
             [this](Player& player) { playback_.play(bytes_, player); });
  }

  std::vector<std::uint8_t> bytes_;
  Playback playback_;
  QRect drawn_;
};

}  // namespace

void ConfineDrawingForTesting(bool confine) { g_confined = confine; }

std::unique_ptr<Picture> ReadMetafile(std::vector<std::uint8_t> bytes,
                                      Playback (*read_headers)(const std::vector<std::uint8_t>&)) {
  try {
    auto picture = std::make_unique<MetafilePicture>(std::move(bytes), read_headers);
    picture->Check();
    return picture;
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
}

}  // namespace kelvarn::metafile
