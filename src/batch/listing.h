// The entries of a directory that a batch run processes.
#pragma once

#include <string>
#include <vector>

#include "base/directory.h"
#include "base/name_pattern.h"

namespace kelvarn {

// The names of the entries of `directory` whose names end in ".jpg" without
// regard to case, of every kind (directories and hidden entries included;
// ".jpeg" is not listed). Sorted by name with ASCII letters folded to upper
// case, ties by byte order. A directory that cannot be listed gives none.
std::vector<std::string> ListJpegEntries(const Directory& directory);

// True when `name` ends in ".jpg" without regard to case: the names listed.
bool EndsInJpg(const char* name);

// The names of the entries of `directory` that match at least one of
// `patterns` (MatchesNamePattern), each once, "." and ".." never, in the
// order of ListJpegEntries. A directory that cannot be listed gives none.
std::vector<std::string> ListMatchingEntries(const Directory& directory,
                                             const std::vector<std::string>& patterns);

// The order above: true when a goes before b.
bool ListingOrder(const std::string& a, const std::string& b);

}  // namespace kelvarn
