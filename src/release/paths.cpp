/*
 * Holds a build's paths as a tree flattened into one hash map: each entry is keyed by its parent's
 * id and its folded name, and parent 0 stands for the top. Adding and looking up both walk a path
 * from the top, folding one name at a time and taking the id found as the parent of the next.
 * Because fold gives one key to spellings that a file system may confuse, a single lookup finds a
 * clash.
 */
#include "release/paths.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "release/build_files.h"
#include "release/decompose.h"
#include "text/text.h"
#include "workspace/error.h"

namespace tarnel::release {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x3099 || c == 0x309A;
}

// Each character lower-cased, upper-cased and lower-cased again, so that
// the one small form of a letter is reached from any of its spellings;
// the dotless i stays apart from i, as it does on the file systems.
void fold_case(char32_t c, std::u32string& out) {
  // Returned before the case steps, since the upper case of dotless i is plain I, which would
  // lower to i.
  if (c == 0x0131) {
    out.push_back(c);
    return;
  }
  // A case mapping may give several characters, hence the nested loops. Final sigma goes to
  // capital sigma and then to the ordinary small one, so both small forms share a key.
  for (char32_t lower : text::lower_case_of(c)) {
    for (char32_t upper : text::upper_case_of(lower)) {
      for (char32_t again : text::lower_case_of(upper)) take_apart(again, out);
    }
  }
}

// Gives one order to marks typed in different orders: U+0323 U+0301 and U+0301 U+0323 both end as
// U+0301 U+0323. Letters keep their places and bound the runs.
void sort_mark_runs(std::u32string& chars) {
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t end = i;
    while (end < chars.size() && is_combining_mark(chars[end])) ++end;
    if (end - i >= 2) std::sort(chars.begin() + i, chars.begin() + end);
    i = end > i ? end : i + 1;
  }
}

std::string quoted(std::string_view text) { return workspace::quote_with_escapes(text); }

}  // namespace

std::string fold(std::string_view name) {
  if (is_ascii(name)) {
    std::string lowered(name);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lowered;
  }
  std::u32string chars;
  std::string stray;  // bytes that are not UTF-8 are kept at the end of the key
  for (std::size_t i = 0; i < name.size();) {
    text::Utf8Char d = text::char_at(name, i);
    if (d.valid) {
      fold_case(d.c, chars);
    } else {
      stray += name[i];
    }
    i += d.length;
  }
  // Sorting waits until the whole name is decomposed, since a run may join marks from an accented
  // letter with marks written after it.
  sort_mark_runs(chars);
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out + stray;
}

std::size_t Paths::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string_view>{}(key.folded) * 31 + key.parent;
}

const Paths::Entry* Paths::find(std::uint32_t parent, std::string_view name) const {
  auto found = entries_.find(Key{parent, fold(name)});
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<std::string> Paths::add(std::string_view path) {
  if (auto problem = path_problem(path)) return quoted(path) + " " + std::string(*problem);
  std::vector<std::string_view> names = text::split(path, '/');
  std::uint32_t parent = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    bool is_folder = i + 1 < names.size();
    Key key{parent, fold(name)};
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      // Ids start at 1 and entries are never erased, so the count gives a fresh id that cannot be
      // 0, the top.
      auto id = static_cast<std::uint32_t>(entries_.size() + 1);
      std::optional<std::string> spelling;
      if (name != key.folded) spelling = std::string(name);
      entries_.emplace(std::move(key), Entry{id, std::move(spelling), is_folder});
      if (is_folder) ++folders_;
      parent = id;
    } else {
      const Entry& entry = found->second;
      std::string_view first = entry.spelling ? std::string_view(*entry.spelling) : found->first.folded;
      if (first != name) {
        return quoted(first) + " and " + quoted(name) + " in " + quoted(path) +
               " are one name on a Mac or on Windows";
      }
      // Two folders may meet here, as when a/c follows a/b; a file meeting a file or a folder may
      // not.
      if (!is_folder || !entry.is_folder) return quoted(name) + " in " + quoted(path) + " is there twice";
      parent = entry.id;
    }
    if (folders_ > kMaxBuildFolders) {
      return quoted(path) + " is one folder more than the " + std::to_string(kMaxBuildFolders) +
             " a build may have";
    }
  }
  return std::nullopt;
}

std::optional<Paths::Spelled> Paths::spelled(std::string_view path) const {
  std::vector<std::string_view> names = text::split(path, '/');
  Spelled result;
  std::uint32_t parent = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto found = entries_.find(Key{parent, fold(names[i])});
    if (found == entries_.end()) return std::nullopt;
    const Entry& entry = found->second;
    bool last = i + 1 == names.size();
    if (!last && !entry.is_folder) return std::nullopt;
    if (i > 0) result.path += '/';
    result.path += entry.spelling ? *entry.spelling : found->first.folded;
    result.is_folder = entry.is_folder;
    parent = entry.id;
  }
  return result;
}

bool Paths::has_room(std::string_view path) const {
  if (entries_.empty()) return true;
  std::vector<std::string_view> names = text::split(path, '/');
  std::uint32_t parent = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Entry* entry = find(parent, names[i]);
    // A missing name means that nothing is held below it either. With a/b held, a/c has room, but
    // a and a/b/c do not.
    if (entry == nullptr) return true;
    if (i + 1 == names.size() || !entry->is_folder) return false;
    parent = entry->id;
  }
  return false;
}

}  // namespace tarnel::release
