/*
 * Asks git check-attr about a list of paths in one run and turns the flat answer into maps, a
 * table, sets or yes/no answers. The paths go in through standard input; the answer is cut at its
 * NUL bytes and read three pieces at a time. The map forms copy names and values out, while the
 * table keeps the raw answer and records where each value lies in it. The filters for large and
 * never-merged files are built on the maps, and the two single-path questions turn a failed run
 * into false.
 */
#include "verbs/large/attributes.h"

#include <algorithm>

#include "git/records.h"
#include "platform/try.h"

namespace tarnel::verbs::large {
namespace {

// Nothing means git did not report the name, which differs from a reported "unspecified". The view
// points into the map's own string, so it must not outlive the map.
std::optional<std::string_view> value_of(const std::unordered_map<std::string, std::string>& values,
                                         const std::string& name) {
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// `marked_large` and `marked_whole` are overloaded; the type of `test` picks the versions that
// take a map. A path asked twice appears once in the set.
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

// git's NUL-separated answer for the paths: path, attribute, value, again
// and again.
TarnelResult<std::string> check_attr(const git::Git& git, const std::vector<std::string>& names,
                                     const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& path : paths) {
    input += path;
    input += '\0';
  }
  git::Args args = {"check-attr", "-z", "--stdin"};
  args.insert(args.end(), names.begin(), names.end());
  git::RunOptions options;
  options.input = std::move(input);
  // Writing to a pipe, git flushes its answer after every path, a write
  // each; the answer is read whole, so one flush at the end does.
  options.env = {{"GIT_FLUSH", "0"}};
  process::Captured raw = TARNEL_TRY(git.raw(args, options));
  // A run that ended without an exit code compares unequal to 0, so it counts as failed too.
  if (raw.timed_out || raw.exit_code != 0) {
    git::Output output;
    output.stderr_text = raw.stderr_bytes;
    return std::unexpected(git::Git::failure(args, output));
  }
  return std::move(raw.stdout_bytes);
}

// The answer's pieces: three at a time, path, attribute, value. A value may
// be empty, so the split keeps empty pieces; an unfinished last one is not
// a piece.
std::vector<std::string_view> pieces_of(std::string_view rest) {
  // The views point into the caller's bytes, which must outlive them. For "a\0merge\0\0b" the
  // pieces are "a", "merge" and an empty one; "b" has no NUL after it and is dropped.
  std::vector<std::string_view> pieces;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  return pieces;
}

}  // namespace

TarnelResult<AttributeValues> attributes(const git::Git& git, const std::vector<std::string>& names,
                                         const std::vector<std::string>& paths) {
  AttributeValues values;
  if (paths.empty()) return values;
  std::string answer = TARNEL_TRY(check_attr(git, names, paths));
  std::vector<std::string_view> pieces = pieces_of(answer);
  // Only full triples are read: with seven pieces, i takes 0 and 3, and the seventh is left alone.
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
    values[std::string(pieces[i])][std::string(pieces[i + 1])] = std::string(pieces[i + 2]);
  }
  return values;
}

// Both places must lie inside the lists the table was built from. With two names, path 3 and name
// 1 is span 3 * 2 + 1 = 7. The `reported` flag keeps an empty value apart from no value.
std::optional<std::string_view> AttributeTable::value(std::size_t path, std::size_t name) const {
  const Span& span = spans_[path * names_ + name];
  if (!span.reported) return std::nullopt;
  return std::string_view(answer_).substr(span.at, span.size);
}

// The spans hold offsets, not views, because the table is returned by value and moving a short
// string can move its bytes.
TarnelResult<AttributeTable> attribute_table(const git::Git& git, const std::vector<std::string>& names,
                                             const std::vector<std::string>& paths) {
  AttributeTable table;
  table.names_ = names.size();
  table.spans_.resize(paths.size() * names.size());
  if (paths.empty()) return table;
  table.answer_ = TARNEL_TRY(check_attr(git, names, paths));
  std::vector<std::string_view> pieces = pieces_of(table.answer_);
  // git answers path by path in the order asked; a path it names otherwise
  // is looked up, and one that was not asked is left out, as in the map.
  std::unordered_map<std::string_view, std::size_t> places;
  // `next` is the place expected after the last one matched. For paths a, b and two names git
  // answers a, a, b, b: the first a matches at 0 and sets `next` to 1, the second is found at next
  // - 1, and b matches at 1. A `place` equal to paths.size() means not found yet.
  std::size_t next = 0;
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
    std::string_view path = pieces[i];
    std::size_t place = next < paths.size() && paths[next] == path ? next : paths.size();
    if (place == paths.size() && next > 0 && paths[next - 1] == path) place = next - 1;
    if (place == paths.size()) {
      // Built at the first path that is out of order, so an answer in order needs no hashing.
      if (places.empty()) {
        for (std::size_t p = 0; p < paths.size(); ++p) places.emplace(paths[p], p);
      }
      auto found = places.find(path);
      if (found == places.end()) continue;
      place = found->second;
    }
    next = place + 1;
    auto name = std::ranges::find(names, pieces[i + 1]);
    if (name == names.end()) continue;
    std::string_view value = pieces[i + 2];
    table.spans_[place * names.size() + static_cast<std::size_t>(name - names.begin())] =
        AttributeTable::Span{static_cast<std::size_t>(value.data() - table.answer_.data()), value.size(), true};
  }
  return table;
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

// No value compares unequal to any text, so an unreported "filter" is not large.
bool marked_large(std::optional<std::string_view> filter) { return filter == "lfs"; }

// "-merge" in an attributes file, also set by git's `binary` macro, is reported as "unset";
// "merge=binary" names git's built-in driver that leaves the file unmerged.
bool marked_whole(std::optional<std::string_view> merge) { return merge == "unset" || merge == "binary"; }

bool marked_large(const std::unordered_map<std::string, std::string>& values) {
  return marked_large(value_of(values, "filter"));
}

bool marked_whole(const std::unordered_map<std::string, std::string>& values) {
  return marked_whole(value_of(values, "merge"));
}

TarnelResult<std::set<std::string>> large_among(const git::Git& git, const std::vector<std::string>& paths) {
  return marked(git, "filter", paths, marked_large);
}

TarnelResult<std::set<std::string>> whole_among(const git::Git& git, const std::vector<std::string>& paths) {
  return marked(git, "merge", paths, marked_whole);
}

// The flag is read first, so a project without large files costs no git run here.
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
