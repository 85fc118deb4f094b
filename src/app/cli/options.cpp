/*
 * Turns the argument list into an Options value in one pass, or stops at the first usage error
 * with one line in `error`. A first argument that is a stand-alone option ends the parse at once;
 * otherwise it must name a command, whose table entry then decides which options and how many
 * operands are accepted. Option values are stored by the setters in the option table as they are
 * met, while operands are collected and placed after the loop. Rules between options come last,
 * once all of them are known.
 */
#include "app/cli/options.h"

#include "app/cli/option_table.h"
#include "base/name_pattern.h"

namespace kelvarn::cli {
namespace {

// True when `command` takes `option`; else `error` says which commands do.
bool TakesOption(const CommandEntry& command, const OptionEntry& option, std::string& error) {
  // The sets are bits: an option for batch and watch has 4 | 8 = 12, so probe's bit 2 gives 12 & 2
  // = 0 and the error is built.
  if ((option.commands & command.bit) != 0) return true;
  error = std::string(option.name) + " is an option of " +
          CommandNames(option.commands, ", ", " and ") + " only";
  return false;
}

// Takes the option args[i] ("--name", "--name=VALUE"), and its value from
// args[i + 1] when it needs one (moving `i` on). False on a usage error.
bool TakeOption(const CommandEntry& command, const std::vector<std::string>& args, std::size_t& i,
                Options& o, std::string& error) {
  const std::string& a = args[i];
  const std::size_t eq = a.find('=');
  // Without a '=' `eq` is npos, and substr then yields the whole argument.
  const std::string name = a.substr(0, eq);
  const OptionEntry* option = FindOption(name);
  // A stand-alone option after a command is reported as unknown too.
  if (option == nullptr || option->commands == kAlone) {
    error = "unknown option '" + name + "'";
    return false;
  }
  if (!TakesOption(command, *option, error)) return false;
  std::string value;
  if (option->kind == ValueKind::kNone) {
    if (eq != std::string::npos) {
      error = name + " takes no value";
      return false;
    }
  } else if (eq != std::string::npos) {
    value = a.substr(eq + 1);
  } else if (i + 1 < args.size()) {
    // The next argument is taken whatever it looks like, even "--". Moving `i` keeps the caller's
    // loop from reading it again as an operand or option.
    value = args[++i];
  } else {
    error = name + " needs a value";
    return false;
  }
  // Catches both "--name=" and a separate empty argument.
  if (option->kind != ValueKind::kNone && value.empty()) {
    error = name + " needs a value that is not empty";
    return false;
  }
  return option->set(o, value, error);
}

// Puts the operands where `command` takes them; false when their number is
// not the command's.
bool TakeOperands(const CommandEntry& command, const std::vector<std::string>& operands, Options& o,
                  std::string& error) {
  const std::size_t wanted = command.command == Command::kProbe ? 3 : 1;
  if (operands.size() != wanted) {
    error = std::string(command.name) + " takes " + command.wants;
    return false;
  }
  if (command.command == Command::kBatch || command.command == Command::kWatch) {
    o.directory = operands[0];
  } else {
    o.file = operands[0];
    if (command.command == Command::kProbe) {
      o.x = operands[1];
      o.y = operands[2];
    }
  }
  return true;
}

// The options of the alignment that need one another.
bool CheckAlignment(const Options& o, std::string& error) {
  const Alignment& a = o.alignment;
  // An angle tolerance is tested for the focal length alone, because the first branch has already
  // refused a focal length without a pixel size. The result is read from `error`, which must be
  // empty on entry.
  if (a.focal_length && !a.pixel_size)
    error = "--focal-length needs --pixel-size";
  else if (a.tolerance && a.tolerance->kind == QuantityKind::kLength && !a.pixel_size)
    error = "--tolerance in a length needs --pixel-size";
  else if (a.tolerance && a.tolerance->kind == QuantityKind::kAngle && !a.focal_length)
    error = "--tolerance in an angle needs --pixel-size and --focal-length";
  else if (a.reference && !o.reference_from.empty())
    error = "--reference and --reference-from exclude each other";
  return error.empty();
}

}  // namespace

const std::vector<std::string>& Options::NamePatterns() const {
  // With globs given, the reference is to this object's own member and must not outlive it.
  return globs.empty() ? DefaultNamePatterns() : globs;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& first = args[0];
  if (const OptionEntry* alone = FindOption(first); alone != nullptr && alone->commands == kAlone) {
    if (args.size() != 1) {
      error = std::string(alone->name) + " takes nothing more";
      return std::nullopt;
    }
    alone->set(o, "", error);
    return o;
  }
  const CommandEntry* command = FindCommand(first);
  if (command == nullptr) {
    error = "unknown command '" + first + "'";
    return std::nullopt;
  }
  o.command = command->command;
  std::vector<std::string> operands;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // X and Y of probe may be negative: after FILE a "-5" is a number.
    const bool may_be_option =
        !options_end && a.size() > 1 && a[0] == '-' &&
        !(o.command == Command::kProbe && !operands.empty() && a.rfind("--", 0) != 0);
    // Only the first "--" is dropped; a later one is an operand.
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!may_be_option) {
      operands.push_back(a);
    } else if (!TakeOption(*command, args, i, o, error)) {
      return std::nullopt;
    }
  }
  // The alignment is checked here and not in the loop, since its options may come in any order.
  if (!TakeOperands(*command, operands, o, error) || !CheckAlignment(o, error)) return std::nullopt;
  return o;
}

}  // namespace kelvarn::cli
