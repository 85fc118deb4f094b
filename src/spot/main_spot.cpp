#include "spot/main_spot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>

#include "spot/gauss_fit.h"

namespace kelvarn {

namespace {

using Pixels = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Labels the 8-connected groups of `pixels` (column order); gives each
// pixel's group, 0..groups-1.
std::vector<std::int32_t> LabelGroups(const Pixels& pixels, std::int32_t& groups) {
  const std::size_t n = pixels.size();
  std::vector<std::int32_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int32_t>(i);
  const auto find = [&](std::int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // The column's start, and the part of the column before that touches
  // the pixel: from `scan` (the first at or below y - 1) to previous_end.
  std::size_t column = 0, scan = 0, previous_end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = pixels[i];
    if (i > 0 && x != pixels[i - 1].first) {
      const bool adjacent = pixels[i - 1].first == x - 1;
      scan = adjacent ? column : i;
      previous_end = i;
      column = i;
    }
    // A root is its set's first pixel; the pixel's own set starts alone.
    auto root = static_cast<std::int32_t>(i);
    const auto unite = [&](std::size_t j) {
      const std::int32_t other = find(static_cast<std::int32_t>(j));
      if (other == root) return;
      parent[std::max(root, other)] = std::min(root, other);
      root = std::min(root, other);
    };
    if (i > column && pixels[i - 1].second == y - 1) unite(i - 1);
    while (scan < previous_end && pixels[scan].second < y - 1) ++scan;
    for (std::size_t p = scan; p < previous_end && pixels[p].second <= y + 1; ++p) unite(p);
  }
  std::vector<std::int32_t> label(n), id(n, -1);
  groups = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t root = find(static_cast<std::int32_t>(i));
    if (id[root] < 0) id[root] = groups++;
    label[i] = id[root];
  }
  return label;
}

struct Group {
  std::int64_t count = 0;
  double sx = 0, sy = 0;
  double colour = 0, luma = 0;  // sums of SpotWeight and luma
  // Light of another colour with a violet fringe: JPEG's chroma ringing
  // beside a white or light reticle makes groups whose colour is a tenth
  // of their luma or less, where violet light gives about twice its luma.
  bool Foreign() const { return colour < 0.4 * luma; }
  std::int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
};

// The window about the main group and what each of its pixels is. One is
// kept per thread and filled again for each picture, so that its buffers
// are allocated once.
struct Window {
  std::int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  std::vector<TColor> pixel;   // the picture's colours
  std::vector<double> weight;  // luma (full resolution in JPEG)
  std::vector<std::uint8_t> kind;
  std::vector<std::size_t> main;  // the main group's pixels, row by row
  bool cut[4] = {};               // the left, right, top and bottom side are where the search stops
  std::int64_t Width() const { return x1 - x0 + 1; }
  std::size_t Index(std::int64_t x, std::int64_t y) const {
    return static_cast<std::size_t>((y - y0) * Width() + (x - x0));
  }
};
// What a window pixel is.
enum : std::uint8_t { kFree = 0, kMain = 1, kOther = 2, kForeign = 3 };

// Frees a per-thread buffer that a large window has grown beyond this, so
// that a thread keeps little from one picture to the next.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
template <class T>
void Trim(std::vector<T>& v) {
  if (v.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(v);
}

// Rec. 601 luma, as JPEG codes it.
double LumaOf(TColor c) {
  // Each channel's share, looked up: the same products, without a
  // conversion and a product per channel and pixel.
  static const auto share = [] {
    std::array<std::array<double, 256>, 3> t{};
    for (unsigned v = 0; v < 256; ++v) {
      t[0][v] = 0.299 * v;
      t[1][v] = 0.587 * v;
      t[2][v] = 0.114 * v;
    }
    return t;
  }();
  return share[0][RedOf(c)] + share[1][GreenOf(c)] + share[2][BlueOf(c)];
}

void MakeWindow(const WorkImage& image, const Pixels& pixels,
                const std::vector<std::int32_t>& label, std::int32_t main, const Group& g,
                std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, Window& w) {
  // About two 1/e^2 radii beyond the centre at 1x exposure.
  const std::int64_t reach =
      static_cast<std::int64_t>(0.6 * std::max(g.x1 - g.x0 + 1, g.y1 - g.y0 + 1)) + 3;
  w.x0 = std::max<std::int64_t>(x0, g.x0 - reach);
  w.x1 = std::min<std::int64_t>(x1, g.x1 + reach);
  w.y0 = std::max<std::int64_t>(y0, g.y0 - reach);
  w.y1 = std::min<std::int64_t>(y1, g.y1 + reach);
  w.cut[0] = w.x0 == x0;
  w.cut[1] = w.x1 == x1;
  w.cut[2] = w.y0 == y0;
  w.cut[3] = w.y1 == y1;
  const std::size_t size = static_cast<std::size_t>(w.Width() * (w.y1 - w.y0 + 1));
  w.pixel.resize(size);  // every entry is written below
  w.weight.resize(size);
  w.kind.assign(size, kFree);
  for (std::int64_t y = w.y0; y <= w.y1; ++y)
    for (std::int64_t x = w.x0; x <= w.x1; ++x) {
      const std::size_t i = w.Index(x, y);
      const TColor c = image.Pixel(x, y);
      w.pixel[i] = c;
      w.weight[i] = LumaOf(c);
    }
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto [px, py] = pixels[i];
    if (label[i] == main) {
      w.kind[w.Index(px, py)] = kMain;
      continue;
    }
    for (std::int64_t y = py - 1; y <= py + 1; ++y)  // other groups, one pixel wider
      for (std::int64_t x = px - 1; x <= px + 1; ++x)
        if (x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1 && w.kind[w.Index(x, y)] != kMain)
          w.kind[w.Index(x, y)] = kOther;
  }
  w.main.clear();
  for (std::size_t i = 0; i < size; ++i)
    if (w.kind[i] == kMain) w.main.push_back(i);
}

// A level and its spread: the mean of `values` within 3 spreads of their
// median, the spread 1.4826 times their median absolute deviation (the
// standard deviation of normal noise). A reticle line or a speck across
// the window's border moves neither, and the mean, unlike the median, is
// not held to the whole levels the values are rounded to.
std::pair<double, double> RobustLevel(const std::vector<double>& values) {
  if (values.empty()) return {0.0, 0.0};
  std::vector<double> deviation = values;
  const auto middle = deviation.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(deviation.begin(), middle, deviation.end());
  const double median = *middle;
  for (double& v : deviation) v = std::abs(v - median);
  std::nth_element(deviation.begin(), middle, deviation.end());
  const double spread = std::max(1.4826 * *middle, 0.5);
  double sum = 0;
  std::size_t n = 0;
  for (const double v : values)
    if (std::abs(v - median) <= 3 * spread) {
      sum += v;
      ++n;
    }
  return {sum / static_cast<double>(n), spread};
}

// Calls f(x, y, i) for the unmasked border pixels of the window.
template <class F>
void ForEachFreeBorderPixel(const Window& w, F f) {
  const auto visit = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = w.Index(x, y);
    if (w.kind[i] == kFree) f(x, y, i);
  };
  for (std::int64_t y = w.y0; y <= w.y1; ++y) {
    if (y == w.y0 || y == w.y1) {
      for (std::int64_t x = w.x0; x <= w.x1; ++x) visit(x, y);
      continue;
    }
    visit(w.x0, y);
    if (w.x1 != w.x0) visit(w.x1, y);
  }
}

