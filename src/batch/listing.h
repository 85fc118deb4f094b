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

// The orders a command-line run lists its files in: by name as above (the
// window's order), or by name with each run of digits taken as the number
// it writes ("img2" before "img10").
enum class NameOrder { kName, kNatural };

// The names of the entries of `directory` that match at least one of
// `patterns` (MatchesNamePattern), each once, "." and ".." never, in the
// order `order`. A directory that cannot be listed gives none.
std::vector<std::string> ListMatchingEntries(const Directory& directory,
                                             const std::vector<std::string>& patterns,
                                             NameOrder order = NameOrder::kName);

// The order above: true when a goes before b.
bool ListingOrder(const std::string& a, const std::string& b);

// The natural order: the names compared as ListingOrder does, but where
// both have a run of decimal digits, the runs compared by the numbers they
// write (leading zeros aside); names equal so are in ListingOrder.
bool NaturalOrder(const std::string& a, const std::string& b);

}  // namespace kelvarn
