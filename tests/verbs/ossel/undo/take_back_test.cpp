/*
 * Checks how a ship's changes are taken off main by a new commit on top, leaving later ships in
 * place. A take-back ends in one of three ways: done, with the new commit; not done, because main
 * no longer has the changes; or refused with an error. The tests tell these apart by the outcome,
 * by where main stands afterwards and by the swaps the server was asked for. The message test at
 * the end needs no server.
 */
#include "verbs/ossel/undo/take_back.h"

#include <gtest/gtest.h>

#include "tolva_client/locks.h"
#include "undo_team.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using testing::bytes_of;
using testing::kNewDoor;
using testing::kOldDoor;
using testing::Request;
using testing::ship_of;

// Runs the take-back alone as B, without the question before it or the setting aside after it.
class TakeBack : public testing::UndoTeam {
 protected:
  // Takes back the ship that `which` names among main's recent ships.
  TarnelResult<TakenBack> take(std::string_view which,
                               context::Mode mode = context::Mode::CommandLine) {
    // Forgetting here means the requests a test looks at later are those of this one call, not
    // those of the setup or of an earlier take.
    team_.server().forget_seen();
    context::Context& context = open_b(mode);
    desk::Desk desk = desk::testing::open_desk(context);
    EXPECT_TRUE(desk.require_server());
    auto ship = pick_ship(context, who::recent_ships(desk, 30), which);
    // A choice that names no ship comes back as an error like any other refusal, so callers need
    // only one check.
    if (!ship) return std::unexpected(ship.error());
    const auto id = cas::Hash32::from_hex(ship->id).value();
    const tarnel::ossel::Commit commit = desk.ossel.commit(id).value();
    return take_back(desk, *ship, commit, commit.parents.front());
  }
  // For tests that expect no refusal. An error is recorded as a failure and an empty outcome is
  // returned, so callers still check done before they use the commit.
  TakenBack taken(std::string_view which) {
    auto outcome = take(which);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(TakenBack{});
  }
};

TEST_F(TakeBack, MainUnchangedSinceTheShipGoesBackToItsParentInOneTry) {
  const TakenBack outcome = taken("1");
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.old_main, s1_);
  EXPECT_EQ(server_main(), outcome.commit);
  EXPECT_EQ(swaps_of("refs/main").size(), 1u);
  // Nothing came after the ship, so taking it back gives the whole of m0 again.
  EXPECT_EQ(files_of(outcome.commit), files_of(m0_));

  const tarnel::ossel::Commit undo = commit_of(outcome.commit);
  EXPECT_EQ(undo.kind, tarnel::ossel::CommitKind::Undo);
  // Main only grows: the undo stands on s1 and does not move main back to m0, so the ship stays in
  // the history.
  EXPECT_EQ(undo.parents, std::vector<cas::Hash32>{s1_});
  EXPECT_EQ(undo.undoes, s1_);
  // Begin is 1 and the ship is 2, so the undo is 3.
  EXPECT_EQ(undo.number, 3u);
  // The author is B, who took the ship back; the ship's own author appears only in the message.
  EXPECT_EQ(undo.author, "Bea Fisher");
  EXPECT_EQ(undo.agent, std::nullopt);
  EXPECT_EQ(undo.modified_targets, std::vector<std::string>{"door.txt"});
  EXPECT_EQ(undo.message, "Undo: Fix the door\n\nTakes back " + short_of(s1_) +
                              " (\"Fix the door\") by Ana Lind.");
}

TEST_F(TakeBack, ATeammatesLaterShipToOtherFilesIsKept) {
  const cas::Hash32 s2 =
      ship_on_main(ship_of("ana/window", {s1_}, 3, "Ana Lind", "Open the window"),
                   {{"window.txt", bytes_of("open window\n")}});
  // The later ship is now number 1, which makes the door's ship number 2.
  const TakenBack outcome = taken("2");
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.old_main, s2);
  // The result is neither m0 nor s2 as a whole: the door goes back to its old text while the
  // window keeps what s2 gave it.
  EXPECT_EQ(files_of(outcome.commit),
            (std::map<std::string, std::string>{{"door.txt", std::string(kOldDoor)},
                                                {"window.txt", "open window\n"}}));
  EXPECT_EQ(commit_of(outcome.commit).number, 4u);
}

