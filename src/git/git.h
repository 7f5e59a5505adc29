#pragma once
// git::Git: the one handle through which the core runs the `git` program in
// a game's repository.
//
// Every run carries fixed settings that keep git from waiting for a person
// (no editor, no merge message, no terminal prompt unless prompting is
// allowed) and make its words machine-readable (paths unquoted, clash
// markers in the plain style). A run that cannot start is a worded
// TarnelError; a run that starts and fails is an ordinary Output for the
// caller to inspect.
//
// A handle holds no open resources and does not change once its settings
// are complete; it may then be used from any thread, each run being a child
// process of its own that ends before the run returns. While it keeps
// answers (git/memo.h), a question about refs, commits or settings that
// nothing since has changed is answered without a run; every run builds its
// child through `command`, which is where the memo hears of writes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "error/error.h"
#include "git/records.h"
#include "process/process.h"

namespace tarnel::git {

using Args = std::vector<std::string>;

// The answer of one run that started.
struct Output {
  std::string stdout_text{};  // decoded as UTF-8, bad sequences as U+FFFD
  // Likewise, with the user part of remote addresses redacted; "Timed out."
  // when stopped at its limit; our own words when git stopped at a lock
  // file (git/lock_files.h).
  std::string stderr_text{};
  std::optional<std::int32_t> code{};  // absent when killed or stopped at its limit
  bool ok = false;                     // code is 0
  bool timed_out = false;

  // What explains a failed run: the error output when git wrote any, else
  // the standard output; trimmed at both ends, remote addresses redacted.
  std::string complaint() const;
};

// What a caller may add to one run; handed on to the child unchanged.
struct RunOptions {
  std::optional<std::string> input{};  // else standard input is the null device
  // Applied after the handle's own environment, so a pair may replace one.
  std::vector<std::pair<std::string, std::string>> env{};
  std::optional<process::Duration> time_limit{};
  std::optional<process::Duration> quiet_limit{};
};

// Called every `every` while git runs, and once more when it has ended,
// with the standard output and error output gathered so far. It runs while
// the capture buffers are locked, so it must be quick.
struct Watcher {
  std::function<void(std::string_view out, std::string_view err)> callback;
  process::Duration every = std::chrono::milliseconds(250);
};

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// The first "digits.digits" in a text such as "git version 2.39.3"; 0.0
// when there is none. Numbers too large for 32 bits count as the largest.
Version read_version(std::string_view text);

// The error of a run that could not be carried out: git missing, or the
// operating system's failure.
TarnelError start_failure(std::error_code error);

// Network runs without prompting are stopped after this long.
inline constexpr std::chrono::seconds kNetworkTimeLimit{120};

class Memo;

class Git {
 public:
  Git(std::filesystem::path folder, bool prompting);

  // A handle on another folder with the same settings, prompting and
  // large-file flag.
  Git at(std::filesystem::path folder) const;

  const std::filesystem::path& folder() const { return folder_; }
  bool prompting() const { return prompting_; }
  const std::vector<std::string>& settings() const { return settings_; }
  bool skip_large_files() const { return skip_large_files_; }
  // The "key=value" entries this handle passes with "-c" besides those
  // every handle passes, in the order they are passed.
  std::vector<std::string> own_settings() const;

  // One "key=value" entry passed to every later run with "-c".
  void add_setting(std::string entry) { settings_.push_back(std::move(entry)); }
  void set_skip_large_files(bool skip) { skip_large_files_ = skip; }

  // Starts keeping answers in a memo that this handle's copies share, or
  // drops it. Meant for one operation at a time: git/memo.h's AnswersKept.
  void keep_answers(bool keep);
  // The memo, or nothing when answers are not kept.
  Memo* memo() const { return memo_.get(); }

  // The child that a run of `args` starts: program, fixed and added
  // settings, the arguments, folder and environment. Nothing runs.
  process::Command command(const Args& args, const RunOptions& options = {}) const;

  TarnelResult<Output> run_watched(const Args& args, const RunOptions& options,
                                   const Watcher* watcher) const;
  TarnelResult<Output> run(const Args& args) const;
  // The run's bytes as git wrote them, whatever its exit: for answers such
  // as "merge-tree -z" whose paths must keep their own bytes.
  TarnelResult<process::Captured> raw(const Args& args, const RunOptions& options = {}) const;
  // For commands that reach a remote: limited to kNetworkTimeLimit unless
  // prompting is allowed, when a person may be typing a password.
  TarnelResult<Output> run_net(const Args& args) const;
  // The output without trailing white space; nothing when git failed.
  TarnelResult<std::optional<std::string>> try_(const Args& args) const;
  // As try_, and an empty output is nothing as well.
  TarnelResult<std::optional<std::string>> try_some(const Args& args) const;
  // The output without trailing white space, or the failure error.
  TarnelResult<std::string> out_with(const Args& args, const RunOptions& options = {}) const;
  // out_with split at line feeds; no empty last line.
  TarnelResult<std::vector<std::string>> lines(const Args& args) const;
  // The untrimmed output split at NUL bytes, empty pieces dropped. The
  // pieces keep git's bytes as they are, UTF-8 or not.
  TarnelResult<std::vector<std::string>> zlist(const Args& args) const;
  // The output as bytes, only when git exited with 0; nothing otherwise,
  // also when git cannot be started.
  std::optional<std::string> bytes(const Args& args) const;

  // "Something went wrong running "git {command}"." with the complaint as
  // details.
  static TarnelError failure(const Args& args, const Output& output);

  // The version that "git --version" names; 0.0 when that run fails.
  TarnelResult<Version> version() const;
  // Refuses a git older than 2.38. Once it has passed, later calls in the
  // process pass at once.
  TarnelResult<void> require_new_enough() const;
  // As require_new_enough, with what "git --version" wrote (trimmed, as
  // try_ gives it; nothing when that run failed) already in hand.
  static TarnelResult<void> require_new_enough(const std::optional<std::string>& version_text);
  // Whether require_new_enough passed in this process already.
  static bool known_new_enough();

  // Queries.
  TarnelResult<bool> exists(std::string_view revision) const;
  TarnelResult<std::string> sha(std::string_view revision) const;
  TarnelResult<std::string> tree(std::string_view revision) const;
  TarnelResult<bool> is_ancestor(std::string_view a, std::string_view b) const;
  // "merge", "rebase", "revert", "cherry-pick", or nothing.
  TarnelResult<std::optional<std::string>> busy() const;
  TarnelResult<Unmerged> unmerged() const;
  // `leading_option` (such as "--no-optional-locks") goes before "status".
  TarnelResult<std::vector<StatusEntry>> status_entries(
      std::optional<std::string_view> leading_option = std::nullopt) const;
  // Where git keeps `name` ("MERGE_HEAD", "rebase-merge"...), resolved
  // against the handle's folder; whether it exists is not tested.
  TarnelResult<std::filesystem::path> git_path(std::string_view name) const;

 private:
  TarnelResult<process::Captured> captured(const Args& args, const RunOptions& options,
                                           const Watcher* watcher) const;

  std::filesystem::path folder_;
  std::vector<std::string> settings_;
  bool prompting_ = false;
  bool skip_large_files_ = false;
  std::shared_ptr<Memo> memo_;
};

// Forgets that require_new_enough passed, so that a test can check again
// in the same process.
void forget_version_check();

}  // namespace tarnel::git
