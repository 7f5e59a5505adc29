#include "git/git.h"

#include <array>

#include "git/addresses.h"
#include "git/begun.h"
#include "git/lock_files.h"
#include "git/memo.h"
#include "git/settings.h"
#include "platform/try.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::git {
namespace {

// Settings every run carries, in this order, before the handle's own.
constexpr std::array<std::string_view, 5> kFixedSettings = {
    "core.quotepath=false",
    "merge.ff=true",
    "rerere.enabled=false",
    "merge.conflictStyle=merge",
    // Two sides of a large file are never combined by git itself.
    "merge.lfs.driver=exit 1",
};

// With large files skipped, checkouts leave pointers in the folder and
// ordinary pushes leave the content behind; the large-file code moves it.
constexpr std::array<std::string_view, 5> kSkipLargeFileSettings = {
    "filter.lfs.clean=git-lfs clean -- %f",
    "filter.lfs.smudge=git-lfs smudge --skip -- %f",
    "filter.lfs.process=git-lfs filter-process --skip",
    "filter.lfs.required=true",
    "lfs.setlockablereadonly=false",
};

constexpr std::string_view kTimedOut = "Timed out.";

Output output_of(process::Captured captured, const std::filesystem::path& folder) {
  Output output;
  output.stdout_text = text::utf8_lossy(captured.stdout_bytes);
  if (captured.timed_out) {
    output.stderr_text = std::string(kTimedOut);
    output.timed_out = true;
    return output;
  }
  // git repeats a remote's address in its complaints, secrets and all.
  output.stderr_text = redact_userinfo(text::utf8_lossy(captured.stderr_bytes));
  output.code = captured.exit_code;
  output.ok = captured.exit_code == 0;
  if (!output.ok) {
    if (auto words = lock_in_the_way(output.stderr_text, folder)) output.stderr_text = std::move(*words);
  }
  return output;
}

}  // namespace

TarnelError start_failure(std::error_code error) {
  if (error == std::errc::no_such_file_or_directory) {
    return TarnelError("Git is not installed on this computer.").hint(kInstallGitHint);
  }
  return TarnelError("Could not run git: " + error.message()).kind(ErrorKind::Broken);
}

std::string Output::complaint() const {
  const std::string& chosen = stderr_text.empty() ? stdout_text : stderr_text;
  return redact_userinfo(text::trim(chosen));
}

Git::Git(std::filesystem::path folder, bool prompting)
    : folder_(std::move(folder)), prompting_(prompting) {}

Git Git::at(std::filesystem::path folder) const {
  Git other = *this;
  other.folder_ = std::move(folder);
  // Another folder's answers are another repository's.
  other.memo_.reset();
  return other;
}

std::vector<std::string> Git::own_settings() const {
  std::vector<std::string> own = settings_;
  if (skip_large_files_) own.insert(own.end(), kSkipLargeFileSettings.begin(), kSkipLargeFileSettings.end());
  return own;
}

void Git::keep_answers(bool keep) {
  if (!keep) {
    memo_.reset();
  } else if (!memo_) {
    memo_ = std::make_shared<Memo>();
  }
}

process::Command Git::command(const Args& args, const RunOptions& options) const {
  auto look_up = [] { return Program{tools::git(), tools::search_path()}; };
  Program program = memo_ ? memo_->program(look_up) : look_up();
  if (memo_) memo_->hear(args);
  process::Command command;
  command.program = std::move(program.git);
  command.set_env("PATH", program.search_path);
  for (std::string_view setting : kFixedSettings) command.arg("-c").arg(std::string(setting));
  for (const std::string& setting : settings_) command.arg("-c").arg(setting);
  if (skip_large_files_) {
    for (std::string_view setting : kSkipLargeFileSettings) command.arg("-c").arg(std::string(setting));
    command.set_env("GIT_LFS_SKIP_PUSH", "1");
  }
  for (const std::string& arg : args) command.arg(arg);
  command.in_folder(folder_);
  command.set_env("GIT_EDITOR", "true");
  command.set_env("GIT_SEQUENCE_EDITOR", "true");
  command.set_env("GIT_MERGE_AUTOEDIT", "no");
  if (!prompting_) command.set_env("GIT_TERMINAL_PROMPT", "0");
  for (const auto& [name, value] : options.env) command.set_env(name, value);
  return command;
}

