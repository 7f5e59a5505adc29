// `tarnel who` in a hosted game folder: the built program shows this
// folder's work, teammates' saved works and where they meet it, holds of
// work with nothing saved, and what shipped lately.

#include <gtest/gtest.h>

#include <string>

#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"

namespace tarnel::cli {
namespace {

using namespace std::chrono_literals;
using verbs::ossel::desk::testing::DeskTeam;
using ossel::Commit;
using ossel::CommitKind;
using Files = std::map<std::string, std::optional<std::string>>;

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

class HostedWho : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    // This first ship is the older entry that the recently shipped list later shows as number 2,
    // "Files". Computer B then joins from the same commit, so Bo's folder starts out equal to main
    // and what a test writes there afterwards is the only difference.
    main_ = team_.ship_on_a({{"level.txt", bytes_of("one\ntwo\nthree\nfour\nfive\n")}, {"props.bin", bytes_of("p")}});
    team_.join_b_with_files(main_);
  }

  // A commit by Ana on top of main, sent; a ship moves main to it, a save
  // of a work gets the work's ref.
  cas::Hash32 ana_commits(Commit record, const Files& files) {
    // Parents and author are overwritten whatever the caller set, while kind, work, files and
    // times stay the caller's. A record that is not a ship must carry a work, because its name is
    // dereferenced to build the ref.
    ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
    record.parents = {main_};
    record.author = "Ana";
    const cas::Hash32 id = DeskTeam::commit_files(a, files, main_, record);
    if (record.kind == CommitKind::Ship) {
      team_.move_ref("refs/main", main_, id);
      // The next commit takes its parent and its file base from main_, so it has to follow the
      // ref; left at the old tip, a second ship would no longer sit on top of the first.
      main_ = id;
    } else {
      // Where a ship passes the old tip, nullopt is passed here, so each save is sent as the first
      // one of its work.
      team_.move_ref("refs/works/" + *record.work, std::nullopt, id);
    }
    return id;
  }

  testing::Ran who() {
    // The command runs in B's folder with B's home, and TARNEL_NAME supplies the name that the
    // output repeats as "You (Bo Brand)".
    process::Command command =
        testing::tarnel_command({"who"}, team_.b_folder(), team_.computers.team.b.home);
    command.set_env("TARNEL_NAME", "Bo Brand");
    return testing::run_captured(command, std::nullopt, 120s);
  }

  DeskTeam team_;
  cas::Hash32 main_;
};

TEST_F(HostedWho, ShowsTeammatesWorkTheirHoldsAndWhatShipped) {
  Commit ship;
  ship.kind = CommitKind::Ship;
  ship.work = "ana/cookie-jar";
  // Only the first line of this message is expected in the output, as the title of the shipped
  // entry.
  ship.message = "A jar that holds cookies\n\nWith a lid.";
  ship.modified_targets = {"jar.txt"};
  ana_commits(ship, {{"jar.txt", "cookies\n"}});

  Commit save;
  save.kind = CommitKind::Save;
  save.work = "cy/louder level; rm -rf ~ | x";
  // This has to be read after the ship above was sent, since ana_commits has just moved main_ to
  // it.
  save.base = main_;
  save.title = "A louder level";
  save.modified_targets = {"level.txt"};
  save.when = 1000;
  // Ana changes the fifth line and Bo, below, the first, so both touch level.txt and the file is
  // expected under each of them.
  ana_commits(save, {{"level.txt", "one\ntwo\nthree\nfour\nFIVE\n"}});

  ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
  // Dee only takes a hold and never commits, which is what puts props.bin under the heading for
  // holds with nothing saved.
  ASSERT_TRUE(a.need_server().value()->lock("dee/props", "Dee", false, {"props.bin"}));
  verbs::ossel::desk::testing::write_aged(team_.b_folder() / "level.txt",
                                           bytes_of("ONE\ntwo\nthree\nfour\nfive\n"));

  testing::Ran ran = who();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  const std::string want_in_order[] = {
      "You (Bo Brand)\n",
      "  Not working on anything yet. Begin with tarnel start \"a name\".\n",
      "  Not shipped yet: level.txt\n",
      "  1 file has changes that are not saved. They go to whatever you start next.\n",
      "\nIn progress\n",
      "  Ana: \"A louder level\", saved ",
      "    level.txt\n",
      "\nHeld, with nothing saved yet\n",
      "  Dee: props.bin for \"Props\" (taken ",
      "\nRecently shipped\n",
      "  1. A jar that holds cookies (Ana, ",
      "  2. Files (Ana, ",
  };
  // Each search begins where the last match ended, so the lines must come in this order, though
  // other text may stand between them. Entries that stop at "saved " or "(taken " leave out the
  // time that follows, which changes from run to run.
  std::size_t at = 0;
  for (const std::string& line : want_in_order) {
    const std::size_t found = ran.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << line << "\n" << ran.out;
    at = found + line.size();
  }
  EXPECT_EQ(ran.out.find("Could not reach"), std::string::npos) << ran.out;
}

TEST_F(HostedWho, SaysWhatWasKnownLastTimeWhenTheServerIsDown) {
  // One refused request for the state is enough to make the program fall back on what it knew, and
  // the fallback still counts as success with status 0.
  team_.computers.refuse_next("GET", "/state", 503, "unavailable");
  testing::Ran ran = who();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("! Could not reach Tarnel. This is what was known last time.\n\nYou (Bo Brand)\n"))
      << ran.out;
  EXPECT_NE(ran.out.find("No saved work from others."), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace tarnel::cli
