// Records of files as a run's workers make them, for tests of the sinks.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/errors.h"
#include "batch/file_record.h"

namespace kelvarn::testing_support {

// A measured file's record.
inline FileRecord MeasuredRecord(std::string name, const SpotResult& result, bool damaged,
                                 std::optional<FileTime> time, std::string png = "") {
  FileRecord r;
  r.name = std::move(name);
  r.result = result;
  r.damaged = damaged;
  r.time = time;
  r.thumbnail = std::move(png);
  CompleteMeasured(r);
  return r;
}

// The record of a file that could not be measured, with `message`.
inline FileRecord FailedRecord(std::string name, std::optional<FileTime> time,
                               std::string message) {
  FileRecord r;
  r.name = std::move(name);
  r.time = time;
  r.failure = std::make_exception_ptr(Exception(message));
  r.message = std::move(message);
  CompleteFailed(r);
  return r;
}

}  // namespace kelvarn::testing_support