// The background of the weight (and of the colour) and the weight's noise:
// robust levels of the window's unmasked border pixels.
struct Levels {
  double background = 0, spread = 0, colour = 0;
};
Levels Background(const Window& w) {
  std::vector<double> weight, colour;
  ForEachFreeBorderPixel(w, [&](std::int64_t, std::int64_t, std::size_t i) {
    weight.push_back(w.weight[i]);
    colour.push_back(SpotWeight(w.pixel[i]));
  });
  const auto [background, spread] = RobustLevel(weight);
  return {background, spread, RobustLevel(colour).first};
}

// Masks light that is not the spot's: pixels well above the background
// whose colour holds less than a quarter of the main group's colour per
// unit of luma (a reticle, white text), one pixel wider. Chroma blur at
// 4:2:0 spreads the spot's colour beyond its luma, never below it by that
// much.
void MaskForeignLight(Window& w, const Levels& l) {
  double luma = 0, colour = 0;
  for (const std::size_t i : w.main) {
    luma += w.weight[i] - l.background;
    colour += SpotWeight(w.pixel[i]) - l.colour;
  }
  if (!(luma > 0) || !(colour > 0)) return;
  const double ratio = colour / luma;
  // The foreign pixels' 3 x 3 neighbourhoods, on a grid one pixel wider on
  // every side than the window.
  const auto width = static_cast<std::size_t>(w.Width()),
             height = static_cast<std::size_t>(w.y1 - w.y0 + 1), grid = width + 2;
  thread_local std::vector<std::uint8_t> near;
  near.assign(grid * (height + 2), 0);
  bool any = false;
  for (std::size_t y = 0, i = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x, ++i) {
      const double above = w.weight[i] - l.background;
      if (w.kind[i] != kFree || !(above > 4 * l.spread) ||
          !(SpotWeight(w.pixel[i]) - l.colour < 0.25 * ratio * above))
        continue;
      any = true;
      for (std::size_t v = y; v < y + 3; ++v) std::fill_n(&near[v * grid + x], 3, 1);
    }
  if (any)
    for (std::size_t y = 0, i = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x, ++i)
        if (w.kind[i] == kFree && near[(y + 1) * grid + x + 1]) w.kind[i] = kForeign;
  Trim(near);
}

