/*
 * Checks what becomes of a ship's work once the ship is off main: the name it is kept under, the
 * commit written for it, and what the undoing folder's own record of that work turns into. Some
 * tests call the take-back and the setting aside one after the other; the rest run the whole undo
 * with its yes already given. Both then compare the server's refs and commits with B's local
 * state. The shared history has main at m0 and then s1, with no work on the server, so a test that
 * needs one there moves its ref before the undo runs.
 */
#include "verbs/ossel/undo/set_aside.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"

#include "undo_team.h"
#include "verbs/ossel/undo/take_back.h"
#include "verbs/ossel/undo/undo.h"
#include "verbs/undo.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using testing::bytes_of;
using testing::CommitKind;
using testing::kNewDoor;
using testing::kOldDoor;
using testing::main_commit;
using testing::ship_of;

// The name falls back part by part. A fit work name is used as it is; otherwise the author's first
// word and the title are lowercased and joined, so "Duvo Zoz" and "Fix the door" give
// "duvo/fix-the-door". Only the first word counts for the person: "!!! Zoz" becomes "someone"
// although "Zoz" would do, and " Duvo" does too because nothing stands before its space. A title
// with no usable character becomes "work".
TEST(KeptName, TheWorksOwnNameWhenFitElseThePersonAndTheTitle) {
  struct Case {
    std::optional<std::string> work;
    std::string author;
    std::string title;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"door-fix", "Duvo Zoz", "Fix the door", "door-fix"},
      {std::nullopt, "Duvo Zoz", "Fix the door", "duvo/fix-the-door"},
      {"", "Duvo Zoz", "Fix the door", "duvo/fix-the-door"},
      {std::nullopt, "!!! Zoz", "Fix the door", "someone/fix-the-door"},
      {std::nullopt, " Duvo", "Fix the door", "someone/fix-the-door"},
      {std::nullopt, "Duvo Zoz", "???", "duvo/work"},
      {std::nullopt, "Duvo Zoz", "", "duvo/work"},
      // A teammate's commit names it: it must not become a ref outside the
      // works, nor a command that does something else.
      {"../main", "Duvo Zoz", "Fix the door", "duvo/fix-the-door"},
      {"door fix; rm -rf", "Duvo Zoz", "Fix the door", "duvo/fix-the-door"},
  };
  for (const Case& c : cases) {
    // Only these three values are filled in, so nothing else in a ship or a commit may be needed
    // to work out the name.
    Ship ship;
    ship.author = c.author;
    ship.subject = c.title;
    tarnel::ossel::Commit commit;
    commit.work = c.work;
    // The "(none)" in the failure text tells a missing work name from an empty one, which are
    // separate rows above.
    EXPECT_EQ(kept_name(ship, commit), c.name)
        << c.work.value_or("(none)") << " / " << c.author << " / " << c.title;
  }
}

class SetAside : public testing::UndoTeam {
 protected:
  // Takes back the ship named `which` and sets its work aside.
  std::optional<KeptAside> take_and_set_aside(std::string_view which) {
    context::Context& context = open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    EXPECT_TRUE(desk.require_server());
    // Ships are counted from the newest, so "1" is s1 until a test ships something on top.
    const Ship ship = pick_ship(context, who::recent_ships(desk, 30), which).value();
    const tarnel::ossel::Commit commit =
        desk.ossel.commit(cas::Hash32::from_hex(ship.id).value()).value();
    // The first parent is the version from before the ship; for s1 that is m0.
    auto taken = take_back(desk, ship, commit, commit.parents.front());
    // A helper that returns a value cannot use ASSERT, so a failure is recorded here and the
    // value_or calls below let the run go on with an empty TakenBack.
    EXPECT_TRUE(taken && taken->done) << (taken ? "not done" : taken.error().message());
    undo_ = taken.value_or(TakenBack{}).commit;
    return set_aside(desk, ship, commit, undo_, taken.value_or(TakenBack{}).old_main);
  }

  // The undo through the entry, as the command line calls it with --yes.
  TarnelResult<Undone> undo_yes(std::string_view which) {
    return verbs::undo(open_b(), UndoArgs{std::string(which), true});
  }

  // Set by take_and_set_aside alone. Tests that go through undo_yes read the id from the outcome's
  // commit instead.
  cas::Hash32 undo_;
};

