/*
 * Turns the words typed after the program's name into one Request, or into a refusal that carries
 * hints. parse first settles the words that stand in place of a command, then looks the command
 * up, then asks whether help is wanted anywhere in its arguments. Only then does a Walk read the
 * options and operands into an Invocation, whose operand count and command-specific check come
 * last. Each refusal is returned as a value and ends the reading at once, so a half-filled
 * Invocation is never handed on.
 */
#include "cli/parse.h"

#include <algorithm>
#include <optional>

#include "cli/suggest.h"
#include "text/text.h"

namespace tarnel::cli {
namespace {

std::string in_quotes(std::string_view typed) { return "\"" + std::string(typed) + "\""; }

std::string see_help(const Command& command) { return "See: tarnel " + std::string(command.name) + " --help"; }

TarnelError wrong(std::string message, const Command& command) {
  return TarnelError(std::move(message)).hint(see_help(command));
}

// Words that stand in place of a command: "tarnel help ship", "tarnel version".
constexpr std::string_view kHelpWords[] = {"help", "--help", "-h"};
constexpr std::string_view kVersionWords[] = {"version", "--version"};
// Options that every command takes besides its own.
constexpr std::string_view kProgramOptions[] = {"--help", "--version"};

bool among(std::span<const std::string_view> words, std::string_view typed) {
  return std::ranges::find(words, typed) != words.end();
}

TarnelError unknown_command(std::string_view typed) {
  // These two words are answered by parse before the command table is searched, so they are added
  // by hand to be suggested for a near miss.
  std::vector<std::string_view> names = {"help", "version"};
  for (const Command& command : commands()) names.push_back(command.name);
  TarnelError error(in_quotes(typed) + " is not a Tarnel command.");
  if (auto near = nearest(typed, names)) error = std::move(error).hint("Did you mean: tarnel " + std::string(*near));
  return std::move(error).hint("See what there is: tarnel --help");
}

TarnelError unknown_flag(std::string_view typed, const Command& command) {
  // Help is recognised by asks_for_help before a Walk begins, so it joins the command's own flags
  // here as a possible suggestion.
  std::vector<std::string_view> names = {"--help"};
  for (const Flag& flag : command.flags) names.push_back(flag.name);
  TarnelError error("tarnel " + std::string(command.name) + " has no option " + std::string(typed) + ".");
  if (auto near = nearest(typed, names)) error = std::move(error).hint("Did you mean " + std::string(*near) + "?");
  return std::move(error).hint(see_help(command));
}

const Flag* find_flag(const Command& command, std::string_view name) {
  auto found = std::ranges::find(command.flags, name, &Flag::name);
  return found == command.flags.end() ? nullptr : &*found;
}

const Flag* find_letter(const Command& command, char letter) {
  auto found = std::ranges::find(command.flags, letter, &Flag::letter);
  return found == command.flags.end() ? nullptr : &*found;
}

// Needs at least one choice, because the last is taken off before the rest are joined; take calls
// it only for a flag that lists choices. A single choice stands alone, without "or".
std::string choice_words(std::span<const std::string_view> choices) {
  std::vector<std::string> words(choices.begin(), choices.end());
  std::string last = words.back();
  words.pop_back();
  return words.empty() ? last : text::and_list(words) + " or " + last;
}

// Walks the arguments after the command's name.
class Walk {
 public:
  // Keeps a reference to the command and a view of the arguments, so both must outlive the Walk;
  // the Invocation points at the same command afterwards.
  Walk(const Command& command, std::span<const std::string> args) : command_(command), args_(args) {
    call_.command = &command;
  }

  // Moves the collected call out at the end, so a Walk is good for one run.
  TarnelResult<Invocation> run() {
    // Such a command reads its own options: every word goes through untouched, "--" included, and
    // neither the operand count nor the command's check is applied.
    if (command_.own_options) {
      call_.operands.assign(args_.begin(), args_.end());
      return std::move(call_);
    }
    while (at_ < args_.size()) {
      // The position moves on before the word is handled, so that take_next finds an option's
      // value at at_.
      const std::string& arg = args_[at_++];
      // The marker itself is dropped, and all that follows is an operand even if it starts with a
      // dash.
      if (arg == "--") {
        call_.operands.insert(call_.operands.end(), args_.begin() + at_, args_.end());
        break;
      }
      if (arg.starts_with("--")) {
        if (auto error = long_flag(arg)) return std::unexpected(std::move(*error));
      } else if (arg.starts_with("-") && arg.size() > 1) {
        if (auto error = short_flag(arg)) return std::unexpected(std::move(*error));
      } else {
        // A lone "-" also lands here, since the branch above wants something after the dash.
        call_.operands.push_back(arg);
      }
    }
    // Options and operands may be mixed in any order, so the count is known only once every word
    // is read. The command's check comes after it and can rely on a count within the command's
    // limits.
    if (auto error = operand_count()) return std::unexpected(std::move(*error));
    if (command_.check) {
      if (auto checked = command_.check(call_); !checked) {
        return std::unexpected(std::move(checked.error()).hint(see_help(command_)));
      }
    }
    return std::move(call_);
  }

 private:
  std::optional<TarnelError> long_flag(std::string_view arg) {
    // Splits at the first equals sign, so "--name=a=b" gives the value "a=b". Without one, find
    // returns npos and substr keeps the whole word as the name.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const Flag* flag = find_flag(command_, name);
    if (!flag) return unknown_flag(name, command_);
    if (equals != std::string_view::npos) {
      if (flag->value.empty()) return wrong(std::string(name) + " takes no value.", command_);
      return take(*flag, std::string(arg.substr(equals + 1)));
    }
    return take_next(*flag);
  }

