// The whole-spot measurement: what the search's scan gives over *every*
// matching pixel of the square (the stored rule sums only the first 100),
// gathered pixel by pixel in the scan's own order, without a second pass.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvarn {

// Counts the separate spots: groups of pixels connected through any of
// their 8 neighbours. Pixels must be added column by column (x ascending),
// each column top down (y ascending), as the search scans; the cost is that
// of the runs of consecutive pixels in a column, not of the square.
class SpotGroups {
 public:
  void Add(std::int64_t x, std::int64_t y);
  // The number of groups of the pixels added so far.
  std::int64_t Count();

 private:
  struct Run {
    std::int64_t first, last;  // y, both ends included
    std::int32_t label;
  };
  std::int32_t Find(std::int32_t label);
  void Unite(std::int32_t a, std::int32_t b);
  void EndColumn();

  std::int64_t column_ = 0;
  bool any_ = false;
  std::vector<Run> previous_, current_;  // the runs of the last two columns
  std::size_t scan_ = 0;                 // first run of previous_ that may still touch
  std::vector<std::int32_t> parent_;     // union-find over run labels
  std::int64_t groups_ = 0;
};

// Centroid, largest radius and groups of all the pixels added (same order
// as SpotGroups). The sums are exact (integers); the farthest pixel from the
// centroid is always the top or bottom pixel of its column, so only those
// are kept.
class WholeSpot {
 public:
  void Add(std::int64_t x, std::int64_t y);

  std::int64_t Count() const { return count_; }
  // The centroid in image coordinates; (0, 0) without pixels.
  double MeanX() const;
  double MeanY() const;
  // The largest distance of a pixel from the centroid, as
  // sqrt((mx - x)^2 + (my - y)^2); 0 without pixels.
  double MaxRadius() const;
  std::int64_t Groups() { return groups_.Count(); }

 private:
  struct Column {
    std::int64_t x, top, bottom;
  };
  std::int64_t count_ = 0, sum_x_ = 0, sum_y_ = 0;
  std::vector<Column> columns_;
  SpotGroups groups_;
};

}  // namespace kelvarn
