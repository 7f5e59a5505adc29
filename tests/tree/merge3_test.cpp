/*
 * Covers the three-way merge of trees that map paths to entry values. The fixture turns a std::map
 * into a tree and back, so a case can state base, ours and theirs as plain maps. Paths that both
 * sides changed differently go to a resolver, which may decide or decline; declining leaves a
 * clash in the merged tree and its path in clash_paths. Results are checked by reading values
 * back, or by root id against a tree built directly from the expected entries.
 */
#include "tree/merge3.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree::conflict {
namespace {

// One number sets both the id and the size, so different numbers give files that differ and equal
// numbers give equal files.
cas::FileSpec file(std::uint8_t fill) {
  cas::FileSpec spec;
  spec.id.bytes.fill(fill);
  spec.size = fill;
  return spec;
}

Bytes path(const std::string& p) { return Bytes(p.begin(), p.end()); }

// Refuses every read, to show that a step read nothing.
class NoReads final : public BlockStore {
 public:
  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32&) override {
    ADD_FAILURE() << "a block was read";
    // The failure is only recorded and the call still returns an absent block, so the merge runs
    // on to its end.
    return std::optional<SharedBytes>{};
  }
  TreeResult<bool> has(const cas::Hash32&) override { return false; }
  TreeResult<void> put(const cas::Hash32&, ByteView) override {
    ADD_FAILURE() << "a block was written";
    return {};
  }
};

class Merge3 : public ::testing::Test {
 protected:
  using Version = std::map<std::string, EntryValue>;

  // A std::map hands out its paths sorted as bytes and without repeats, so the entries reach the
  // tree's build in key order.
  cas::Hash32 build(const Version& version) {
    std::vector<Entry> entries;
    for (const auto& [p, v] : version) entries.push_back(Entry{path(p), v.encode()});
    return ProllyTree(store_, kTreeLayout).build(entries).value();
  }

  // Walks the whole tree from first to last key and decodes each value. A read or decode that
  // fails ends the test at value().
  Version read(const cas::Hash32& root) {
    Version out;
    auto all = ProllyTree(store_, kTreeLayout).range(root, Bound::unbounded(), Bound::unbounded());
    while (auto entry = all.next()) {
      const Entry& e = entry->value();
      out.emplace(std::string(e.key.begin(), e.key.end()), EntryValue::decode(e.value).value());
    }
    return out;
  }

  // Succeeds without a decision, which tells the merge to keep the clash.
  static TreeResult<std::optional<Decision>> leave(ByteView, const std::optional<EntryValue>&,
                                                   const std::optional<EntryValue>&,
                                                   const std::optional<EntryValue>&) {
    return std::optional<Decision>{};
  }

  MemoryBlockStore store_;
};

TEST_F(Merge3, SameOrOneSidedRootsNeedNoReads) {
  // Neither root is in any store, so the merge must settle these cases by comparing the three ids
  // alone.
  cas::Hash32 a, b;
  a.bytes.fill(1);
  b.bytes.fill(2);
  NoReads none;
  EXPECT_EQ(merge3_with(none, a, a, a, leave)->root, a);
  EXPECT_EQ(merge3_with(none, a, b, a, leave)->root, b);  // theirs unchanged
  EXPECT_EQ(merge3_with(none, a, a, b, leave)->root, b);  // ours unchanged
  // Both sides arrived at the same tree, which counts as agreement although base differs.
  EXPECT_TRUE(merge3_with(none, a, b, b, leave)->clash_paths.empty());
}

TEST_F(Merge3, CombinesOneSidedChangesAndMatchesAFreshBuild) {
  Version base = {{"a", EntryValue::file(file(1))}, {"b", EntryValue::file(file(2))},
                  {"c", EntryValue::file(file(3))}, {"d", EntryValue::file(file(4))}};
  // The edits do not overlap: ours changes a, theirs changes c and adds e, and b stays as it was.
  Version ours = base, theirs = base;
  ours["a"] = EntryValue::file(file(11));
  ours.erase("d");
  theirs["c"] = EntryValue::file(file(33));
  theirs["e"] = EntryValue::file(file(5));
  theirs.erase("d");  // deleted on both sides: no edit
  auto merged = merge3_with(store_, build(base), build(ours), build(theirs), leave).value();
  EXPECT_TRUE(merged.clash_paths.empty());
  Version expected = {{"a", EntryValue::file(file(11))}, {"b", EntryValue::file(file(2))},
                      {"c", EntryValue::file(file(33))}, {"e", EntryValue::file(file(5))}};
  // Equal root ids mean that the merged tree matches a fresh build node for node, not just entry
  // for entry.
  EXPECT_EQ(merged.root, build(expected));
}

