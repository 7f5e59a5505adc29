/*
 * Checks the records that let a second look at a file's history skip git's costly walk over the
 * teammates' branches. The first tests work on the record bytes and the folder that holds them,
 * including damage and the limit on how many stay. The KeptWalks tests then use real clones: Ben
 * pushes, Ana fetches and looks, and the log of git commands tells whether a walk ran. Two things
 * have to hold together there, that a walk is skipped when nothing it depends on moved and that
 * the answer matches what a walk would give.
 */
#include "verbs/versions/walk_cache.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/versions/history.h"
#include "verbs/versions/teammates.h"
#include "verbs/versions/work_walk.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

TEST(KeptWalkRecords, OnlyAWholeRecordOfTheSameKeyReadsBack) {
  const WalkKey key{"key one"};
  // The literal is in two pieces because a hex escape takes in every hex digit after it, and a, b
  // and c are hex digits.
  const std::string log = "\x01" "abc\0def\n\n:100644 100644 a b M\tf\n";
  const std::string record = walk_record(key, log);
  ASSERT_EQ(read_walk_record(record, key), log);
  // An empty log is a valid answer and must stay distinct from std::nullopt, which means that
  // there is no usable record.
  EXPECT_EQ(read_walk_record(walk_record(key, ""), key), "");

  std::string flipped = record;
  flipped[record.size() - 70] ^= 1;  // inside the log
  std::string longer_size = record;
  // The record's first line is 14 bytes with its newline, so a search from 15 finds the newline
  // that ends the second line. The size starts right after it.
  longer_size.replace(record.find('\n', 15) + 1, std::to_string(log.size()).size(), std::to_string(log.size() + 1));
  struct Case {
    std::string name;
    std::string bytes;
    WalkKey key;
  };
  // Any mismatch must give std::nullopt, so that the caller walks again and never gets a wrong
  // log. The first case leaves the bytes intact and changes just the key asked for. The huge size
  // is twenty nines, more than an unsigned 64-bit number can hold.
  const std::vector<Case> cases = {
      {"another key", record, WalkKey{"key two"}},
      {"a byte of the log changed", flipped, key},
      {"a size past the end", longer_size, key},
      {"a huge size", std::string(record).replace(record.find('\n', 15) + 1, 2, "99999999999999999999"), key},
      {"a byte more", record + "x", key},
      {"another kind of file", "tarnel-walk 2\n" + record.substr(14), key},
      {"empty", "", key},
  };
  for (const Case& c : cases) EXPECT_EQ(read_walk_record(c.bytes, c.key), std::nullopt) << c.name;
  // Cut anywhere, a record never reads back, and is never read past its end.
  for (std::size_t size = 0; size < record.size(); ++size) {
    // Each cut is a string of its own, so a read past its end could not quietly find the rest of
    // the record there.
    const std::string cut = record.substr(0, size);
    EXPECT_EQ(read_walk_record(cut, key), std::nullopt) << size;
  }
}

TEST(KeptWalkRecords, AFewAreKeptAndTheNewestStay) {
  testing::ScratchFolder folder;
  const fs::path kept = folder.path() / "walks";
  // Eight more walks are kept than the limit allows, so the folder has to drop eight of them along
  // the way.
  for (std::size_t i = 0; i < kKeptWalks + 8; ++i) {
    keep_walk(kept, WalkKey{"key " + std::to_string(i)}, "log " + std::to_string(i));
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(kept)) ++files;
  EXPECT_EQ(files, kKeptWalks);
  // Counting starts at 0, so the last of the kKeptWalks + 8 keys ends in kKeptWalks + 7.
  const WalkKey newest{"key " + std::to_string(kKeptWalks + 7)};
  EXPECT_EQ(kept_walk(kept, newest), "log " + std::to_string(kKeptWalks + 7));
  // Keeping a walk under a key that already has one replaces the old log.
  keep_walk(kept, newest, "log again");
  EXPECT_EQ(kept_walk(kept, newest), "log again");
}