  // One letter per word: in "-mtext" the value of -m is "text", while "-m" alone takes the next
  // word. Letters can't be bundled, so anything after a flag without a value is refused.
  std::optional<TarnelError> short_flag(std::string_view arg) {
    const Flag* flag = find_letter(command_, arg[1]);
    if (!flag) return unknown_flag(arg.substr(0, 2), command_);
    if (arg.size() == 2) return take_next(*flag);
    if (flag->value.empty()) return wrong(std::string(arg.substr(0, 2)) + " takes no value.", command_);
    return take(*flag, std::string(arg.substr(2)));
  }

  std::optional<TarnelError> take_next(const Flag& flag) {
    // A flag without a value is stored as one empty string, which is how take notices that it is
    // given twice.
    if (flag.value.empty()) return take(flag, {});
    if (at_ == args_.size()) return wrong("Say what " + std::string(flag.name) + " is to be.", command_);
    // The next word is the value whatever it looks like, even "--" or another option;
    // asks_for_help skips words by the same rule, and the two must stay in step.
    return take(flag, args_[at_++]);
  }

  std::optional<TarnelError> take(const Flag& flag, std::string value) {
    // Values are kept under the flag's long name, so its letter and its long form count as the
    // same option. The lookup creates an empty entry even when a check below refuses, which does
    // no harm because run then drops the whole call.
    std::vector<std::string>& values = call_.flags[std::string(flag.name)];
    if (!values.empty() && !flag.repeats) return wrong(std::string(flag.name) + " is given twice.", command_);
    if (!flag.choices.empty() && std::ranges::find(flag.choices, value) == flag.choices.end()) {
      return wrong(std::string(flag.name) + " takes " + choice_words(flag.choices) + ", not " + in_quotes(value) +
                       ".",
                   command_);
    }
    values.push_back(std::move(value));
    return std::nullopt;
  }

  std::optional<TarnelError> operand_count() const {
    const std::size_t count = call_.operands.size();
    const std::string usage = "Usage: tarnel " + std::string(command_.name) +
                              (command_.operands.empty() ? "" : " " + std::string(command_.operands));
    if (count < command_.least) return TarnelError(std::string(command_.missing)).hint(usage);
    if (count <= command_.most) return std::nullopt;
    // More operands than allowed: the one at index most is the first too many. With most 1 and
    // operands "a b", that is "b".
    return TarnelError("tarnel " + std::string(command_.name) + " does not take " +
                       in_quotes(call_.operands[command_.most]) + ".")
        .hint(usage)
        .hint(see_help(command_));
  }

  const Command& command_;
  std::span<const std::string> args_;
  // Index of the next unread argument, shared by run and take_next.
  std::size_t at_ = 0;
  Invocation call_;
};

// A word that is the value of an option before it ("save -m --help")
// is that value, not a question.
bool asks_for_help(const Command& command, std::span<const std::string> args) {
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
    // Without flags to consult, no word can be known as a value, so a help word anywhere before
    // "--" counts.
    if (command.own_options) continue;
    const Flag* flag = nullptr;
    // A long option with an equals sign carries its value in the same word, so nothing after it is
    // skipped; the same holds for a letter with text attached.
    if (arg.starts_with("--") && arg.find('=') == std::string::npos) {
      flag = find_flag(command, arg);
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
      flag = find_letter(command, arg[1]);
    }
    // Steps over the value. If the option was the last word, the loop simply ends and the Walk
    // reports the missing value.
    if (flag && !flag->value.empty()) ++at;
  }
  return false;
}

TarnelError unknown_program_option(std::string_view typed) {
  TarnelError error("tarnel has no option " + std::string(typed) + ".");
  if (auto near = nearest(typed, kProgramOptions)) {
    error = std::move(error).hint("Did you mean " + std::string(*near) + "?");
  }
  return std::move(error).hint("See: tarnel --help");
}

// Words after one that takes no more ("tarnel --version now") are a
// mistake, not something to ignore.
TarnelError takes_no_more(std::string_view word, std::string_view extra) {
  return TarnelError("tarnel " + std::string(word) + " does not take " + in_quotes(extra) + ".")
      .hint("See: tarnel --help");
}

// "tarnel help", "tarnel help <command>"; help on help or on the version
// is the program's own help, which describes both.
TarnelResult<Request> help_with(std::string_view word, std::span<const std::string> rest) {
  // Names the first word too many: "tarnel help ship now" is refused for "now".
  if (rest.size() > 1) return std::unexpected(takes_no_more(word, rest[1]));
  if (rest.empty() || among(kHelpWords, rest.front()) || among(kVersionWords, rest.front())) {
    return ProgramHelp{};
  }
  const Command* command = find_command(rest.front());
  if (!command) return std::unexpected(unknown_command(rest.front()));
  return CommandHelp{command};
}

}  // namespace

TarnelResult<Request> parse(std::span<const std::string> args) {
  if (args.empty()) return ProgramHelp{};
  const std::string& first = args.front();
  if (among(kHelpWords, first)) return help_with(first, args.subspan(1));
  if (among(kVersionWords, first)) {
    if (args.size() > 1) return std::unexpected(takes_no_more(first, args[1]));
    return ShowVersion{};
  }
  // Must come after the help and version words, some of which start with a dash themselves.
  if (first.starts_with("-")) return std::unexpected(unknown_program_option(first));
  const Command* command = find_command(first);
  if (!command) return std::unexpected(unknown_command(first));
  // Asked before the Walk, so help is shown even when other options are wrong or operands are
  // missing.
  if (asks_for_help(*command, args.subspan(1))) return CommandHelp{command};
  auto call = Walk(*command, args.subspan(1)).run();
  if (!call) return std::unexpected(std::move(call.error()));
  return Request(std::move(*call));
}

}  // namespace tarnel::cli
