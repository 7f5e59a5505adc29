// The file-name inspection.

#include <algorithm>
#include <array>
#include <map>

#include "inspect/inspect.h"
#include "text/text.h"

namespace tarnel::inspect {
namespace {

constexpr std::string_view kCaseHint =
    "Windows and macOS take names that differ only in capitals as one, so one of them is lost "
    "there. Rename one.";
constexpr std::string_view kWindowsHint =
    "Windows cannot make these files, so the game would not open there. Rename them, or shorten "
    "the folders they are in.";

// Counted by utf16_length on the game-relative path; a path of exactly 200 still passes.
constexpr std::size_t kLongestPath = 200;

// Compared with a name's stem and without regard to case, so "con.txt" and "Aux" both match.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// `path` points into a string the Files object owns, so a Named must not outlive it.
struct Named {
  std::string_view path;
  bool is_folder;
};

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

std::string_view parent_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string listed(std::span<const std::string> items) { return text::and_list(items); }

// Paths whose full lower case is the same, each group's paths in byte order.
void add_case_problems(const std::vector<Named>& all, std::vector<Problem>& problems) {
  // Keyed by the whole path in lower case; each group maps the spellings found to whether they are
  // folders.
  std::map<std::string, std::map<std::string_view, bool>> groups;
  for (const Named& named : all) groups[text::lower(named.path)].emplace(named.path, named.is_folder);
  for (const auto& [lowered, members] : groups) {
    if (members.size() < 2) continue;
    // A clash is told once, at the highest folder where it starts.
    std::string_view parent = parent_of(lowered);
    // Looking one level up is enough. "Art/x/a.png" and "art/x/a.png" clash, but so do "Art/x" and
    // "art/x", and above them "Art" and "art"; only the last pair has no clashing parent and is
    // told.
    if (!parent.empty()) {
      auto parent_group = groups.find(std::string(parent));
      if (parent_group != groups.end() && parent_group->second.size() > 1) continue;
    }
    std::vector<std::string> names;
    for (const auto& [path, is_folder] : members) names.push_back(shown(path, is_folder));
    // The key is the shared lower-case path, so another spelling of it joins the same problem.
    problems.push_back({"case:" + lowered, listed(names) + " differ only in capitals.",
                        std::string(kCaseHint)});
  }
}

// Windows reserves a name whatever follows its first dot, so "con.tar.gz" gives "con". Spaces
// before the dot go too: "aux .txt" gives "aux".
std::string stem_of(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  return std::string(stem);
}

// The first character Windows refuses in a name, as it is shown.
std::optional<std::string> forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    text::Utf8Char d = text::char_at(name, i);
    i += d.length;
    if (d.c < 32) return std::string("a control character");
    // The test for ASCII must come before the cast: U+013A cut to one byte is 0x3A, a ":", and
    // would be refused wrongly.
    if (d.c < 0x80 && std::string_view("\"*:<>?\\|").find(static_cast<char>(d.c)) != std::string_view::npos) {
      return "\"" + std::string(1, static_cast<char>(d.c)) + "\"";
    }
  }
  return std::nullopt;
}

// Windows measures paths in UTF-16 units, not bytes: "é" is two bytes but one unit, and an emoji
// above U+FFFF is four bytes but two units.
std::size_t utf16_length(std::string_view path) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < path.size();) {
    text::Utf8Char d = text::char_at(path, i);
    i += d.length;
    units += d.c >= 0x10000 ? 2 : 1;
  }
  return units;
}

Problem windows_problem(std::string_view kind, std::string_view path, std::string text) {
  return {std::string(kind) + ":" + std::string(path), std::move(text), std::string(kWindowsHint)};
}

// Gives at most one problem about the name, the first that fits, and one more about the length.
// "CON." is therefore told as reserved, not as ending in a dot.
void add_path_problems(const Named& named, std::vector<Problem>& problems) {
  std::string_view name = text::basename(named.path);
  std::string stem = stem_of(name);
  std::string path_shown = shown(named.path, named.is_folder);
  bool reserved = std::any_of(kReservedNames.begin(), kReservedNames.end(),
                              [&](std::string_view r) { return same_ignoring_ascii_case(stem, r); });
  if (reserved) {
    problems.push_back(windows_problem(
        "reserved", named.path, path_shown + " is named " + stem + ", a name Windows keeps for itself."));
  } else if (auto character = forbidden_character(name)) {
    problems.push_back(windows_problem("character", named.path,
                                       path_shown + " has " + *character +
                                           " in its name, which Windows does not allow."));
  } else if (name.ends_with('.') || name.ends_with(' ')) {
    std::string end = name.ends_with('.') ? "dot" : "space";
    problems.push_back(windows_problem("end", named.path,
                                       path_shown + " ends in a " + end + ", which Windows takes off."));
  }
  // A folder's length needs no report, since each folder is the start of a longer file path that
  // is measured itself.
  if (!named.is_folder) {
    if (std::size_t length = utf16_length(named.path); length > kLongestPath) {
      problems.push_back(windows_problem("long", named.path,
                                         path_shown + " is " + std::to_string(length) +
                                             " characters long, over the " + std::to_string(kLongestPath) +
                                             " a path can be."));
    }
  }
}

}  // namespace

// Clashes come first in the result, then each path's own problems, files before folders.
std::vector<Problem> names(const Files& files) {
  std::vector<Named> all;
  all.reserve(files.files().size() + files.folders().size());
  for (const std::string& path : files.files()) all.push_back({path, false});
  for (const std::string& path : files.folders()) all.push_back({path, true});
  std::vector<Problem> problems;
  add_case_problems(all, problems);
  for (const Named& named : all) add_path_problems(named, problems);
  return problems;
}

}  // namespace tarnel::inspect
