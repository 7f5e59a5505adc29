#pragma once
// Context: what every user-level operation receives. It names the game
// folder and holds the git handle for it with the settings every run needs,
// the project's settings, the remote and main branch, who drives the
// operation (a command line, an agent's tool call, or the window), and the
// four callbacks through which the operation says, asks, confirms and shows
// progress, and whether the caller has called the operation off.
//
// A game folder that holds a hosted game (its `.tarnel/head`, found at or
// above the folder) is opened through its Ossel handle, without git: the
// context then carries the handle, and its git handle names the folder but
// is never to be run.
//
// A context lives for one operation, is owned by its caller and is used
// from one thread. Movable, not copyable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "context/progress.h"
#include "error/error.h"
#include "git/git.h"
#include "git/git_paths.h"
#include "git/records.h"
#include "process/alongside.h"
#include "ossel/ossel.h"
#include "project/config.h"
#include "project/describe.h"

namespace tarnel::context {

enum class Mode : std::uint8_t { CommandLine = 0, Agent = 1, Window = 2 };

struct ContextSetup {
  std::optional<std::filesystem::path> folder;  // else the current folder
  std::function<void(std::string_view)> out;    // every line the operation says
  std::function<std::optional<std::string>(std::string_view)> ask;  // may be empty
  std::function<std::uint8_t(std::string_view)> confirm;            // may be empty
  std::function<void(const std::optional<Progress>&)> progress;     // may be empty
  // Whether the caller no longer wants the operation; may be empty, and is
  // asked from the operation's thread while the caller sets it from another.
  std::function<bool()> cancelled;
  Mode mode = Mode::CommandLine;
  // The operation reads git's status of the folder before it writes
  // anything: the status is begun while the game is opened.
  bool status_ahead = false;
};

// Answers of confirm.
inline constexpr std::uint8_t kNo = 0;
inline constexpr std::uint8_t kYes = 1;
inline constexpr std::uint8_t kNobodyToAsk = 2;

class Context {
 public:
  // Opens the game folder for one operation. A hosted game: opens its
  // handle from `head` and reads the project file. A git-kept game: finds
  // the repository's top level, checks git's version, writes the system's
  // ignore and attribute files into the git folder and points git at them,
  // reads the project file, the remote and main, and checks that Git LFS is
  // there when the project keeps large files with it.
  static TarnelResult<Context> open(ContextSetup setup);

  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  // One line to the caller, without control characters but tab and line feed.
  void out(std::string_view line);
  // The answer, or nothing when the caller gave no way to ask.
  std::optional<std::string> ask(std::string_view question);
  // kYes, kNo, or kNobodyToAsk without a callback.
  std::uint8_t confirm(std::string_view question);
  // Whether the caller gave a way to confirm, so that an operation can tell
  // the person what a question is about before it asks.
  bool can_confirm() const;
  // Passes a report on unless it repeats the last one; none clears it.
  void progress(const std::optional<Progress>& report);
  // Whether the caller takes progress reports at all, so that a transfer
  // need not be measured for nobody.
  bool shows_progress() const;
  // Whether the caller has called the operation off.
  bool cancelled() const;
  // At a point where the operation can stop leaving nothing half-done:
  // nothing while the caller still wants it, else the error that ends it
  // there. `left_done` says what the operation did before this point and
  // keeps; empty when it changed nothing.
  TarnelResult<void> stop_if_cancelled(std::string_view left_done = {}) const;
  // How the caller names an operation: "tarnel ship --unchecked", the
  // "ship" tool with unchecked: true, or the window's button. A name from
  // outside goes into `command_args` through quoted_word or shell_word
  // (context/shell_words.h), so that pasting the hint runs nothing else.
  std::string cmd(std::string_view verb, std::string_view command_args = {},
                  std::string_view tool_args = {}) const;

  std::filesystem::path folder;      // the repository's top level, or the hosted game's
  std::filesystem::path git_folder;  // where git keeps its own files; empty for a hosted game
  // git's folder shared by every worktree of the repository, where the
  // refs are; empty for a hosted game.
  std::filesystem::path common_git_folder;
  // Where git would keep a rebase's folders and the hooks, asked while the
  // game was opened (not when it was opened from a folder inside it), for
  // git::keep_git_paths to hand to a memo.
  std::optional<git::GitPaths> git_paths;
  // Every setting as "config -z --list" gave them while the game was
  // opened, on a handle without settings of its own, for
  // git::keep_listed_settings to hand to the operation's memo.
  std::optional<std::string> settings_listed;
  // git's status of the folder, begun while the game was opened when the
  // setup asked for it, with every setting this handle runs git with; for
  // the operation's first reading of the status, before anything writes.
  using StatusAhead = process::Alongside<TarnelResult<std::vector<git::StatusEntry>>>;
  std::shared_ptr<StatusAhead> status_ahead;
  git::Git git;
  std::optional<ossel::Ossel> ossel;  // present exactly for a hosted game
  project::ProjectConfig config;
  project::ProjectDescription project;
  std::string remote;
  std::string main;
  std::string main_ref;
  std::optional<std::string> agent;  // "an agent" for agents' tool calls
  bool has_remote = false;
  bool fresh_checks = false;
  // An operation run with this context holds the git-kept folder's busy
  // lock (verbs::FolderHold), so the operations it runs in turn do not wait
  // for it.
  bool holds_folder = false;
  Mode mode = Mode::CommandLine;

 private:
  struct Callbacks;
  Context(git::Git git, ContextSetup setup);
  static TarnelResult<Context> open_hosted(const std::filesystem::path& top, ContextSetup setup);

  std::unique_ptr<Callbacks> callbacks_;
  std::optional<Progress> last_progress_;
};

// The name of main when the project file names none: the remote's HEAD,
// else "main" or "master" on the remote, then locally, else git's
// "init.defaultBranch", else "main".
TarnelResult<std::string> default_branch(const git::Git& git, std::string_view remote, bool has_remote);

}  // namespace tarnel::context
