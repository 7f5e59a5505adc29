#include "ignore/ignored.h"

#include <utility>

#include "ignore/code_points.h"

namespace tarnel::ignore {
namespace {

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Only a folder inside the game folder has rules: a path with an empty, "."
// or ".." component could name one elsewhere.
bool is_plain_folder(std::string_view path) {
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A path as characters, and where each of its components begins.
struct SplitPath {
  explicit SplitPath(std::string_view path) : chars(code_points(path)) {
    starts.push_back(0);
    for (std::size_t at = 0; at < chars.size(); ++at) {
      if (chars[at] == U'/') starts.push_back(at + 1);
    }
  }
  std::u32string chars;
  std::vector<std::size_t> starts;
};

}  // namespace

Ignored::Ignored(std::filesystem::path folder) : folder_(std::move(folder)) {}

Ignored::Ignored(std::filesystem::path folder, std::string_view top_lines)
    : folder_(std::move(folder)), top_lines_(std::string(top_lines)) {}

void Ignored::keep_path(std::string_view path) {
  if (!leaves_out(path, false)) return;
  kept_.emplace(path);
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    kept_.emplace(path.substr(0, slash));
  }
}

bool Ignored::has(std::string_view path, bool is_folder) const {
  if (!kept_.empty() && kept_.contains(path)) return false;
  return leaves_out(path, is_folder);
}

bool Ignored::leaves_out(std::string_view path, bool is_folder) const {
  if (path.empty()) return false;  // the game folder itself
  if (is_folder) return folder_of(path).left_out;
  const Folder& parent = folder_of(parent_of(path));
  return parent.left_out || left_out_by(parent, path, false);
}

// The first rule that matches decides, trying the `.gitignore` files from
// the path's own folder up and each file from its last line; a path no rule
// matches is not left out by itself.
bool Ignored::left_out_by(const Folder& parent, std::string_view path, bool is_folder) {
  const SplitPath split(path);
  const std::u32string_view whole = split.chars;
  const std::u32string_view last = whole.substr(split.starts.back());
  for (const Folder* folder = &parent; folder != nullptr; folder = folder->parent) {
    const std::u32string_view relative = whole.substr(split.starts[folder->depth]);
    for (auto rule = folder->rules.rbegin(); rule != folder->rules.rend(); ++rule) {
      if (rule->dir_only && !is_folder) continue;
      if (rule->glob.matches(rule->anchored ? relative : last)) return !rule->negated;
    }
  }
  return false;
}

const Ignored::Folder& Ignored::folder_of(std::string_view path) const {
  std::lock_guard lock(mutex_);
  if (auto found = folders_.find(path); found != folders_.end()) return found->second;
  // The nearest folder above that was met before, then each one below it.
  std::vector<std::string_view> unmet{path};
  const Folder* met = nullptr;
  while (!unmet.back().empty()) {
    const std::string_view up = parent_of(unmet.back());
    if (auto found = folders_.find(up); found != folders_.end()) {
      met = &found->second;
      break;
    }
    unmet.push_back(up);
  }
  for (auto folder = unmet.rbegin(); folder != unmet.rend(); ++folder)
    met = &add_folder(*folder, met);
  return *met;
}

const Ignored::Folder& Ignored::add_folder(std::string_view path, const Folder* parent) const {
  Folder folder;
  if (parent != nullptr) {
    folder.parent = parent;
    folder.depth = parent->depth + 1;
    folder.left_out = parent->left_out || left_out_by(*parent, path, true);
  }
  if (path.empty() && top_lines_) {
    folder.rules = parse_rules(*top_lines_);
  } else if (!folder.left_out && is_plain_folder(path)) {
    folder.rules = read_rules((path.empty() ? folder_ : folder_ / path) / ".gitignore");
  }
  return folders_.emplace(std::string(path), std::move(folder)).first->second;
}

}  // namespace tarnel::ignore
