// `tarnel history`, `read`, `compare` and `bring-back` on a hosted game, run
// as the built program on B while A makes main's versions on the loopback
// server.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ossel/commit.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "text/text.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verbs::ossel::desk::testing::bytes_of;
using verbs::ossel::desk::testing::CommitKind;
using verbs::ossel::desk::testing::Files;
using verbs::ossel::desk::testing::HistoryTeam;
using verbs::ossel::desk::testing::main_commit;
using verbs::ossel::desk::testing::save_of;

// A picture-like file: a NUL among its first bytes makes it no text.
const std::string kArt("art\0v1", 6);
// The length is given because a string made from a plain literal ends at the first NUL. Both would
// then be "art", and the checks that tell the two versions apart would prove nothing. Six counts
// a, r, t, the NUL, v and the digit.
const std::string kArtTwo("art\0v2", 6);

// A makes commits straight through the team's helpers, while B acts through the built program.
// main_ and number_ follow the server's main: SetUp sets them to m0 and 1, and ship_on_a moves
// both. A test that moved refs/main in another way would leave them behind, and the next ship
// would get the wrong parent.
class HostedVersionsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\n")}, {"notes.txt", bytes_of("notes\n")},
                             {"art.bin", bytes_of(kArt)}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);
    main_ = m0_;
    // m0 took number 1, so the first ship gets 2.
    number_ = 1;
  }

  // A ships `files` onto main with `message`; gives the ship's id.
  cas::Hash32 ship_on_a(const Files& files, std::string message) {
    // main_ is both the parent and the commit whose files are carried over, so `files` needs to
    // name only what changes: a ship of notes.txt alone leaves level.txt as it was.
    const cas::Hash32 id =
        team_.commit_on_a(main_commit(CommitKind::Ship, {main_}, ++number_, "Ana", std::move(message)), files, main_);
    // The ref is moved from the old main_ to the new id, so main_ may be updated only after this
    // call.
    team_.move_ref("refs/main", main_, id);
    main_ = id;
    return id;
  }

  // Runs the program in B's folder with B's home. The result comes back unchecked, because some
  // tests expect a failure.
  testing::Ran on_b(const std::vector<std::string>& args) {
    process::Command command =
        testing::tarnel_command(args, team_.b_folder(), team_.computers.team.b.home);
    command.set_env("TARNEL_NAME", "Bea Fisher");
    return testing::run_captured(command, std::nullopt, 300s);
  }

  // Called after ship_on_a, so that B's folder holds A's versions before the program is asked
  // about them.
  void catch_up_b() {
    testing::Ran caught = on_b({"catch-up"});
    ASSERT_EQ(caught.status, 0) << caught.out << caught.err;
  }

  // A file that cannot be read gives "(none)", so a missing file shows up as a plain mismatch in
  // the check and does not end the test with an error.
  std::string folder_text(std::string_view path) {
    return platform::read_file(team_.b_folder() / path).value_or("(none)");
  }

  // Returns the whole map of refs, so comparing it before and after a command notices a ref that
  // was added, moved or removed, not only a change to main.
  std::map<std::string, cas::Hash32> server_refs() {
    const auto& address = team_.computers.team.address();
    return team_.server().game(address.org, address.game).refs;
  }

  // Seven hex digits, the form in which the program prints a version and which it also takes as an
  // argument.
  static std::string short_of(const cas::Hash32& id) { return id.to_hex().substr(0, 7); }

  // The history's rows without the words of when, which move with the clock.
  static std::vector<std::string> rows_of(const std::string& out) {
    std::vector<std::string> rows;
    for (std::string_view line : text::split(out, '\n')) {
      // Rows are indented by two spaces; this drops the heading and the empty piece after the last
      // newline.
      if (!line.starts_with("  ")) continue;
      std::string row(line);
      // A row ending in "(Ana, <when>)" becomes "(Ana)": everything from the comma up to the
      // closing bracket goes, and the bracket stays. The first ", " in the row is taken for the
      // one before the time, so titles in these tests must not contain a comma followed by a
      // space.
      const std::size_t when = row.find(", ");
      // Without a ", " the search starts at 0 only to have a valid position; the row is then kept
      // whole.
      const std::size_t close = row.find(')', when == std::string::npos ? 0 : when);
      if (when != std::string::npos && close != std::string::npos) row.erase(when, close - when);
      rows.push_back(row);
    }
    return rows;
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
  cas::Hash32 main_;
  std::uint64_t number_ = 0;
};

