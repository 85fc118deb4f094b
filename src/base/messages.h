// How failures are worded for the user.
#pragma once

#include <string>
#include <string_view>

namespace kelvarn {

// The message as the error box shows it: "." appended when the message is
// not empty and its last character's code is above that of "." (0x2E).
std::string BoxMessage(std::string_view message);

// The application title from the executable's path: the part after the last
// "/", cut at its first ".", first character kept, the rest in lower case.
// "/usr/bin/kelvarn" gives "kelvarn", "ABC.Test" gives "Abc".
std::string ApplicationTitle(std::string_view executable_path);

// The three-line start-up failure report (each line ends in "\n"):
// "Exception <kind> in module <module> at <address>.", the message with "."
// appended unless it is empty or already ends in ".", and an empty line.
std::string StartupFailureReport(std::string_view kind, std::string_view module,
                                 unsigned long address, std::string_view message);

}  // namespace kelvarn