TEST_F(SetAside, TheShipsWorkIsKeptOnItsRefOnTopOfTheUndo) {
  // Forgets the requests made so far, so the swaps counted at the end are those of this take-back
  // and its setting aside.
  team_.server().forget_seen();
  const std::optional<KeptAside> kept = take_and_set_aside("1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "ana/door");
  ASSERT_TRUE(kept->commit);
  EXPECT_FALSE(kept->failed);
  const auto id = cas::Hash32::from_hex(*kept->commit).value();
  EXPECT_EQ(server_state().works.at("ana/door"), id);

  const tarnel::ossel::Commit commit = commit_of(id);
  EXPECT_EQ(commit.kind, CommitKind::Restore);
  // With no such work on the server, the undo is the only parent. Parent and base are both the
  // undo, so what the work adds to main is the ship's own change again: door.txt from the old door
  // to the red one.
  EXPECT_EQ(commit.parents, std::vector<cas::Hash32>{undo_});
  EXPECT_EQ(commit.base, undo_);
  EXPECT_EQ(commit.work, "ana/door");
  EXPECT_EQ(commit.author, "Ana Lind");
  // Commits on main count up from 1, with s1 at 2; a kept work has no place in that count and
  // stays at 0.
  EXPECT_EQ(commit.number, 0u);
  EXPECT_EQ(commit.modified_targets, std::vector<std::string>{"door.txt"});
  EXPECT_EQ(commit.message,
            "Bring back: Fix the door\n\nThis was taken off main. It is kept here, not shipped, so "
            "it can be fixed and "
            "shipped again.");
  // Main had not moved since the ship, so putting its change back on the undo gives exactly the
  // files of s1.
  EXPECT_EQ(files_of(id), files_of(s1_));

  const std::vector<Json> swaps = swaps_of("refs/works/ana/door");
  ASSERT_EQ(swaps.size(), 1u);
  EXPECT_EQ(*swaps[0].get("owner")->if_string(), "Ana Lind");
  // The kept work goes up without a claim that somebody looked it over.
  EXPECT_FALSE(*swaps[0].get("looked")->if_bool());
  EXPECT_EQ(*swaps[0].get("work")->if_string(), "ana/door");
}

TEST_F(SetAside, AWorkNameThatIsNoBranchGivesWayToThePersonAndTitle) {
  // This ship sits on s1 and is the newest, so "1" below names it and not the door.
  ship_on_main(ship_of("../main", {s1_}, 3, "Duvo Zoz", "Open the window"),
               {{"window.txt", bytes_of("open\n")}});
  const std::optional<KeptAside> kept = take_and_set_aside("1");
  ASSERT_TRUE(kept && kept->commit);
  EXPECT_EQ(kept->name, "duvo/open-the-window");
  const tolva_client::State state = server_state();
  EXPECT_TRUE(state.works.contains("duvo/open-the-window"));
  // Exactly one ref: nothing was also made under the unfit name.
  EXPECT_EQ(state.works.size(), 1u);
  // Main still stands at the undo, so the name "../main" did not lead the swap to main.
  EXPECT_EQ(server_main(), undo_);
}

TEST_F(SetAside, AWorkStillOnTheServerKeepsItsLaterSavesCombined) {
  // A save made on the work after it was shipped: it stands on s1 and adds notes.txt.
  const cas::Hash32 h2 = team_.commit_on_a(testing::save_of("ana/door", s1_, {s1_}, "Fix the door"),
                                           {{"notes.txt", bytes_of("notes\n")}}, s1_);
  team_.move_ref("refs/works/ana/door", std::nullopt, h2, "ana/door");
  const std::optional<KeptAside> kept = take_and_set_aside("1");
  ASSERT_TRUE(kept && kept->commit);
  const auto id = cas::Hash32::from_hex(*kept->commit).value();
  EXPECT_EQ(server_state().works.at("ana/door"), id);
  // The order matters to the comparison: the undo comes first, then the work's head as the server
  // had it.
  EXPECT_EQ(commit_of(id).parents, (std::vector<cas::Hash32>{undo_, h2}));
  // Each file comes from another place: the red door from the ship, the notes from the later save,
  // and the window from main.
  EXPECT_EQ(files_of(id), (std::map<std::string, std::string>{{"door.txt", std::string(kNewDoor)},
                                                              {"notes.txt", "notes\n"},
                                                              {"window.txt", "window\n"}}));
  const std::vector<Json> swaps = swaps_of("refs/works/ana/door");
  ASSERT_FALSE(swaps.empty());
  // The swap names h2 as the value it expects to replace, so a save that reached the ref in
  // between would make it miss instead of being overwritten.
  EXPECT_EQ(*swaps.back().get("expected_old")->if_string(), h2.to_hex());
}

TEST_F(SetAside, AWorkThatClashesWithTheShipIsNotSetAsideAndMainStaysTakenBack) {
  // A save of the work from before the ship, on the door's same lines.
  const cas::Hash32 h2 =
      team_.commit_on_a(testing::save_of("ana/door", m0_, {m0_}, "Fix the door"),
                        {{"door.txt", bytes_of("green door\nframe\nhinge\n")}}, m0_);
  team_.move_ref("refs/works/ana/door", std::nullopt, h2, "ana/door");
  auto undone = undo_yes("1");
  // The undo as a whole succeeds although setting aside failed, because main had already moved and
  // is not moved back.
  ASSERT_TRUE(undone) << undone.error() << "\n" << all_lines();
  EXPECT_TRUE(undone->taken_back);
  ASSERT_TRUE(undone->kept);
  // The kept record is still there on failure, marked failed and without a commit, so a caller has
  // to look at the commit before using it.
  EXPECT_TRUE(undone->kept->failed);
  EXPECT_EQ(undone->kept->commit, std::nullopt);
  EXPECT_TRUE(
      said("! Could not set the undone work aside on \"ana/door\". It is not lost: it is still in "
           "the game's "
           "history as " +
           short_of(s1_) + "."))
      << all_lines();
  EXPECT_TRUE(said("  To try again: tarnel undo " + short_of(s1_) + " --yes")) << all_lines();
  EXPECT_EQ(server_main(), cas::Hash32::from_hex(*undone->commit));
  // The ref stays at h2: red and green both replace the first line of the door, and neither is
  // chosen over the other.
  EXPECT_EQ(server_state().works.at("ana/door"), h2);
}

TEST_F(SetAside, AFolderOnTheShippedWorkWithNothingOfItsOwnGetsItBack) {
  // Puts B on the shipped work, with s1 as its base and no save of its own after it. That is what
  // allows the folder to take the kept work up directly.
  change_b_state([&](desk::Desk& desk) {
    desk.local.work = "ana/door";
    desk.local.works["ana/door"] =
        tarnel::ossel::Work{"Fix the door", std::nullopt, s1_, std::nullopt, std::nullopt, s1_};
  });
  auto undone = undo_yes("1");
  ASSERT_TRUE(undone) << undone.error() << "\n" << all_lines();
  ASSERT_TRUE(undone->kept && undone->kept->commit);
  const auto kept = cas::Hash32::from_hex(*undone->kept->commit).value();
  EXPECT_TRUE(
      said("  The work is still here in your folder, not shipped. Fix it, then tarnel ship again."))
      << all_lines();
  const tarnel::ossel::Local local = local_of_b();
  EXPECT_EQ(local.work, "ana/door");
  const tarnel::ossel::Work& work = local.works.at("ana/door");
  // Head and sent are both the kept commit, so the record says the newest save is already on the
  // server.
  EXPECT_EQ(work.head, kept);
  EXPECT_EQ(work.sent, kept);
  EXPECT_EQ(work.base, cas::Hash32::from_hex(*undone->commit).value());
  // The shipped mark has to go, since the work is off main and is meant to be shipped again.
  EXPECT_EQ(work.shipped, std::nullopt);
  EXPECT_EQ(work.title, "Fix the door");
  // The folder holds the red door although main is back at the old one: it stands on the kept
  // work, not on main.
  EXPECT_EQ(platform::read_file(team_.b_folder() / "door.txt").value(), kNewDoor);
}

TEST_F(SetAside, AFolderOnAnotherWorkIsToldWhereTheWorkIsKept) {
  const tarnel::ossel::Local before = local_of_b();
  auto undone = undo_yes("1");
  ASSERT_TRUE(undone) << undone.error() << "\n" << all_lines();
  EXPECT_TRUE(
      said("  The work is kept as \"ana/door\". To pick it up and fix it: tarnel start ana/door"))
      << all_lines();
  // Only the works and the current work are compared, because the rest of the local state may move
  // on with the take-back.
  EXPECT_EQ(local_of_b().works, before.works);
  EXPECT_EQ(local_of_b().work, before.work);
}

TEST_F(SetAside, AFolderOnTheWorkWithAnUnsavedChangeKeepsItAndIsToldWhereTheWorkIsKept) {
  change_b_state([&](desk::Desk& desk) {
    desk.local.work = "ana/door";
    desk.local.works["ana/door"] =
        tarnel::ossel::Work{"Fix the door", std::nullopt, s1_, std::nullopt, std::nullopt, s1_};
  });
  // The edit is in a file the ship never touched, so the take-back can still reach the folder, but
  // the folder is no longer free to switch to the kept work.
  desk::testing::write_aged(team_.b_folder() / "window.txt", bytes_of("mine\n"));
  const tarnel::ossel::Local before = local_of_b();
  auto undone = undo_yes("1");
  ASSERT_TRUE(undone) << undone.error() << "\n" << all_lines();
  EXPECT_TRUE(
      said("  The work is kept as \"ana/door\". To pick it up and fix it: tarnel start ana/door"))
      << all_lines();
  // The shipped work's record stays as it was but for its base, which
  // moves on with the take-back the folder now holds.
  tarnel::ossel::Local after = local_of_b();
  ASSERT_TRUE(after.works.contains("ana/door"));
  EXPECT_EQ(after.works["ana/door"].base, server_main());
  // Putting the old base back lets the whole map be compared, so a change to another field would
  // still show.
  after.works["ana/door"].base = s1_;
  EXPECT_EQ(after.works, before.works);
  // The old door shows that the folder followed main and did not take up the kept work.
  EXPECT_EQ(platform::read_file(team_.b_folder() / "door.txt").value(), kOldDoor);
  EXPECT_EQ(platform::read_file(team_.b_folder() / "window.txt").value(), "mine\n");
}

// The state between the two halves of an undo: main has the take-back, but no ref holds the work.
// The tests differ in whether the server lists the work.
class AlreadyTakenBack : public testing::UndoTeam {
 protected:
  // A took s1 back with an undo of its own, setting nothing aside.
  void SetUp() override {
    testing::UndoTeam::SetUp();
    // A skip in the base SetUp returns only from that function, so without this line the code
    // below would go on against a server that did not start.
    if (IsSkipped()) return;
    tarnel::ossel::Commit undo =
        main_commit(CommitKind::Undo, {s1_}, 3, "Ana Lind", "Undo: Fix the door");
    // This link, not the title, records which ship the commit takes back.
    undo.undoes = s1_;
    u_ = ship_on_main(std::move(undo), {{"door.txt", bytes_of(kOldDoor)}});
  }
  cas::Hash32 u_;
};

TEST_F(AlreadyTakenBack, AWorkNeverSetAsideIsSetAsideNow) {
  auto undone = verbs::undo(open_b(), UndoArgs{short_of(s1_), true});
  ASSERT_TRUE(undone) << undone.error() << "\n" << all_lines();
  EXPECT_TRUE(undone->taken_back);
  // The outcome names A's undo, as no second one is made.
  EXPECT_EQ(undone->commit, u_.to_hex());
  ASSERT_TRUE(undone->kept && undone->kept->commit);
  EXPECT_EQ(undone->kept->name, "ana/door");
  EXPECT_TRUE(
      said("✓ \"Fix the door\" had been taken back already, and its work had not been set aside."))
      << all_lines();
  EXPECT_TRUE(said_part("The work is kept as \"ana/door\"")) << all_lines();
  EXPECT_EQ(server_main(), u_);
  const auto kept = cas::Hash32::from_hex(*undone->kept->commit).value();
  EXPECT_EQ(server_state().works.at("ana/door"), kept);
  EXPECT_EQ(commit_of(kept).base, u_);
}

TEST_F(AlreadyTakenBack, AWorkTheServerListsIsLeftAndTheUndoRefused) {
  // With the work listed on the server there is nothing left to do for main or for the work, so
  // the same call is now refused.
  team_.move_ref("refs/works/ana/door", std::nullopt, s1_, "ana/door");
  auto refused = verbs::undo(open_b(), UndoArgs{short_of(s1_), true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "There is nothing left of \"Fix the door\" to take back. It has already been undone.");
  EXPECT_TRUE(refused.error().hints().empty());
  EXPECT_EQ(server_main(), u_);
  EXPECT_EQ(server_state().works.at("ana/door"), s1_);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::undo
