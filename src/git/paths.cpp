/*
 * Composes and writes small settings files, and works out paths for git. write_if_changed builds
 * the whole text through with_own_rules before comparing it with the disk, so a change in the
 * user's own file also causes a write. resolve and usual_own_file only compute paths and write
 * nothing.
 */
#include "git/paths.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace tarnel::git {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::string with_own_rules(std::string_view text, const std::filesystem::path& target,
                           const std::optional<std::filesystem::path>& own_file) {
  std::string full(text);
  // If the own file is the target itself, appending it would copy the target's text into itself,
  // and the file would grow with each write.
  if (!own_file || platform::same_parts(*own_file, target)) return full;
  std::optional<std::string> own = read_whole(*own_file);
  if (!own || only_white_space(*own)) return full;
  // Our own text is expected to end its last line; if it does not, the
  // heading must still start a line of its own or git would read one
  // pattern glued to a comment.
  if (!full.empty() && full.back() != '\n') full.push_back('\n');
  full.append(kOwnSettingsLine);
  full.push_back('\n');
  full.append(*own);
  if (full.back() != '\n') full.push_back('\n');
  return full;
}

}  // namespace

std::expected<void, std::error_code> write_if_changed(
    const std::filesystem::path& target, std::string_view text,
    const std::optional<std::filesystem::path>& own_file) {
  std::string full = with_own_rules(text, target, own_file);
  // An unreadable or absent target reads as nullopt, which equals no string, so the write goes
  // ahead even when the text is empty.
  if (read_whole(target) == full) return {};
  return platform::write_replacing(target, full);
}

std::filesystem::path resolve(const std::filesystem::path& folder,
                              const std::filesystem::path& path) {
  std::filesystem::path joined = path.is_absolute() ? path : folder / path;
  std::vector<std::filesystem::path> kept;
  std::filesystem::path root = joined.root_path();
  for (const auto& part : joined.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the folder kept before it. With none left it is dropped under a root but
      // kept in a relative path: "/a/../../b" becomes "/b", while "a/../../b" becomes "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (!root.empty()) continue;
    }
    kept.push_back(part);
  }
  std::filesystem::path result = root;
  for (const auto& part : kept) result /= part;
  return result;
}

std::optional<std::filesystem::path> usual_own_file(std::string_view name) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A variable that is set but empty counts as unset; used as a base, it would give a path
  // relative to the current folder.
  if (config && *config) {
    base = config;
  } else if (auto home = platform::user_home()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / "git" / std::string(name);
}

}  // namespace tarnel::git
