/*
 * Runs the whole undo as B, from choosing the ship and asking about it to moving main and keeping
 * the work, and checks the outcome, the printed lines and the server together. The first tests
 * settle when a yes is needed and what counts as one; the next cover refusals, which must leave
 * main where it was, and the taking back of an undo. The last ones look at B's folder afterwards
 * and ask who whether the take-back counts as news. Each run opens a fresh context, which also
 * clears the printed lines, so lines have to be checked before the next run.
 */
#include "verbs/ossel/undo/undo.h"

#include <gtest/gtest.h>

#include "hosted/busy.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "text/text.h"
#include "undo_team.h"
#include "verbs/ship.h"
#include "verbs/undo.h"
#include "verbs/who.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using testing::bytes_of;
using testing::Commit;
using testing::CommitKind;
using testing::kNewDoor;
using testing::kOldDoor;
using testing::main_commit;
using testing::save_of;
using testing::ship_of;

class HostedUndo : public testing::UndoTeam {
 protected:
  // Gives the plain result, for tests that expect a refusal; undone below is for those that expect
  // an outcome.
  TarnelResult<Undone> undo(context::Context& context, std::string which, bool confirm = false) {
    return verbs::undo(context, UndoArgs{std::move(which), confirm});
  }
  // On an error this records a failure with the printed lines and returns an empty outcome, so the
  // calling test goes on to its own checks.
  Undone undone(context::Context& context, std::string which, bool confirm = false) {
    auto outcome = undo(context, std::move(which), confirm);
    EXPECT_TRUE(outcome) << outcome.error() << "\n" << all_lines();
    return outcome.value_or(Undone{});
  }

  // A ship of the window on top of s1, made by an agent, and A's undo of
  // it: main is s1, s2, u2.
  void agent_ship_taken_back() {
    Commit ship = ship_of("ana/window", {s1_}, 3, "Ana Lind", "Open the window");
    // Only the ship names an agent; A's undo of it does not. A rule about who made the work
    // therefore has to follow the undo back to this ship.
    ship.agent = "Codex";
    s2_ = ship_on_main(std::move(ship), {{"window.txt", bytes_of("open window\n")}});
    Commit taking_back =
        main_commit(CommitKind::Undo, {s2_}, 4, "Ana Lind", "Undo: Open the window");
    // The link from the undo to the ship it took back, which its title alone would not give.
    taking_back.undoes = s2_;
    u2_ = ship_on_main(std::move(taking_back), {{"window.txt", bytes_of("window\n")}});
  }

  // B's folder in the middle of a clash: its work's head carries a clash
  // record of the door.
  void b_in_a_clash() {
    // Declared outside the block so that B's store is closed again before change_b_state opens the
    // folder.
    cas::Hash32 head;
    {
      tarnel::ossel::Ossel b = team_.computers.open_on(team_.computers.team.b);
      Commit commit = save_of("bea/door", s1_, {s1_}, "Door");
      tarnel::ossel::Clash clash;
      clash.path = "door.txt";
      commit.clashes = {clash};
      commit.message = "Bring in main";
      // The save is turned into a combine commit, as bringing in main would leave it, with the
      // door's clash still on record.
      commit.kind = CommitKind::Combine;
      head = team_.record(b, std::move(commit), {}, s1_);
    }
    change_b_state([&](desk::Desk& desk) {
      desk.local.work = "bea/door";
      // The clash counts as open because this work is the current one and its head is the commit
      // that carries the clash.
      desk.local.works["bea/door"] =
          tarnel::ossel::Work{"Door", std::nullopt, s1_, head, std::nullopt, std::nullopt};
    });
  }

  cas::Hash32 s2_;
  cas::Hash32 u2_;
};