// Sets the window's weight to the spot's contrast: its luma above the
// background when the main group is brighter than that by 5 spreads, the
// background above its luma when it is darker by as much (a violet spot on
// a light screen), else its colour (SpotWeight, without the full
// resolution of the luma). False in that last case.
bool ChooseWeight(Window& w, Levels& l) {
  double contrast = 0, n = 0;
  for (const std::size_t i : w.main) {
    contrast += w.weight[i] - l.background;
    ++n;
  }
  contrast /= n;
  if (contrast > 5 * l.spread) return true;
  if (contrast < -5 * l.spread) {
    for (double& v : w.weight) v = -v;
    l.background = -l.background;
    return true;
  }
  for (std::size_t i = 0; i < w.weight.size(); ++i) w.weight[i] = SpotWeight(w.pixel[i]);
  l = Background(w);
  return false;
}

// Whether a window pixel takes part in the measures.
bool Used(const Window& w, std::size_t i) { return w.kind[i] == kFree || w.kind[i] == kMain; }

// Clipped core: pixels about the main group with a channel at the top and
// red and blue well above green (violet or magenta), or bright pixels
// enclosed by the group; at least 3 of them and a fiftieth of the group.
bool Saturated(const Window& w, const Group& g) {
  const std::int64_t bw = g.x1 - g.x0 + 3, bh = g.y1 - g.y0 + 3;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return static_cast<std::size_t>((y - g.y0 + 1) * bw + (x - g.x0 + 1));
  };
  // The box about the group, one pixel wider: its group pixels, and the
  // other pixels reachable from its rim without crossing the group.
  enum : std::uint8_t { kOpen = 0, kGroup = 1, kReached = 2 };
  thread_local std::vector<std::uint8_t> box;
  box.assign(static_cast<std::size_t>(bw * bh), kOpen);
  for (std::int64_t y = g.y0; y <= g.y1; ++y)
    for (std::int64_t x = g.x0; x <= g.x1; ++x)
      if (w.kind[w.Index(x, y)] == kMain) box[at(x, y)] = kGroup;
  const auto main = [&](std::int64_t x, std::int64_t y) { return box[at(x, y)] == kGroup; };
  thread_local std::vector<std::pair<std::int64_t, std::int64_t>> stack;
  stack.assign(1, {0, 0});
  box[0] = kReached;
  while (!stack.empty()) {
    const auto [x, y] = stack.back();  // in the box's own coordinates
    stack.pop_back();
    const std::int64_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || nx[k] >= bw || ny[k] < 0 || ny[k] >= bh) continue;
      std::uint8_t& b = box[static_cast<std::size_t>(ny[k] * bw + nx[k])];
      if (b != kOpen) continue;
      b = kReached;
      stack.emplace_back(nx[k], ny[k]);
    }
  }
  // The clipped pixels, and those of them whose four neighbours are
  // clipped too: a clipped core is a patch, while JPEG's overshoot at a
  // sharp edge clips a thin rim of a spot whose core is below the top.
  thread_local std::vector<std::uint8_t> clip;
  clip.assign(static_cast<std::size_t>(bw * bh), 0);
  std::int64_t clipped = 0;
  for (std::int64_t y = g.y0; y <= g.y1; ++y)
    for (std::int64_t x = g.x0; x <= g.x1; ++x) {
      const TColor c = w.pixel[w.Index(x, y)];
      const unsigned top = std::max({RedOf(c), GreenOf(c), BlueOf(c)});
      const bool hole = box[at(x, y)] == kOpen;
      const bool kept = main(x, y) || hole || w.kind[w.Index(x, y)] == kFree;
      if (!kept || top < 254 || (!hole && SpotWeight(c) < 64)) continue;
      clip[at(x, y)] = 1;
      ++clipped;
    }
  std::int64_t core = 0;
  for (std::int64_t y = g.y0; y <= g.y1; ++y)
    for (std::int64_t x = g.x0; x <= g.x1; ++x)
      core += clip[at(x, y)] && clip[at(x - 1, y)] && clip[at(x + 1, y)] && clip[at(x, y - 1)] &&
              clip[at(x, y + 1)];
  Trim(box);
  Trim(stack);
  Trim(clip);
  return core > 0 && clipped >= std::max<std::int64_t>(3, g.count / 50);
}