TEST_F(TakeBack, NewerWorkOnTheSameLinesIsRefusedWithNothingSent) {
  // The ship turned "door" into "red door" and this one makes it "blue door". Going back to "door"
  // would lose the newer line, so there is no automatic answer.
  ship_on_main(ship_of("ana/door2", {s1_}, 3, "Ana Lind", "Paint the door"),
               {{"door.txt", bytes_of("blue door\nframe\nhinge\n")}});
  const cas::Hash32 before = server_main();
  team_.server().forget_seen();
  auto refused = take("2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::CannotTakeBack);
  EXPECT_EQ(
      refused.error().message(),
      "\"Fix the door\" cannot be taken back automatically: newer work has built on top of it.");
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{
                "Files that newer work has since changed: door.txt",
                "Fix it going forward instead: tarnel start \"fix ...\", repair or remove it, "
                "and ship that."}));
  EXPECT_EQ(server_main(), before);
  EXPECT_TRUE(swaps_of("refs/main").empty());
  // Nothing uploaded: no commit record, no pack.
  for (const Request& request : team_.server().seen())
    EXPECT_NE(request.method, "PUT") << request.path;
}

TEST_F(TakeBack, AShipTakenBackAlreadyIsNotTakenBackAgain) {
  ASSERT_TRUE(taken("1").done);
  const cas::Hash32 undo = server_main();
  // Counted after the first take-back, so a commit uploaded by the second would show even if main
  // did not move.
  const std::size_t commits =
      team_.server()
          .game(team_.computers.team.address().org, team_.computers.team.address().game)
          .commits.size();
  // Named by its id: it is no longer the latest ship.
  const TakenBack again = taken(s1_.to_hex());
  EXPECT_FALSE(again.done);
  EXPECT_EQ(server_main(), undo);
  EXPECT_EQ(team_.server()
                .game(team_.computers.team.address().org, team_.computers.team.address().game)
                .commits.size(),
            commits);
}

TEST_F(TakeBack, MainThatLacksTheShipsChangesByOtherMeansIsNotMoved) {
  // An ordinary ship puts the old text back, with no undo commit to point at s1. The take-back
  // therefore has to compare the files and cannot rely on recorded undos alone.
  ship_on_main(ship_of("ana/door-back", {s1_}, 3, "Ana Lind", "Old door again"),
               {{"door.txt", bytes_of(kOldDoor)}});
  const cas::Hash32 before = server_main();
  const TakenBack outcome = taken("2");
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(server_main(), before);
  EXPECT_TRUE(swaps_of("refs/main").empty());
}

TEST_F(TakeBack, MainThatKeepsMovingIsRefusedAfterFourTries) {
  team_.server().forget_seen();
  // Main does not really move here; the server only answers so, exactly four times. A fifth try
  // would get through, so the refusal and the count of four below both show where it gives up.
  swaps_answer("cas_mismatch", 4);
  auto refused = take("1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Could not update main: it kept changing. Nothing was changed.");
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{"Try again in a moment."});
  EXPECT_EQ(swaps_of("refs/main").size(), 4u);
  EXPECT_EQ(server_main(), s1_);
}

TEST_F(TakeBack, AMainThatMovedOnceIsReadAgainAndTheNewerShipKept) {
  // A ships another file after B read main: B's first swap misses.
  const cas::Hash32 s2 =
      ship_on_main(ship_of("ana/window", {s1_}, 3, "Ana Lind", "Open the window"),
                   {{"window.txt", bytes_of("open window\n")}});
  team_.server().forget_seen();
  // Declared outside the block so that it outlives the desk, which must be gone before files_of
  // opens another on B's folder. The error is a placeholder until the take-back has run.
  TarnelResult<TakenBack> outcome = std::unexpected(TarnelError("not run"));
  {
    context::Context& context = open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    // B read main before A's ship, as a take-back racing it would have.
    desk.local.main = s1_;
    // The list follows the main B knows, so with s1 there the door's ship is at the front although
    // the server already has s2.
    const std::vector<Ship> ships = who::recent_ships(desk, 30);
    ASSERT_FALSE(ships.empty());
    const tarnel::ossel::Commit commit = desk.ossel.commit(s1_).value();
    outcome = take_back(desk, ships.front(), commit, m0_);
  }
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->old_main, s2);
  // The first swap still expected s1 and missed; the second was built on s2, which is why the open
  // window survives.
  EXPECT_EQ(swaps_of("refs/main").size(), 2u);
  EXPECT_EQ(files_of(outcome->commit).at("window.txt"), "open window\n");
  EXPECT_EQ(files_of(outcome->commit).at("door.txt"), kOldDoor);
}

