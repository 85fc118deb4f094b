// File name patterns as fnmatch(3) takes them, matched byte by byte with
// ASCII letters folded whatever the locale: the names a batch or a watch
// measures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvarn {

// The patterns of a batch run and a watch unless told otherwise: "*.jpg".
const std::vector<std::string>& DefaultNamePatterns();

// What is wrong with `pattern` as a file name pattern (empty, a '/', an
// unclosed '[' or a trailing backslash), or "" when it is sound.
std::string NamePatternProblem(std::string_view pattern);

// True when the file name `name` matches the sound `pattern` as fnmatch(3)
// without flags would ('*' any run of bytes, '?' one byte, "[...]" one byte
// of a set with ranges and '!' or '^' for the rest, a backslash quoting the next
// byte; a leading '.' is matched like any other byte), with ASCII letters
// compared without regard to case whatever the locale, byte by byte (a
// multibyte character is several bytes for '?'; named classes such as
// "[:alpha:]" are not supported).
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

// True when `name` matches at least one of `patterns`.
bool MatchesAnyPattern(const std::vector<std::string>& patterns, std::string_view name);

}  // namespace kelvarn
