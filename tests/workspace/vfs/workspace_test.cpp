/*
 * Checks how a workspace folder is made from a stored tree, and how the tree's folders are listed
 * when some of its blocks are not at hand. Tests that need a tree build it with tree_of in a block
 * store in memory and pass on the root hash it returns. Results on disk are read back with
 * folders_in, and the listing tests look at the set that folders() gives. For missing blocks,
 * HidingStore is shared by the test, the provider and the fetcher: the tree is built first, then
 * blocks are hidden, and a fetcher makes one readable by taking it out of the hidden set.
 */
#include "workspace/vfs/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"

namespace tarnel::workspace::vfs {
namespace {

namespace fs = std::filesystem;
using Folders = std::set<std::string>;

// A store that hides some blocks until they are fetched, and lists the
// blocks read from it.
class HidingStore final : public tree::BlockStore {
 public:
  // The id is noted before the hidden check, so failed reads are listed too. A hidden block is
  // reported as absent, not as an error.
  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override {
    read.push_back(id);
    if (hidden.contains(id)) return std::nullopt;
    return all.get(id);
  }
  // This looks at the hidden set alone, so it also says yes to an id that was never put.
  tree::TreeResult<bool> has(const cas::Hash32& id) override { return !hidden.contains(id); }
  // Putting a block does not reveal it: it stays unreadable until its id is erased from hidden.
  tree::TreeResult<void> put(const cas::Hash32& id, tree::ByteView bytes) override { return all.put(id, bytes); }

  tree::MemoryBlockStore all;
  std::set<cas::Hash32> hidden;
  std::vector<cas::Hash32> read;
};

// Paths may be given in any order; they are sorted here so that the builder gets its keys
// ascending. A failed build throws from value() and ends the test.
cas::Hash32 tree_of(tree::BlockStore& store, std::vector<std::string> paths) {
  std::ranges::sort(paths);
  std::vector<tree::Entry> entries;
  for (const std::string& path : paths) {
    entries.push_back({tree::to_bytes(tree::view_of(path)), tree::to_bytes(tree::view_of("\x00value"))});
  }
  return tree::ProllyTree(store, tree::kTreeLayout).build(entries).value();
}

// Files are left out, and names are relative to the folder, so a nested folder appears as "a/b"
// beside its parent "a".
Folders folders_in(const fs::path& folder) {
  Folders out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) out.insert(entry.path().lexically_relative(folder).native());
  }
  return out;
}

TEST(Workspace, MakesTheVersionsFoldersAndAnEmptyJournal) {
  testing::ScratchFolder scratch;
  tree::MemoryBlockStore store;
  // Folders come from the parts before the last slash: "a/b/c.txt" gives "a" and "a/b", while
  // "top.txt" gives none. The last path covers a space and a letter outside ASCII.
  const cas::Hash32 root = tree_of(store, {"a/b/c.txt", "a/d.txt", "top.txt", "x y/é/z"});
  auto made = Workspace::spawn_with(0, store, root, scratch / "new" / "game", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(folders_in(scratch / "new" / "game"), (Folders{".tarnel", "a", "a/b", "x y", "x y/é"}));
  // The journal is loaded from disk here, apart from the one the workspace holds, which is
  // compared at the end.
  auto journal = journal::Journal::load(scratch / "new" / "game");
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->base(), root);
  EXPECT_TRUE(journal->files().empty());
  EXPECT_EQ(made->journal().base(), root);
}