// The agent's case has its yes set and is still only told what would happen, because it named the
// ship by a number. Both cases are told to come back with the id.
TEST_F(HostedUndo, WithNobodyToAskItSaysWhatItWouldDoAndChangesNothing) {
  struct Case {
    context::Mode mode;
    std::string which;
    bool confirm;
    std::vector<std::string> last_lines;
  };
  const std::string id = short_of(s1_);
  const std::vector<Case> cases = {
      {context::Mode::CommandLine,
       "",
       false,
       {"", "Nothing was changed. To go ahead: tarnel undo " + id + " --yes"}},
      // A number may name another ship by the time the agent's yes comes.
      {context::Mode::Agent,
       "1",
       true,
       {"",
        "Nothing was changed. To go ahead: the \"undo\" tool with which: \"" + id +
            "\", confirm: true",
        "  The id names this exact ship, so the right one is taken back even if a teammate ships "
        "in the meantime."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const Undone outcome = undone(open_b(c.mode), c.which, c.confirm);
    EXPECT_TRUE(outcome.needs_confirmation);
    EXPECT_FALSE(outcome.taken_back);
    ASSERT_TRUE(outcome.ship);
    EXPECT_EQ(outcome.ship->id, s1_.to_hex());
    // The age of the ship depends on when the test runs, so that part is worked out from the ship
    // in the outcome.
    std::vector<std::string> expected = {
        "This takes back \"Fix the door\" (Ana Lind, " + text::ago(outcome.ship->time) +
            ") for everyone.",
        "  It changed: door.txt",
        "  The work is not thrown away: it goes back to its branch, unshipped, so it can be fixed "
        "and shipped again."};
    expected.insert(expected.end(), c.last_lines.begin(), c.last_lines.end());
    // The whole output is compared, so an extra line fails as well as a missing one.
    EXPECT_EQ(team_.lines, expected);
    EXPECT_EQ(server_main(), s1_);
  }
}

TEST_F(HostedUndo, AnsweringNoChangesNothingAndTheFolderIsFreeWhileAsked) {
  bool free_while_asked = false;
  context::Context& context = open_b_asking(context::kNo, [&] {
    // Taking the folder's busy lock works only if the undo does not hold it while it waits for an
    // answer. If it did, an open question would block other work in the folder. The lock taken
    // here is dropped at the end of the statement, before the undo goes on.
    free_while_asked = platform::FileLock::try_take(hosted::busy_path(team_.b_folder()),
                                                    platform::LockMode::Exclusive)
                           .has_value();
  });
  const Undone outcome = undone(context, "");
  // It starts out false, so this also proves that the question was asked at all.
  EXPECT_TRUE(free_while_asked);
  EXPECT_FALSE(outcome.taken_back);
  // A no is an answer, so the outcome does not ask for a confirmation as it does when there is
  // nobody to ask.
  EXPECT_FALSE(outcome.needs_confirmation);
  ASSERT_TRUE(outcome.ship);
  EXPECT_EQ(outcome.ship->id, s1_.to_hex());
  EXPECT_EQ(team_.lines.back(), "Nothing was changed.");
  EXPECT_EQ(server_main(), s1_);
}

TEST_F(HostedUndo, AYesTakesTheShipBackAndKeepsItsWork) {
  // An empty choice means the newest ship, here s1.
  const Undone outcome = undone(open_b_asking(context::kYes), "");
  ASSERT_TRUE(outcome.taken_back) << all_lines();
  ASSERT_TRUE(outcome.commit);
  EXPECT_EQ(server_main().to_hex(), *outcome.commit);
  EXPECT_EQ(files_of(server_main()).at("door.txt"), kOldDoor);
  ASSERT_TRUE(outcome.kept);
  EXPECT_EQ(outcome.kept->name, "ana/door");
  EXPECT_TRUE(said("? Go ahead?")) << all_lines();
  EXPECT_TRUE(said("✓ Took back \"Fix the door\". Main no longer has it.")) << all_lines();
  EXPECT_EQ(team_.lines.back(),
            "  Changed your mind? Run tarnel undo again to put it straight back.");
}

TEST_F(HostedUndo, AWindowCallNamingTheShipAsksNothing) {
  // The full id together with the yes is enough: neither the preview nor the question is printed.
  const Undone outcome = undone(open_b(context::Mode::Window), s1_.to_hex(), true);
  EXPECT_TRUE(outcome.taken_back) << all_lines();
  EXPECT_FALSE(said_part("The work is not thrown away")) << all_lines();
  EXPECT_FALSE(said_part("Nothing was changed")) << all_lines();
}

TEST_F(HostedUndo, AServerThatCannotBeReachedChangesNothing) {
  testing::Fault fault;
  fault.method = "GET";
  fault.path_contains = "/state";
  fault.status = 503;
  fault.code = "unavailable";
  // More than one failure, so that trying again does not get through and hide the message.
  fault.times = 10;
  team_.server().fail_next(fault);
  auto refused = undo(open_b(), "1", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not reach Tarnel.");
  EXPECT_EQ(
      refused.error().hints(),
      std::vector<std::string>{
          "Check your internet connection and try again. Your work is saved on this computer."});
  EXPECT_EQ(server_main(), s1_);
}

TEST_F(HostedUndo, TheProjectsFirstVersionHasNothingBeforeIt) {
  // Number 2 is m0, which has no parent. The refusal has to come before a parent is looked up,
  // since there is none to go back to.
  auto refused = undo(open_b(), "2", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "\"Begin\" is where the project began, so there is nothing before it to go back to.");
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{"Nothing was changed."});
}

TEST_F(HostedUndo, ANumberBeyondTheShipsIsRefusedByTheChoice) {
  // Main now has three entries, s2, s1 and m0, so 7 is past the end. It must be refused and not
  // taken as the nearest ship.
  const cas::Hash32 s2 =
      ship_on_main(ship_of("ana/window", {s1_}, 3, "Ana Lind", "Open the window"),
                   {{"window.txt", bytes_of("open\n")}});
  auto refused = undo(open_b(), "7", true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("There is no ship number 7."))
      << refused.error();
  EXPECT_EQ(server_main(), s2);
}

TEST_F(HostedUndo, TakingAnUndoBackPutsTheWorkBackAndSetsNothingAside) {
  agent_ship_taken_back();
  const Undone outcome = undone(open_b(), short_of(u2_), true);
  ASSERT_TRUE(outcome.taken_back) << all_lines();
  // An undo carries no work of its own. What it removed is back on main, so there is nothing to
  // set aside.
  EXPECT_EQ(outcome.kept, std::nullopt);
  EXPECT_FALSE(said_part("not thrown away")) << all_lines();
  EXPECT_FALSE(said_part("kept as")) << all_lines();
  EXPECT_EQ(files_of(server_main()).at("window.txt"), "open window\n");
  // The title goes from "Undo: Open the window" to "Redo: Open the window"; the line break in the
  // check shows that the first line ends there.
  EXPECT_TRUE(commit_of(server_main()).message.starts_with("Redo: Open the window\n"))
      << commit_of(server_main()).message;
  // No work at all is listed, so none was set aside under a fallback name either.
  EXPECT_TRUE(server_state().works.empty());
}

TEST_F(HostedUndo, AnAgentMayNotPutBackWorkAnAgentMade) {
  agent_ship_taken_back();
  // The exact id and a yes are both given, so what stops this is the rule about agents' work and
  // not a missing confirmation.
  auto refused = undo(open_b(context::Mode::Agent), short_of(u2_), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::NeedsPerson);
  EXPECT_EQ(refused.error().message(),
            "Not put back: Codex made that work, and a person has to have looked it over.");
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{
                "Ask the user to look it over and put it back themselves: tarnel undo " +
                    short_of(u2_) + " --yes",
                "Nothing was changed."}));
  EXPECT_EQ(server_main(), u2_);
}

