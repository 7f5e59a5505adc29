#include "cli/help.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace tarnel::cli {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kLineWidth = 80;
constexpr std::size_t kWidestLeft = 24;

// The width of the left column: its widest entry, up to a limit past which
// an entry's right column starts on the next line.
std::size_t left_width(const Rows& entries) {
  std::size_t width = 0;
  for (const auto& [left, right] : entries) {
    if (left.size() <= kWidestLeft) width = std::max(width, left.size());
  }
  return width;
}

// The words of `text` in lines of at most `width` bytes (a longer word
// stands alone), each line after the first indented by `indent` blanks.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
  std::string out, line;
  for (std::string_view word : text::split(text, ' ')) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  return out + line;
}

// Rows of a two-column list, the right column wrapped to the line width.
std::string rows(const Rows& entries, std::size_t width) {
  const std::size_t start = 2 + width + 2;
  std::string out;
  for (const auto& [left, right] : entries) {
    out += "  " + left;
    out += left.size() > width ? "\n" + std::string(start - 2, ' ') : std::string(width - left.size(), ' ');
    out += "  " + wrapped(right, kLineWidth - start, start) + "\n";
  }
  return out;
}

std::string rows(const Rows& entries) { return rows(entries, left_width(entries)); }

std::string flag_words(const Flag& flag) {
  std::string words = flag.letter ? std::string("-") + flag.letter + ", " : std::string();
  words += flag.name;
  if (!flag.value.empty()) words += " " + std::string(flag.value);
  return words;
}

// What the commands that take a version accept for one, and where
// history's ids go.
std::string_view more_about(std::string_view command) {
  if (command == "history") {
    return "Each version listed can be named by its id to tarnel read, compare and bring-back; main names "
           "what the team has on main.";
  }
  if (command == "read" || command == "compare" || command == "bring-back") {
    return "A version is an id that tarnel history lists (its first seven characters will do), main for "
           "what the team has on main, or HEAD for your last save.";
  }
  return {};
}

}  // namespace

std::string program_help() {
  Rows ready, coming, all;
  for (const Command& command : commands()) {
    (command.run ? ready : coming).emplace_back(std::string(command.name), std::string(command.summary));
    all.emplace_back(std::string(command.name), std::string());
  }
  // One left column for both lists of commands, so that they line up.
  const std::size_t width = left_width(all);
  std::string out =
      "Tarnel: version control and teamwork for the folder of a game.\n"
      "\n"
      "Usage: tarnel <command> [<options>] [<arguments>]\n"
      "\n"
      "Commands:\n" +
      rows(ready, width);
  if (!coming.empty()) out += "\nComing, not available in this build yet:\n" + rows(coming, width);
  out +=
      "\n"
      "Options:\n" +
      rows({{"-h, --help", "Show this help; with a command, that command's."},
            {"--version", "Show the version of this program."}}) +
      "\n"
      "Exit status: 0 done, 1 refused or failed, 2 a wrong command, option or argument,\n"
      "3 not available in this build yet.\n";
  return out;
}

std::string command_help(const Command& command) {
  std::string out = "Usage: tarnel " + std::string(command.name);
  if (!command.flags.empty()) out += " [<options>]";
  if (!command.operands.empty()) out += " " + std::string(command.operands);
  out += "\n\n" + wrapped(command.summary, kLineWidth, 0) + "\n";
  if (!command.run) out += std::string(command.name) + " is not available yet in this build.\n";
  if (std::string_view more = more_about(command.name); !more.empty()) out += "\n" + wrapped(more, kLineWidth, 0) + "\n";
  Rows entries;
  for (const Flag& flag : command.flags) entries.emplace_back(flag_words(flag), std::string(flag.help));
  entries.emplace_back("-h, --help", "Show this help.");
  out += "\nOptions:\n" + rows(entries);
  return out;
}

}  // namespace tarnel::cli
