#pragma once
// Running one command line of a project through "/bin/sh" in the game
// folder, and quoting texts for that shell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "project/config.h"

namespace tarnel::project {

struct ShellOutcome {
  bool passed = false;
  // Standard output then error output, trimmed; "Timed out." on a line of
  // its own when the limit stopped the command; the system's words when it
  // could not start.
  std::string text;
};

// Runs `line` in `folder` with an empty standard input, stopped (with its
// whole process group) when it runs past `limit`. It never fails: a command
// that cannot start has not passed.
ShellOutcome run_shell(std::string_view line, const std::filesystem::path& folder, process::Duration limit);

// `text` in single quotes for /bin/sh: "it's" gives 'it'\''s', "" gives ''.
std::string shell_quote(std::string_view text);

// The formatter to offer: its setting and the program it needs, if any.
struct Formatter {
  Format format;
  std::optional<std::string> tool;

  friend bool operator==(const Formatter&, const Formatter&) = default;
};

struct FormatOutcome {
  std::string failures;  // the texts of the failing runs, one per line
  bool ran = false;      // the formatter ran at all
  bool clean = true;     // every run passed
};

// Runs the formatter over `paths` (game-relative), at most 40 a command.
FormatOutcome format_paths(const std::filesystem::path& game_folder, const std::optional<Formatter>& formatter,
                           const std::vector<std::string>& paths);

}  // namespace tarnel::project
