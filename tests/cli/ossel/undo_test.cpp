// `tarnel undo` on a hosted game, run as the built program on two
// computers: a teammate takes a ship back for everyone, its author picks
// the kept work up, and taking the undo back puts the ship straight back.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ossel/content.h"
#include "ossel/local.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verbs::ossel::desk::testing::bytes_of;
using verbs::ossel::desk::testing::CommitKind;
using verbs::ossel::desk::testing::HistoryTeam;
using verbs::ossel::desk::testing::main_commit;
using verbs::ossel::desk::testing::open_desk;

// The two levels differ only in their middle line, so reading level.txt back tells whether the
// jar's work is in a folder or not.
constexpr std::string_view kLevel = "one\ntwo\nthree\n";
constexpr std::string_view kJarLevel = "one\ncookies\nthree\n";

// Bea (the team's B) and Ana (the team's A) both joined main's m0.
class HostedUndoCommand : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine that cannot
  // start the server reports a skip and not a failure.
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    // m0 is the first commit: its parent list is empty and there is no earlier commit to take
    // files from, hence the nullopt at the end.
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of(kLevel)}, {"notes.txt", bytes_of("notes\n")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    join_a();
    team_.join_b_with_files(m0_);
  }

  // Makes A's folder a joined hosted folder at m0. The tree of m0 is looked up first, while the
  // folder is still as the team set it up, because the next steps wipe it down to a bare .tarnel.
  void join_a() {
    const fs::path folder = team_.computers.team.a.folder;
    const cas::Hash32 tree =
        team_.computers.open_on(team_.computers.team.a).tree_root_of(m0_).value();
    fs::remove_all(folder);
    fs::create_directories(folder / ".tarnel");
    ASSERT_TRUE(team_.computers.team.make_hosted_folder(folder, m0_, tree));
    team_.back_on_b();
  }

  // Builds a new command for each run, with the person's own folder, home and TARNEL_NAME, so
  // nothing set for A carries over into a run as B.
  process::Command command(const std::vector<std::string>& args, const fs::path& folder,
                           const fs::path& home, std::string_view name) {
    process::Command command = testing::tarnel_command(args, folder, home);
    command.set_env("TARNEL_NAME", std::string(name));
    return command;
  }
  testing::Ran on_b(const std::vector<std::string>& args) {
    return run(command(args, team_.b_folder(), team_.computers.team.b.home, "Bea Fisher"));
  }
  testing::Ran on_a(const std::vector<std::string>& args) {
    return run(
        command(args, team_.computers.team.a.folder, team_.computers.team.a.home, "Ana Lind"));
  }
  testing::Ran run(const process::Command& command) {
    return testing::run_captured(command, std::nullopt, 300s);
  }

  // Asks the server itself where main is, not either computer's copy, so the tests check what the
  // whole team would get. A missing refs/main makes at() throw, which fails the test.
  cas::Hash32 server_main() {
    auto game = team_.server().game(team_.computers.team.address().org,
                                    team_.computers.team.address().game);
    return game.refs.at("refs/main");
  }
  // A version's files and its commit's message, read as B.
  std::map<std::string, std::string> files_of(const cas::Hash32& commit) {
    // Opened afresh on each call, so it sees what earlier runs of the program stored. The first
    // test reads A's undo this way before B has caught up with it.
    context::Context context = team_.open_b();
    verbs::ossel::desk::Desk desk = open_desk(context);
    return verbs::ossel::desk::testing::texts_under(desk.ossel,
                                                    desk.ossel.tree_root_of(commit).value());
  }
  std::string message_of(const cas::Hash32& commit) {
    context::Context context = team_.open_b();
    verbs::ossel::desk::Desk desk = open_desk(context);
    return desk.ossel.commit(commit).value().message;
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
};

