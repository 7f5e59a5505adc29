/*
 * Publishes a shipped version as one commit on top of the remote main branch. after_ship asks the
 * remote for its main, fetches that commit, writes blobs, tree and commit through Layout, moves
 * the local ref and pushes. Each step needs the one before it, and the first failure ends the run.
 * The git runs go through mirror_git, which turns a failed run into an error with git's last line
 * of complaint.
 */
#include "git_bridge/mirror.h"

#include <system_error>
#include <vector>

#include "git/addresses.h"
#include "git_bridge/layout.h"
#include "git_bridge/set.h"
#include "git_bridge/setting.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "process/process.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::git_bridge {
namespace {

std::string last_line(std::string_view complaint) {
  // Trimming first keeps a final line feed from giving an empty line: "hint: a\nfatal: b\n" gives
  // "fatal: b".
  const std::string_view trimmed = text::trim(complaint);
  const std::size_t feed = trimmed.rfind('\n');
  std::string_view line = feed == std::string_view::npos ? trimmed : trimmed.substr(feed + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

TarnelError not_taken(std::string_view stderr_bytes) {
  return TarnelError("the mirror did not take it: " + git::redact_userinfo(last_line(text::utf8_lossy(stderr_bytes))));
}

// The first word of `git ls-remote`'s answer when it is a commit id.
std::optional<ObjectId> remote_main(std::string_view listing) {
  const std::string_view trimmed = text::trim(listing);
  const std::size_t end = trimmed.find_first_of(" \t\r\n");
  // An empty listing gives an empty word, which id_of_hex refuses, so a remote without main yields
  // no parent.
  return id_of_hex(trimmed.substr(0, end));
}

}  // namespace

std::filesystem::path mirror_path(const std::filesystem::path& game_folder) {
  return game_folder / ".tarnel" / "mirror.git";
}

TarnelResult<std::string> mirror_git(const std::filesystem::path& mirror, std::span<const std::string> words) {
  process::Command command;
  command.program = tools::git();
  command.arg("--git-dir").arg(mirror.string());
  for (const std::string& word : words) command.arg(word);
  // With prompts off, git fails where it would otherwise wait for a password; the second variable
  // keeps Git LFS from uploading its objects on push.
  command.set_env("GIT_TERMINAL_PROMPT", "0").set_env("GIT_LFS_SKIP_PUSH", "1");
  process::Limits limits;
  limits.total = kMirrorTimeLimit;
  auto ran = process::capture_watched(command, std::nullopt, limits, {});
  if (!ran) {
    if (ran.error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(TarnelError("git is not installed on this computer"));
    }
    return std::unexpected(TarnelError::from(ran.error()));
  }
  if (ran->timed_out || ran->exit_code != 0) return std::unexpected(not_taken(ran->stderr_bytes));
  return text::utf8_lossy(ran->stdout_bytes);
}

TarnelResult<void> after_ship(context::Context& context, const cas::Hash32& shipped) {
  if (!context.ossel) return std::unexpected(TarnelError(std::string(kKeptWithGit)));
  ossel::Ossel& handle = *context.ossel;
  const Bridge bridge = Bridge::load(handle.folder());
  // This comes before Layout::create, so a game without a mirror gets no mirror folder.
  if (!bridge.has_mirror()) return {};
  const std::string& address = *bridge.mirror;
  const std::filesystem::path folder = mirror_path(handle.folder());
  const Layout layout = TARNEL_TRY(Layout::create(folder, true));
  // Layout::create writes no HEAD, and git does not accept a folder without one as a repository,
  // so it must exist before the first mirror_git call.
  TARNEL_TRY(layout.write_file("HEAD", "ref: refs/heads/main\n"));

  // The "--" ends the options, so an address starting with a dash is not read as one.
  const std::vector<std::string> list = {"ls-remote", "--", address, "refs/heads/main"};
  const std::optional<ObjectId> parent = remote_main(TARNEL_TRY(mirror_git(folder, list)));
  if (parent) {
    // The new commit names this one as its parent, so its object must be here for the push; depth
    // 1 leaves out the older history.
    const std::vector<std::string> fetch = {"fetch", "--quiet", "--depth", "1", "--", address, "refs/heads/main"};
    TARNEL_TRY(mirror_git(folder, fetch));
  }

  const std::vector<CodeFile> files = TARNEL_TRY(layout.add_code_blobs(handle, shipped));
  const ObjectId tree = TARNEL_TRY(layout.add_tree(path_entries(files)));
  const ossel::Commit record = TARNEL_TRY(handle.commit(shipped));
  const ObjectId commit = TARNEL_TRY(
      layout.add_commit(CommitFields{tree, parent, record.author, record.email, record.when, record.message}));
  // The ref moves only once the commit and all it leads to are written, so it does not name an
  // absent object.
  TARNEL_TRY(layout.write_file("refs/heads/main", hex_of(commit) + "\n"));

  // Without a "+" or force, git refuses the push if the remote main has moved on since it was
  // listed. The next run takes its parent from the remote again, not from the local ref.
  const std::vector<std::string> push = {"push", "--quiet", "--", address, "refs/heads/main:refs/heads/main"};
  TARNEL_TRY(mirror_git(folder, push));
  return {};
}

}  // namespace tarnel::git_bridge
