// The accuracy table of the spot measures on a generated set with its
// ground truth: for each condition and method the RMS, 95th percentile and
// largest radial error of the centre (px), then the flags and widths.
//
//   spot_accuracy [seed [frames per condition [condition]]]   (defaults 2027 and 32)
//
// With a condition named, each of its frames is printed as well.
//
// The test (tests/test_spot_accuracy.cpp) uses another seed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/spot_frames.h"

using namespace kelvarn;
using namespace kelvarn::test_support;

namespace {

// Collects the error values of one table column and prints them as RMS, 95th percentile and
// maximum. With no values it prints a dash padded to the same 22 characters, so the columns after
// it stay aligned.
struct Errors {
  std::vector<double> e;
  void Add(double v) { e.push_back(v); }
  void Print() {
    if (e.empty()) {
      std::printf(" %21s", "-");
      return;
    }
    // Both the percentile's index and back() as the maximum need ascending order. The sort
    // reorders the stored values in place, which is why Print is not const.
    std::sort(e.begin(), e.end());
    double ss = 0;
    for (double v : e) ss += v * v;
    // The index is rounded down: 32 values give 0.95 * 32 = 30.4, so e[30], the second largest.
    const double p95 = e[std::min(e.size() - 1, static_cast<std::size_t>(0.95 * e.size()))];
    std::printf(" %6.3f %6.3f %7.3f", std::sqrt(ss / e.size()), p95, e.back());
  }
};

// The tallies and error lists of one condition. The lists can hold fewer values than frames, since
// some frames are counted but not measured for error.
struct Cell {
  Errors first100, all, main, weighted, fit, fit_w, d4s_w;
  int frames = 0, spot = 0, several = 0, saturated = 0, edge = 0, fit_failed = 0, beyond = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 2027;
  const int per_cell = argc > 2 ? std::atoi(argv[2]) : 32;
  const std::string shown = argc > 3 ? argv[3] : "";
  std::vector<std::string> order;
  std::map<std::string, Cell> cells;
  for (const SpotFrameRecipe& recipe : AccuracySet(seed, per_cell)) {
    // The map sorts its keys, so order keeps the conditions as they first appear. This test has to
    // come before cells[recipe.cell], which inserts the key.
    if (!cells.count(recipe.cell)) order.push_back(recipe.cell);
    Cell& c = cells[recipe.cell];
    const SpotFrame frame = MakeSpotFrame(recipe);
    const SpotResult r = MeasureSpotFrame(frame);
    const MainSpot& m = r.main;
    ++c.frames;
    c.spot += m.found;
    c.several += m.several;
    c.saturated += m.saturated;
    c.edge += m.found && m.edge;
    if (recipe.cell == shown && (!m.found || !frame.has_spot))
      std::printf("%s: main spot %lld px at (%.1f, %.1f), %lld pixels, %lld specks, saturated %d\n",
                  DescribeRecipe(recipe).c_str(), static_cast<long long>(m.pixels), m.x, m.y,
                  static_cast<long long>(r.count), static_cast<long long>(m.specks), m.saturated);
    // A centre error needs a true spot, a found one and no second spot to confuse them. Other
    // frames add only to the tallies above.
    if (!frame.has_spot || !m.found || recipe.second_spot) continue;
    // NOLINTNEXTLINE(bugprone-integer-division)
    const double cx = frame.image.Width() / 2, cy = frame.image.Height() / 2;
    c.first100.Add(CentreError(frame, r.SpotX, r.SpotY));
    c.all.Add(CentreError(frame, r.AllX, r.AllY));
    // The main spot's positions are picture coordinates, so they are turned into offsets from the
    // centre with y pointing up: with cy = 540, m.y = 537 becomes +3. SpotX and AllX above are
    // passed on unconverted.
    c.main.Add(CentreError(frame, m.x - cx, cy - m.y));
    c.weighted.Add(CentreError(frame, m.weighted_x - cx, cy - m.weighted_y));
    // Counted only among frames that reach this point. The fit columns cover successful fits
    // alone, so read them together with this tally.
    c.fit_failed += !m.fit;
    if (m.fit) {
      const double e = CentreError(frame, m.fit_x - cx, cy - m.fit_y);
      c.fit.Add(e);
      c.beyond += e > 0.25;
      // Size of the relative width error in percent: 5.1 against a true 5 adds 2.
      c.fit_w.Add(std::abs(m.fit_w_major / frame.w_major - 1) * 100);
    }
    // The width errors here keep their sign, unlike those in the table, so a single frame shows
    // whether its width came out too large or too small.
    if (recipe.cell == shown)
      std::printf("%s: %lld px, fit %.3f weighted %.3f fit_w %.2f%% d4s %.2f%%\n",
                  DescribeRecipe(recipe).c_str(), static_cast<long long>(m.pixels),
                  CentreError(frame, m.fit_x - cx, cy - m.fit_y),
                  CentreError(frame, m.weighted_x - cx, cy - m.weighted_y),
                  (m.fit_w_major / frame.w_major - 1) * 100,
                  (m.d4s_major / 2 / frame.w_major - 1) * 100);
    // d4s_major is a full width and w_major half of one, hence the division by 2: 10.2 against 5
    // gives 2 percent. It depends on its own flag, not on the fit's success.
    if (m.d4s) c.d4s_w.Add(std::abs(m.d4s_major / 2 / frame.w_major - 1) * 100);
  }
  std::printf("Centre error, px: RMS p95 max per method (seed %u, %d frames per condition)\n", seed,
              per_cell);
  std::printf("%-20s %21s %21s %21s %21s %21s\n", "condition", "first100", "all", "main",
              "weighted", "fit");
  for (const std::string& name : order) {
    Cell& c = cells[name];
    std::printf("%-20s", name.c_str());
    // Pointers avoid copying the lists, and Print can sort them where they are.
    for (Errors* e : {&c.first100, &c.all, &c.main, &c.weighted, &c.fit}) e->Print();
    std::printf("\n");
  }
  std::printf("\n%-20s %6s %6s %8s %9s %5s %10s %9s %23s %23s\n", "condition", "frames", "spot",
              "several", "saturated", "edge", "fit-failed", "fit>0.25",
              "fit_w_major err % (RMS p95 max)", "d4s_major/2 err %");
  for (const std::string& name : order) {
    Cell& c = cells[name];
    std::printf("%-20s %6d %6d %8d %9d %5d %10d %9d", name.c_str(), c.frames, c.spot, c.several,
                c.saturated, c.edge, c.fit_failed, c.beyond);
    c.fit_w.Print();
    c.d4s_w.Print();
    std::printf("\n");
  }
  return 0;
}