// Main moves from m0 to the ship, to the undo, to the redo. Each step adds a commit, so the checks
// compare files between versions and not their ids.
TEST_F(HostedUndoCommand, ATeammateTakesAShipBackItsAuthorPicksItUpAndItGoesStraightBack) {
  testing::Ran started = on_b({"start", "cookie jar"});
  ASSERT_EQ(started.status, 0) << started.err;
  verbs::ossel::desk::testing::write_aged(team_.b_folder() / "level.txt", bytes_of(kJarLevel));
  testing::Ran shipped = on_b({"ship"});
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;
  // Kept now because the undo moves main on; the last check needs the ship's files again.
  const cas::Hash32 ship = server_main();

  // The 1 names the newest change on main: here the ship, and in the later call the undo itself.
  // --yes answers the question beforehand, since a captured run has nobody to ask.
  testing::Ran undone = on_a({"undo", "1", "--yes"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_NE(undone.out.find("✓ Took back \"Cookie jar\". Main no longer has it."),
            std::string::npos)
      << undone.out;
  EXPECT_NE(undone.out.find("  The work is kept as \"bea/cookie-jar\". To pick it up and fix it: "
                            "tarnel start bea/cookie-jar"),
            std::string::npos)
      << undone.out;
  const cas::Hash32 undo = server_main();
  // The undo is a new commit with m0's files, not main set back to m0: m0's own message is "Begin"
  // and would fail the check on the message below.
  EXPECT_NE(undo, ship);
  EXPECT_EQ(files_of(undo), files_of(m0_));
  EXPECT_TRUE(message_of(undo).starts_with("Undo: Cookie jar\n")) << message_of(undo);

  // B catches up with main without the jar, then picks the kept work up.
  testing::Ran caught = on_b({"catch-up"});
  // Catching up has to come first: it takes the jar out of B's folder, so finding kJarLevel after
  // the start below proves that the kept work brought it back.
  ASSERT_EQ(caught.status, 0) << caught.out << caught.err;
  EXPECT_EQ(platform::read_file(team_.b_folder() / "level.txt").value(), kLevel);
  testing::Ran picked = on_b({"start", "bea/cookie-jar"});
  ASSERT_EQ(picked.status, 0) << picked.out << picked.err;
  EXPECT_EQ(platform::read_file(team_.b_folder() / "level.txt").value(), kJarLevel);
  const tarnel::ossel::Local local = tarnel::ossel::Local::read(team_.b_folder()).value();
  EXPECT_EQ(local.work, "bea/cookie-jar");
  // The picked-up work begins at the undo and not at m0, so the jar counts as a change against a
  // main that no longer has it.
  EXPECT_EQ(local.works.at("bea/cookie-jar").base, undo);

  // B has only picked the work up and not shipped it, so main's newest change is still the undo,
  // and undoing that brings the jar back.
  testing::Ran redone = on_a({"undo", "1", "--yes"});
  ASSERT_EQ(redone.status, 0) << redone.out << redone.err;
  const cas::Hash32 redo = server_main();
  EXPECT_TRUE(message_of(redo).starts_with("Redo: Cookie jar\n")) << message_of(redo);
  EXPECT_EQ(files_of(redo), files_of(ship));
}

// Leaves out both the number and --yes. The refusal names the ship's first seven hex digits, which
// shows that a bare undo means the newest change on main.
TEST_F(HostedUndoCommand, WithoutYesAndNobodyToAskItFailsHavingChangedNothing) {
  testing::Ran started = on_b({"start", "cookie jar"});
  ASSERT_EQ(started.status, 0) << started.err;
  verbs::ossel::desk::testing::write_aged(team_.b_folder() / "level.txt", bytes_of(kJarLevel));
  ASSERT_EQ(on_b({"ship"}).status, 0);
  const cas::Hash32 ship = server_main();
  testing::Ran asked = on_a({"undo"});
  EXPECT_EQ(asked.status, 1) << asked.out << asked.err;
  // A script that ran it must not take it for done: the lines say why, on
  // the error output.
  EXPECT_NE(asked.err.find("Nothing was changed. To go ahead: tarnel undo " +
                           ship.to_hex().substr(0, 7) + " --yes"),
            std::string::npos)
      << asked.err;
  // Main still being at the ship confirms the message's claim that nothing was changed.
  EXPECT_EQ(server_main(), ship);
}

}  // namespace
}  // namespace tarnel::cli
