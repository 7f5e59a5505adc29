#pragma once
// Which paths of one game folder its `.gitignore` files leave out, with the
// pattern language and precedence of git's ignore files, decided without
// running git. The journal's scan asks it for each name it meets, the lay
// words its refusals with it, joining tells a folder's own files from the
// game's with it, and an application sorts changed paths with `has`.
//
// Paths are relative to the game folder, "/" between components, with no
// "/" at either end. A deeper `.gitignore` beats the ones above it, a later
// line beats an earlier one, and nothing below a left-out folder can be put
// back in.
//
// Each folder's `.gitignore` is read once, on first use, and the decision
// for each folder met is kept: an edit to a `.gitignore` is seen by the next
// Ignored, not by this one. `has` and `leaves_out` may be called from several
// threads at once; `keep` needs sole use.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ignore/rules.h"

namespace tarnel::ignore {

class Ignored {
 public:
  // Nothing kept and nothing read yet.
  explicit Ignored(std::filesystem::path folder);
  // As above, with `top_lines` read as the game folder's own `.gitignore`
  // in place of the file there: the rules a folder would get from a file
  // that is not written into it.
  Ignored(std::filesystem::path folder, std::string_view top_lines);
  Ignored(const Ignored&) = delete;
  Ignored& operator=(const Ignored&) = delete;

  // Keeps in the game each path that the rules leave out as a file, and
  // every folder on the way to it, so that files already recorded are still
  // walked to and reported.
  template <std::ranges::input_range Paths>
  void keep(const Paths& paths) {
    for (const auto& path : paths) keep_path(path);
  }
  void keep_path(std::string_view path);

  // Whether the path is left out and not kept.
  bool has(std::string_view path, bool is_folder) const;
  // Whether the `.gitignore` files leave the path out, whatever is kept.
  bool leaves_out(std::string_view path, bool is_folder) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  // One folder met: whether the rules leave it out (itself or a folder
  // above it), and the rules of its own `.gitignore`, unread when it is
  // left out since nothing below it can be put back in.
  struct Folder {
    bool left_out = false;
    std::vector<Rule> rules;
    const Folder* parent = nullptr;  // none for the game folder
    std::size_t depth = 0;           // components of its path
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  using Folders = std::unordered_map<std::string, Folder, TextHash, std::equal_to<>>;

  static bool left_out_by(const Folder& parent, std::string_view path, bool is_folder);
  const Folder& folder_of(std::string_view path) const;
  const Folder& add_folder(std::string_view path, const Folder* parent) const;

  std::filesystem::path folder_;
  std::optional<std::string> top_lines_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> kept_;
  mutable std::mutex mutex_;
  // Every folder met, with its rules and its own decision; entries are never
  // removed, so a reference to one stays good after the lock is let go.
  mutable Folders folders_;
};

}  // namespace tarnel::ignore
