// Automatic holds in a hosted game, through the git-kept entry that hands
// a hosted folder over, on two computers and the loopback server.
#include "verbs/ossel/locks/claim_edited.h"

#include <gtest/gtest.h>

#include "support/godot_row.h"
#include "verbs/locks/claim.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using desk::testing::DeskTeam;
using verbs::locks::Claim;
using Texts = std::vector<std::string>;

// The name Bo's edits are held under. SetUp starts the work with it, and the locks read back from
// the server must carry it.
constexpr std::string_view kWork = "bo/fix-the-level";

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// Three nodes in a row; `extra` goes into node N1's section.
std::string scene(int x1, std::string_view extra = "") { return tarnel::testing::godot_row({0, x1, 0}, extra); }

// Ana works on computer a and Bo on computer b, which has a work in progress when a test begins.
// The tests edit files in Bo's folder, claim them, and then look at the claim and at the locks the
// server holds. The three files stand for three cases: a binary held whole, a text file that can
// be combined, and a scene held by parts.
class ClaimEdited : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    team_.computers.env.set("TARNEL_NAME", "Bo Brand");
    // The length is given because the text starts with a zero byte. Without it the string would
    // end there and be empty.
    main_ = team_.ship_on_a({{"hero.bin", bytes_of(std::string("\0hero", 5))},
                             {"notes.txt", bytes_of("notes\n")},
                             {"level.tscn", bytes_of(scene(0))}});
    team_.join_b(main_);
    // The context is an optional because it can be opened only after b has joined, and one test
    // replaces it with a fresh one.
    context_.emplace(team_.open_b());
    desk::Desk desk = desk::testing::open_desk(*context_);
    desk::testing::lay_by_hand(desk, desk.standing(), {});
    desk::testing::start_work(desk, std::string(kWork), "Fix the level");
  }

  void write(const std::string& path, std::string_view text) {
    desk::testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }
  // The call goes to the general verbs::locks entry and not to the hosted one in this namespace,
  // so the handing over is tested too. After a failure an empty Claim is returned, with the
  // failure already noted.
  Claim claimed(const Texts& paths) {
    auto made = verbs::locks::claim_edited(*context_, paths);
    EXPECT_TRUE(made) << made.error();
    return made.value_or(Claim{});
  }
  // A teammate's work holds the targets; whether the server granted them.
  bool teammate_holds(const std::string& work, const Texts& targets) {
    // A granted request leaves its locks on the server, so this is no mere question: tests also
    // use it to put Ana's hold in place. Computer b is put back in use before returning, whatever
    // the reply, since the claims that follow are Bo's.
    tarnel::ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
    auto reply = a.need_server().value()->lock(work, "Ana", false, targets);
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    return reply && std::holds_alternative<tolva_client::LockReply::Locks>(reply->value);
  }
  // The locks on the server, as (target, work, saved).
  std::vector<std::tuple<std::string, std::string, bool>> server_locks() {
    // The locks are read through Ana's computer, so they show what the server holds and not what
    // Bo's side remembers.
    tarnel::ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
    auto state = a.need_server().value()->state();
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    EXPECT_TRUE(state);
    std::vector<std::tuple<std::string, std::string, bool>> locks;
    if (state)
      for (const cas::LockSpec& lock : state->locks) locks.emplace_back(lock.target, lock.work, lock.saved);
    return locks;
  }
  static Texts targets_of(const std::vector<verbs::locks::Lock>& locks) {
    Texts targets;
    for (const auto& lock : locks) targets.push_back(lock.target);
    return targets;
  }

  DeskTeam team_;
  cas::Hash32 main_;
  std::optional<context::Context> context_;
};

TEST_F(ClaimEdited, HoldsChangedFilesThatCannotBeCombinedAsClaimed) {
  write("hero.bin", std::string("\0hero2", 6));
  write("notes.txt", "more notes\n");
  // Five names lead to one hold. hero.bin is named twice but taken once, notes.txt changed but can
  // be combined, level.tscn did not change, and the last file does not exist.
  const Claim claim = claimed({"hero.bin", "hero.bin", "notes.txt", "level.tscn", "not/there.bin"});
  EXPECT_TRUE(claim.reached);
  EXPECT_EQ(claim.taken, Texts{"hero.bin"});
  EXPECT_TRUE(claim.in_the_way.empty());
  EXPECT_TRUE(claim.behind.empty());
  EXPECT_EQ(server_locks(), (std::vector<std::tuple<std::string, std::string, bool>>{
                                {"hero.bin", std::string(kWork), false}}));
  // Held already: not taken again.
  EXPECT_TRUE(claimed({"hero.bin"}).taken.empty());
}