TEST(Workspace, TopLevelFilesMakeOnlyTheStateFolder) {
  testing::ScratchFolder scratch;
  tree::MemoryBlockStore store;
  auto made = Workspace::spawn_with(0, store, tree_of(store, {"a", "b"}), scratch / "g", std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(folders_in(scratch / "g"), Folders{".tarnel"});
}

TEST(Workspace, RefusesOtherWaysBeforeLookingAtTheFolder) {
  tree::MemoryBlockStore store;
  // Neither the root nor the path exists, so an error about the way itself shows that it was
  // decided before either was used.
  auto projected = Workspace::spawn_with(1, store, cas::Hash32(), "/does/not/matter", std::nullopt);
  ASSERT_FALSE(projected);
  EXPECT_EQ(projected.error().to_string(),
            "Tarnel cannot do this yet: showing a workspace through Windows' Projected File System.");
  auto mounted = Workspace::spawn_with(7, store, cas::Hash32(), "/does/not/matter", std::nullopt);
  ASSERT_FALSE(mounted);
  EXPECT_EQ(mounted.error().to_string(), "Tarnel cannot do this yet: mounting a workspace as a disk.");
}

TEST(Workspace, NeverTouchesAFolderThatHoldsAnything) {
  testing::ScratchFolder scratch;
  scratch.write("g/.hidden", "x");
  tree::MemoryBlockStore store;
  auto made = Workspace::spawn_with(0, store, tree_of(store, {"a/b"}), scratch / "g", std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, WorkspaceErrorKind::NotEmpty);
  // The empty set shows that neither the state folder nor "a" was made before the refusal.
  EXPECT_EQ(folders_in(scratch / "g"), Folders{});
}

TEST(Workspace, AKeyThatIsNoGamePathStopsBeforeAnyFolderIsMade) {
  testing::ScratchFolder scratch;
  tree::MemoryBlockStore store;
  // The good key "c/d" must not be acted on either: the keys are checked before the first folder
  // is made, so even the workspace folder is missing afterwards.
  auto made = Workspace::spawn_with(0, store, tree_of(store, {"a/../b", "c/d"}), scratch / "g", std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, WorkspaceErrorKind::BadPath);
  EXPECT_FALSE(fs::exists(scratch / "g"));
}

TEST(TreeProvider, FetchesAMissingBlockOnceAndReadsAgain) {
  HidingStore store;
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) paths.push_back("f" + std::to_string(i % 7) + "/file" + std::to_string(i));
  const cas::Hash32 root = tree_of(store, paths);
  ASSERT_TRUE(TreeProvider(store, root, std::nullopt).folders());
  ASSERT_GT(store.read.size(), 2u) << "the tree should span several blocks";
  // The listing with nothing hidden has noted its reads, and the last of them is taken as the
  // leaf. Hiding it along with the root makes the listing stop once at its start and once at its
  // end.
  const cas::Hash32 leaf = store.read.back();
  store.hidden = {root, leaf};

  auto unfetched = TreeProvider(store, root, std::nullopt).folders();
  ASSERT_FALSE(unfetched);
  EXPECT_EQ(unfetched.error().kind, WorkspaceErrorKind::Tree);

  std::vector<cas::Hash32> fetched;
  TreeFetcher fetcher = [&](tree::BlockStore& into, const cas::Hash32& id) -> WorkspaceResult<void> {
    EXPECT_EQ(&into, &store);
    fetched.push_back(id);
    store.hidden.erase(id);
    return {};
  };
  auto listed = TreeProvider(store, root, fetcher).folders();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (Folders{"f0", "f1", "f2", "f3", "f4", "f5", "f6"}));
  // An exact list shows both the order of the walk and that neither block was asked for twice.
  EXPECT_EQ(fetched, (std::vector<cas::Hash32>{root, leaf}));
}

TEST(TreeProvider, AFetcherThatCannotHelpGivesItsOwnErrorOrTheTreeError) {
  HidingStore store;
  const cas::Hash32 root = tree_of(store, {"a/b"});
  store.hidden = {root};
  auto failing = TreeProvider(store, root, [](tree::BlockStore&, const cas::Hash32&) -> WorkspaceResult<void> {
                   return std::unexpected(WorkspaceError::not_yet("fetching"));
                 }).folders();
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), WorkspaceError::not_yet("fetching"));
  int calls = 0;
  // This fetcher reports success but leaves the block hidden. One call and then the tree's error
  // show that the provider reads again once and does not loop.
  auto useless = TreeProvider(store, root, [&](tree::BlockStore&, const cas::Hash32&) -> WorkspaceResult<void> {
                   ++calls;
                   return {};
                 }).folders();
  ASSERT_FALSE(useless);
  EXPECT_EQ(useless.error().kind, WorkspaceErrorKind::Tree);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarnel::workspace::vfs
