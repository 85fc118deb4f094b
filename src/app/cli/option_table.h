// The commands and options of kelvarn-cli, each declared once. The parser
// (options.cpp), --help, the manual's synopsis and OPTIONS section and the
// bash completion (option_docs.h) are all made from these two tables, and the
// documentation test checks the installed manual against them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/cli/options.h"

namespace kelvarn::cli {

// The commands an option is for, as bits of a set. An option for none of
// them (--help, --version) stands alone on the command line.
enum CommandBit : unsigned {
  kForFind = 1,
  kForProbe = 2,
  kForBatch = 4,
  kForWatch = 8,
  kForEvery = kForFind | kForProbe | kForBatch | kForWatch,
  kAlone = 0,
};

// What an option's value is, which also says what the completion offers.
enum class ValueKind {
  kNone,    // a switch: no value
  kText,    // any text, checked by the option's setter; nothing to complete
  kChoice,  // one of `choices`
  kPath,    // a file to write
};

struct OptionEntry {
  const char* name;   // "--radius"
  const char* alias;  // another name it is taken by, shown nowhere ("-h"), or nullptr
  const char* value;  // the value's name in the help ("TEXT"); nullptr for a switch
  ValueKind kind;
  const char* choices;  // kChoice: the values, separated by single blanks
  unsigned commands;    // CommandBit set
  // --help: the text right of the option's name, its lines separated by
  // '\n' and wrapped to end by column 88 once indented by 17 columns. The
  // commands ("batch, watch: ") are put before it. A line "@COLUMNS@" (here
  // and in long_help) stands for the CSV report's columns, which the help
  // and the manual list from the report's own table.
  const char* short_help;
  // The manual: the roff body of the option's entry (after its .TP line and
  // the commands), lines separated by '\n'.
  const char* long_help;
  // Takes the value (or "" for a switch) into `options`. On a value that is
  // not valid returns false and sets `error` to one line saying why.
  bool (*set)(Options& options, const std::string& value, std::string& error);
};

struct CommandEntry {
  Command command;
  const char* name;      // "batch"
  CommandBit bit;        // the bit of the options it takes
  const char* operands;  // "FILE X Y"
  const char* wants;     // what its usage error names: "one DIR"
  // --help: the text right of the command's name, as OptionEntry::short_help
  // but indented by 9 columns.
  const char* short_help;
};

// The options in the order the help and the manual list them.
std::span<const OptionEntry> OptionTable();
// The commands in the order of the help's synopsis.
std::span<const CommandEntry> CommandTable();

// The option named `name` ("--jobs"), or nullptr.
const OptionEntry* FindOption(std::string_view name);
// The command named `name` ("watch"), or nullptr.
const CommandEntry* FindCommand(std::string_view name);

// The commands of `commands` in table order joined as in a sentence, with
// `last` before the last one: "batch, watch" or "batch and watch".
std::string CommandNames(unsigned commands, const char* separator, const char* last);

}  // namespace kelvarn::cli