// Whether [x0, x1] x [y0, y1] holds a clipped violet patch: 4 or more
// pixels with a channel at the top and red and blue well above green
// (magenta), whose four neighbours are so too. An over-exposed spot whose
// core and rim fail the colour rule leaves specks or nothing.
// `colour(x, y)` gives a pixel's colour.
template <class Colour>
bool ClippedPatch(const Colour& colour, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                  std::int64_t y1) {
  const auto clipped = [&](std::int64_t x, std::int64_t y) {
    const TColor c = colour(x, y);
    return std::max({RedOf(c), GreenOf(c), BlueOf(c)}) >= 254 && SpotWeight(c) >= 64;
  };
  std::int64_t core = 0;
  for (std::int64_t y = y0 + 1; y < y1; ++y)
    for (std::int64_t x = x0 + 1; x < x1; ++x)
      if (clipped(x, y) && clipped(x - 1, y) && clipped(x + 1, y) && clipped(x, y - 1) &&
          clipped(x, y + 1) && ++core >= 4)
        return true;
  return false;
}

// The thresholded centre of gravity of the weight above the background.
bool WeightedCentre(const Window& w, double background, double spread, double& mx, double& my) {
  double peak = 0;
  for (const std::size_t i : w.main) peak = std::max(peak, w.weight[i]);
  const double threshold = background + std::max(3.0 * spread, 0.15 * (peak - background));
  double s = 0, sx = 0, sy = 0;
  for (std::int64_t y = w.y0; y <= w.y1; ++y)
    for (std::int64_t x = w.x0; x <= w.x1; ++x) {
      const std::size_t i = w.Index(x, y);
      if (!Used(w, i) || w.weight[i] <= threshold) continue;
      const double v = w.weight[i] - threshold;
      s += v;
      sx += v * static_cast<double>(x);
      sy += v * static_cast<double>(y);
    }
  if (s <= 0) return false;
  mx = sx / s;
  my = sy / s;
  return true;
}

// Degrees counter-clockwise from x with y up, in (-90, 90], of an axis at
// `radians` clockwise in image coordinates (y down).
double UpAngle(double radians) {
  double a = -radians * 180.0 / std::numbers::pi;
  while (a <= -90.0) a += 180.0;
  while (a > 90.0) a -= 180.0;
  return a;
}

// An ellipse d' Q d <= 1 about (mx, my), Q = [[xx, xy], [xy, yy]] positive
// definite; without `set`, the whole plane.
struct Aperture {
  bool set = false;
  double mx = 0, my = 0, xx = 0, xy = 0, yy = 0;
  bool Inside(double x, double y) const {
    const double dx = x - mx, dy = y - my;
    return !set || !(xx * dx * dx + 2 * xy * dx * dy + yy * dy * dy > 1);
  }
  // The pixels of row y within [x0, x1] inside the ellipse: [a, b], empty
  // when a > b. The ends are those of the exact test above, so that a pixel
  // is in the span exactly when Inside says so.
  std::pair<std::int64_t, std::int64_t> Span(std::int64_t y, std::int64_t x0,
                                             std::int64_t x1) const {
    if (!set) return {x0, x1};
    const double fy = static_cast<double>(y), dy = fy - my;
    const double left = static_cast<double>(x0), right = static_cast<double>(x1);
    double centre = mx - xy * dy / xx;
    if (!std::isfinite(centre)) centre = left;
    const double disc = xy * xy * dy * dy - xx * (yy * dy * dy - 1);
    std::int64_t a = 0, b = 0;
    const auto in = [&](std::int64_t x) { return Inside(static_cast<double>(x), fy); };
    if (disc >= 0) {
      const double half = std::sqrt(disc) / xx;
      a = static_cast<std::int64_t>(std::ceil(std::clamp(centre - half, left, right + 1)));
      b = static_cast<std::int64_t>(std::floor(std::clamp(centre + half, left - 1, right)));
    } else {
      a = static_cast<std::int64_t>(std::lround(std::clamp(centre, left, right)));
      b = in(a) ? a : a - 1;
    }
    a = std::max(a, x0);
    b = std::min(b, x1);
    while (a <= b && !in(a)) ++a;
    while (b >= a && !in(b)) --b;
    if (a > b) return {a, b};
    while (a > x0 && in(a - 1)) --a;
    while (b < x1 && in(b + 1)) ++b;
    return {a, b};
  }
};

