/*
 * Checks the record of what a hosted folder still needs from its store: which commits, trees and
 * draft files the works of a Local build on or hold. One test computes the record in memory from a
 * small commit graph. Others write it to the store and read it back, to show when it grows to
 * cover two states and when it shrinks to one. Saving the state relies on that order, since the
 * record on disk must cover whichever state file survives a failure. The last test covers cached
 * commits whose content no longer matches their id.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ossel/hosted_folder.h"
#include "ossel/local.h"

namespace tarnel::ossel {
namespace {

using testing::HostedFolder;
using Ids = std::vector<cas::Hash32>;

// Makes a hash that no stored object stands behind. The tests use it as a tree root, and also as a
// commit id where the commit need not exist.
cas::Hash32 tree(char digit) {
  return *cas::Hash32::from_hex(std::string(64, digit));
}

Ids sorted(Ids ids) {
  std::ranges::sort(ids);
  return ids;
}

class KeepRecord : public ::testing::Test {
 protected:
  Ossel& handle() { return folder_.handle(); }
  // Stores a commit whose tree root and message both come from the digit, so a tree hash in an
  // expected list points back to its commit.
  cas::Hash32 commit(CommitKind kind, char tree_digit, Ids parents = {},
                     std::vector<Clash> clashes = {}) {
    Commit record;
    record.kind = kind;
    record.tree_root = tree(tree_digit);
    record.parents = std::move(parents);
    record.clashes = std::move(clashes);
    record.message = std::string(1, tree_digit);
    return Commit::store(handle(), record).value();
  }
  // Reads the record from disk and not from the handle's memory, so the tests see what another
  // reader would find.
  std::optional<Needs> stored() {
    return Needs::read(handle().store().root(), handle().folder());
  }
  HostedFolder folder_;
};

TEST_F(KeepRecord, NamesWhatTheWorksBuildOnAndHoldWithoutPassingTheSentSave) {
  const cas::Hash32 begin = commit(CommitKind::Begin, '0');
  const cas::Hash32 main = commit(CommitKind::Ship, '1');
  const cas::Hash32 sent = commit(CommitKind::Save, '2', {begin});
  const cas::Hash32 boat_head = commit(CommitKind::Save, '3', {sent});
  cas::FileSpec draft;
  draft.id = tree('d');
  draft.size = 4;
  const Clash clash{"c.txt", ClashKind::SameLines, std::nullopt, std::nullopt, std::nullopt,
                    true,    draft,                {}};
  const cas::Hash32 raft_first = commit(CommitKind::Combine, '4', {begin}, {clash});
  const cas::Hash32 raft_head = commit(CommitKind::Save, '5', {raft_first, main});
  const cas::Hash32 unknown = tree('e');

  Local local;
  local.work = "me/boat";
  local.main = main;
  local.at = unknown;  // not read while a work is in progress
  // The boat was sent up to the save with tree 2, and its head, tree 3, sits on top. The raft was
  // not sent, so both its saves, trees 5 and 4, are still held here alone.
  local.works["me/boat"] = Work{"Boat", std::nullopt, begin, boat_head, sent, std::nullopt};
  local.works["me/raft"] = Work{"Raft", std::nullopt, begin, raft_head, std::nullopt, unknown};
  const cas::Hash32 standing = tree('9');
  const Needs record = handle().needs(local, standing);

  EXPECT_EQ(record.game, "https://tolva.example/team/game");
  EXPECT_EQ(record.folder, handle().folder().string());
  // Repeats are kept at this stage. Begin is there three times: as the base of both works and as
  // the parent of raft_first. Main is there twice: as local.main and as a parent of raft_head. The
  // unknown hash comes from the raft's last member; at holds the same hash but adds no second one.
  EXPECT_EQ(sorted(record.commits),
            sorted({main, begin, begin, unknown, sent, boat_head, raft_head, main, raft_first, begin}));
  // These are the trees of main and begin, once for each time they are listed above. The unknown
  // commit can't be read and so adds no tree, and the sent save's tree 2 is in neither under nor
  // held.
  EXPECT_EQ(sorted(record.under), sorted({tree('1'), tree('0'), tree('0'), tree('1'), tree('0')}));
  // Held has the trees of the unsent saves as well as the standing one, while stood below leaves
  // out tree 4, which belongs to a save further back than a head.
  EXPECT_EQ(sorted(record.held), sorted({standing, tree('3'), tree('5'), tree('4')}));
  EXPECT_EQ(record.held_files, std::vector<cas::FileSpec>{draft});
  EXPECT_EQ(sorted(record.stood), sorted({standing, tree('3'), tree('5')}));
}

// The state file is made a folder, so that saving it fails after the
// record was widened: the record must still name what both states need.
TEST_F(KeepRecord, SavingTheStateWidensTheRecordFirstAndNarrowsItAfter) {
  Local old_state;
  old_state.main = tree('1');
  old_state.at = tree('2');
  ASSERT_TRUE(handle().save_state(old_state, tree('a')));
  EXPECT_EQ(stored()->commits, (Ids{tree('1'), tree('2')}));

  Local new_state;
  new_state.main = tree('3');
  new_state.at = tree('4');
  std::filesystem::remove(folder_.folder() / ".tarnel/state");
  folder_.scratch().make_folder("game/.tarnel/state/in-the-way");
  // The save fails after the record was widened, so it names the commits of both states and both
  // standing trees, a and b.
  ASSERT_FALSE(handle().save_state(new_state, tree('b')));
  EXPECT_EQ(stored()->commits, (Ids{tree('1'), tree('2'), tree('3'), tree('4')}));
  EXPECT_EQ(stored()->held, (Ids{tree('a'), tree('b')}));

  std::filesystem::remove_all(folder_.folder() / ".tarnel/state");
  // Once the state is on disk the old one is no longer needed, and the record shrinks to the new
  // state alone.
  ASSERT_TRUE(handle().save_state(new_state, tree('b')));
  EXPECT_EQ(Local::read(folder_.folder()).value(), new_state);
  EXPECT_EQ(stored()->commits, (Ids{tree('3'), tree('4')}));
  EXPECT_EQ(stored()->held, (Ids{tree('b')}));
}

// Both states have 2 as at. Refreshing joins the lists and names the shared 2 once, giving 1, 2,
// 3, while writing drops what only the first state needed and leaves 2, 3. The stored lists are in
// hash order, so 2 comes before main's 3.
TEST_F(KeepRecord, RefreshingWidensTheStoredRecordAndWritingReplacesIt) {
  Local first;
  first.main = tree('1');
  first.at = tree('2');
  ASSERT_TRUE(handle().write_needs(first, tree('a')));
  Local second;
  second.main = tree('3');
  second.at = tree('2');
  ASSERT_TRUE(handle().refresh_needs(second, tree('b')));
  EXPECT_EQ(stored()->commits, (Ids{tree('1'), tree('2'), tree('3')}));
  ASSERT_TRUE(handle().write_needs(second, tree('b')));
  EXPECT_EQ(stored()->commits, (Ids{tree('2'), tree('3')}));
}

TEST_F(KeepRecord, ACachedCommitThatDoesNotVerifyIsAbsent) {
  const cas::Hash32 id = commit(CommitKind::Save, '1');
  ASSERT_TRUE(handle().cached_commit(id));
  // The new content is valid JSON, but it is not what the id was made from, so the cached file is
  // treated just like one that was never there.
  tarnel::testing::ScratchFolder::write_file(commit_cache_path(handle().store().root(), id), "{}");
  EXPECT_FALSE(handle().cached_commit(id));
  EXPECT_FALSE(handle().cached_commit(tree('7')));
}

}  // namespace
}  // namespace tarnel::ossel
