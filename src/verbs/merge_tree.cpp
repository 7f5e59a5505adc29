#include "verbs/merge_tree.h"

#include <algorithm>

#include "git/memo.h"
#include "platform/try.h"

namespace tarnel::verbs {
namespace {

bool is_tree_id(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The path of one clashing-file record; the whole record with --name-only.
std::optional<std::string_view> path_of(std::string_view record, bool name_only) {
  if (name_only) return record;
  std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  return record.substr(tab + 1);
}

}  // namespace

std::optional<MergedTree> read_merge_tree(std::string_view bytes, bool name_only) {
  std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos || !is_tree_id(bytes.substr(0, nul))) return std::nullopt;
  MergedTree merged{std::string(bytes.substr(0, nul)), {}};
  bytes.remove_prefix(nul + 1);
  while (!bytes.empty()) {
    nul = bytes.find('\0');
    std::string_view record = bytes.substr(0, nul);
    if (record.empty()) break;
    auto path = path_of(record, name_only);
    if (path && !path->empty() &&
        std::find(merged.clashing.begin(), merged.clashing.end(), *path) == merged.clashing.end()) {
      merged.clashing.emplace_back(*path);
    }
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return merged;
}

namespace {

// When one side already holds the other, git's merge is the holding side
// as it is: nothing clashes and the tree is that side's own. Answered so
// only when the memo knows both the ancestry and that side's tree.
std::optional<MergeTreeRun> merged_by_memo(const git::Git& git, std::string_view ours, std::string_view theirs) {
  git::Memo* kept = git.memo();
  if (!kept) return std::nullopt;
  std::optional<std::string_view> holder;
  if (kept->holds(theirs, ours) == true) {
    holder = theirs;
  } else if (kept->holds(ours, theirs) == true) {
    holder = ours;
  }
  if (!holder) return std::nullopt;
  auto commit = kept->commit_id(*holder);
  if (!commit) return std::nullopt;
  auto tree = kept->object(*commit + "^{tree}");
  if (!tree || !*tree) return std::nullopt;
  return MergeTreeRun{0, MergedTree{**tree, {}}};
}

}  // namespace

TarnelResult<MergeTreeRun> merge_tree(const git::Git& git, std::string_view ours, std::string_view theirs,
                                      bool name_only) {
  if (auto known = merged_by_memo(git, ours, theirs)) return *known;
  git::Args args = {"merge-tree", "--write-tree", "--no-messages", "-z"};
  if (name_only) args.emplace_back("--name-only");
  args.emplace_back(ours);
  args.emplace_back(theirs);
  process::Captured raw = TARNEL_TRY(git.raw(args));
  MergeTreeRun run;
  if (raw.timed_out) return run;
  run.code = raw.exit_code;
  run.merged = read_merge_tree(raw.stdout_bytes, name_only);
  return run;
}

}  // namespace tarnel::verbs