// The used pixels of each window row, for sums over any span of it: the
// prefix sums of their weight w, w x and w x^2 and their count, and of x
// and x^2 of the masked pixels (x from the window's left side), entry
// r * (width + 1) + k holding those of row r's first k pixels; and the
// weights themselves, row by row.
struct RowSums {
  struct Prefix {
    double w, wx, wxx;
    double mx, mxx;  // whole numbers, exact
    std::uint32_t count;
  };
  std::size_t width = 0;
  std::vector<Prefix> prefix;
  std::vector<double> used;        // the used pixels' weights
  std::vector<std::size_t> first;  // index in `used` of each row's first
  void Make(const Window& win) {
    width = static_cast<std::size_t>(win.Width());
    const std::size_t rows = static_cast<std::size_t>(win.y1 - win.y0 + 1);
    prefix.resize(rows * (width + 1));
    first.resize(rows);
    used.resize(rows * width);
    std::size_t u = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      first[r] = u;
      Prefix* p = &prefix[r * (width + 1)];
      Prefix sum{0, 0, 0, 0, 0, 0};
      for (std::size_t x = 0; x < width; ++x) {
        p[x] = sum;
        const std::size_t i = r * width + x;
        const double fx = static_cast<double>(x);
        if (!Used(win, i)) {
          sum.mx += fx;
          sum.mxx += fx * fx;
          continue;
        }
        const double v = win.weight[i];
        sum.w += v;
        sum.wx += v * fx;
        sum.wxx += v * fx * fx;
        ++sum.count;
        used[u++] = v;
      }
      p[width] = sum;
    }
    used.resize(u);
  }
  // The count and the sums of x and x^2 of the used pixels among row r's
  // [a, b): those of all its pixels there less the masked ones'.
  void Counts(std::size_t r, std::size_t a, std::size_t b, double& n, double& nx,
              double& nxx) const {
    const Prefix *p = &prefix[r * (width + 1)], &pa = p[a], &pb = p[b];
    const double fa = static_cast<double>(a), fb = static_cast<double>(b);
    n = static_cast<double>(pb.count - pa.count);
    nx = (fb * (fb - 1) - fa * (fa - 1)) / 2 - (pb.mx - pa.mx);
    nxx = ((fb - 1) * fb * (2 * fb - 1) - (fa - 1) * fa * (2 * fa - 1)) / 6 - (pb.mxx - pa.mxx);
  }
};

// The weight's sums over the used window pixels inside `aperture`, less
// `background` each, x and y from the window's top left corner; the used
// pixels outside it into `outside`.
struct Sums {
  double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};
Sums ApertureSums(const Window& win, const RowSums& rs, const Aperture& aperture, double background,
                  std::vector<double>& outside) {
  Sums t;
  outside.clear();
  for (std::int64_t y = win.y0; y <= win.y1; ++y) {
    const auto [a, b] = aperture.Span(y, win.x0, win.x1);
    const auto r = static_cast<std::size_t>(y - win.y0);
    // Pixels [left, right) of the row are inside.
    const auto left = static_cast<std::size_t>(a - win.x0),
               right = static_cast<std::size_t>(std::max(b + 1, a) - win.x0);
    const RowSums::Prefix* p = &rs.prefix[r * (rs.width + 1)];
    const auto used = rs.used.begin() + static_cast<std::ptrdiff_t>(rs.first[r]);
    outside.insert(outside.end(), used, used + p[left].count);
    outside.insert(outside.end(), used + p[right].count, used + p[rs.width].count);
    double n = 0, nx = 0, nxx = 0;
    rs.Counts(r, left, right, n, nx, nxx);
    const double s = p[right].w - p[left].w - background * n,
                 sx = p[right].wx - p[left].wx - background * nx,
                 sxx = p[right].wxx - p[left].wxx - background * nxx, fy = static_cast<double>(r);
    t.s += s;
    t.sx += sx;
    t.sy += s * fy;
    t.sxx += sxx;
    t.syy += s * fy * fy;
    t.sxy += sx * fy;
  }
  return t;
}

// ISO 11146 second moments about the first moment, four rounds from the
// whole window, each within the ellipse of twice the D4s radius of the
// round before (four standard deviations: 99.7 % of a Gaussian's second
// moment, and a sixth of the noise a box three widths wide lets in). The
// background is the border's at first, then the level of the pixels
// outside the ellipse.
void MomentRounds(const Window& w, const RowSums& rows, std::vector<double>& outside,
                  double background, MainSpot& m) {
  outside.clear();
  Aperture aperture;  // V^-1 / 16 about the centre
  for (int round = 0; round < 4; ++round) {
    if (outside.size() >= 32) background = RobustLevel(outside).first;
    const Sums t = ApertureSums(w, rows, aperture, background, outside);
    if (t.s <= 0) return;
    const double lx = t.sx / t.s, ly = t.sy / t.s;  // from the window's corner
    const double mx = lx + static_cast<double>(w.x0), my = ly + static_cast<double>(w.y0);
    const double vx = t.sxx / t.s - lx * lx, vy = t.syy / t.s - ly * ly,
                 cxy = t.sxy / t.s - lx * ly;
    const double root = std::sqrt((vx - vy) * (vx - vy) + 4 * cxy * cxy);
    const double det = vx * vy - cxy * cxy;
    if (vx + vy - root <= 0 || !(det > 0)) {
      m.d4s = false;
      return;
    }
    m.d4s = true;
    m.d4s_major = 2 * std::sqrt(2.0) * std::sqrt(vx + vy + root);
    m.d4s_minor = 2 * std::sqrt(2.0) * std::sqrt(vx + vy - root);
    m.d4s_angle = UpAngle(0.5 * std::atan2(2 * cxy, vx - vy));
    aperture = {true, mx, my, vy / det / 16, -cxy / det / 16, vx / det / 16};
  }
}

