/*
 * Keeps a list of game folders in memory, most recent first, and mirrors it to a file. kept_in
 * loads it, and remember and forget rewrite the whole file, but only when the list has changed.
 * Paths are compared after whole() has tidied them, so different spellings of one folder don't
 * make two entries. Folders that are gone stay in the list; last and listed merely pass over them.
 */
#include "app/games/games.h"

#include <algorithm>

#include "app/config/config.h"
#include "ossel/find.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "text/text.h"

namespace tarnel::app::games {

namespace fs = std::filesystem;

namespace {

// The error_code form makes an unreadable path count as no folder instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool same(const fs::path& a, const fs::path& b) { return platform::same_parts(a, b); }

}  // namespace

// "/a//b/./c/" becomes "/a/b/c", since a trailing separator shows up as an empty part and is
// dropped. If the current folder can't be read, a relative path stays relative.
fs::path whole(const fs::path& path) {
  if (path.empty()) return path;
  fs::path absolute = path;
  if (path.is_relative()) {
    std::error_code error;
    fs::path here = fs::current_path(error);
    if (!error) absolute = here / path;
  }
  fs::path rebuilt;
  for (const auto& part : absolute) {
    if (part.empty() || part == ".") continue;
    rebuilt /= part;
  }
  return rebuilt;
}

fs::path root(const fs::path& path) {
  const fs::path start = whole(path);
  if (auto hosted = ossel::find(start)) return *hosted;
  for (fs::path folder = start;; folder = folder.parent_path()) {
    std::error_code error;
    // Any kind of entry named ".git" counts, as a linked worktree has a file there and not a
    // folder. A lookup that fails is treated as no entry, and the climb goes on.
    if (fs::symlink_status(folder / ".git", error).type() != fs::file_type::not_found && !error) return folder;
    // The top folder is its own parent, which ends the climb; an empty path ends it for relative
    // starts.
    if (folder == folder.parent_path() || folder.empty()) break;
  }
  return start;
}

std::string name(const fs::path& path) {
  fs::path last;
  for (const auto& part : path) {
    if (!part.empty()) last = part;
  }
  // With no usable last part, as in "/" or "a/..", the whole path serves as the name.
  if (last.empty() || last == ".." || last == path.root_directory()) return text::utf8_lossy(path.native());
  return text::utf8_lossy(last.native());
}

std::string short_name(const fs::path& path) {
  auto home = platform::user_home();
  if (home) {
    const fs::path h = whole(*home);
    const fs::path p = whole(path);
    // Compares part by part, not by characters, so "/home/ab" isn't taken to lie inside "/home/a".
    // The home folder itself gives "~".
    auto [home_end, path_at] = std::mismatch(h.begin(), h.end(), p.begin(), p.end());
    if (home_end == h.end()) {
      std::string out = "~";
      for (auto it = path_at; it != p.end(); ++it) out += "/" + text::utf8_lossy(it->native());
      return out;
    }
  }
  return text::utf8_lossy(path.native());
}

Games Games::kept_in(const std::optional<fs::path>& path) {
  Games games;
  games.path_ = path;
  if (!path) return games;
  auto text = platform::read_file(*path);
  if (!text) return games;
  for (auto line : text::split(*text, '\n')) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // Each line goes through root(), so a remembered subfolder turns into its game's folder. Lines
    // that then coincide keep the first, which is the most recent.
    fs::path found = root(fs::path(std::string(line)));
    if (std::none_of(games.folders_.begin(), games.folders_.end(), [&](const fs::path& f) { return same(f, found); })) {
      games.folders_.push_back(found);
    }
  }
  return games;
}

std::optional<fs::path> Games::last() const {
  for (const auto& folder : folders_) {
    if (is_folder(folder)) return folder;
  }
  return std::nullopt;
}

bool Games::knows(const fs::path& folder) const {
  const fs::path w = whole(folder);
  return std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& f) { return same(f, w); });
}

void Games::remember(const fs::path& folder) {
  const fs::path w = whole(folder);
  // Reopening the latest game leaves the file untouched.
  if (!folders_.empty() && same(folders_.front(), w)) return;
  // The old entry goes before the new one is put in front, which keeps each folder in the list
  // once.
  std::erase_if(folders_, [&](const fs::path& f) { return same(f, w); });
  folders_.insert(folders_.begin(), w);
  write();
}

void Games::forget(const fs::path& folder) {
  const fs::path w = whole(folder);
  if (std::erase_if(folders_, [&](const fs::path& f) { return same(f, w); }) > 0) write();
}

std::vector<fs::path> Games::listed() const {
  std::vector<fs::path> out;
  for (const auto& folder : folders_) {
    if (is_folder(folder)) out.push_back(folder);
  }
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    // The path settles ties between equal names, so two folders called "castle" and "Castle" keep
    // a fixed order.
    auto ka = std::pair(text::lower(name(a)), a.native());
    auto kb = std::pair(text::lower(name(b)), b.native());
    return ka < kb;
  });
  return out;
}

void Games::write() const {
  if (!path_) return;
  std::string text;
  for (const auto& folder : folders_) text += text::utf8_lossy(folder.native()) + "\n";
  config::write_small_file(*path_, text);
}

}  // namespace tarnel::app::games
