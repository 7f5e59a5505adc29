#pragma once
// The game folders opened before, most recent first, kept in the file
// "game-folder" one a line; and the ways the window words and finds a
// game's folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::app::games {

// The path made absolute (against the current folder) and rebuilt from its
// parts: no doubled or trailing separators, no "." parts; links and ".."
// are left as they are. An empty path stays empty.
std::filesystem::path whole(const std::filesystem::path& path);
// The folder of the game that holds a path: a hosted game's folder, else
// the nearest folder up that has a ".git", else the path itself (whole).
std::filesystem::path root(const std::filesystem::path& path);
// The last part as text; the whole path when it has none.
std::string name(const std::filesystem::path& path);
// "~/Games/castle" for a folder in the home folder, else the whole path.
std::string short_name(const std::filesystem::path& path);

class Games {
 public:
  static Games kept_in(const std::optional<std::filesystem::path>& path);

  // The first remembered folder that is a folder now.
  std::optional<std::filesystem::path> last() const;
  bool knows(const std::filesystem::path& folder) const;
  void remember(const std::filesystem::path& folder);
  void forget(const std::filesystem::path& folder);
  // The folders that are folders now, by name (lower case), then path.
  std::vector<std::filesystem::path> listed() const;
  void write() const;

  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::optional<std::filesystem::path> path_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace tarnel::app::games
