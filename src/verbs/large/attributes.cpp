#include "verbs/large/attributes.h"

#include "git/records.h"
#include "platform/try.h"

namespace tarnel::verbs::large {
namespace {

TarnelResult<std::set<std::string>> with_value(const git::Git& git, std::string_view name,
                                               const std::vector<std::string>& paths,
                                               std::initializer_list<std::string_view> values) {
  auto map = TARNEL_TRY(attribute(git, name, paths));
  std::set<std::string> kept;
  for (const auto& [path, value] : map) {
    for (std::string_view wanted : values) {
      if (value == wanted) kept.insert(path);
    }
  }
  return kept;
}

}  // namespace

TarnelResult<std::unordered_map<std::string, std::string>> attribute(const git::Git& git, std::string_view name,
                                                                     const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::string> map;
  if (paths.empty()) return map;
  std::string input;
  for (const std::string& path : paths) {
    input += path;
    input += '\0';
  }
  git::Args args = {"check-attr", "-z", "--stdin", std::string(name)};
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
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) map[std::string(pieces[i])] = std::string(pieces[i + 2]);
  return map;
}

TarnelResult<std::set<std::string>> large_among(const git::Git& git, const std::vector<std::string>& paths) {
  return with_value(git, "filter", paths, {"lfs"});
}

TarnelResult<std::set<std::string>> whole_among(const git::Git& git, const std::vector<std::string>& paths) {
  return with_value(git, "merge", paths, {"unset", "binary"});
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