TEST_F(HostedUndo, TheClashIsNamedOnlyWhileOneIsOpen) {
  // The spaces and capitals show that the word is recognised however it is typed: the answer is
  // about clashes, not about a ship that cannot be found.
  auto no_clash = undo(open_b(), " CLASH ", true);
  ASSERT_FALSE(no_clash);
  EXPECT_EQ(no_clash.error().message(),
            "There is no clash waiting to be sorted out, so there is nothing to back out of.");
  EXPECT_EQ(no_clash.error().hints(), std::vector<std::string>{"Nothing was changed."});

  b_in_a_clash();
  // Without a clash, number 2 would be refused as the start of the project. Getting the clash
  // message instead shows that the clash is checked first.
  auto in_clash = undo(open_b(), "2", true);
  ASSERT_FALSE(in_clash);
  EXPECT_EQ(in_clash.error().message(),
            "You are in the middle of sorting out a clash, so no ship was taken back.");
  EXPECT_EQ(in_clash.error().hints(),
            (std::vector<std::string>{
                "Nothing was changed. Deal with the clash first:", "  Finish it: tarnel save",
                "  Or back out of it: tarnel undo", "Then take the ship back."}));
  auto agent = undo(open_b(context::Mode::Agent), "2", true);
  ASSERT_FALSE(agent);
  // The third hint is the one that says how to back out, and it names the tool for an agent where
  // a person gets the command.
  EXPECT_EQ(agent.error().hints()[2],
            "  Or back out of it: the \"undo\" tool with nothing else set");
  EXPECT_EQ(server_main(), s1_);
}

// B's folder stands on s1 as it joined there: a take-back B makes is
// already in its hands, so the folder moves on with it and B's next look
// counts no ship to bring in; an unsaved edit the take-back would replace
// keeps the folder where it is, and the take-back is news like any ship.
struct EditBeforeTakeBack {
  std::string file;  // none when empty
  // Whether the folder's own position moves from s1 to the undo.
  bool follows;
};

class HostedUndoFollowed : public HostedUndo,
                           public ::testing::WithParamInterface<EditBeforeTakeBack> {};

