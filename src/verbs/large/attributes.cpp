#include "verbs/large/attributes.h"

#include "git/records.h"
#include "platform/try.h"

namespace tarnel::verbs::large {
namespace {

bool value_among(const std::unordered_map<std::string, std::string>& values, const std::string& name,
                 std::initializer_list<std::string_view> wanted) {
  auto found = values.find(name);
  if (found == values.end()) return false;
  for (std::string_view value : wanted) {
    if (found->second == value) return true;
  }
  return false;
}

TarnelResult<std::set<std::string>> marked(const git::Git& git, std::string_view name,
                                           const std::vector<std::string>& paths,
                                           bool (*test)(const std::unordered_map<std::string, std::string>&)) {
  AttributeValues values = TARNEL_TRY(attributes(git, {std::string(name)}, paths));
  std::set<std::string> kept;
  for (const auto& [path, one] : values) {
    if (test(one)) kept.insert(path);
  }
  return kept;
}

}  // namespace

TarnelResult<AttributeValues> attributes(const git::Git& git, const std::vector<std::string>& names,
                                         const std::vector<std::string>& paths) {
  AttributeValues values;
  if (paths.empty()) return values;
  std::string input;
  for (const std::string& path : paths) {
    input += path;
    input += '\0';
  }
  git::Args args = {"check-attr", "-z", "--stdin"};
  args.insert(args.end(), names.begin(), names.end());
  git::RunOptions options;
  options.input = std::move(input);
  process::Captured raw = TARNEL_TRY(git.raw(args, options));
  if (raw.timed_out || raw.exit_code != 0) {
    git::Output output;
    output.stderr_text = raw.stderr_bytes;
    return std::unexpected(git::Git::failure(args, output));
  }
  // Pieces come three at a time: path, attribute, value. A value may be
  // empty, so the split keeps empty pieces.
  std::vector<std::string_view> pieces;
  std::string_view rest = raw.stdout_bytes;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
    values[std::string(pieces[i])][std::string(pieces[i + 1])] = std::string(pieces[i + 2]);
  }
  return values;
}

TarnelResult<std::unordered_map<std::string, std::string>> attribute(const git::Git& git, std::string_view name,
                                                                     const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::string> map;
  for (auto& [path, values] : TARNEL_TRY(attributes(git, {std::string(name)}, paths))) {
    auto found = values.find(std::string(name));
    if (found != values.end()) map.emplace(path, std::move(found->second));
  }
  return map;
}

bool marked_large(const std::unordered_map<std::string, std::string>& values) {
  return value_among(values, "filter", {"lfs"});
}

bool marked_whole(const std::unordered_map<std::string, std::string>& values) {
  return value_among(values, "merge", {"unset", "binary"});
}

TarnelResult<std::set<std::string>> large_among(const git::Git& git, const std::vector<std::string>& paths) {
  return marked(git, "filter", paths, marked_large);
}

TarnelResult<std::set<std::string>> whole_among(const git::Git& git, const std::vector<std::string>& paths) {
  return marked(git, "merge", paths, marked_whole);
}

bool is_large_file(const git::Git& git, const std::string& path) {
  if (!git.skip_large_files()) return false;
  auto found = large_among(git, {path});
  return found && !found->empty();
}

bool is_kept_whole(const git::Git& git, const std::string& path) {
  auto found = whole_among(git, {path});
  return found && !found->empty();
}

}  // namespace tarnel::verbs::large