TEST_F(TakeBack, AMoveOfMainTheServerRefusesSaysWhyAndChangesNothing) {
  // The answer to a held file carries the lock that stands in the way: Cy's work holds door.txt,
  // the file this take-back has to change.
  const Json conflicts = Json::obj(
      {{"error", Json("lock_conflict")},
       {"message", Json("Another work holds some of that.")},
       {"conflicts",
        Json::array({Json::obj(
            {{"requested_target", Json("door.txt")},
             {"blocking_lock", tolva_client::lock_to_json(cas::LockSpec{
                                   "lk9", "door.txt", "cy/paint", "Cy", false, 1})}})})}});
  struct Case {
    std::string code;
    std::string body;
    std::string message_start;
    std::string details;
    ErrorKind kind;
  };
  // Only the held file becomes a refusal of its own kind. The others share one message, and of
  // them only the missing commit is expected to carry details.
  const std::vector<Case> cases = {
      {"lock_conflict", conflicts.to_string(), "Not taken back", "", ErrorKind::HeldByTeammate},
      {"looked_required", "", "Could not update main. Nothing was changed.", "",
       ErrorKind::Ordinary},
      {"unresolved_conflicts", "", "Could not update main. Nothing was changed.", "",
       ErrorKind::Ordinary},
      {"missing_commit", "", "Could not update main. Nothing was changed.", "as asked",
       ErrorKind::Ordinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    testing::Fault fault;
    fault.method = "POST";
    fault.path_contains = "/cas-ref";
    fault.status = 409;
    fault.code = c.code;
    fault.body = c.body;
    team_.server().fail_next(fault);
    auto refused = take("1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(c.message_start)) << refused.error();
    EXPECT_EQ(refused.error().details(), c.details);
    EXPECT_EQ(refused.error().kind(), c.kind);
    // Only the held file is checked for hints, the first of which must say that nothing was
    // changed.
    if (c.code == "lock_conflict") {
      ASSERT_FALSE(refused.error().hints().empty());
      EXPECT_TRUE(refused.error().hints().front().starts_with("Nothing was changed."))
          << refused.error();
    }
    // Also what lets the cases share one history: each must leave main at s1 for the next to take
    // back "1" again.
    EXPECT_EQ(server_main(), s1_);
  }
}

TEST_F(TakeBack, AStateThatCannotBeReadAfterMainMovedIsSaidAndTheTakeBackStands) {
  // The first read of the state is the caller's; the second follows the move.
  testing::Fault fault;
  fault.method = "GET";
  fault.path_contains = "/state";
  fault.status = 403;
  fault.code = "forbidden";
  fault.skip = 1;
  team_.server().fail_next(fault);
  // Main has moved by the time the read fails, so the failure becomes a printed line and not an
  // error. Reporting a refusal here would be untrue.
  const TakenBack outcome = taken("1");
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(server_main(), outcome.commit);
  EXPECT_TRUE(
      said_part("! Main has it taken back, but Tarnel could not read the game's state again: "))
      << all_lines();
}

TEST_F(TakeBack, AnAgentsTakeBackNamesTheAgentAndSaysItLooked) {
  auto outcome = take("1", context::Mode::Agent);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->done);
  // On the command line the same field stays empty, as the first test checks.
  EXPECT_EQ(commit_of(outcome->commit).agent, context_->agent);
  const std::vector<Json> swaps = swaps_of("refs/main");
  ASSERT_EQ(swaps.size(), 1u);
  EXPECT_TRUE(*swaps[0].get("looked")->if_bool());
  EXPECT_EQ(*swaps[0].get("agent")->if_string(), *context_->agent);
}

// The prefix swaps and does not pile up: taking back "Undo: Door fix" gives "Redo: Door fix", and
// taking that back gives "Undo: Door fix" again. The second paragraph quotes the ship's title
// whole, prefix included.
TEST(UndoMessage, TheFirstLineUndoesOrRedoesTheShipsTitle) {
  struct Case {
    std::string title;
    std::string first_line;
  };
  for (const Case& c : std::vector<Case>{{"Fix the door", "Undo: Fix the door"},
                                         {"Undo: Door fix", "Redo: Door fix"},
                                         {"Redo: Door fix", "Undo: Door fix"}}) {
    Ship ship;
    ship.subject = c.title;
    ship.short_id = "abc1234";
    ship.author = "Duvo Zoz";
    EXPECT_EQ(undo_message(ship),
              c.first_line + "\n\nTakes back abc1234 (\"" + c.title + "\") by Duvo Zoz.");
  }
}

}  // namespace
}  // namespace tarnel::verbs::ossel::undo
