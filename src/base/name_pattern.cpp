/*
 * Matches file names against wildcard patterns and names what makes a pattern unsound. The matcher
 * walks pattern and name together and hands each bracket set to two helpers, one finding its end
 * and the other testing a byte against it. The checker uses the same end finder, so both agree on
 * where a set closes. The matcher doesn't run the checker itself.
 */
#include "base/name_pattern.h"

#include "base/ascii.h"

namespace kelvarn {
namespace {

// The end of the set that starts at pattern[i] (just after its '['): the
// index of its closing ']', or npos when it has none.
std::size_t SetEnd(std::string_view pattern, std::size_t i) {
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading ']' is a member
  for (; i < pattern.size(); ++i) {
    // An escaped ']' doesn't close the set, so the byte after a backslash is skipped.
    if (pattern[i] == '\\')
      ++i;
    else if (pattern[i] == ']')
      return i;
  }
  return std::string_view::npos;
}

// True when the byte `c` is in the set pattern[begin, end) (after its '[').
bool InSet(std::string_view pattern, std::size_t begin, std::size_t end, char c) {
  bool negated = false;
  if (pattern[begin] == '!' || pattern[begin] == '^') {
    negated = true;
    ++begin;
  }
  const auto folded = [](char x) { return static_cast<unsigned char>(AsciiLower(x)); };
  const unsigned char b = folded(c);
  bool in = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (pattern[i] == '\\') ++i;
    const unsigned char lo = folded(pattern[i]);
    unsigned char hi = lo;
    // A '-' makes a range only when a member follows it before the end; in "[a-]" it is an
    // ordinary member.
    if (i + 2 < end && pattern[i + 1] == '-') {
      i += 2;
      if (pattern[i] == '\\') ++i;
      hi = folded(pattern[i]);
    }
    // Both bounds are folded before comparing, so "[A-F]" takes 'd', and a range whose folded
    // bounds are reversed takes nothing.
    if (lo <= b && b <= hi) in = true;
  }
  return in != negated;
}

}  // namespace

std::string NamePatternProblem(std::string_view pattern) {
  if (pattern.empty()) return "the pattern is empty";
  if (pattern.find('/') != std::string_view::npos)
    return "the pattern matches file names, which have no '/'";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return "the pattern ends in a backslash";
    } else if (pattern[i] == '[') {
      // Jumps to the closing ']', so that '*', '?' or '[' inside a set is not examined as pattern
      // syntax.
      i = SetEnd(pattern, i + 1);
      if (i == std::string_view::npos) return "the pattern has a '[' without its ']'";
    }
  }
  return "";
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  // The usual backtracking to the last '*': linear in the name per star.
  std::size_t p = 0, n = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    bool step = false;
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        // Records where to resume after the star, which at first takes no bytes.
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (c == '?') {
        step = true;
        ++p;
      } else if (c == '[' && SetEnd(pattern, p + 1) != std::string_view::npos) {
        const std::size_t end = SetEnd(pattern, p + 1);
        step = InSet(pattern, p + 1, end, name[n]);
        p = end + 1;
      } else {
        // A backslash with nothing after it stands for itself, which keeps q inside the pattern.
        const std::size_t q = (c == '\\' && p + 1 < pattern.size()) ? p + 1 : p;
        step = AsciiLower(pattern[q]) == AsciiLower(name[n]);
        p = q + 1;
      }
    }
    if (step) {
      ++n;
    } else if (star_p != std::string_view::npos) {
      // Lets the last star take one more byte and retries from there. With "*ab" and "aab", 'b'
      // fails on the second 'a', so the star takes the first 'a' and "ab" then matches the rest.
      p = star_p;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over other than stars means that the name ended too early.
  return p == pattern.size();
}

bool MatchesAnyPattern(const std::vector<std::string>& patterns, std::string_view name) {
  for (const std::string& pattern : patterns)
    if (MatchesNamePattern(pattern, name)) return true;
  return false;
}

const std::vector<std::string>& DefaultNamePatterns() {
  static const std::vector<std::string> patterns = {"*.jpg"};
  return patterns;
}

}  // namespace kelvarn
