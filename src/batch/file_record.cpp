#include "batch/file_record.h"

#include "base/number_text.h"

namespace kelvarn {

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

NumberCells NumberCellsOf(const SpotResult& r) {
  if (r.count == 0) return {"", "", "", "0", "", "", "", "", "0"};
  return {NumberText(r.SpotX),     NumberText(r.SpotY),          NumberText(r.SpotMaxRadius),
          std::to_string(r.count), std::to_string(r.edge_count), NumberText(r.AllX),
          NumberText(r.AllY),      NumberText(r.AllMaxRadius),   std::to_string(r.groups)};
}

void CompleteMeasured(FileRecord& record) {
  record.flags = FlagsOf(record.result, record.damaged);
  record.flags_text = FlagsText(record.flags);
  record.cells = NumberCellsOf(record.result);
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
      sinks[i]->Take(record);
    } catch (...) {
      while (i-- > 0) sinks[i]->TakeBack();
      throw;
    }
  }
}

}  // namespace kelvarn