TarnelResult<process::Captured> Git::captured(const Args& args, const RunOptions& options,
                                               const Watcher* watcher) const {
  // Input or a changed environment may change the answer, so such runs are
  // neither answered from the memo nor kept in it.
  bool keepable = memo_ && !options.input && options.env.empty() && !watcher;
  if (keepable) {
    if (auto kept = memo_->answer(args)) return std::move(*kept);
  }
  process::Limits limits{options.time_limit, options.quiet_limit};
  process::Watch watch;
  if (watcher) watch = process::Watch{watcher->callback, watcher->every};
  std::optional<std::string_view> input;
  if (options.input) input = *options.input;
  auto captured = process::capture_watched(command(args, options), input, limits, watch);
  if (!captured) return std::unexpected(start_failure(captured.error()));
  if (memo_) {
    // Heard again once it ended: an answer kept meanwhile may predate what
    // the run wrote.
    memo_->hear(args);
    if (keepable) memo_->keep(args, *captured);
  }
  return std::move(*captured);
}

TarnelResult<Output> Git::run_watched(const Args& args, const RunOptions& options,
                                      const Watcher* watcher) const {
  return output_of(TARNEL_TRY(captured(args, options, watcher)), folder_);
}

TarnelResult<process::Captured> Git::raw(const Args& args, const RunOptions& options) const {
  return captured(args, options, nullptr);
}

TarnelResult<Output> Git::run(const Args& args) const { return run_watched(args, {}, nullptr); }

TarnelResult<Output> Git::run_net(const Args& args) const {
  RunOptions options;
  if (!prompting_) options.time_limit = kNetworkTimeLimit;
  return run_watched(args, options, nullptr);
}

TarnelResult<std::optional<std::string>> Git::try_(const Args& args) const {
  Output output = TARNEL_TRY(run(args));
  if (!output.ok) return std::optional<std::string>();
  return std::optional<std::string>(text::trim_end(output.stdout_text));
}

TarnelResult<std::optional<std::string>> Git::try_some(const Args& args) const {
  auto text = try_(args);
  if (text && *text && (*text)->empty()) return std::optional<std::string>();
  return text;
}

TarnelResult<std::string> Git::out_with(const Args& args, const RunOptions& options) const {
  Output output = TARNEL_TRY(run_watched(args, options, nullptr));
  if (!output.ok) return std::unexpected(failure(args, output));
  return std::string(text::trim_end(output.stdout_text));
}

TarnelResult<process::Begun> begin(const Git& git, const Args& args, const RunOptions& options) {
  process::Limits limits{options.time_limit, options.quiet_limit};
  std::optional<std::string_view> input;
  if (options.input) input = *options.input;
  auto begun = process::Begun::begin(git.command(args, options), input, limits);
  if (!begun) return std::unexpected(start_failure(begun.error()));
  return std::move(*begun);
}

TarnelResult<std::string> out_from(const Git& git, const Args& args, process::Captured captured) {
  if (Memo* memo = git.memo()) memo->hear(args);
  Output output = output_of(std::move(captured), git.folder());
  if (!output.ok) return std::unexpected(Git::failure(args, output));
  return std::string(text::trim_end(output.stdout_text));
}


TarnelResult<std::vector<std::string>> Git::lines(const Args& args) const {
  std::string text = TARNEL_TRY(out_with(args));
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  for (std::string_view line : text::split(text, '\n')) lines.emplace_back(line);
  return lines;
}

TarnelResult<std::vector<std::string>> Git::zlist(const Args& args) const {
  process::Captured raw = TARNEL_TRY(captured(args, {}, nullptr));
  // Split as git wrote it: a path whose name is not UTF-8 must come back
  // with its own bytes, not with replacement characters that name nothing.
  if (raw.timed_out || raw.exit_code != 0) {
    return std::unexpected(failure(args, output_of(std::move(raw), folder_)));
  }
  return split_nul(raw.stdout_bytes);
}

std::optional<std::string> Git::bytes(const Args& args) const {
  auto captured = process::capture_watched(command(args), std::nullopt, {}, {});
  if (!captured || captured->timed_out || captured->exit_code != 0) return std::nullopt;
  return std::move(captured->stdout_bytes);
}

TarnelError Git::failure(const Args& args, const Output& output) {
  std::string command = args.empty() ? std::string() : args.front();
  return TarnelError("Something went wrong running \"git " + command + "\".")
      .details(output.complaint());
}

}  // namespace tarnel::git
