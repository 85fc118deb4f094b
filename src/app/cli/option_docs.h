// The documentation of kelvarn-cli made from its option table
// (option_table.h): the text of --help, the manual's synopsis and OPTIONS
// entries, and the bash completion. The build writes the manual and the
// completion with kelvarn-cli-docs (generate_docs.cpp).
#pragma once

#include <string>
#include <string_view>

#include "app/cli/option_table.h"

namespace kelvarn::cli {

// An option as the help and the manual name it: "--jobs N", "--existing".
std::string Named(const OptionEntry& option);

// An option's name as roff writes it: "\-\-keep\-going".
std::string RoffName(std::string_view name);

// The manual's SYNOPSIS body: a line group per command with the options it
// takes, then the options that stand alone.
std::string ManualSynopsis();

// The manual's OPTIONS entries (.TP, the option's name and value, its
// commands and long help), one per option of the table, in its order.
std::string ManualOptions();

// The manual made from `page`: its lines "@SYNOPSIS@" and "@OPTIONS@"
// replaced by ManualSynopsis() and ManualOptions(). Throws
// std::invalid_argument when either line is missing.
std::string Manual(std::string_view page);

// The bash completion script: commands, each command's options, the values
// of options with choices, files for paths, folders or files for operands.
std::string BashCompletion();

}  // namespace kelvarn::cli
