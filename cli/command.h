#pragma once
// The commands of the tarnel program as data: each with its arguments, its
// options and a line of help, so that parsing, help and the commands
// themselves read one table.

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tarnel::cli {

class Terminal;

// How the program ends.
enum class Exit : int { Done = 0, Failed = 1, WrongUsage = 2, NotYet = 3 };

struct Flag {
  std::string_view name;  // "--force"
  char letter = 0;        // 'm' for "-m"; 0 for none
  std::string_view value; // "<text>" when it takes a value; empty for a switch
  std::string_view help;
  std::span<const std::string_view> choices = {};  // the values it takes; any when empty
  bool repeats = false;
};

struct Invocation;

// What a command does: prints, and gives how the program ends.
using Runner = Exit (*)(const Invocation&, Terminal&);
// A rule on the arguments as a whole that one command adds to the table's.
using Check = TarnelResult<void> (*)(const Invocation&);

inline constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

struct Command {
  std::string_view name;
  std::string_view operands;      // as help shows them: "<file> [<version>]"
  std::size_t least = 0;          // operands at the least
  std::size_t most = 0;           // and at the most (kAnyNumber)
  std::string_view missing;       // the refusal when there are too few
  std::string_view summary;
  std::span<const Flag> flags;
  Runner run = nullptr;           // none: not available in this build yet
  Check check = nullptr;
  // The command reads its own options: every argument reaches it as an
  // operand, as typed.
  bool own_options = false;
};

// One parsed command line.
struct Invocation {
  const Command* command = nullptr;
  std::map<std::string, std::vector<std::string>, std::less<>> flags;  // a switch holds one empty value
  std::vector<std::string> operands;

  bool has(std::string_view flag) const { return flags.contains(flag); }
  std::optional<std::string> value(std::string_view flag) const;
  std::vector<std::string> values(std::string_view flag) const;
};

// Every command, in the order help lists them.
std::span<const Command> commands();
const Command* find_command(std::string_view name);

}  // namespace tarnel::cli
