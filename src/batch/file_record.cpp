/*
 * Turns the result of a spot search into the flags, texts and cells that the reports print, and
 * passes the finished record to the sinks. CompleteMeasured drives the steps for a measured file
 * and CompleteFailed those for an unreadable one. Both work only on the record they are given, so
 * nothing is kept between files. HandOut then delivers the record and undoes the delivery when a
 * sink throws.
 */
#include "batch/file_record.h"

#include "base/number_text.h"

namespace kelvarn {

// Leaves the off-target and unreadable bits clear: CompleteMeasured sets the first, which needs
// the alignment, and CompleteFailed the second.
FileFlags FlagsOf(const SpotResult& r, bool damaged) {
  FileFlags flags;
  flags[kFlagNone] = r.count == 0;
  flags[kFlagTooMany] = r.count > kMaxRecordedPixels;
  flags[kFlagEdge] = r.edge_count > 0;
  flags[kFlagDamaged] = damaged;
  flags[kFlagSeveral] = r.groups > 1;
  return flags;
}

std::string FlagsText(FileFlags flags) {
  std::string text;
  // The bit number doubles as the index into kFlagNames, so the enum and the names must keep the
  // same order. Edge and several together give "edge;several".
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    if (!flags[i]) continue;
    if (!text.empty()) text += ';';
    text += kFlagNames[i];
  }
  return text;
}

std::string NumberText(double value) {
  const std::string text = FixedText(value);
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

std::string MainFlagsText(const SpotResult& r, bool damaged) {
  const MainSpot& m = r.main;
  // Each condition pairs with the name at the same index below. Without a main spot, "several",
  // "edge" and "fit-failed" are held back, while "saturated" and "damaged" can still follow
  // "none".
  const bool flags[] = {!m.found, m.found && m.several, m.found && m.edge, m.saturated,
                        damaged,  m.found && !m.fit};
  const char* names[] = {"none", "several", "edge", "saturated", "damaged", "fit-failed"};
  std::string text;
  for (std::size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i)
    if (flags[i]) text += (text.empty() ? "" : ";") + std::string(names[i]);
  return text;
}

namespace {

// The main spot's cells of NumberCells.
void FillMainCells(const SpotResult& r, bool damaged, NumberCells& c) {
  const MainSpot& m = r.main;
  c.main_flags = MainFlagsText(r, damaged);
  c.specks = std::to_string(m.specks);
  c.main_pixels = std::to_string(m.pixels);
  // The speck and pixel counts are already written, so they appear even without a main spot; the
  // position and width cells stay empty.
  if (!m.found) return;
  // The sum is converted before halving, which keeps a half pixel: 0 and 9 give 4.5.
  const double cx = static_cast<double>(r.x_first + r.x_last) / 2;
  const double cy = static_cast<double>(r.y_first + r.y_last) / 2;
  const auto right = [&](double x) { return NumberText(x - cx); };
  // Image rows count downwards, so the subtraction is reversed: with cy 4.5, row 2 becomes 2.5.
  const auto up = [&](double y) { return NumberText(cy - y); };
  c.main_x = right(m.x);
  c.main_y = up(m.y);
  if (m.weighted) {
    c.weighted_x = right(m.weighted_x);
    c.weighted_y = up(m.weighted_y);
  }
  if (m.fit) {
    c.fit_x = right(m.fit_x);
    c.fit_y = up(m.fit_y);
    c.fit_sd = NumberText(m.fit_sd);
    c.fit_w_major = NumberText(m.fit_w_major);
    c.fit_w_minor = NumberText(m.fit_w_minor);
    c.fit_angle = NumberText(m.fit_angle);
  }
  if (m.d4s) {
    c.d4s_major = NumberText(m.d4s_major);
    c.d4s_minor = NumberText(m.d4s_minor);
    c.d4s_angle = NumberText(m.d4s_angle);
  }
}

}  // namespace

NumberCells NumberCellsOf(const SpotResult& r, bool damaged) {
  NumberCells c;
  if (r.count == 0) {
    c.pixels = c.groups = "0";
  } else {
    c.spot_x = NumberText(r.SpotX);
    c.spot_y = NumberText(r.SpotY);
    c.spot_max_radius = NumberText(r.SpotMaxRadius);
    c.pixels = std::to_string(r.count);
    c.edge_pixels = std::to_string(r.edge_count);
    c.all_x = NumberText(r.AllX);
    c.all_y = NumberText(r.AllY);
    c.all_max_radius = NumberText(r.AllMaxRadius);
    c.groups = std::to_string(r.groups);
  }
  FillMainCells(r, damaged, c);
  return c;
}

void AlignmentCells(const SpotResult& r, CentroidRule rule, const std::optional<Offset>& offset,
                    const Alignment& a, NumberCells& c) {
  const auto cell = [&](double pixels, OffsetUnit unit) {
    const std::optional<double> value = InUnit(a, pixels, unit);
    return value ? NumberText(*value) : std::string();
  };
  if (offset) {
    // Rows follow the order of `units` below, columns are x, y and length; a new unit needs both
    // extended.
    std::string* cells[3][3] = {{&c.offset_x, &c.offset_y, &c.offset},
                                {&c.offset_x_um, &c.offset_y_um, &c.offset_um},
                                {&c.offset_x_urad, &c.offset_y_urad, &c.offset_urad}};
    const OffsetUnit units[] = {OffsetUnit::kPixel, OffsetUnit::kMicrometre,
                                OffsetUnit::kMicroradian};
    for (std::size_t u = 0; u < 3; ++u) {
      *cells[u][0] = cell(offset->x, units[u]);
      *cells[u][1] = cell(offset->y, units[u]);
      *cells[u][2] = cell(offset->r, units[u]);
    }
    c.radius_um = cell(ChosenNumbers(r, rule).max_radius, OffsetUnit::kMicrometre);
  }
  if (r.main.found && r.main.d4s) {
    c.d4s_major_um = cell(r.main.d4s_major, OffsetUnit::kMicrometre);
    c.d4s_minor_um = cell(r.main.d4s_minor, OffsetUnit::kMicrometre);
  }
}

void CompleteMeasured(FileRecord& record, CentroidRule rule, const Alignment& alignment) {
  // The offset comes first because the off-target flag and the alignment cells read it.
  record.offset = OffsetOf(record.result, rule, alignment);
  record.flags = FlagsOf(record.result, record.damaged);
  record.flags[kFlagOffTarget] = record.offset && OffTarget(alignment, *record.offset);
  record.flags_text = FlagsText(record.flags);
  record.cells = NumberCellsOf(record.result, record.damaged);
  // Must follow the assignment above, which replaces all the cells and would wipe these.
  AlignmentCells(record.result, rule, record.offset, alignment, record.cells);
  record.iso_time = record.time ? IsoTime(*record.time) : "";
}

void CompleteFailed(FileRecord& record) {
  record.flags = FileFlags().set(kFlagUnreadable);
  record.flags_text = kUnreadableFlag;
  record.cells = {};
  record.iso_time = record.time ? IsoTime(*record.time) : "";
}

void HandOut(std::span<RecordSink* const> sinks, const FileRecord& record) {
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    try {
      // If the third of three sinks throws, i is 2 and TakeBack runs on sinks 1 and 0. The sink
      // that threw is not asked to take anything back.
      sinks[i]->Take(record);
    } catch (...) {
      while (i-- > 0) sinks[i]->TakeBack();
      throw;
    }
  }
}

}  // namespace kelvarn
