/*
 * Decides whether a project hands files to Git LFS by gathering its attributes files and scanning
 * their lines for "filter=lfs". The list of files comes from the mapped index where
 * tracked_in_index can vouch for it, and from "git ls-files" otherwise; both routes end in
 * marks_large_among, which reads the files from the game folder. Apart from that, it finds out
 * whether Git LFS runs, remembering only success in a process-wide flag, and builds the install
 * hint and error.
 */
#include "git/large_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>

#include "git/config_entries.h"
#include "git/index_file.h"
#include "git/index_shape.h"
#include "git/settings.h"
#include "platform/file_io.h"
#include "platform/file_kind.h"
#include "platform/try.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::git {
namespace {

// Atomic, so that threads may ask and store at once; two that both find it false merely run git
// twice.
std::atomic<bool> g_lfs_installed{false};

constexpr std::string_view kAttributesFile = ".gitattributes";

// Package managers in the order they are looked for, with their command.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPackageManagers = {{
    {"brew", "brew install git-lfs"},
    {"apt-get", "sudo apt-get install git-lfs"},
    {"dnf", "sudo dnf install git-lfs"},
    {"pacman", "sudo pacman -S git-lfs"},
    {"zypper", "sudo zypper install git-lfs"},
}};

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool line_marks_large(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // On a blank line the search gives npos, which min turns into the line's length, leaving an
  // empty line rather than an out-of-range substr.
  line = line.substr(std::min(line.size(), line.find_first_not_of(" \t\f\v\r")));
  if (line.starts_with('#')) return false;
  std::vector<std::string_view> words = words_of(line);
  // The first word is the pattern, so the search starts at the second: "*.png filter=lfs" counts,
  // a lone "filter=lfs" does not. Words must match whole, so "-filter=lfs" does not count either.
  // The min keeps the start within an empty list.
  return std::find(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                   "filter=lfs") != words.end();
}

bool text_marks_large(std::string_view text) {
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    if (line_marks_large(text.substr(0, feed))) return true;
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return false;
}

// The tracked attributes files as the index file names them; nothing where
// git might list others, or fail to read it: another index named by the
// environment, pathspecs read otherwise, ids that are not SHA-1, or an
// extension git must understand to read the index (a split or sparse one).
std::optional<std::vector<std::string>> tracked_in_index(std::string_view listing,
                                                         const std::filesystem::path& index) {
  // The index path given is not the one git would use when the environment names another, and the
  // pathspec settings could change what the ls-files pattern matches.
  if (std::getenv("GIT_INDEX_FILE") != nullptr || !pathspecs_as_written()) return std::nullopt;
  for (const ConfigEntry& entry : read_config_entries(listing)) {
    // A key listed without a value differs from "sha1" as well, so it also leaves the question to
    // git.
    if (entry.key == "extensions.objectformat" && entry.value != "sha1") return std::nullopt;
  }
  MappedIndex mapped(index);
  std::optional<std::string_view> bytes = mapped.bytes();
  if (!bytes) return std::nullopt;
  std::optional<IndexShape> shape = index_shape(*bytes);
  // git's index format marks an extension that a reader may ignore by a capital first letter:
  // "TREE" passes, "link" does not.
  if (!shape || std::ranges::any_of(shape->extensions, [](const std::string& signature) {
        return signature[0] < 'A' || signature[0] > 'Z';
      })) {
    return std::nullopt;
  }
  // The paths come back as strings of their own, so they stay good after the mapping ends here.
  return index_paths_named(*bytes, kAttributesFile);
}

bool marks_large_among(std::vector<std::string> listed, const std::filesystem::path& game_folder) {
  // The top-level file counts even when untracked, and is added only when the list lacks it, to
  // avoid reading it twice.
  if (std::find(listed.begin(), listed.end(), kAttributesFile) == listed.end())
    listed.emplace_back(kAttributesFile);
  for (const std::string& file : listed) {
    auto bytes = platform::read_file(game_folder / file);
    if (!bytes) continue;
    if (text_marks_large(text::utf8_lossy(*bytes))) return true;
  }
  return false;
}

}  // namespace

TarnelResult<bool> marks_large(const Git& git, const std::filesystem::path& game_folder) {
  return marks_large_among(
      TARNEL_TRY(git.zlist({"ls-files", "-z", "--", ":(glob)**/" + std::string(kAttributesFile)})),
      game_folder);
}

TarnelResult<bool> marks_large(const Git& git, const std::filesystem::path& game_folder,
                               std::string_view listing, const std::filesystem::path& index) {
  // An empty list is still an answer, with only the top-level file left to read; just an absent
  // one falls through to running git.
  if (std::optional<std::vector<std::string>> tracked = tracked_in_index(listing, index))
    return marks_large_among(std::move(*tracked), game_folder);
  return marks_large(git, game_folder);
}

bool top_marks_large(const std::filesystem::path& game_folder) {
  auto bytes = platform::read_file(game_folder / kAttributesFile);
  return bytes && text_marks_large(text::utf8_lossy(*bytes));
}

bool is_attributes_file(std::string_view path) {
  if (!path.ends_with(kAttributesFile)) return false;
  // The name must be the whole path or follow a slash: in "art/.gitattributes" the character at 18
  // - 14 - 1 = 3 is the slash, while "my.gitattributes" has a "y" there and is refused.
  return path.size() == kAttributesFile.size() || path[path.size() - kAttributesFile.size() - 1] == '/';
}

TarnelResult<bool> lfs_installed(const Git& git) {
  if (g_lfs_installed.load()) return true;
  Output output = TARNEL_TRY(git.run_watched({"lfs", "version"}, {}, nullptr));
  if (output.ok) g_lfs_installed.store(true);
  return output.ok;
}

std::string lfs_install_hint() {
  std::vector<std::filesystem::path> folders = tools::path_entries();
  // Managers are the outer loop, so their order in the table beats the order of "PATH": brew in
  // the last folder wins over apt-get in the first.
  for (const auto& [program, command] : kPackageManagers) {
    for (const std::filesystem::path& folder : folders) {
      if (platform::is_file(folder / program)) return "Install it with: " + std::string(command);
    }
  }
  return "Install it from " + std::string(kGitLfsHomePage);
}

TarnelError git_lfs_missing_error(std::string_view message) {
  return TarnelError(std::string(message))
      .hint(lfs_install_hint())
      .hint("Nothing else needs setting up. Then run this again.")
      .kind(ErrorKind::NoGitLfs);
}

void forget_lfs_installed() { g_lfs_installed.store(false); }

}  // namespace tarnel::git
