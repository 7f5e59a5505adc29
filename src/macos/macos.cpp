#include "macos/macos.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "git/paths.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::macos {
namespace {

constexpr std::string_view kIgnoreHeading =
    "# Written by Tarnel, each time it runs: what macOS leaves in folders for itself. Git reads "
    "this\n"
    "# after the game's own .gitignore, which is the place to say otherwise: changes made here "
    "are lost.\n";

bool is_apple_double(std::string_view name) {
  return name.size() >= 2 && name.starts_with("._");
}

// The only leftovers that make a folder count as empty: what Finder drops
// into every folder it shows.
bool is_folder_leftover(std::string_view name) {
  return name == ".DS_Store" || is_apple_double(name);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The names in `folder` other than "." and "..", or the listing's error.
std::expected<std::vector<std::string>, std::error_code> list_names(
    const std::filesystem::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(std::error_code(errno, std::system_category()));
      return names;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

}  // namespace

std::string ignore_text() {
  std::string text(kIgnoreHeading);
  for (std::string_view name : kMetadataNames) {
    // In git's patterns "[\r]" is a one-character class that matches the
    // carriage return, which a bare one at a line's end would not survive.
    for (char c : name) {
      if (c == '\r') {
        text += "[\r]";
      } else {
        text.push_back(c);
      }
    }
    text.push_back('\n');
  }
  text += "._*\n";
  return text;
}

std::expected<std::filesystem::path, std::error_code> write_ignored(
    const std::filesystem::path& git_folder, const std::optional<std::filesystem::path>& own_file,
    std::string_view more) {
  std::filesystem::path target = git_folder / kIgnoreFileName;
  TARNEL_TRY(git::write_if_changed(target, ignore_text() + std::string(more), own_file));
  return target;
}

bool is_empty_folder(const std::filesystem::path& folder) {
  auto names = list_names(folder);
  if (!names) return false;
  return std::all_of(names->begin(), names->end(), [](const std::string& name) {
    return text::is_utf8(name) && is_folder_leftover(name);
  });
}

std::expected<void, std::error_code> clear_empty_folder(const std::filesystem::path& folder) {
  if (!is_empty_folder(folder)) return {};
  auto names = TARNEL_TRY(list_names(folder));
  for (const std::string& name : names) {
    // A file that appeared since the folder was judged empty is the user's,
    // not a leftover: only leftovers are removed.
    if (!is_folder_leftover(name)) continue;
    if (::unlink((folder / name).c_str()) != 0) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return {};
}

}  // namespace tarnel::macos
