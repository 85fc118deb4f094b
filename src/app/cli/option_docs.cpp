/*
 * Turns the option and command tables into the --help text, the manual's generated sections and
 * the bash completion. The builders walk OptionTable() and CommandTable() in table order and pick
 * rows by command bits or value kind, so a new row reaches every output without a change here.
 * Manual() splices ManualSynopsis() and ManualOptions() into a page, while HelpText() keeps its
 * text after the first call. The small helpers pad, wrap and escape, because each output has its
 * own layout rules.
 */
#include "app/cli/option_docs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/cli/options.h"
#include "report/report.h"

namespace kelvarn::cli {
namespace {

// The CSV report's columns, "file, spot_x, ..." in the order of its table
// (report::kColumns), in lines of at most `width` characters (one line for
// 0).
std::string ColumnList(std::size_t width) {
  std::string out, line;
  for (const report::Column& column : report::kColumns) {
    // A column with a null csv name has no place in the CSV, so it is left out of the list.
    if (column.csv == nullptr) continue;
    const std::string word = column.csv;
    // The 2 counts the ", " before the word. The test for a non-empty line lets a word longer than
    // `width` stand alone instead of following an empty line.
    if (!line.empty() && width > 0 && line.size() + 2 + word.size() > width) {
      out += line + ",\n";
      line.clear();
    } else if (!line.empty()) {
      line += ", ";
    }
    line += word;
  }
  return out + line;
}

// `text` with its "@COLUMNS@" (if any) replaced by ColumnList(width).
std::string WithColumns(std::string text, std::size_t width) {
  const std::string mark = "@COLUMNS@";
  // The first mark is the one replaced, and the inserted list is not searched again.
  if (const std::size_t at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), ColumnList(width));
  return text;
}

// The synopsis lines of --help end by this column.
constexpr std::size_t kSynopsisWidth = 82;
// Where the text of an option's help starts, and of a command's.
constexpr std::size_t kOptionIndent = 17;
// Two blanks, the longest command name (5 letters, as "probe") and two more blanks make 9.
constexpr std::size_t kCommandIndent = 9;
// The lines of the help end by this column.
constexpr std::size_t kHelpWidth = 88 - kOptionIndent;

// "batch, watch: " before the help of an option for some commands only.
std::string CommandsPrefix(unsigned commands) {
  // These options get no prefix, since a list of all commands, or of none, would tell the reader
  // nothing.
  if (commands == kForEvery || commands == kAlone) return "";
  return CommandNames(commands, ", ", ", ") + ": ";
}

// `label` indented by 2, then the lines of `text`, the first one right of
// the label (at least two blanks after it), every line at `indent`.
std::string Entry(const std::string& label, const std::string& text, std::size_t indent) {
  std::string out = "  " + label;
  // "--radius TEXT" ends at 15, so two blanks bring it to 17. "--min-pixels N" ends at 16 and
  // still gets two blanks, so its first line starts one column late.
  out.append(out.size() + 2 <= indent ? indent - out.size() : 2, ' ');
  for (const char c : text) {
    out += c;
    // `text` must not end in a line break, or a line of blanks would follow it.
    if (c == '\n') out.append(indent, ' ');
  }
  return out + "\n";
}

// The synopsis line of `command`, wrapped under its first option.
std::string HelpSynopsis(const CommandEntry& command, std::size_t name_width) {
  std::string name(command.name);
  name.resize(name_width, ' ');
  const std::string start = "  kelvarn-cli " + name + " ";
  std::vector<std::string> words;
  for (const OptionEntry& o : OptionTable())
    if ((o.commands & command.bit) != 0) words.push_back("[" + Named(o) + "]");
  words.emplace_back(command.operands);
  std::string out = start, line = start;
  // `line` mirrors the last line of `out` and serves for measuring alone. After a wrap it restarts
  // as blanks as wide as `start`, which puts the next word under the first option with no
  // separating blank.
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first test keeps a word too long for the width on the line it starts, instead of
    // wrapping without end or leaving an empty line.
    if (line.size() > start.size() && line.size() + 1 + words[i].size() > kSynopsisWidth) {
      out += "\n" + std::string(start.size(), ' ');
      line = std::string(start.size(), ' ');
    } else if (i > 0) {
      out += ' ';
      line += ' ';
    }
    out += words[i];
    line += words[i];
  }
  return out + "\n";
}

// "--help | --version": the options that stand alone.
std::string AloneOptions(const char* separator, bool roff) {
  std::string out;
  for (const OptionEntry& o : OptionTable()) {
    if (o.commands != kAlone) continue;
    if (!out.empty()) out += separator;
    out += roff ? RoffName(o.name) : o.name;
  }
  return out;
}

std::string BuildHelpText() {
  std::size_t name_width = 0;
  for (const CommandEntry& c : CommandTable()) name_width = std::max(name_width, strlen(c.name));
  std::string text = "Usage:\n";
  for (const CommandEntry& c : CommandTable()) text += HelpSynopsis(c, name_width);
  text += "  kelvarn-cli " + AloneOptions(" | ", false) + "\n";
  text +=
      "\n"
      "Measures the violet spot of screenshots without a window, with the numbers and\n"
      "console lines of the window program.\n"
      "\n"
      "Commands:\n";
  for (const CommandEntry& c : CommandTable()) text += Entry(c.name, c.short_help, kCommandIndent);
  text += "\nOptions (each as --name VALUE or --name=VALUE; a value may not be empty):\n";
  for (const OptionEntry& o : OptionTable())
    text += Entry(Named(o), CommandsPrefix(o.commands) + WithColumns(o.short_help, kHelpWidth),
                  kOptionIndent);
  return text +
         "\n"
         "Exit status: 0 success, 1 a failure (\"kelvarn-cli: FILE: message\" on standard\n"
         "error), 2 a usage error, 130, 143 or 129 a batch stopped by SIGINT (Ctrl+C), SIGTERM\n"
         "or SIGHUP after its current file (the results file and the report keep every line\n"
         "written, and only whole lines; the HTML report is written for the files done);\n"
         "a watch ends on these signals the same way, with the same status.\n";
}

