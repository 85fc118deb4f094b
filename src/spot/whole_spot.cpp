#include "spot/whole_spot.h"

#include <cmath>

namespace kelvarn {

std::int32_t SpotGroups::Find(std::int32_t label) {
  while (parent_[label] != label) {
    parent_[label] = parent_[parent_[label]];
    label = parent_[label];
  }
  return label;
}

void SpotGroups::Unite(std::int32_t a, std::int32_t b) {
  a = Find(a);
  b = Find(b);
  if (a == b) return;
  parent_[b] = a;
  --groups_;
}

void SpotGroups::EndColumn() {
  // Only the runs of the column just ended can touch later pixels: their
  // groups get new labels from 0 up, so the labels never outnumber the runs
  // of two columns, however many pixels the square holds.
  std::vector<std::int32_t> fresh(parent_.size(), -1);
  std::int32_t next = 0;
  for (Run& run : current_) {
    const std::int32_t root = Find(run.label);
    if (fresh[root] < 0) fresh[root] = next++;
    run.label = fresh[root];
  }
  parent_.resize(static_cast<std::size_t>(next));
  for (std::int32_t i = 0; i < next; ++i) parent_[i] = i;
  previous_.swap(current_);
  current_.clear();
  scan_ = 0;
}

void SpotGroups::Add(std::int64_t x, std::int64_t y) {
  if (any_ && x != column_) {
    EndColumn();
    if (x != column_ + 1) {  // a column without pixels between: nothing touches
      previous_.clear();
      parent_.clear();
    }
  }
  any_ = true;
  column_ = x;
  if (!current_.empty() && current_.back().last + 1 == y) {
    current_.back().last = y;
  } else {
    const auto label = static_cast<std::int32_t>(parent_.size());
    parent_.push_back(label);
    ++groups_;
    current_.push_back({y, y, label});
  }
  // The pixel touches the runs of the previous column that reach y - 1..y + 1;
  // runs ending above y - 1 can touch no later pixel of this column.
  Run& run = current_.back();
  while (scan_ < previous_.size() && previous_[scan_].last < y - 1) ++scan_;
  for (std::size_t i = scan_; i < previous_.size() && previous_[i].first <= y + 1; ++i)
    Unite(previous_[i].label, run.label);
}

std::int64_t SpotGroups::Count() { return groups_; }

void WholeSpot::Add(std::int64_t x, std::int64_t y) {
  ++count_;
  sum_x_ += x;
  sum_y_ += y;
  if (columns_.empty() || columns_.back().x != x)
    columns_.push_back({x, y, y});
  else
    columns_.back().bottom = y;
  groups_.Add(x, y);
}

double WholeSpot::MeanX() const {
  return count_ == 0 ? 0 : static_cast<double>(sum_x_) / static_cast<double>(count_);
}

double WholeSpot::MeanY() const {
  return count_ == 0 ? 0 : static_cast<double>(sum_y_) / static_cast<double>(count_);
}

double WholeSpot::MaxRadius() const {
  const double mx = MeanX(), my = MeanY();
  double most = 0;
  for (const Column& c : columns_) {
    const double x = static_cast<double>(c.x);
    for (const std::int64_t yi : {c.top, c.bottom}) {
      const double y = static_cast<double>(yi);
      const double d = std::sqrt((mx - x) * (mx - x) + (my - y) * (my - y));
      if (d > most) most = d;
    }
  }
  return most;
}

}  // namespace kelvarn
