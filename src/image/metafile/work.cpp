// Work accounting: the bounds on drawing work that refuse a file, GDI's
// device range, and the part of the image that drawing may touch.
#include <algorithm>
#include <cmath>

#include "image/metafile/player.h"

namespace kelvarn::metafile {

void Player::Charge(std::uint64_t points, const QRectF& image_bounds) {
  points_ += points;
  if (points_ > kMaxTotalPoints) RefuseBeyondLimits();
  double area = 0;
  if (!image_bounds.isNull()) {
    MayDraw(image_bounds);
    const double x0 = std::max(image_bounds.left(), 0.0);
    const double x1 = std::min(image_bounds.right(), static_cast<double>(placement_.width));
    const double y0 = std::max(image_bounds.top(), 0.0);
    const double y1 = std::min(image_bounds.bottom(), static_cast<double>(placement_.height));
    area = std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0);
    if (!std::isfinite(area)) area = static_cast<double>(placement_.width) * placement_.height;
  }
  ChargeWork(area + 1 + static_cast<double>(points));
}

void Player::MayDraw(const QRectF& image_bounds) {
  const QRectF b = image_bounds.normalized();
  const double w = placement_.width, h = placement_.height;
  constexpr double kMargin = 2;
  // Clamped, not left out beyond GDI's range: a text's later glyphs may lie
  // there while its first ones are drawn. Not a number: anywhere.
  const auto clamp = [](double v, double most) {
    return std::isnan(v) ? -1 : std::clamp(v, 0.0, most);
  };
  double x0 = clamp(std::floor(b.left() - kMargin), w),
         y0 = clamp(std::floor(b.top() - kMargin), h);
  double x1 = clamp(std::ceil(b.right() + kMargin), w),
         y1 = clamp(std::ceil(b.bottom() + kMargin), h);
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0) x0 = y0 = 0, x1 = w, y1 = h;
  if (x1 <= x0 || y1 <= y0) return;
  drawn_ |= QRect(QPoint(static_cast<int>(x0), static_cast<int>(y0)),
                  QPoint(static_cast<int>(x1) - 1, static_cast<int>(y1) - 1));
}

bool Player::InRange(const QRectF& b) {
  constexpr double kLimit = 134217728.0;  // 2^27
  for (const double v : {b.left(), b.top(), b.right(), b.bottom()}) {
    if (!(std::abs(v) <= kLimit)) return false;
  }
  return true;
}

void Player::ChargeWork(double work) {
  work_ += work;
  if (!(work_ <= most_work_)) RefuseBeyondLimits();
}

}  // namespace kelvarn::metafile