TEST(KeptWalkRecords, RefsSeenReadBackAndAreBoundedApartFromTheWalks) {
  testing::ScratchFolder folder;
  const fs::path kept = folder.path() / "walks";
  const std::string sum(64, 'a');
  const WalkKey run{"run"};
  EXPECT_EQ(refs_seen(kept, run), std::nullopt);
  keep_refs_seen(kept, run, sum);
  EXPECT_EQ(refs_seen(kept, run), sum);
  EXPECT_EQ(refs_seen(kept, WalkKey{"another run"}), std::nullopt);
  fs::path file;
  // The folder holds just the one record at this point, so the loop ends with its path whatever
  // the file is called.
  for (const auto& entry : fs::directory_iterator(kept)) file = entry.path();
  const std::string bytes = testing::read_file_text(file);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // A sum has to be rejected on its form alone, since nothing else tells the reader what it should
  // be. The case of another kind keeps the body and swaps in the first line of a walk record, so
  // the two kinds cannot be read as each other.
  const std::vector<Case> damaged = {
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"a byte more", bytes + "a"},
      {"not hexadecimal", std::string(bytes).replace(bytes.size() - 2, 1, "g")},
      {"another kind of file", "tarnel-walk 1\n" + bytes.substr(bytes.find('\n') + 1)},
      {"empty", ""},
  };
  for (const Case& c : damaged) {
    testing::ScratchFolder::write_file(file, c.bytes);
    EXPECT_EQ(refs_seen(kept, run), std::nullopt) << c.name;
  }
  // The last damaged case left an empty file, which already reads as nothing. A good record has to
  // be back in place for the forgetting to prove anything.
  keep_refs_seen(kept, run, sum);
  forget_refs_seen(kept, run);
  EXPECT_EQ(refs_seen(kept, run), std::nullopt);

  // Neither kind crowds the other out.
  for (std::size_t i = 0; i < kKeptWalks + 8; ++i) {
    // Both kinds go into the same folder in turn. With one limit for the two together, the counts
    // below would fall short of kKeptWalks each.
    keep_walk(kept, WalkKey{"key " + std::to_string(i)}, "log " + std::to_string(i));
    keep_refs_seen(kept, WalkKey{"run " + std::to_string(i)}, sum);
  }
  std::size_t seen_files = 0, walks = 0;
  for (const auto& entry : fs::directory_iterator(kept)) {
    // The conditional yields one of the two counters itself, not a copy, so the increment reaches
    // it.
    ++(entry.path().string().ends_with(".refs") ? seen_files : walks);
  }
  EXPECT_EQ(seen_files, kKeptWalks);
  EXPECT_EQ(walks, kKeptWalks);
  EXPECT_EQ(refs_seen(kept, WalkKey{"run " + std::to_string(kKeptWalks + 7)}), sum);
}

// The history of a file a teammate's work changes, looked at again and
// again: the walk of the teammates' works runs only when something it
// depends on moved, and every answer is the one a fresh walk gives.
class KeptWalks : public ::testing::Test {
 protected:
  // Ben pulls after Ana has pushed, so ben/cave starts from a main that already holds a.txt. Later
  // changes to that file then show up as his work against main.
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
    team_.write(ana_, "a.txt", "one\n");
    team_.commit_all(ana_, "Add a");
    team_.sh(ana_, "git push -q origin HEAD:main");
    team_.sh(ben_, "git pull -q origin main && git checkout -q -b ben/cave");
    log_ = team_.sandbox().log_git_commands();
  }

  // Commits a.txt on Ben's branch and brings the new tip into Ana's clone; without her fetch,
  // look() would still see the old one. The quoted EOF keeps the shell from expanding the message
  // and lets it span lines, which the tests with a trailer need. The -a flag is enough because
  // a.txt is tracked already.
  void ben_pushes(const std::string& content, const std::string& message) {
    team_.write(ben_, "a.txt", content);
    team_.sh(ben_, "git commit -qa -F - <<'EOF'\n" + message + "\nEOF\ngit push -q origin ben/cave");
    team_.sh(ana_, "git fetch -q origin");
  }

  // When no teammate's version is listed, teammate stays a default Version, which the tests
  // recognise by its empty commit.
  struct Look {
    Version teammate;
    bool walked = false;
  };
  // Asks for the history of a.txt as a new run would. The context is opened afresh each time, so
  // nothing is carried over in it, and the log is removed after the opening, so that just the git
  // commands of history() are searched for the walk.
  Look look() {
    context::Context context = team_.open(ana_);
    fs::remove(log_);
    auto listed = history(context, "a.txt");
    EXPECT_TRUE(listed.has_value());
    Look seen;
    seen.walked = testing::read_file_text(log_).find("log --full-history") != std::string::npos;
    if (!listed) return seen;
    for (const Version& version : listed->versions) {
      if (version.kind == VersionKind::Teammate) seen.teammate = version;
    }
    return seen;
  }
  // Gives the object id a revision names: the file's content for "branch:path", the commit for a
  // bare branch.
  std::string blob(const std::string& revision) {
    return std::string(text::trim(team_.sh(ana_, "git rev-parse " + revision)));
  }
  std::size_t walks_kept() {
    std::size_t walks = 0;
    std::error_code error;
    // The error_code form makes a folder that does not exist count as zero walks where the plain
    // form would throw.
    for (const auto& entry : fs::directory_iterator(ana_ / ".git" / "tarnel-walks", error)) {
      if (!entry.path().string().ends_with(".refs")) ++walks;
    }
    return walks;
  }

  GameTeam team_;
  fs::path ana_, ben_, log_;
};