// The words of a shell case pattern: "--radius | --jobs".
std::string Pattern(ValueKind kind) {
  // Takes the long names and leaves aliases out. BashCompletion() needs at least one option of
  // each kind it asks for, as an empty pattern is a syntax error in a shell case.
  std::string out;
  for (const OptionEntry& o : OptionTable()) {
    if (o.kind != kind) continue;
    if (!out.empty()) out += " | ";
    out += o.name;
  }
  return out;
}

// The names of the options of `bit`, or of the commands and the options
// that stand alone for kAlone.
std::string WordsFor(unsigned bit) {
  std::string out;
  auto add = [&out](const char* word) {
    if (!out.empty()) out += ' ';
    out += word;
  };
  // With the present tables kAlone gives "find probe batch watch --help --version", the words that
  // can come first.
  if (bit == kAlone)
    for (const CommandEntry& c : CommandTable()) add(c.name);
  for (const OptionEntry& o : OptionTable())
    if (bit == kAlone ? o.commands == kAlone : (o.commands & bit) != 0) add(o.name);
  return out;
}

}  // namespace

std::string Named(const OptionEntry& o) {
  return o.value == nullptr ? o.name : std::string(o.name) + " " + o.value;
}

const std::string& HelpText() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string text = BuildHelpText();
  return text;
}

std::string RoffName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // roff may print a bare '-' as a typographic hyphen; the backslash keeps it a minus that can
    // be copied into a shell.
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

std::string ManualSynopsis() {
  std::string out;
  for (const CommandEntry& c : CommandTable()) {
    out += ".B kelvarn-cli " + std::string(c.name) + "\n";
    // An option with a value takes two requests: .RB opens the bracket and .IR prints the value in
    // italics and closes it.
    for (const OptionEntry& o : OptionTable()) {
      if ((o.commands & c.bit) == 0) continue;
      if (o.value == nullptr)
        out += ".RB [ " + RoffName(o.name) + " ]\n";
      else
        out += ".RB [ " + RoffName(o.name) + "\n.IR " + o.value + " ]\n";
    }
    out += ".I " + std::string(c.operands) + "\n.br\n";
  }
  return out + ".B kelvarn-cli\n.BR " + AloneOptions(" \" | \" ", true) + "\n";
}

std::string ManualOptions() {
  std::string out;
  for (const OptionEntry& o : OptionTable()) {
    // .BI joins its arguments without a blank, so the value is quoted with a leading one:
    // "\-\-jobs" and " N".
    if (o.value == nullptr)
      out += ".TP\n.B " + RoffName(o.name) + "\n";
    else
      out += ".TP\n.BI " + RoffName(o.name) + " \" " + o.value + "\"\n";
    // Width 0 leaves the column list on one line, as roff fills the lines itself.
    out += CommandsPrefix(o.commands) + WithColumns(o.long_help, 0) + "\n";
  }
  return out;
}

std::string Manual(std::string_view page) {
  std::string out;
  bool synopsis = false, options = false;
  while (!page.empty()) {
    const std::size_t end = page.find('\n');
    const std::string_view line = page.substr(0, end);
    // Without a line break `end` is npos: `line` is then the whole rest and the page becomes
    // empty, which ends the loop. Such a last line gains a line break in the output.
    page = end == std::string_view::npos ? std::string_view() : page.substr(end + 1);
    // The mark must be the whole line; one with blanks around it is copied as text.
    if (line == "@SYNOPSIS@") {
      out += ManualSynopsis();
      synopsis = true;
    } else if (line == "@OPTIONS@") {
      out += ManualOptions();
      options = true;
    } else {
      out.append(line) += '\n';
    }
  }
  if (!synopsis || !options)
    throw std::invalid_argument("the manual page has no @SYNOPSIS@ or no @OPTIONS@ line");
  return out;
}

std::string BashCompletion() {
  std::string out =
      "# bash completion for kelvarn-cli\n"
      "_kelvarn_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    mapfile -t COMPREPLY < <(compgen -W '" +
      WordsFor(kAlone) +
      "' -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  local command=${COMP_WORDS[1]}\n"
      "  case $prev in\n"
      "    " +
      Pattern(ValueKind::kText) + ") return ;;\n";
  // Each option with choices gets its own case branch, because its words differ. Options with free
  // text return with nothing to offer.
  for (const OptionEntry& o : OptionTable())
    if (o.kind == ValueKind::kChoice)
      out += "    " + std::string(o.name) + ")\n      mapfile -t COMPREPLY < <(compgen -W '" +
             o.choices + "' -- \"$cur\")\n      return\n      ;;\n";
  out += "    " + Pattern(ValueKind::kPath) +
         ")\n      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n      return\n      ;;\n"
         "  esac\n"
         "  local options= operands=-f\n"
         "  case $command in\n";
  // The operands text must be exactly "DIR" for folders to be offered; any other text keeps the
  // default of files.
  for (const CommandEntry& c : CommandTable())
    out += "    " + std::string(c.name) + ") options='" + WordsFor(c.bit) + "'" +
           (std::string_view(c.operands) == "DIR" ? " operands=-d" : "") + " ;;\n";
  return out +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "  else\n"
         "    mapfile -t COMPREPLY < <(compgen \"$operands\" -- \"$cur\")\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _kelvarn_cli kelvarn-cli\n";
}

}  // namespace kelvarn::cli
