#include "git_bridge/code_files.h"

#include <algorithm>
#include <optional>

#include "git_bridge/objects.h"

#include "ossel/content.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::git_bridge {

namespace {

bool has_code_extension(std::string_view path) {
  const std::string extension = text::ascii_lower(text::extname(path));
  return std::ranges::find(kCodeExtensions, extension) != kCodeExtensions.end();
}

}  // namespace

bool is_code_file(std::string_view path, const cas::FileSpec& spec) {
  if (spec.mode != cas::kModePlain && spec.mode != cas::kModeExecutable) return false;
  if (spec.scene != 0 || spec.size > kMaxCodeFileLen) return false;
  return has_code_extension(path);
}

bool is_left_out(std::string_view path, const cas::FileSpec& spec) {
  return has_code_extension(path) && !is_code_file(path, spec);
}

namespace {

// "!?*.[cC][sS]" for ".cs" (the extensions are lower-case): any case, and
// at least one character before the dot, as a name whose only dot is its
// first has no extension.
std::string shown_pattern(std::string_view extension) {
  std::string pattern = "!?*";
  for (char c : extension) {
    if (c >= 'a' && c <= 'z') {
      pattern += std::string{'[', c, static_cast<char>(c - 'a' + 'A'), ']'};
    } else {
      pattern.push_back(c);
    }
  }
  return pattern;
}

// A line that hides exactly one path: anchored at the top, with the
// characters patterns give a meaning to taken as they are. A line feed
// cannot be written in a pattern at all; a path ending in a blank has no
// code extension, so none is left out.
std::optional<std::string> hiding_line(std::string_view path) {
  if (path.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  std::string line = "/";
  for (char c : path) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') line.push_back('\\');
    line.push_back(c);
  }
  return line;
}

}  // namespace

// Git tries the lines from the last: folders, of which a game has
// thousands, are told by the line that shows them before any extension's.
std::string exclude_text(std::span<const std::string> left_out) {
  std::string text = "*\n";
  for (std::string_view extension : kCodeExtensions) text += shown_pattern(extension) + "\n";
  text += "!*/\n/.tarnel/\n";
  for (const std::string& path : left_out) {
    if (auto line = hiding_line(path)) text += *line + "\n";
  }
  return text;
}

std::string attributes_text() { return "* -filter -text !eol -ident !working-tree-encoding\n"; }

std::uint32_t git_mode_of(const cas::FileSpec& spec) {
  return (spec.mode & 0111) != 0 ? kModeExecutable : kModeFile;
}

TarnelResult<std::vector<std::pair<std::string, cas::FileSpec>>> files_of_version(ossel::Ossel& handle,
                                                                                const cas::Hash32& version) {
  const ossel::Commit record = TARNEL_TRY(handle.commit(version));
  const auto entries = TARNEL_TRY(ossel::content::files_under(handle, record.tree_root));
  std::vector<std::pair<std::string, cas::FileSpec>> files;
  files.reserve(entries.size());
  for (const auto& [path, entry] : entries) {
    if (entry.is_file()) {
      files.emplace_back(path, entry.as_file());
      continue;
    }
    auto clash = std::ranges::find(record.clashes, path, &ossel::Clash::path);
    if (clash != record.clashes.end() && clash->mine) files.emplace_back(path, *clash->mine);
  }
  return files;
}

}  // namespace tarnel::git_bridge
