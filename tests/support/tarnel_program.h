#pragma once
// A person at the tarnel program: a game repository with one commit shipped
// to a bare remote, in a home folder of its own with no system or global
// git settings, and the built program run in it with arguments, its output,
// error output and exit status captured; on pipes, as a script runs it, or
// on a pseudo-terminal, as a person at a terminal does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "support/git_sandbox.h"

namespace tarnel::testing {

struct Ran {
  std::string out;
  std::string err;
  std::optional<int> status;  // none when a signal ended it
};

// Runs the command with standard input from `input` (the null device
// without it), its output, error output and exit status captured, and fails
// the test when it cannot start or takes longer than `limit`.
// `watch`, when given, sees the standard output so far every 50 ms.
Ran run_captured(const process::Command& command, const std::optional<std::string>& input = {},
                 std::chrono::seconds limit = std::chrono::seconds(60),
                 const std::function<void(std::string_view)>& watch = {});

// The built tarnel program with `args`, to run in `folder` on the computer
// whose per-user home is `home`.
process::Command tarnel_command(std::vector<std::string> args, const std::filesystem::path& folder,
                                const std::filesystem::path& home);

class TarnelGame {
 public:
  explicit TarnelGame(std::filesystem::path program);

  GitSandbox& sandbox() { return sandbox_; }
  const std::filesystem::path& game() const { return game_; }
  const std::filesystem::path& remote() const { return remote_; }
  // Another computer of the same game: a clone of the remote's main at
  // `name`, beside the game.
  std::filesystem::path clone(const std::string& name);

  // Runs tarnel in `folder` (the game when none) with standard input from
  // `input`, or from the null device without it.
  Ran run(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& folder = {},
          const std::optional<std::string>& input = {}) const;

  // Runs tarnel on a pseudo-terminal of its own (through script(1)), where
  // `typed` is what the person types. Standard output and error both show on
  // that terminal, so `out` holds the two as the screen showed them, with
  // "\r\n" made "\n"; `err` is script's own.
  Ran run_on_terminal(const std::vector<std::string>& args, const std::string& typed = {}) const;

  // A command line pasted into a shell, as a person pastes a hint: `line`
  // run by "sh -c" in `folder` (the game when none), with this tarnel first
  // on PATH.
  Ran run_pasted(const std::string& line,
                 const std::optional<std::filesystem::path>& folder = {}) const;

 private:
  std::filesystem::path program_;
  GitSandbox sandbox_;
  std::filesystem::path game_;
  std::filesystem::path remote_;
};

}  // namespace tarnel::testing