TEST_F(ClaimEdited, AChangedSceneIsHeldByPartsAndTheRestStaysFree) {
  // Only N1's x goes from 0 to 5, so the hold is on that node. Ana can still take N2, but not N1's
  // position, which lies inside the part held.
  write("level.tscn", scene(5));
  EXPECT_EQ(claimed({"level.tscn"}).taken, Texts{"level.tscn#Root/N1"});
  EXPECT_TRUE(teammate_holds("ana/other", {"level.tscn#Root/N2"}));
  EXPECT_FALSE(teammate_holds("ana/other", {"level.tscn#Root/N1#position"}));
}

TEST_F(ClaimEdited, ATeammatesPropertyHoldNarrowsTheClaimToTheOtherChangedProperties) {
  // Ana's hold has to be there before the claim. Bo changes both position and rotation of N1, so
  // the whole node cannot be his: the claim goes down to single properties, takes rotation and
  // reports position.
  ASSERT_TRUE(teammate_holds("ana/other", {"level.tscn#Root/N1#position"}));
  write("level.tscn", scene(5, "rotation = 1.5\n"));
  const Claim claim = claimed({"level.tscn"});
  EXPECT_EQ(claim.taken, Texts{"level.tscn#Root/N1#rotation"});
  EXPECT_EQ(targets_of(claim.in_the_way), Texts{"level.tscn#Root/N1#position"});
}

TEST_F(ClaimEdited, OtherWorksLocksOnTouchedFilesAreInTheWayEvenOfTextFiles) {
  // The work's name has blanks and shell signs in it and must come back exactly as it was given.
  // notes.txt would not be held for Bo's own edit, but a lock on it by another work is still
  // reported to him.
  ASSERT_TRUE(teammate_holds("ana/notes; rm -rf ~ | x", {"notes.txt", "hero.bin"}));
  write("notes.txt", "more notes\n");
  write("hero.bin", std::string("\0hero2", 6));
  const Claim claim = claimed({"notes.txt", "hero.bin"});
  EXPECT_TRUE(claim.taken.empty());
  EXPECT_EQ(targets_of(claim.in_the_way), (Texts{"notes.txt", "hero.bin"}));
  EXPECT_EQ(claim.in_the_way[0].work, "ana/notes; rm -rf ~ | x");
}

TEST_F(ClaimEdited, FilesMainChangedSinceTheWorkBeganAreBehindNotTaken) {
  // Ana's new version follows the one Bo's work began from, so his hero.bin is an edit of an older
  // file. Holding it would not help, as the two binaries cannot be combined, so it is listed as
  // behind and no lock is made.
  team_.ship_on_a({{"hero.bin", bytes_of(std::string("\0theirs", 7))}}, main_);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  write("hero.bin", std::string("\0hero2", 6));
  const Claim claim = claimed({"hero.bin"});
  EXPECT_TRUE(claim.reached);
  EXPECT_TRUE(claim.taken.empty());
  EXPECT_EQ(claim.behind, Texts{"hero.bin"});
  EXPECT_TRUE(server_locks().empty());
}

TEST_F(ClaimEdited, NothingIsTakenWithTheServerDownOrNoWorkInProgress) {
  write("hero.bin", std::string("\0hero2", 6));
  // The server being out of reach is an ordinary result and not an error: claimed() still expects
  // success, and `reached` tells the difference.
  team_.computers.refuse_next("GET", "/state", 503, "unavailable");
  Claim claim = claimed({"hero.bin"});
  EXPECT_FALSE(claim.reached);
  EXPECT_TRUE(claim.taken.empty());

  ASSERT_TRUE(teammate_holds("ana/other", {"hero.bin"}));
  // The context's handle stays offline once the server was found down.
  context_.emplace(team_.open_b());
  {
    desk::Desk desk = desk::testing::open_desk(*context_);
    // With the work gone from the saved state there is no name to hold files under, so nothing is
    // taken. The locks of others are still looked up, and Ana's hold on hero.bin is reported.
    desk.local.work.reset();
    ASSERT_TRUE(desk.save_local_state("leave"));
    ASSERT_TRUE(desk.server_state().value());
  }
  claim = claimed({"hero.bin"});
  EXPECT_TRUE(claim.taken.empty());
  EXPECT_EQ(targets_of(claim.in_the_way), Texts{"hero.bin"});
}

}  // namespace
}  // namespace tarnel::verbs::ossel::locks