TEST_F(KeptWalks, ALookAgainWalksOnlyAfterATeammatesWorkMoved) {
  ben_pushes("two\n", "Widen");
  Look first = look();
  EXPECT_TRUE(first.walked);
  EXPECT_EQ(first.teammate.object, blob("origin/ben/cave:a.txt"));
  Look again = look();
  EXPECT_FALSE(again.walked);
  EXPECT_EQ(again.teammate.object, first.teammate.object);
  EXPECT_EQ(again.teammate.author, first.teammate.author);
  EXPECT_EQ(again.teammate.when, first.teammate.when);

  // Git reads trailers from the last paragraph of a message, hence the blank line before the
  // agent's name.
  ben_pushes("three\n", "Widen more\n\nTarnel-Agent: bot");
  Look moved = look();
  EXPECT_TRUE(moved.walked);
  EXPECT_EQ(moved.teammate.object, blob("origin/ben/cave:a.txt"));
  EXPECT_EQ(moved.teammate.agent, "bot");
}

TEST_F(KeptWalks, ASettingThatChangesGitsWalkWalksAgain) {
  // Git takes only a colon as trailer separator by default, so the line with an equals sign names
  // no agent until the setting below allows it. No ref moves in between: the settings alone must
  // make the kept walk unusable, or the old answer without an agent would come back.
  ben_pushes("two\n", "Widen\n\nTarnel-Agent= bot");
  EXPECT_EQ(look().teammate.agent, std::nullopt);
  team_.sh(ana_, "git config trailer.separators :=");
  Look set = look();
  EXPECT_TRUE(set.walked);
  EXPECT_EQ(set.teammate.agent, "bot");
}

TEST_F(KeptWalks, ADamagedRecordIsWalkedAgain) {
  ben_pushes("two\n", "Widen\n\nTarnel-Agent: bot");
  Look first = look();
  const fs::path kept = ana_ / ".git" / "tarnel-walks";
  // Without a folder to damage, the rest would pass or fail for reasons that have nothing to do
  // with damaged records.
  ASSERT_TRUE(fs::is_directory(kept));
  testing::damage_each_file(kept);
  Look again = look();
  EXPECT_TRUE(again.walked);
  EXPECT_EQ(again.teammate.agent, first.teammate.agent);
  EXPECT_EQ(again.teammate.object, first.teammate.object);
  // The walk that the damage forced has also put a good record back, so the third look needs none.
  EXPECT_FALSE(look().walked);
}

TEST_F(KeptWalks, NoWalkRunsWhenNoTeammatesWorkChangesTheFile) {
  // Ben's branch moves, but its a.txt is still the same as main's, so there is nothing for a walk
  // to explain.
  team_.write(ben_, "b.txt", "other\n");
  team_.sh(ben_, "git add -A && git commit -qm Other && git push -q origin ben/cave");
  team_.sh(ana_, "git fetch -q origin");
  Look seen = look();
  EXPECT_FALSE(seen.walked);
  EXPECT_TRUE(seen.teammate.commit.empty());
}

TEST_F(KeptWalks, TheRefsOnDiskMoveWithEveryRefTheWalkSees) {
  ben_pushes("two\n", "Widen");
  context::Context context = team_.open(ana_);
  struct Step {
    std::string name;
    std::string line;
    bool moves;
  };
  // The steps build on one another, so their order matters. The empty save puts HEAD one commit
  // ahead of origin/main; without it, moving ben/cave to origin/main and then main to HEAD would
  // change nothing. Cy's branch must be packed and its loose file pruned before its removal tests
  // a ref that is only packed. Packing alone leaves each ref's value as it was and still counts as
  // a move, which costs a needless check but cannot give a stale answer.
  const std::vector<Step> steps = {
      {"a save on the folder's own branch", "git commit -q --allow-empty -m Save", false},
      {"a local branch", "git branch -q local", false},
      {"a tag", "git tag kept", false},
      {"a setting", "git config user.name Someone", false},
      {"a teammate's work moves", "git update-ref refs/remotes/origin/ben/cave HEAD", true},
      {"a work appears", "git update-ref refs/remotes/origin/cy/deep/cave HEAD", true},
      {"the refs are packed", "git pack-refs --all --prune", true},
      {"a work that is only packed goes", "git update-ref -d refs/remotes/origin/cy/deep/cave", true},
      {"a packed work moves", "git update-ref refs/remotes/origin/ben/cave origin/main", true},
      {"main moves on the remote", "git update-ref refs/remotes/origin/main HEAD", true},
      {"a replacement", "git replace -f HEAD origin/ben/cave", true},
  };
  for (const Step& step : steps) {
    // Taken anew for each step, so a change is put down to that step and not to an earlier one.
    const std::optional<std::string> before = refs_on_disk(context);
    ASSERT_TRUE(before.has_value()) << step.name;
    team_.sh(ana_, step.line);
    EXPECT_EQ(refs_on_disk(context) != before, step.moves) << step.name;
  }
}

