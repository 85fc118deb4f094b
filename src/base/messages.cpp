/*
 * Words failures for the user: plain string functions that share no state, take views and return
 * new strings, and handle empty input without failing.
 */
#include "base/messages.h"

#include <cstdio>

#include "base/ascii.h"

namespace kelvarn {

std::string BoxMessage(std::string_view message) {
  std::string text(message);
  // The cast keeps UTF-8 bytes above 0x7F from comparing as negative. "Done!" stays as it is,
  // while "Sure?" becomes "Sure?.".
  if (!text.empty() && static_cast<unsigned char>(text.back()) > 0x2E) text += '.';
  return text;
}

std::string ApplicationTitle(std::string_view executable_path) {
  std::size_t slash = executable_path.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) title[i] = AsciiLower(title[i]);
  return title;
}

std::string StartupFailureReport(std::string_view kind, std::string_view module,
                                 unsigned long address, std::string_view message) {
  char addr[32];
  // The mask keeps the low 32 bits, so there are exactly eight digits: 0x123456789 gives
  // "23456789".
  std::snprintf(addr, sizeof addr, "%08lX", address & 0xFFFFFFFFul);
  std::string report = "Exception ";
  report += kind;
  report += " in module ";
  report += module;
  report += " at ";
  report += addr;
  report += ".\n";
  report += message;
  if (!message.empty() && message.back() != '.') report += '.';
  report += "\n\n";
  return report;
}

}  // namespace kelvarn
