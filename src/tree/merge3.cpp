/*
 * Merges two trees that grew from a common base by diffing each against it and applying their
 * side's changes on top of ours. Paths changed only by ours are already in place and need no edit;
 * paths changed by both go through BothChanged, which merges the values and asks the resolver
 * about clashes. What stays unresolved is written into the merged tree as a clash entry, and
 * conflicts() lists such entries later.
 */
#include "tree/merge3.h"

#include "platform/try.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree::conflict {
namespace {

TreeResult<std::optional<EntryValue>> decode_optional(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::optional<EntryValue>{};
  auto value = TARNEL_TRY(EntryValue::decode(*bytes));
  return std::optional<EntryValue>(std::move(value));
}

// The edit for a path both sides changed, or nothing when they agree.
class BothChanged {
 public:
  BothChanged(const Resolver& resolver, std::vector<Bytes>& clash_paths)
      : resolver_(resolver), clash_paths_(clash_paths) {}

  TreeResult<std::optional<Change>> edit(const DiffEntry& ours, const DiffEntry& theirs) {
    // Ours already holds this result, whether it is the same new value or a deletion on both
    // sides.
    if (ours.after == theirs.after) return std::optional<Change>{};
    auto base = TARNEL_TRY(decode_optional(theirs.before));
    auto ours_value = TARNEL_TRY(decode_optional(ours.after));
    auto theirs_value = TARNEL_TRY(decode_optional(theirs.after));
    auto merged = TARNEL_TRY(merge_values(base, ours_value, theirs_value));
    if (merged && (merged)->is_clash()) {
      auto decision = TARNEL_TRY(resolver_(theirs.key, base, ours_value, theirs_value));
      // No decision leaves the clash in place; a decision without a file deletes the path.
      if (decision) {
        if (!(decision)->file) return std::optional<Change>(Change{theirs.key, std::nullopt});
        return std::optional<Change>(Change{theirs.key, EntryValue::file(*(decision)->file).encode()});
      }
      // Records the path and carries on: the clash itself is still encoded and written below.
      clash_paths_.push_back(theirs.key);
    }
    if (!merged) return std::optional<Change>(Change{theirs.key, std::nullopt});
    return std::optional<Change>(Change{theirs.key, (merged)->encode()});
  }

 private:
  const Resolver& resolver_;
  std::vector<Bytes>& clash_paths_;
};

}  // namespace

TreeResult<std::optional<EntryValue>> merge_values(const std::optional<EntryValue>& base,
                                                   const std::optional<EntryValue>& ours,
                                                   const std::optional<EntryValue>& theirs) {
  if (ours == theirs) return ours;
  // A side equal to the base changed nothing, so the other side wins: base A, ours B, theirs A
  // gives B. Only three differing values reach the term merge.
  if (base == theirs) return ours;
  if (base == ours) return theirs;
  auto term = TARNEL_TRY(ConflictTerm::merge(EntryValue::term(ours), EntryValue::term(theirs),
                                  EntryValue::term(base)));
  return EntryValue::from_term(term);
}

TreeResult<TreeMerge> merge3_with(BlockStore& store, const cas::Hash32& base,
                                  const cas::Hash32& ours, const cas::Hash32& theirs,
                                  const Resolver& resolver) {
  // Equal root hashes mean equal trees, so these cases are settled without diffing and report no
  // clash paths.
  if (ours == theirs || base == theirs) return TreeMerge{{}, ours};
  if (base == ours) return TreeMerge{{}, theirs};
  ProllyTree tree(store, kTreeLayout);
  Reader reader = tree.reader(true);
  auto ours_diff = TARNEL_TRY(tree.diff_in(reader, base, ours));
  auto theirs_diff = TARNEL_TRY(tree.diff_in(reader, base, theirs));

  TreeMerge result;
  // Holds a reference to result.clash_paths and fills it as the loop below runs.
  BothChanged both(resolver, result.clash_paths);
  std::vector<Change> edits;
  std::size_t i = 0;
  // Walks both diffs once, which relies on both being in ascending key order. If ours changed a
  // and b, and theirs b and c, then a is skipped, b is merged and c is taken as theirs left it.
  for (const DiffEntry& t : theirs_diff) {
    while (i < ours_diff.size() && (ours_diff)[i].key < t.key) ++i;
    if (i < ours_diff.size() && (ours_diff)[i].key == t.key) {
      auto edit = TARNEL_TRY(both.edit((ours_diff)[i], t));
      if (edit) edits.push_back(std::move(*edit));
    } else {
      edits.push_back(Change{t.key, t.after});
    }
  }
  // Starts from ours, not base; starting from base would lose the changes only ours made.
  auto root = TARNEL_TRY(tree.mutate_in(reader, ours, std::move(edits)));
  result.root = root;
  return result;
}

TreeResult<std::vector<ClashEntry>> conflicts(BlockStore& store, const cas::Hash32& root) {
  ProllyTree tree(store, kTreeLayout);
  auto marked = TARNEL_TRY(tree.marked(root));
  std::vector<ClashEntry> out;
  for (const Entry& entry : marked) {
    auto value = TARNEL_TRY(EntryValue::decode(entry.value));
    // Checked before as_clash, so a wrongly marked entry gives an error instead of being read as a
    // clash.
    if (!value.is_clash()) {
      return std::unexpected(TreeError::corrupt("an entry counted as a clash is not one"));
    }
    out.push_back({entry.key, value.as_clash().versions});
  }
  return out;
}

}  // namespace tarnel::tree::conflict