// The listing is taken, then the walk runs: when a ref moved between the
// two, git's walk saw refs the key does not name, and keeping it would
// answer for the old refs with the new ones' commits.
TEST_F(KeptWalks, AWalkIsNotKeptWhenTheRefsMovedWhileItRan) {
  ben_pushes("two\n", "Widen");
  // The tip's commit id, kept to put the branch back at the end of each round.
  const std::string tip = blob("origin/ben/cave");
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "stayed");
    // Starts each round with no records, so the count afterwards is that of this walk alone.
    fs::remove_all(ana_ / ".git" / "tarnel-walks");
    context::Context context = team_.open(ana_);
    {
      EveryBranchWalk walk(context, "a.txt");
      const std::vector<std::string> listed = remote_refs(context).value();
      std::string refs;
      for (const std::string& line : listed) refs += line + "\n";
      const std::optional<std::string> settings = read_settings(context.git).value().listing;
      // Comes after the listing and before the read, so refs still names the old tip while git
      // would see the new one. The callback returns the same settings in both rounds, which leaves
      // the moved ref as the one difference.
      if (moved) team_.sh(ana_, "git update-ref refs/remotes/origin/ben/cave origin/main");
      auto read = walk.read({"refs/remotes/origin/ben/cave"}, refs, [&] { return settings; });
      ASSERT_TRUE(read.has_value());
    }
    // The round that stayed shows that this walk is otherwise kept, so the zero is owed to the
    // move.
    EXPECT_EQ(walks_kept(), moved ? 0u : 1u);
    team_.sh(ana_, "git update-ref refs/remotes/origin/ben/cave " + tip);
  }
}

TEST_F(KeptWalks, AWalkBegunForAWorkThatShippedIsNotBegunAgain) {
  ben_pushes("two\n", "Widen");
  EXPECT_TRUE(look().walked);
  // Ben's work ships: main holds his file, so no teammate's file differs.
  team_.sh(ben_, "git push -q origin ben/cave:main");
  team_.sh(ana_, "git fetch -q origin");
  EXPECT_TRUE(look().teammate.commit.empty());
  // The empty commit gives ben/cave a new tip and leaves a.txt equal to main's. The refs are
  // therefore new, yet no walk may be started for them.
  team_.sh(ben_, "git commit -q --allow-empty -m More && git push -q origin ben/cave");
  team_.sh(ana_, "git fetch -q origin");
  Look again = look();
  EXPECT_FALSE(again.walked);
  EXPECT_TRUE(again.teammate.commit.empty());
}

TEST_F(KeptWalks, AShallowCloneKeepsNothing) {
  ben_pushes("two\n", "Widen");
  // Git treats a repository as shallow when this file lists a commit, and then sees that commit as
  // having no parents. A walk there may miss history, so both looks must walk and nothing may be
  // written.
  team_.sh(ana_, "git rev-parse HEAD > .git/shallow");
  EXPECT_TRUE(look().walked);
  EXPECT_TRUE(look().walked);
  EXPECT_FALSE(fs::exists(ana_ / ".git" / "tarnel-walks"));
}

// A linked worktree keeps no refs of its own for the walk: they, and a
// shallow clone's mark, are in the folder every worktree shares.
TEST_F(KeptWalks, ALinkedWorktreeLooksAtTheSharedRefs) {
  ben_pushes("two\n", "Widen");
  team_.sh(ana_, "git worktree add -q ../ana-second -b ana/second");
  context::Context context = team_.open(ana_.parent_path() / "ana-second");
  const std::optional<std::string> before = refs_on_disk(context);
  ASSERT_TRUE(before.has_value());
  // The ref is moved from the first folder and looked up from the second, which shows that the
  // lookup does not stop at the worktree's own git folder.
  team_.sh(ana_, "git update-ref refs/remotes/origin/ben/cave origin/main");
  EXPECT_NE(refs_on_disk(context), before);
  team_.sh(ana_, "git rev-parse HEAD > .git/shallow");
  // With the shallow mark in place there is no value at all, so nothing can be matched against an
  // earlier one.
  EXPECT_EQ(refs_on_disk(context), std::nullopt);
}

}  // namespace
}  // namespace tarnel::verbs::versions