// The same with the thread's buffers.
void SecondMoments(const Window& w, double background, MainSpot& m) {
  thread_local std::vector<double> outside;
  thread_local RowSums rows;
  rows.Make(w);
  MomentRounds(w, rows, outside, background, m);
  Trim(outside);
  Trim(rows.prefix);
  Trim(rows.used);
  Trim(rows.first);
}

// The spot's chroma: a pixel's Cb and Cr along the main group's mean
// chroma above the border's, with that chroma's background, noise and
// peak above the background. `valid` is false when the group has no
// chroma of its own.
struct Chroma {
  bool valid = false;
  double u = 0, v = 0;  // the unit direction in (Cb, Cr)
  double background = 0, spread = 0, amplitude = 0;
  static double Cb(TColor c) {
    return -0.168736 * RedOf(c) - 0.331264 * GreenOf(c) + 0.5 * BlueOf(c);
  }
  static double Cr(TColor c) {
    return 0.5 * RedOf(c) - 0.418688 * GreenOf(c) - 0.081312 * BlueOf(c);
  }
  double Of(TColor c) const { return u * Cb(c) + v * Cr(c); }
};

Chroma SpotChroma(const Window& w) {
  Chroma c;
  double main_cb = 0, main_cr = 0, main_n = 0;
  for (const std::size_t i : w.main) {
    main_cb += Chroma::Cb(w.pixel[i]);
    main_cr += Chroma::Cr(w.pixel[i]);
    ++main_n;
  }
  std::vector<double> border_cb, border_cr;
  ForEachFreeBorderPixel(w, [&](std::int64_t, std::int64_t, std::size_t i) {
    border_cb.push_back(Chroma::Cb(w.pixel[i]));
    border_cr.push_back(Chroma::Cr(w.pixel[i]));
  });
  if (main_n == 0 || border_cb.empty()) return c;
  const double u = main_cb / main_n - RobustLevel(border_cb).first,
               v = main_cr / main_n - RobustLevel(border_cr).first;
  const double length = std::hypot(u, v);
  if (!(length > 0)) return c;
  c.u = u / length;
  c.v = v / length;
  std::vector<double> border;
  ForEachFreeBorderPixel(
      w, [&](std::int64_t, std::int64_t, std::size_t i) { border.push_back(c.Of(w.pixel[i])); });
  std::tie(c.background, c.spread) = RobustLevel(border);
  double peak = -1e300;
  for (const std::size_t i : w.main) peak = std::max(peak, c.Of(w.pixel[i]));
  c.amplitude = peak - c.background;
  c.valid = true;
  return c;
}

// Reads a converged fit into m; false when it makes no spot the window's
// data supports: its centre outside the window, or nearer a side where the
// search stopped (a spot cut by the square) than one standard deviation of
// the profile, so that the data no longer shows the peak.
bool TakeFit(const FitOutcome& f, double bin, const Window& w, MainSpot& m) {
  if (f.x < static_cast<double>(w.x0) || f.x > static_cast<double>(w.x1) ||
      f.y < static_cast<double>(w.y0) || f.y > static_cast<double>(w.y1))
    return false;
  const double sx = std::sqrt(f.sxx), sy = std::sqrt(f.syy);
  if ((w.cut[0] && f.x - static_cast<double>(w.x0) < sx) ||
      (w.cut[1] && static_cast<double>(w.x1) - f.x < sx) ||
      (w.cut[2] && f.y - static_cast<double>(w.y0) < sy) ||
      (w.cut[3] && static_cast<double>(w.y1) - f.y < sy))
    return false;
  // A bin of `bin` x `bin` pixels integrates the profile over its area,
  // which adds bin^2 / 12 px^2 to the variance along each axis.
  const double root = std::sqrt((f.sxx - f.syy) * (f.sxx - f.syy) + 4 * f.sxy * f.sxy);
  const double large = 0.5 * (f.sxx + f.syy + root) - bin * bin / 12,
               small = 0.5 * (f.sxx + f.syy - root) - bin * bin / 12;
  if (!(small > 0) || 2 * std::sqrt(large) > 4.0 * static_cast<double>(w.Width() + w.y1 - w.y0))
    return false;
  m.fit_x = f.x;
  m.fit_y = f.y;
  m.fit_sd = f.sd;
  m.fit_w_major = 2 * std::sqrt(large);  // exp(-r^2 / (2 sigma^2)) = exp(-2 r^2 / w^2)
  m.fit_w_minor = 2 * std::sqrt(small);
  m.fit_angle = UpAngle(0.5 * std::atan2(2 * f.sxy, f.sxx - f.syy));
  m.fit_amplitude = f.amplitude;
  m.fit_background = f.background;
  return true;
}

