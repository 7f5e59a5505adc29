/*
 * Brings a game into a folder in one of two ways. join_with turns the pasted text into a clone
 * address and a folder name, clones with git, then fetches the large files; join_ossel takes a
 * link and hands the work to verbs::ossel::join. Both refuse unusable text, a missing parent
 * folder and a target already in use before they copy anything, and after a failed copy they
 * remove the target only if it was absent at the start.
 */
#include "app/work/join.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "app/messages/messages.h"
#include "app/work/folder_names.h"
#include "git/git.h"
#include "macos/macos.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/fill_in_large_files.h"
#include "verbs/ossel/join/join.h"

namespace tarnel::app::work {

namespace {

namespace fs = std::filesystem;
using messages::word;

// A clone that has printed nothing for this long has stalled.
constexpr auto kCloneQuietLimit = std::chrono::seconds(600);

// Hosts whose addresses are git repositories, never game links, whatever
// their shape.
constexpr std::array<std::string_view, 5> kPublicGitHosts = {
    "github.com", "www.github.com", "gitlab.com", "bitbucket.org", "codeberg.org",
};

bool is_name_part(std::string_view part) {
  if (part.empty()) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// The clone address gets ".git" added again, so maze and maze.git end as the same address. A name
// that is just ".git" is kept whole.
std::string_view without_git_ending(std::string_view name) {
  if (name.size() > 4 && name.ends_with(".git")) name.remove_suffix(4);
  return name;
}

std::optional<std::string> github_clone_address(std::string_view owner, std::string_view name) {
  if (!is_name_part(owner) || !is_name_part(name)) return std::nullopt;
  return "https://" + std::string(kGithubHost) + "/" + std::string(owner) + "/" +
         std::string(without_git_ending(name)) + ".git";
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Takes the address of a page inside a repository too: after the host, studio/maze/issues?page=2
// gives studio and maze. An owner with no "/" after it is not a repository and gives none.
std::optional<std::string> from_github_page(std::string_view text) {
  const std::string host(kGithubHost);
  for (const std::string& prefix : {"https://" + host + "/", "http://" + host + "/", "https://www." + host + "/"}) {
    if (!starts_with_ignoring_case(text, prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    const auto owner_end = rest.find_first_of("/?#");
    if (owner_end == std::string_view::npos || rest[owner_end] != '/') return std::nullopt;
    std::string_view name = rest.substr(owner_end + 1);
    name = name.substr(0, name.find_first_of("/?#"));
    return github_clone_address(rest.substr(0, owner_end), name);
  }
  return std::nullopt;
}

Problem problem(std::string_view key, const messages::Values& values = {}, std::vector<std::string> hints = {}) {
  Problem made;
  made.message = word(key, values);
  made.hints = std::move(hints);
  return made;
}

Problem no_folder(const fs::path& folder) { return problem("game.no_folder", {{"folder", folder.string()}}); }

Problem taken(std::string_view name) {
  return problem("game.taken", {{"name", std::string(name)}}, {word("game.open_or_elsewhere")});
}

bool is_folder(const fs::path& folder) {
  std::error_code ignored;
  return fs::is_directory(folder, ignored);
}

// Errors are dropped so that the caller's report of what went wrong first stands.
void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The last non-empty piece of a line git rewrote in place.
std::string_view shown_part(std::string_view line) {
  std::string_view shown;
  for (std::string_view piece : text::split(line, '\r')) {
    piece = text::trim(piece);
    if (!piece.empty()) shown = piece;
  }
  return shown;
}

bool is_chatter(std::string_view line) {
  if (line.empty() || line.starts_with("Cloning into") || line.starts_with("Total ") || line.ends_with(", done.")) {
    return true;
  }
  // Progress lines such as "Receiving objects: 45% (9/20)" have "% (" somewhere after the first ":
  // ".
  const auto colon = line.find(": ");
  return colon != std::string_view::npos && line.substr(colon).find("% (") != std::string_view::npos;
}

}  // namespace

// Tries the short owner/name form first, then a page address. An address with a scheme fails the
// short form, since the part before its first "/" ends in ":", which is_name_part refuses.
// Anything unmatched is returned trimmed, for git to judge.
std::string clone_address(std::string_view pasted) {
  const std::string_view text = text::trim(pasted);
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    if (auto address = github_clone_address(text.substr(0, slash), text.substr(slash + 1))) return *address;
  }
  if (auto address = from_github_page(text)) return *address;
  return std::string(text);
}

std::optional<std::string> game_name(std::string_view address) {
  std::string_view text = text::trim(address);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  // The ":" covers addresses like host:maze.git, which gives maze.
  if (const auto cut = text.find_last_of("/\\:"); cut != std::string_view::npos) text = text.substr(cut + 1);
  // ".git" alone is git's own folder, never a game's.
  if (text.ends_with(".git")) text.remove_suffix(4);
  // "." or ".." would make the target the parent folder itself or the one above it.
  if (text.empty() || text == "." || text == ".." || has_reserved_character(text) || has_control_character(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<tolva_client::Address> link(std::string_view text) {
  auto address = tolva_client::Address::parse(text);
  if (!address) return std::nullopt;
  const std::string host = text::ascii_lower(address->socket().host);
  if (std::find(kPublicGitHosts.begin(), kPublicGitHosts.end(), host) != kPublicGitHosts.end()) return std::nullopt;
  if (address->game.ends_with(".git")) return std::nullopt;
  if (starts_with_ignoring_case(text::trim(text), "tarnel://") || address->server == tolva_client::kDefaultServer ||
      address->key) {
    return address;
  }
  if (tolva_client::Keys::load().key(*address)) return address;
  return std::nullopt;
}

std::string complaint_of_clone(std::string_view stderr_text) {
  std::string kept;
  for (std::string_view line : text::split(stderr_text, '\n')) {
    std::string_view shown = shown_part(line);
    // Taken off before is_chatter, which looks for "Total " at the very start of the line.
    if (shown.starts_with("remote: ")) shown.remove_prefix(8);
    if (is_chatter(shown)) continue;
    if (!kept.empty()) kept += '\n';
    kept += shown;
  }
  return kept;
}

Or<Joined> join_followed(const fs::path& folder, std::string_view text, Follow progress) {
  return join_with(folder, text, std::move(progress));
}

Or<Joined> join_with(const fs::path& folder, std::string_view text, Follow progress) {
  const std::string address = clone_address(text);
  if (address.empty()) return std::unexpected(problem("game.paste_first"));
  const auto name = game_name(address);
  if (!name) return std::unexpected(problem("game.not_address", {}, {word("game.copy_from_page")}));
  if (!is_folder(folder)) return std::unexpected(no_folder(folder));

  const fs::path target = folder / *name;
  std::error_code looked;
  // symlink_status does not follow links, so a link that points nowhere still counts as present
  // and is not cloned over.
  const bool absent = !fs::exists(fs::symlink_status(target, looked));
  if (!absent) {
    if (!macos::is_empty_folder(target)) return std::unexpected(taken(*name));
    if (auto cleared = macos::clear_empty_folder(target); !cleared) {
      return std::unexpected(Problem::from(TarnelError::from(cleared.error())));
    }
  }

  const git::Git git(folder, false);
  git::RunOptions options;
  // Keeps Git LFS from downloading during the clone, which leaves pointer files for
  // fill_in_large_files to deal with afterwards.
  options.env = {{"GIT_LFS_SKIP_SMUDGE", "1"}};
  options.quiet_limit = kCloneQuietLimit;
  // --progress makes git report even when it isn't writing to a terminal, which the quiet limit
  // relies on: a long clone could otherwise look stalled. The "--" keeps an address that starts
  // with "-" from being read as an option.
  auto cloned = git.run_watched({"clone", "--progress", "--", address, text::utf8_lossy(target.native())}, options,
                                nullptr);
  if (!cloned || !cloned->ok) {
    if (absent) remove_quietly(target);
    if (!cloned) return std::unexpected(Problem::from(cloned.error()));
    if (cloned->timed_out) return std::unexpected(problem("game.stopped", {}, {word("game.check_connection")}));
    Problem failed = problem("game.not_copied", {}, {word("game.check_address"), word("game.must_be_invited")});
    failed.details = complaint_of_clone(cloned->stderr_text);
    return std::unexpected(std::move(failed));
  }

  // The copy is in place from here on, so a failure is reported inside Joined and the folder
  // stays, rather than as an error that would hide it.
  Joined joined{.problem = std::nullopt, .folder = target};
  auto said = std::make_shared<std::vector<std::string>>();
  auto ctx = window_context(target, said, std::move(progress));
  if (!ctx) {
    joined.problem = Problem::from(ctx.error());
  } else if (auto filled = verbs::fill_in_large_files(*ctx); !filled) {
    joined.problem = Problem::from(filled.error());
  }
  return joined;
}

Or<Joined> join_ossel(const fs::path& folder, std::string_view text) {
  const auto address = link(text);
  if (!address) return std::unexpected(problem("game.not_address"));
  if (!is_folder(folder)) return std::unexpected(no_folder(folder));
  const fs::path target = folder / address->game;
  std::error_code looked;
  const bool absent = !fs::exists(fs::symlink_status(target, looked));
  // An empty folder is not cleared here, unlike in join_with, and it is not removed if the join
  // fails.
  if (!absent && !macos::is_empty_folder(target)) return std::unexpected(taken(address->game));

  verbs::ossel::join::JoinRequest request;
  request.link = std::string(text::trim(text));
  request.folder = target;
  request.create = false;
  auto joined = verbs::ossel::join::join(request);
  if (!joined) {
    if (absent) remove_quietly(target);
    return std::unexpected(Problem::from(joined.error()));
  }
  return Joined{.problem = std::nullopt, .folder = joined->summary.folder};
}

}  // namespace tarnel::app::work