TEST_F(Merge3, BothSidesAddingDifferentFilesLeavesAClashWithAbsentFirst) {
  Version base = {{"x", EntryValue::file(file(1))}};
  Version ours = base, theirs = base;
  ours["new"] = EntryValue::file(file(7));
  theirs["new"] = EntryValue::file(file(8));
  auto merged = merge3_with(store_, build(base), build(ours), build(theirs), leave).value();
  ASSERT_EQ(merged.clash_paths, std::vector<Bytes>{path("new")});
  auto clash = read(merged.root).at("new");
  ASSERT_TRUE(clash.is_clash());
  // Each side counts +1 and the base -1, so the weights add up to 1. The path was not in the base,
  // which is why the absent version carries the -1.
  EXPECT_EQ(clash.as_clash().versions,
            (std::vector<WeightedVersion>{{-1, std::nullopt}, {1, file(7)}, {1, file(8)}}));
  auto listed = conflicts(store_, merged.root).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, path("new"));

  // Both sides still differ from the base but now agree with each other, so there is nothing left
  // to clash over.
  ours["new"] = EntryValue::file(file(8));  // same bytes on both sides: no clash
  EXPECT_TRUE(merge3_with(store_, build(base), build(ours), build(theirs), leave)->clash_paths.empty());
}

TEST_F(Merge3, ResolverSeesTheThreeValuesAndCanDelete) {
  Version base = {{"p", EntryValue::file(file(1))}};
  Version ours = {};                                  // deleted by ours
  Version theirs = {{"p", EntryValue::file(file(2))}};  // changed by theirs
  int calls = 0;
  Resolver delete_it = [&](ByteView p, const std::optional<EntryValue>& b,
                           const std::optional<EntryValue>& o, const std::optional<EntryValue>& t)
      -> TreeResult<std::optional<Decision>> {
    ++calls;
    EXPECT_EQ(Bytes(p.begin(), p.end()), path("p"));
    EXPECT_EQ(b, EntryValue::file(file(1)));
    EXPECT_EQ(o, std::nullopt);
    EXPECT_EQ(t, EntryValue::file(file(2)));
    // A decision that holds no value deletes the path. That differs from returning no decision at
    // all, which would keep the clash.
    return std::optional<Decision>(Decision{std::nullopt});
  };
  auto merged = merge3_with(store_, build(base), build(ours), build(theirs), delete_it).value();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(merged.clash_paths.empty());
  EXPECT_TRUE(read(merged.root).empty());

  auto kept = merge3_with(store_, build(base), build(ours), build(theirs), leave).value();
  // Here the absent version is ours, so it has weight +1, and the old file from the base has -1.
  // Absent still comes first, so its place in the list does not tell which side it came from.
  EXPECT_EQ(read(kept.root).at("p").as_clash().versions,
            (std::vector<WeightedVersion>{{1, std::nullopt}, {-1, file(1)}, {1, file(2)}}));
}

TEST_F(Merge3, AClashOnOursWithTheirsUnchangedStaysWithoutTheResolver) {
  // A clash as an earlier merge would leave it: file 1 as the base, files 2 and 3 as the two
  // sides, with weights adding up to 1.
  auto clash = EntryValue::clash({{-1, file(1)}, {1, file(2)}, {1, file(3)}});
  Version base = {{"p", EntryValue::file(file(1))}, {"q", EntryValue::file(file(9))}};
  Version ours = {{"p", clash}, {"q", EntryValue::file(file(9))}};
  // The change to q makes all three roots differ, so the merge has to look at the entries and
  // cannot settle p by comparing roots. At p theirs equals base, so the clash in ours stands.
  Version theirs = {{"p", EntryValue::file(file(1))}, {"q", EntryValue::file(file(10))}};
  Resolver never = [](ByteView, const auto&, const auto&, const auto&) -> TreeResult<std::optional<Decision>> {
    ADD_FAILURE() << "resolver called";
    return std::optional<Decision>{};
  };
  auto merged = merge3_with(store_, build(base), build(ours), build(theirs), never).value();
  EXPECT_EQ(read(merged.root).at("p"), clash);
}

TEST_F(Merge3, ConflictsRefusesAMarkedValueThatDoesNotDecode) {
  // The value is recognised as a clash but ends too early. Listing the conflicts must report that,
  // not pass over the entry.
  std::vector<Entry> entries = {Entry{path("bad"), Bytes{1, 2, 0}}};
  auto root = ProllyTree(store_, kTreeLayout).build(entries).value();
  EXPECT_EQ(conflicts(store_, root).error(), TreeError::corrupt("a clash is cut short"));
}

}  // namespace
}  // namespace tarnel::tree::conflict