// At most about this many samples take part in the fit: a larger spot is
// binned in squares of s x s pixels, which keeps every pixel's light (and
// so the centre's noise) at a fraction of the cost; a bin widens the
// profile by s^2 / 12 px^2 along each axis, as a pixel does by 1 / 12.
constexpr double kFitSamples = 250;
// The share of the spot's contrast below which the luma's noise is left
// to the luma alone.
constexpr double kLumaAlone = 0.02;

// Far more than the relative difference of std::hypot(dx, dy) and the root
// of dx * dx + dy * dy, a few units in the last place.
constexpr double kRounding = 1e-9;

// Whether std::hypot(dx, dy) > reach, from the squares where they tell.
bool Beyond(double dx, double dy, double reach) {
  const double square = dx * dx + dy * dy, limit = reach * reach;
  if (square > limit * (1 + kRounding)) return true;
  if (square < limit * (1 - kRounding)) return false;
  return std::hypot(dx, dy) > reach;
}

// The fit's samples: the bins of `bin` x `bin` unmasked pixels whose
// centres lie within `reach` of the weighted centre, their chroma along
// `chroma` when given; `peak` the largest bin's weight.
void BinSamples(const Window& w, std::int64_t bin, double reach, const MainSpot& m,
                const Chroma* chroma, std::vector<FitSample>& samples, double& peak) {
  samples.clear();
  peak = 0;
  const double share = 1.0 / static_cast<double>(bin * bin);
  for (std::int64_t by = w.y0; by + bin - 1 <= w.y1; by += bin)
    for (std::int64_t bx = w.x0; bx + bin - 1 <= w.x1; bx += bin) {
      const double x = static_cast<double>(bx) + 0.5 * static_cast<double>(bin - 1),
                   y = static_cast<double>(by) + 0.5 * static_cast<double>(bin - 1);
      if (Beyond(x - m.weighted_x, y - m.weighted_y, reach)) continue;
      FitSample s{x, y, 0, 0};
      bool whole = true;
      for (std::int64_t v = by; v < by + bin && whole; ++v)
        for (std::int64_t u = bx; u < bx + bin; ++u) {
          const std::size_t i = w.Index(u, v);
          if (!Used(w, i)) {
            whole = false;
            break;
          }
          s.luma += share * w.weight[i];
          if (chroma != nullptr) s.chroma += share * chroma->Of(w.pixel[i]);
        }
      if (!whole) continue;
      samples.push_back(s);
      peak = std::max(peak, s.luma);
    }
}

// Fits the weight and the chroma of the unmasked pixels within `reach` of
// the weighted centre; the outcome in m. The chroma takes part when the
// weight is the luma (its noise `spread` above 0).
void FitGaussian(const Window& w, double background, double spread, double sigma0, double reach,
                 MainSpot& m) {
  const double area = std::numbers::pi * reach * reach;
  const auto bin = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(std::sqrt(area / kFitSamples))));
  thread_local std::vector<FitSample> samples;
  double peak = 0;
  BinSamples(w, bin, reach, m, nullptr, samples, peak);
  FitStart start;
  start.x = m.weighted_x;
  start.y = m.weighted_y;
  start.sxx = start.syy = sigma0 * sigma0;
  start.amplitude = std::max(1.0, peak - background);
  start.background = background;
  // The chroma only where the luma's noise limits the centre (under 2 % of
  // the spot's contrast the luma alone fixes it to about 0.01 px, at half
  // the cost) and where the spot has a colour well above its noise.
  if (spread > kLumaAlone * start.amplitude) {
    const Chroma chroma = SpotChroma(w);
    if (chroma.valid && chroma.amplitude > 10 * chroma.spread && chroma.spread > 0) {
      BinSamples(w, bin, reach, m, &chroma, samples, peak);
      start.chroma_amplitude = chroma.amplitude;
      start.chroma_background = chroma.background;
      // Half the ratio of their noise: at 4:2:0 four pixels share one
      // chroma sample, so a pixel's chroma tells less than its noise says
      // (and half gave the best centres on the generated frames at 4:2:0
      // and 4:4:4).
      start.chroma_weight = 0.5 * spread / chroma.spread;
    }
  }
  const FitOutcome fit = FitEllipticalGaussian(samples, start);
  m.fit = fit.converged && TakeFit(fit, static_cast<double>(bin), w, m);
  Trim(samples);
}

