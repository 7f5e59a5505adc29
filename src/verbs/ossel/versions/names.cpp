/*
 * Resolves a version name to a commit id, and a commit with a path to the stored file there.
 * commit_named splits a name into a plain part and trailing carets, settles the plain part from
 * the folder's local record or by prefix, then steps to a first parent for each caret.
 * file_in_version uses it for ordinary names, but sends a name starting with a colon to the tip's
 * clash records instead. Names that match nothing give an empty optional, while failed reads are
 * returned as errors.
 */
#include "verbs/ossel/versions/names.h"

#include <algorithm>
#include <vector>

#include "ossel/content.h"
#include "ossel/local.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::versions {
namespace {

using tarnel::ossel::Local;

constexpr std::size_t kFullIdLength = 64;
constexpr std::size_t kShortestPrefix = 4;

bool all_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Folding A to F is enough, because commit_named_plainly turns away names with other letters
// before calling this.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The commits a prefix may name: main and the tip as this folder knows
// them, and the recent ships and works' heads the server last told of.
TarnelResult<std::vector<cas::Hash32>> known_commits(Ossel& ossel) {
  const Local local = TARNEL_TRY(Local::read(ossel.folder()));
  const tolva_client::State seen = Local::read_seen(ossel.folder());
  std::vector<cas::Hash32> known{local.main, local.tip()};
  for (const tolva_client::ShipRecord& ship : seen.recent_ships) known.push_back(ship.commit_id);
  for (const auto& [work, head] : seen.works) known.push_back(head);
  // The tip may be main itself or the head of a listed work. Sorting puts such repeats side by
  // side for unique to drop; otherwise commit_with_prefix would count one commit twice and call
  // its prefix ambiguous.
  std::ranges::sort(known);
  known.erase(std::unique(known.begin(), known.end()), known.end());
  return known;
}

TarnelResult<std::optional<cas::Hash32>> commit_with_prefix(Ossel& ossel, std::string_view name) {
  const std::string prefix = lower(name);
  std::optional<cas::Hash32> found;
  for (const cas::Hash32& id : TARNEL_TRY(known_commits(ossel))) {
    if (!id.to_hex().starts_with(prefix)) continue;
    // A second match makes the prefix ambiguous, so it names nothing: with known ids starting
    // abcd1 and abcd2, "abcd" gives none and "abcd1" gives the first.
    if (found) return std::optional<cas::Hash32>();
    found = id;
  }
  return found;
}

// A name without carets.
TarnelResult<std::optional<cas::Hash32>> commit_named_plainly(Ossel& ossel, std::string_view name) {
  if (name.empty()) return std::optional<cas::Hash32>();
  if (name == "HEAD") return std::optional<cas::Hash32>(TARNEL_TRY(Local::read(ossel.folder())).tip());
  if (name == "main") return std::optional<cas::Hash32>(TARNEL_TRY(Local::read(ossel.folder())).main);
  if (!all_hex(name) || name.size() < kShortestPrefix) return std::optional<cas::Hash32>();
  // A full id skips the known commits, so it can name one this folder has not heard of. A longer
  // run of digits goes on to the prefix search and matches no id there.
  if (name.size() == kFullIdLength) return cas::Hash32::from_hex(lower(name));
  return commit_with_prefix(ossel, name);
}

std::optional<cas::FileSpec> clash_side(const tarnel::ossel::Clash& clash, std::string_view name) {
  if (name == ":1") return clash.base;
  if (name == ":2") return clash.mine;
  if (name == ":3") return clash.theirs;
  return std::nullopt;
}

TarnelResult<std::optional<cas::FileSpec>> side_of_open_clash(Ossel& ossel, std::string_view name,
                                                              std::string_view path) {
  if (name != ":1" && name != ":2" && name != ":3") return std::optional<cas::FileSpec>();
  const Local local = TARNEL_TRY(Local::read(ossel.folder()));
  // Clashes are read from the tip's commit record, so the sides are those of the version the
  // folder stands on.
  const Commit tip = TARNEL_TRY(ossel.commit(local.tip()));
  auto clash = std::ranges::find(tip.clashes, path, &tarnel::ossel::Clash::path);
  if (clash == tip.clashes.end()) return std::optional<cas::FileSpec>();
  return clash_side(*clash, name);
}

}  // namespace

// Carets are counted rather than followed one call at a time, so that a
// name of many carets costs reads, never the stack.
TarnelResult<std::optional<cas::Hash32>> commit_named(Ossel& ossel, std::string_view name) {
  // For "main^^" the last other character is at index 3, which leaves "main" as the plain part and
  // two carets to follow. A name of carets alone has an empty plain part and names nothing.
  const std::size_t plain_end = name.find_last_not_of('^');
  const std::string_view plain = plain_end == std::string_view::npos ? std::string_view() : name.substr(0, plain_end + 1);
  std::optional<cas::Hash32> id = TARNEL_TRY(commit_named_plainly(ossel, plain));
  for (std::size_t carets = name.size() - plain.size(); carets > 0 && id; --carets) {
    const Commit commit = TARNEL_TRY(ossel.commit(*id));
    // A caret past the first commit empties the id, which also ends the loop.
    id = commit.parents.empty() ? std::nullopt : std::optional<cas::Hash32>(commit.parents.front());
  }
  return id;
}

// An entry that is present but no file is looked up by path among the commit's clashes; without a
// record there it counts as no file.
std::optional<cas::FileSpec> entry_of(const Commit& commit, std::string_view path,
                                      const std::optional<tree::conflict::EntryValue>& entry) {
  if (!entry) return std::nullopt;
  if (entry->is_file()) return entry->as_file();
  auto clash = std::ranges::find(commit.clashes, path, &tarnel::ossel::Clash::path);
  if (clash == commit.clashes.end()) return std::nullopt;
  return clash->mine;
}

TarnelResult<std::optional<cas::FileSpec>> entry_in_commit(Ossel& ossel, const Commit& commit,
                                                           std::string_view path) {
  auto entry = TARNEL_TRY(tarnel::ossel::content::entry_at(ossel, commit.tree_root, path));
  return entry_of(commit, path, entry);
}

TarnelResult<std::optional<cas::FileSpec>> file_in_version(Ossel& ossel, std::string_view name,
                                                           std::string_view path) {
  if (name.starts_with(':')) return side_of_open_clash(ossel, name, path);
  std::optional<cas::Hash32> id = TARNEL_TRY(commit_named(ossel, name));
  if (!id) return std::optional<cas::FileSpec>();
  // A full id without carets comes through commit_named unchecked, so this is the first read of
  // the commit itself.
  const Commit commit = TARNEL_TRY(ossel.commit(*id));
  return entry_in_commit(ossel, commit, path);
}

std::string entry_hex(const std::optional<cas::FileSpec>& spec) {
  // Two absent files both give empty text and so compare as equal, which keeps a commit where the
  // file exists on neither side out of the history.
  if (!spec) return {};
  cas::FileSpec plain = *spec;
  plain.mode = cas::kModePlain;
  return cas::filespec_to_hex(plain);
}

}  // namespace tarnel::verbs::ossel::versions