// Of the three ships, m2 changes only notes.txt. It must therefore be missing from level.txt's
// history, yet still count as a step when HEAD^ walks back through main.
TEST_F(HostedVersionsCommand, MainsVersionsOfAFileAreListedNewestFirstAndReadBackByteForByte) {
  // The message has two lines so that the rows and the bring-back text can show that only the
  // first line is used as the title.
  const cas::Hash32 m1 = ship_on_a({{"level.txt", bytes_of("two\n")}, {"art.bin", bytes_of(kArtTwo)}},
                                   "Second level\nwith a longer story");
  const cas::Hash32 m2 = ship_on_a({{"notes.txt", bytes_of("more notes\n")}}, "Notes");
  const cas::Hash32 m3 = ship_on_a({{"level.txt", bytes_of("three\n")}}, "Third level");
  catch_up_b();

  testing::Ran listed = on_b({"history", "level.txt"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(rows_of(listed.out), (std::vector<std::string>{
                                     "  " + short_of(m3) + "  shipped   Third level (Ana) · in the folder",
                                     "  " + short_of(m1) + "  shipped   Second level (Ana)",
                                     "  " + short_of(m0_) + "  shipped   Begin (Ana)",
                                 }))
      << listed.out;
  EXPECT_TRUE(listed.out.starts_with("Versions of level.txt, newest first:\n")) << listed.out;

  struct Case {
    std::string path;
    std::string version;
    std::string bytes;
  };
  // Names versions in each accepted form: full id, seven digits, HEAD and steps back from it.
  // After catching up, HEAD is m3, so HEAD^ is m2 and HEAD^^^ goes over m2 and m1 to m0. The empty
  // version stands for reading the folder's own file.
  const std::vector<Case> reads = {
      {"level.txt", m0_.to_hex(), "one\n"},
      {"level.txt", short_of(m1), "two\n"},
      {"level.txt", "HEAD", "three\n"},
      {"level.txt", "HEAD^", "two\n"},  // m2 left the level as m1 made it
      {"level.txt", "HEAD^^^", "one\n"},
      {"level.txt", "", "three\n"},
      {"art.bin", m0_.to_hex(), kArt},
      {"art.bin", m2.to_hex(), kArtTwo},
  };
  for (const Case& one : reads) {
    std::vector<std::string> args{"read", one.path};
    // An empty version is left out of the command, not passed as an empty argument.
    if (!one.version.empty()) args.push_back(one.version);
    testing::Ran read = on_b(args);
    EXPECT_EQ(read.status, 0) << one.version << ": " << read.err;
    // An exact match: for art.bin the output must carry the NUL and what follows it, with no
    // newline added.
    EXPECT_EQ(read.out, one.bytes) << one.path << " " << one.version;
  }

  testing::Ran compared = on_b({"compare", "level.txt", short_of(m0_), short_of(m3)});
  ASSERT_EQ(compared.status, 0) << compared.err;
  EXPECT_EQ(compared.out, "--- level.txt (" + short_of(m0_) + ")\n+++ level.txt (" + short_of(m3) +
                              ")\n@@ -1,1 +1,1 @@\n-one\n+three\n");
  // With one version named, the other side is the folder's file, here kArtTwo from m1. The two
  // differ, but content that is not text gets this one line in place of a diff.
  testing::Ran art = on_b({"compare", "art.bin", short_of(m0_)});
  EXPECT_EQ(art.out, "• art.bin is not compared line by line: it is not text, or it is too large.\n") << art.err;

  // Taken before bring-back, so the comparison further down shows that it changed B's folder and
  // left the server alone.
  const auto refs = server_refs();
  testing::Ran brought = on_b({"bring-back", "level.txt", short_of(m1)});
  ASSERT_EQ(brought.status, 0) << brought.err;
  EXPECT_EQ(folder_text("level.txt"), "two\n");
  EXPECT_TRUE(brought.out.starts_with("✓ level.txt is back as it was in \"Second level\", which Ana shipped "))
      << brought.out;
  EXPECT_EQ(server_refs(), refs);

  // The folder's file is now a version of its own, and the one it came from
  // is no longer what the folder holds.
  testing::Ran after = on_b({"history", "level.txt"});
  ASSERT_EQ(after.status, 0) << after.err;
  std::vector<std::string> rows = rows_of(after.out);
  // Three versions from main plus the unsaved one. This has to be an ASSERT, since the lines below
  // index into rows.
  ASSERT_EQ(rows.size(), 4u) << after.out;
  // B's keys name nobody, and git's name is no hosted game's.
  EXPECT_EQ(rows[0], "           unsaved   Changes not saved yet (You) · in the folder");
  // m3 has lost its "in the folder" mark, which moved to the unsaved row above.
  EXPECT_EQ(rows[1], "  " + short_of(m3) + "  shipped   Third level (Ana)");
  // Bringing a version back makes no commit, so HEAD is still m3 and the diff runs from "three" to
  // "two".
  testing::Ran compared_here = on_b({"compare", "level.txt", "HEAD"});
  EXPECT_EQ(compared_here.out, "--- level.txt (HEAD)\n+++ level.txt (the folder)\n@@ -1,1 +1,1 @@\n-three\n+two\n");

  // The folder holds "two" while HEAD has "three", so that text counts as unsaved and the command
  // refuses; the file must still read "two" afterwards.
  testing::Ran refused = on_b({"bring-back", "level.txt", short_of(m0_)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with(
      "level.txt has changes that are not saved, and bringing another version back would replace them.\n"))
      << refused.err;
  EXPECT_EQ(folder_text("level.txt"), "two\n");
  // m3 is what HEAD holds, so after this the folder has no unsaved changes, and the repeat below
  // needs no --replace and finds nothing to do.
  testing::Ran replaced = on_b({"bring-back", "--replace", "level.txt", short_of(m3)});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(folder_text("level.txt"), "three\n");
  testing::Ran again = on_b({"bring-back", "level.txt", short_of(m3)});
  EXPECT_TRUE(again.out.starts_with("• level.txt is already as it was in \"Third level\"")) << again.out;
}

// Four versions of level.txt come from three places: B's save, a teammate's work that is not on
// main, and main's m1 and m0. The order of the rows is what is being checked.
TEST_F(HostedVersionsCommand, SavesOfTheWorkHereComeFirstThenTeammatesWorkThenMain) {
  const cas::Hash32 m1 = ship_on_a({{"level.txt", bytes_of("two\n")}}, "Second level");
  ASSERT_EQ(on_b({"start", "jar"}).status, 0);
  catch_up_b();
  verbs::ossel::desk::testing::write_aged(team_.b_folder() / "level.txt", bytes_of("jar\n"));
  testing::Ran saved = on_b({"save", "-m", "Jar level"});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  // The save's id is read from the folder's local state, where the work's tip is the save just
  // made.
  const cas::Hash32 save = tarnel::ossel::Local::read(team_.b_folder()).value().tip();

  // A's unshipped work, built by hand on m1. The title "Trees" and the message "Tall trees" differ
  // on purpose: the row expected below shows the title.
  tarnel::ossel::Commit theirs = save_of("ana/trees", m1, {m1}, "Trees");
  theirs.modified_targets = {"level.txt"};
  theirs.message = "Tall trees";
  const cas::Hash32 trees = team_.commit_on_a(theirs, {{"level.txt", bytes_of("trees\n")}}, m1);
  // The ref is new, so it has no old value. B can list this work only after the second catch-up,
  // which must leave the jar level in B's folder.
  team_.move_ref("refs/works/ana/trees", std::nullopt, trees, "ana/trees");
  catch_up_b();

  testing::Ran listed = on_b({"history", "level.txt"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(rows_of(listed.out), (std::vector<std::string>{
                                     "  " + short_of(save) + "  saved     Jar level (Bea Fisher) · in the folder",
                                     "  " + short_of(trees) + "  teammate  Trees (Ana)",
                                     "  " + short_of(m1) + "  shipped   Second level (Ana)",
                                     "  " + short_of(m0_) + "  shipped   Begin (Ana)",
                                 }))
      << listed.out;
  // A teammate's version can be read by its id although it was never on main or in B's folder.
  testing::Ran read = on_b({"read", "level.txt", short_of(trees)});
  EXPECT_EQ(read.out, "trees\n") << read.err;
}

// With no file, or a file alone, compare shows what the work here changes
// against where it began: its saves and unsaved changes, but not what main
// brought in since.
TEST_F(HostedVersionsCommand, TheWorkHereIsComparedWithWhereItBegan) {
  using verbs::ossel::desk::testing::write_aged;
  // With nothing changed, compare says so and still succeeds, so an empty result is not treated as
  // an error.
  testing::Ran untouched = on_b({"compare"});
  ASSERT_EQ(untouched.status, 0) << untouched.err;
  EXPECT_EQ(untouched.out, "• Your work changes no files.\n");

  // Unsaved changes on main's version, with no work in progress.
  write_aged(team_.b_folder() / "level.txt", bytes_of("one\nand more\n"));
  testing::Ran unsaved = on_b({"compare"});
  ASSERT_EQ(unsaved.status, 0) << unsaved.err;
  EXPECT_EQ(unsaved.out,
            "--- level.txt (where your work began)\n+++ level.txt (the folder)\n@@ -1,1 +1,2 @@\n one\n+and more\n");
  // Puts back the exact bytes of m0, so the work started next begins with no unsaved changes.
  write_aged(team_.b_folder() / "level.txt", bytes_of("one\n"));

  ASSERT_EQ(on_b({"start", "jar"}).status, 0);
  write_aged(team_.b_folder() / "level.txt", bytes_of("jar\n"));
  testing::Ran saved = on_b({"save", "-m", "Jar level"});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  // Main gains sky.txt after the work began. The ASSERT below makes sure it reached B's folder;
  // otherwise its absence from the comparison would prove nothing.
  ship_on_a({{"sky.txt", bytes_of("blue\n")}}, "Sky");
  catch_up_b();
  ASSERT_EQ(folder_text("sky.txt"), "blue\n");

  // One unsaved change of each kind: text with a line added, a file that is not text, and a new
  // file without a final newline. Together with the saved level.txt, they make up the work.
  write_aged(team_.b_folder() / "notes.txt", bytes_of("notes\nmore\n"));
  write_aged(team_.b_folder() / "art.bin", bytes_of(kArtTwo));
  write_aged(team_.b_folder() / "new.txt", bytes_of("new"));
  const auto refs = server_refs();
  // The folder's own state file is kept as well as the refs, to show that compare writes nothing
  // on this computer either.
  const std::string state_before = folder_text(".tarnel/state");
  // The jar level is already saved, so a comparison with the last save would show nothing.
  // Measured from where the work began, it is "one" to "jar".
  const std::string level =
      "--- level.txt (where your work began)\n+++ level.txt (the folder)\n@@ -1,1 +1,1 @@\n-one\n+jar\n";
  testing::Ran all = on_b({"compare"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Files come in path order, and sky.txt is absent because main brought it. new.txt did not exist
  // when the work began, so its old side is the empty range 0,0.
  EXPECT_EQ(all.out, "• art.bin is not compared line by line: it is not text, or it is too large.\n" + level +
                         "--- new.txt (where your work began)\n+++ new.txt (the folder)\n@@ -0,0 +1,1 @@\n+new\n"
                         "\\ No newline at end of file\n"
                         "--- notes.txt (where your work began)\n+++ notes.txt (the folder)\n"
                         "@@ -1,1 +1,2 @@\n notes\n+more\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Asked for by name, sky.txt succeeds with no differing lines, while a path that neither the
  // folder nor the history knows fails with status 1. Each failure must leave the standard output
  // empty.
  const std::vector<Case> cases = {
      {{"compare", "level.txt"}, 0, level, ""},
      {{"compare", "sky.txt"}, 0, "• sky.txt: no lines differ.\n", ""},
      {{"compare", "nowhere.txt"},
       1,
       "",
       "There is no file nowhere.txt in the game folder, and none in its history.\n"
       "A path is read from the folder you are in.\n"},
      {{"compare", "../x"}, 1, "", "\"../x\" cannot be the path of a file in a game.\n"},
  };
  for (const Case& one : cases) {
    testing::Ran ran = on_b(one.args);
    EXPECT_EQ(ran.status, one.status) << one.args.back() << ": " << ran.err;
    EXPECT_EQ(ran.out, one.out) << one.args.back();
    EXPECT_EQ(ran.err, one.err) << one.args.back();
  }
  // Checked after the bare compare and all the cases, so it covers them together.
  EXPECT_EQ(server_refs(), refs);
  EXPECT_EQ(folder_text(".tarnel/state"), state_before);
  EXPECT_EQ(folder_text("notes.txt"), "notes\nmore\n");
}

// The case: a long main read cold costs a few requests, not one a
// commit, and read warm costs none.
TEST_F(HostedVersionsCommand, MainsWalkIsFetchedInBatchesAndListsSixtyVersions) {
  // 64 ships and m0 give 65 versions of level.txt, more than the 60 that are listed. The rows
  // therefore run from Level 64 down to Level 5, since 64 - 60 + 1 = 5.
  constexpr int kShips = 64;
  for (int i = 1; i <= kShips; ++i) {
    ship_on_a({{"level.txt", bytes_of("level " + std::to_string(i) + "\n")}}, "Level " + std::to_string(i));
  }
  catch_up_b();
  // Catching up may have stored commits in B's home, so they are deleted to make the next history
  // fetch them again. The server's record of requests is cleared after that, so it holds only what
  // the cold run asks for.
  fs::remove_all(team_.computers.team.b.home / "cas" / "commits");
  team_.server().forget_seen();

  testing::Ran cold = on_b({"history", "level.txt"});
  ASSERT_EQ(cold.status, 0) << cold.err;
  const std::vector<std::string> rows = rows_of(cold.out);
  ASSERT_EQ(rows.size(), 60u) << cold.out;
  EXPECT_EQ(rows.front(), "  " + short_of(main_) + "  shipped   Level 64 (Ana) · in the folder");
  EXPECT_TRUE(rows.back().find("Level 5 (Ana)") != std::string::npos) << rows.back();

  // Counts the requests for commits by GET apart from the total; `asked` lists each request so
  // that a failed limit shows what was sent.
  std::size_t one_by_one = 0;
  std::size_t all = 0;
  std::string asked;
  for (const auto& request : team_.server().seen()) {
    ++all;
    asked += request.method + " " + request.target + "\n";
    if (request.method == "GET" && request.path.find("/commits/") != std::string::npos) ++one_by_one;
  }
  // Fetching each commit by itself would take over 60 requests here, so these limits fail as soon
  // as the walk stops using batches, with some room for other requests.
  EXPECT_LE(one_by_one, 2u);
  EXPECT_LE(all, 12u) << asked;

  // Cleared again so that the warm run is measured alone: it must print the same list without
  // asking the server for anything.
  team_.server().forget_seen();
  testing::Ran warm = on_b({"history", "level.txt"});
  EXPECT_EQ(warm.out, cold.out);
  EXPECT_TRUE(team_.server().seen().empty());
}

// The cases cover versions that cannot be found and paths that leave the game folder, either with
// ".." or through a link. One set of checks at the end covers all of them.
TEST_F(HostedVersionsCommand, BadPathsAndVersionsAreRefusedAndChangeNothing) {
  const fs::path outside = team_.computers.scratch.path() / "outside";
  fs::create_directories(outside);
  tarnel::testing::ScratchFolder::write_file(outside / "secret.txt", "secret\n");
  // linked/secret.txt has no ".." in it, yet it leads to a file outside B's folder, so looking at
  // the path's text alone would not catch it.
  fs::create_directory_symlink(outside, team_.b_folder() / "linked");
  const auto refs = server_refs();

  const std::string unknown =
      "Tarnel does not know that version.\nIt may be older than what this computer has downloaded.\n";
  const auto bad_path = [](std::string path) {
    return "\"" + path + "\" cannot be the path of a file in a game.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Nothing was shipped in this test, so HEAD is m0, which has no parent, and HEAD^ names no
  // version. The last case shows that --replace lifts only the refusal over unsaved changes, not
  // the one over the path.
  const std::vector<Case> cases = {
      {{"read", "level.txt", "zzz"}, unknown},
      {{"read", "level.txt", "abc"}, unknown},
      {{"read", "level.txt", "HEAD^"}, unknown},
      {{"compare", "level.txt", "zzz"}, unknown},
      {{"bring-back", "level.txt", "zzz"}, unknown},
      {{"read", "../x"}, bad_path("../x")},
      {{"history", "../x"}, bad_path("../x")},
      {{"bring-back", "../x", "HEAD"}, bad_path("../x")},
      {{"read", "linked/secret.txt"}, bad_path("linked/secret.txt")},
      {{"read", "linked/secret.txt", "HEAD"}, bad_path("linked/secret.txt")},
      {{"history", "linked/secret.txt"}, bad_path("linked/secret.txt")},
      {{"compare", "linked/secret.txt", "HEAD"}, bad_path("linked/secret.txt")},
      {{"bring-back", "linked/secret.txt", "HEAD"}, bad_path("linked/secret.txt")},
      {{"bring-back", "--replace", "linked/secret.txt", "HEAD"}, bad_path("linked/secret.txt")},
  };
  for (const Case& one : cases) {
    testing::Ran ran = on_b(one.args);
    std::string named;
    // Joins the arguments so that a failed check says which command it was.
    for (const std::string& arg : one.args) named += arg + " ";
    EXPECT_EQ(ran.status, 1) << named;
    EXPECT_EQ(ran.out, "") << named;
    EXPECT_EQ(ran.err, one.err) << named;
  }
  EXPECT_EQ(folder_text("level.txt"), "one\n");
  EXPECT_EQ(platform::read_file(outside / "secret.txt").value(), "secret\n");
  // secret.txt must still be the only entry there, so no command may have written another file
  // through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(server_refs(), refs);
}

}  // namespace
}  // namespace tarnel::cli