// The groups' sums, and the main one: not foreign light, then most pixels,
// then nearest the centre.
std::int32_t MainGroup(const WorkImage& image, const Pixels& pixels,
                       const std::vector<std::int32_t>& label, std::vector<Group>& groups,
                       double cx, double cy) {
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    Group& g = groups[static_cast<std::size_t>(label[i])];
    const auto [x, y] = pixels[i];
    const TColor c = image.Pixel(x, y);
    g.colour += SpotWeight(c);
    g.luma += LumaOf(c);
    ++g.count;
    g.sx += x;
    g.sy += y;
    g.x0 = std::min(g.x0, x);
    g.x1 = std::max(g.x1, x);
    g.y0 = std::min(g.y0, y);
    g.y1 = std::max(g.y1, y);
  }
  std::int32_t best = 0;
  const auto distance = [&](const Group& g) {
    const double n = static_cast<double>(g.count);
    return std::hypot(g.sx / n - cx, g.sy / n - cy);
  };
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const Group &g = groups[i], &b = groups[static_cast<std::size_t>(best)];
    if (g.Foreign() != b.Foreign()) {
      if (b.Foreign()) best = static_cast<std::int32_t>(i);
    } else if (g.count > b.count || (g.count == b.count && distance(g) < distance(b))) {
      best = static_cast<std::int32_t>(i);
    }
  }
  return best;
}

}  // namespace

MainSpot MeasureMainSpot(const WorkImage& image, const Pixels& pixels, std::int64_t x0,
                         std::int64_t x1, std::int64_t y0, std::int64_t y1, double cx, double cy,
                         const MainSpotSettings& settings) {
  MainSpot m;
  const auto picture = [&](std::int64_t x, std::int64_t y) { return image.Pixel(x, y); };
  if (pixels.empty()) {
    m.saturated = ClippedPatch(picture, x0, x1, y0, y1);
    return m;
  }
  std::int32_t count = 0;
  const std::vector<std::int32_t> label = LabelGroups(pixels, count);
  std::vector<Group> groups(static_cast<std::size_t>(count));
  const std::int32_t main = MainGroup(image, pixels, label, groups, cx, cy);
  const Group& g = groups[static_cast<std::size_t>(main)];
  const auto speck = [&](const Group& other) {
    return other.count < settings.min_pixels || other.Foreign();
  };
  for (const Group& other : groups) m.specks += speck(other);
  if (speck(g)) {
    m.saturated = ClippedPatch(picture, x0, x1, y0, y1);
    return m;
  }
  m.found = true;
  m.pixels = g.count;
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (static_cast<std::int32_t>(i) != main && !speck(groups[i]) &&
        static_cast<double>(groups[i].count) >= kSeveralShare * static_cast<double>(g.count))
      m.several = true;
  m.x = g.sx / static_cast<double>(g.count);
  m.y = g.sy / static_cast<double>(g.count);
  // The farthest by the square of the distance, then std::hypot's figure
  // of those as far within rounding.
  double far = 0;
  const auto square = [&](std::size_t i) {
    const double dx = pixels[i].first - m.x, dy = pixels[i].second - m.y;
    return dx * dx + dy * dy;
  };
  for (std::size_t i = 0; i < pixels.size(); ++i)
    if (label[i] == main) far = std::max(far, square(i));
  for (std::size_t i = 0; i < pixels.size(); ++i)
    if (label[i] == main && square(i) >= far * (1 - kRounding))
      m.max_radius =
          std::max(m.max_radius, std::hypot(pixels[i].first - m.x, pixels[i].second - m.y));
  m.edge = g.x0 == x0 || g.x1 == x1 || g.y0 == y0 || g.y1 == y1;
  thread_local Window w;
  MakeWindow(image, pixels, label, main, g, x0, x1, y0, y1, w);
  Levels levels = Background(w);
  const auto kept = [&](std::int64_t x, std::int64_t y) { return w.pixel[w.Index(x, y)]; };
  m.saturated = Saturated(w, g) || ClippedPatch(kept, w.x0, w.x1, w.y0, w.y1);
  const bool luma = ChooseWeight(w, levels);
  const double background = levels.background;
  MaskForeignLight(w, levels);
  m.weighted = WeightedCentre(w, background, levels.spread, m.weighted_x, m.weighted_y);
  if (!m.weighted) {
    m.weighted_x = m.x;
    m.weighted_y = m.y;
  }
  SecondMoments(w, background, m);
  // Half the group's radius: about one standard deviation of a Gaussian
  // spot at 1x exposure (the fit needs only a start).
  const double sigma0 =
      std::max(0.7, 0.5 * std::sqrt(static_cast<double>(g.count) / std::numbers::pi));
  // About 1.7 radii of 1/e^2 at 1x exposure: the profile is under 1 % there.
  const double reach = 0.9 * std::max(g.x1 - g.x0 + 1, g.y1 - g.y0 + 1) + 2;
  FitGaussian(w, background, luma ? levels.spread : 0.0, sigma0, reach, m);
  Trim(w.pixel);
  Trim(w.weight);
  Trim(w.kind);
  Trim(w.main);
  return m;
}

}  // namespace kelvarn
