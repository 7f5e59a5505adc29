/*
 * Runs the built program the ways a person or script would: directly, under a pseudo-terminal, or
 * from a pasted shell line. Each way builds a process::Command and ends in one capturing function,
 * which reports start failures and timeouts to gtest. The game fixture supplies the folder, made
 * from a repository whose first commit is already pushed to a bare remote.
 */
#include "support/tarnel_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "process/process.h"
#include "support/built_paths.h"
#include "support/made_once.h"

namespace tarnel::testing {

process::Command tarnel_command(std::vector<std::string> args, const std::filesystem::path& folder,
                                const std::filesystem::path& home) {
  process::Command command;
  command.program = tarnel_program();
  command.args = std::move(args);
  command.in_folder(folder).set_env("TARNEL_HOME", home.string());
  return command;
}
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string without_carriage_returns_before_line_feeds(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return right before a line feed goes: "a\r\r\n" becomes "a\r\n", and a lone
    // one, as a progress line uses, stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

Ran run_captured(const process::Command& command, const std::optional<std::string>& input,
                 std::chrono::seconds limit, const std::function<void(std::string_view)>& watch) {
  process::Limits limits;
  limits.total = limit;
  process::Watch watcher;
  if (watch) {
    // The callback keeps a reference to the caller's function, so the watcher must not outlive
    // this call. Error output is passed over.
    watcher.callback = [&](std::string_view out, std::string_view) { watch(out); };
    watcher.every = std::chrono::milliseconds(50);
  }
  auto run = process::capture_watched(command, input, limits, watcher);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
  // The failure is already recorded, and the test goes on with empty output and no status.
  if (!run) return {};
  EXPECT_FALSE(run->timed_out) << command.program;
  return {std::move(run->stdout_bytes), std::move(run->stderr_bytes), run->exit_code};
}

TarnelGame::TarnelGame(fs::path program) : program_(std::move(program)) {
  game_ = sandbox_.root() / "game";
  remote_ = sandbox_.root() / "remote.git";
  const bool copied =
      make_once("tarnel-game", sandbox_.root(), {"game", "remote.git"}, {"game/.git/config"}, [this] {
        sandbox_.init("game");
        sandbox_.write(game_, "README.md", "A game.\n");
        sandbox_.commit_all(game_, "First version");
        sandbox_.add_bare_remote(game_, "remote.git");
        // The push gives the remote the main branch that clone() asks for by name.
        sandbox_.sh(game_, "git push -q -u origin main");
      });
  // A copied file is a new file to git's index: read again, it is as clean
  // as the one git committed.
  if (copied) sandbox_.sh(game_, "git update-index -q --refresh");
}

fs::path TarnelGame::clone(const std::string& name) {
  // Naming main checks it out whichever branch the bare remote's HEAD points to.
  sandbox_.sh(sandbox_.root(), "git clone -q -b main remote.git " + shell_quote(name));
  return sandbox_.root() / name;
}

Ran TarnelGame::run(const std::vector<std::string>& args, const std::optional<fs::path>& folder,
                    const std::optional<std::string>& input) const {
  process::Command command;
  command.program = program_;
  command.args = args;
  command.in_folder(folder.value_or(game_));
  return run_captured(command, input);
}

Ran TarnelGame::run_on_terminal(const std::vector<std::string>& args, const std::string& typed) const {
  // script takes the command as one string and hands it to a shell, so each argument is quoted to
  // arrive unsplit.
  std::string line = shell_quote(program_.string());
  for (const std::string& arg : args) line += " " + shell_quote(arg);
  process::Command command;
  command.program = "script";
  // -e passes on the program's exit status, without which the captured status would be script's
  // own; -q leaves out its start and end messages, and /dev/null takes the recording. SHELL is
  // fixed because script runs the line with it.
  command.arg("-q").arg("-e").arg("-c").arg(line).arg("/dev/null").in_folder(game_).set_env("SHELL", "/bin/sh");
  Ran ran = run_captured(command, typed);
  ran.out = without_carriage_returns_before_line_feeds(std::move(ran.out));
  return ran;
}

Ran TarnelGame::run_pasted(const std::string& line, const std::optional<fs::path>& folder) const {
  const fs::path bin = sandbox_.root() / "bin";
  // The link is made on first use and kept for later calls; it gives the program the name "tarnel"
  // whatever the built file is called.
  if (!fs::exists(bin / "tarnel")) {
    fs::create_directories(bin);
    fs::create_symlink(program_, bin / "tarnel");
  }
  const char* path = std::getenv("PATH");
  process::Command command = process::shell(line);
  // The old PATH stays behind the link's folder, so the pasted line still finds git and the usual
  // tools.
  command.in_folder(folder.value_or(game_))
      .set_env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  return run_captured(command, std::nullopt);
}

}  // namespace tarnel::testing
