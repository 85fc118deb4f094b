// The CSV report of a command-line batch: one row per processed file.
#pragma once

#include <cstdio>
#include <string>

#include "spot/find_spot.h"

namespace kelvarn::report {

// The flags of one file, separated by ";": "none" (no spot pixel),
// "too-many" (more than 100), "edge" (a spot pixel on the border of the
// search square, or on the image's border inside the square, so the spot
// may be cut), "damaged" (the decoder went past truncated or corrupt data).
// Empty when none applies.
std::string ReportFlags(const SpotResult& result, bool damaged);

// A number as the report shows it: FixedText without its leading blanks
// ("-1.250", "12.000").
std::string NumberText(double value);

// A field quoted as CSV needs it: quotes doubled, the field in quotes when
// it holds a comma, quote, CR or LF, or begins or ends with a blank.
std::string CsvField(const std::string& text);

// The header row, and the row of one file (both without line end). The last
// column, edge_pixels, counts the spot pixels that make the "edge" flag.
std::string ReportHeader();
std::string ReportRow(const std::string& name, const SpotResult& result, bool damaged);

}  // namespace kelvarn::report