TEST_P(HostedUndoFollowed, TheFolderThatTookTheShipBackMovesOnWithIt) {
  const EditBeforeTakeBack& edit = GetParam();
  // With no file named this is just the folder's path, and it is not used.
  const std::filesystem::path edited = team_.b_folder() / edit.file;
  if (!edit.file.empty()) {
    tarnel::testing::ScratchFolder::write_file(edited, "B's own\n");
  }

  const Undone outcome = undone(open_b(context::Mode::Window), s1_.to_hex(), true);
  ASSERT_TRUE(outcome.taken_back) << all_lines();
  const cas::Hash32 undo = server_main();
  // The folder either moves all the way to the undo or stays on s1.
  EXPECT_EQ(local_of_b().at, edit.follows ? undo : s1_);
  // The take-back's own file, and the edit, in the folder.
  const std::string door = edit.file == "door.txt" ? "B's own\n" : std::string(kOldDoor);
  // When the edit is in the door itself, B's text must survive. In the other two cases the folder
  // gets the old door, even with the window unsaved.
  EXPECT_EQ(platform::read_file(team_.b_folder() / "door.txt").value_or(""), door);
  if (edit.file == "window.txt") {
    EXPECT_EQ(platform::read_file(edited).value_or(""), "B's own\n");
  }

  auto status = verbs::who(open_b());
  ASSERT_TRUE(status) << status.error();
  // A folder that moved on has nothing to bring in; one that stayed on s1 is behind by exactly
  // one, the take-back.
  EXPECT_EQ(status->behind.size(), edit.follows ? 0u : 1u) << all_lines();
}

// What decides is whether the edit and the take-back touch the same file: the window is not part
// of the ship and the door is.
INSTANTIATE_TEST_SUITE_P(Edits, HostedUndoFollowed,
                         ::testing::Values(EditBeforeTakeBack{"", true},
                                           EditBeforeTakeBack{"window.txt", true},
                                           EditBeforeTakeBack{"door.txt", false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the file
                           // name with its dot cannot be used as it is.
                           return info.param.file.empty() ? std::string("NothingUnsaved")
                                  : info.param.follows    ? std::string("AnUntouchedFileUnsaved")
                                                          : std::string("ATakenBackFileUnsaved");
                         });

// B ships a work of its own and takes it back, with or without an unsaved
// edit elsewhere: either way it is B's own doing, not news to bring in.
class HostedUndoOfOwnShip : public HostedUndo, public ::testing::WithParamInterface<bool> {};

TEST_P(HostedUndoOfOwnShip, IsNotANewShipToBringIn) {
  desk::testing::write_aged(team_.b_folder() / "window.txt", bytes_of("blue window\n"));
  verbs::ShipArgs args;
  args.message = "Paint the window";
  auto shipped = verbs::ship(open_b(context::Mode::Window), args);
  ASSERT_TRUE(shipped) << shipped.error() << "\n" << all_lines();
  const bool edited = GetParam();
  // Edited after the ship has gone out, so the door is not part of it and the take-back has no
  // reason to touch it.
  if (edited) desk::testing::write_aged(team_.b_folder() / "door.txt", bytes_of("B's door\n"));

  // Main is at the ship B has just made, so its id names that ship whatever else is in the list.
  const Undone outcome = undone(open_b(context::Mode::Window), server_main().to_hex(), true);
  ASSERT_TRUE(outcome.taken_back) << all_lines();
  EXPECT_EQ(files_of(server_main()).at("window.txt"), "window\n");

  auto status = verbs::who(open_b());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->behind.empty()) << all_lines();
  // Without an edit the door is still red: s1 is not the ship taken back here, so its change
  // stays.
  EXPECT_EQ(platform::read_file(team_.b_folder() / "door.txt").value_or(""),
            edited ? "B's door\n" : std::string(kNewDoor));
}

// Runs the test once without the unsaved door and once with it.
INSTANTIATE_TEST_SUITE_P(Edits, HostedUndoOfOwnShip, ::testing::Bool(), [](const auto& info) {
  return info.param ? "AnEditElsewhereUnsaved" : "NothingUnsaved";
});

// What a teammate ships after the take-back is still news, and only it.
TEST_F(HostedUndo, ATeammatesShipAfterTheTakeBackIsTheOneToBringIn) {
  ASSERT_TRUE(undone(open_b(context::Mode::Window), s1_.to_hex(), true).taken_back) << all_lines();
  // The ship stands on B's undo, so its number is 4 after m0, s1 and the undo.
  ship_on_main(ship_of("ana/window", {server_main()}, 4, "Ana Lind", "Open the window"),
               {{"window.txt", bytes_of("open window\n")}});

  auto status = verbs::who(open_b());
  ASSERT_TRUE(status) << status.error();
  // A count of two would mean that B's own take-back was reported as news along with the window.
  ASSERT_EQ(status->behind.size(), 1u) << all_lines();
  EXPECT_EQ(status->behind[0].subject, "Open the window");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::undo
