// A file's versions through the built tarnel program: listed, compared,
// read and brought back, as a person at a shell does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_paths.h"
#include "support/large_files.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

// Every test starts from two versions of one file, both pushed: `HEAD~1` holds "one, two" and
// `HEAD` holds "one, 2". Expected texts throughout are worked out from these. The space in the
// file's name makes each path need quoting in a shell.
class VersionsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    for (const char* content : {"one\ntwo\n", "one\n2\n"}) {
      game_.sandbox().write(game_.game(), "levels/cave map.txt", content);
      // The fifth character tells the versions apart: `t` from "two" and `2` from "2", giving the
      // messages "Cave t" and "Cave 2".
      game_.sandbox().commit_all(game_.game(), std::string("Cave ") + content[4]);
    }
    // The push is what lets the history list both versions as shipped.
    game_.sandbox().sh(game_.game(), "git push -q origin main");
  }
  std::string file(const std::string& path) {
    // Quoting covers the space in the usual path, and `--` lets the same helper read files whose
    // names begin with a dash.
    return game_.sandbox().sh(game_.game(), "cat -- " + testing::shell_quote(path));
  }

  testing::TarnelGame game_{testing::tarnel_program()};
};

TEST_F(VersionsProgram, AFilesVersionsListedComparedReadAndBroughtBack) {
  const std::string path = "levels/cave map.txt";
  Ran listed = game_.run({"history", path});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("Versions of levels/cave map.txt, newest first:\n")) << listed.out;
  // The match stops at the opening bracket, so what stands inside it is not pinned down.
  EXPECT_NE(listed.out.find("shipped   Cave 2 ("), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("shipped   Cave t ("), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(") · in the folder\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.ends_with(
      "Bring one back with: tarnel bring-back -- \"levels/cave map.txt\" <id>\n"))
      << listed.out;

  Ran read = game_.run({"read", path, "HEAD~1"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "one\ntwo\n");

  Ran compared = game_.run({"compare", path, "HEAD~1"});
  EXPECT_EQ(compared.status, 0) << compared.err;
  // The named version is the old side and the folder the new one, each labelled as it was asked
  // for.
  EXPECT_EQ(compared.out, "--- levels/cave map.txt (HEAD~1)\n+++ levels/cave map.txt (the folder)\n"
                          "@@ -1,2 +1,2 @@\n one\n-two\n+2\n");

  // The old text is put in the folder as an unsaved change. The next steps rely on that: the
  // comparison of the work finds it, and the second bring-back is refused because of it.
  Ran back = game_.run({"bring-back", path, "HEAD~1"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out.starts_with("✓ levels/cave map.txt is back as it was in \"Cave t\", which ")) << back.out;
  EXPECT_TRUE(back.out.ends_with("begin a piece of work with tarnel start \"a name\" to save it.\n")) << back.out;
  EXPECT_EQ(file(path), "one\ntwo\n");

  // The folder's own work, compared with main.
  Ran mine = game_.run({"compare"});
  EXPECT_EQ(mine.status, 0) << mine.err;
  // The reverse of the earlier comparison: the work began at "2", and the folder now holds "two".
  EXPECT_EQ(mine.out, "--- levels/cave map.txt (where your work began)\n+++ levels/cave map.txt (the folder)\n"
                      "@@ -1,2 +1,2 @@\n one\n-2\n+two\n");

  Ran refused = game_.run({"bring-back", path, "HEAD"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "levels/cave map.txt has changes that are not saved, and bringing another version back "
            "would replace them.\n"
            "To keep them, tarnel save first: then they are a version of their own, to bring back "
            "in turn.\n"
            "Or replace them: tarnel bring-back --replace -- \"levels/cave map.txt\" HEAD\n");
  // The refusal has to leave the unsaved text as it was; the same request with `--replace` then
  // overwrites it.
  EXPECT_EQ(file(path), "one\ntwo\n");
  EXPECT_EQ(game_.run({"bring-back", path, "HEAD", "--replace"}).status, 0);
  EXPECT_EQ(file(path), "one\n2\n");
  EXPECT_EQ(game_.run({"compare", path}).out, "• levels/cave map.txt: no lines differ.\n");
}

TEST_F(VersionsProgram, NamesThatLeadOutOfTheGameAreRefused) {
  fs::path outside = game_.sandbox() / "outside";
  game_.sandbox().write(outside, "secret.txt", "not the game's\n");
  // The link lies inside the game but leads out of it, so a check of the path's text alone would
  // let it through.
  game_.sandbox().sh(game_.game(), "ln -s " + testing::shell_quote(outside.string()) + " linked");
  // Three ways out are tried: climbing with `..`, passing through the link, and giving an absolute
  // path. The file really exists, so a refusal cannot be mistaken for a missing file.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"read", "../outside/secret.txt"},
           {"read", "linked/secret.txt"},
           {"read", (outside / "secret.txt").string()},
           {"compare", "linked/secret.txt", "HEAD"},
           {"history", "../outside/secret.txt"},
           {"bring-back", "linked/secret.txt", "HEAD"}}) {
    Ran ran = game_.run(args);
    EXPECT_EQ(ran.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(ran.out, "");
    // Only the end is compared, because the message opens with the path, which differs from case
    // to case.
    EXPECT_TRUE(ran.err.ends_with(" cannot be the path of a file in a game.\n")) << ran.err;
  }
  // A proper path that the version does not hold gets a different message from one that leads
  // outside.
  Ran missing = game_.run({"read", "nothing.txt", "HEAD"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "That version has no nothing.txt: the file was deleted in it, or not made yet.\n");
}

TEST_F(VersionsProgram, PathsAreReadFromTheFolderTheCommandRunsIn) {
  const fs::path levels = game_.game() / "levels";
  // The second argument is the folder the program runs in, so the bare name has to be resolved
  // against `levels` and not against the top of the game.
  Ran read = game_.run({"read", "cave map.txt", "HEAD~1"}, levels);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "one\ntwo\n");
  // A path with `..` is fine as long as it ends up inside the game, and so is an absolute one, as
  // the next line shows.
  EXPECT_EQ(game_.run({"read", "../README.md"}, levels).out, "A game.\n");
  EXPECT_EQ(game_.run({"read", (levels / "cave map.txt").string()}, levels).out, "one\n2\n");

  // The hint names the file as it was typed, which names it from here.
  Ran listed = game_.run({"history", "./cave map.txt"}, levels);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("Versions of levels/cave map.txt, newest first:\n"))
      << listed.out;
  EXPECT_TRUE(
      listed.out.ends_with("Bring one back with: tarnel bring-back -- \"./cave map.txt\" <id>\n"))
      << listed.out;

  Ran compared = game_.run({"compare", "cave map.txt", "HEAD~1"}, levels);
  EXPECT_EQ(compared.out,
            "--- levels/cave map.txt (HEAD~1)\n+++ levels/cave map.txt (the folder)\n"
            "@@ -1,2 +1,2 @@\n one\n-two\n+2\n");
  Ran back = game_.run({"bring-back", "cave map.txt", "HEAD~1"}, levels);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(file("levels/cave map.txt"), "one\ntwo\n");
  // The previous command left "one, two" unsaved, so this one is refused. Its hint repeats the
  // short name, which works when pasted in this same folder.
  Ran refused = game_.run({"bring-back", "cave map.txt", "HEAD"}, levels);
  EXPECT_TRUE(refused.err.ends_with(
      "Or replace them: tarnel bring-back --replace -- \"cave map.txt\" HEAD\n"))
      << refused.err;
}

TEST_F(VersionsProgram, AHistoryOfAPathThatNamesNothingIsRefused) {
  // The ignore rule is put in the repository's private exclude file, so it adds no file to the
  // game that a commit could pick up.
  game_.sandbox().write(game_.game(), ".git/info/exclude", "*.log\n");
  game_.sandbox().write(game_.game(), "levels/notes.log", "kept out of the game\n");
  // The cave map is now gone from the folder yet present in the history, the opposite of the log,
  // which is in the folder and was never committed.
  game_.sandbox().sh(game_.game(),
                     "git rm -q 'levels/cave map.txt' && git commit -qm 'No cave' && git push -q");

  // Being in either place is enough for exit status 0: the log gets a plain line saying it has no
  // versions, and the deleted map still lists the commit that removed it.
  Ran ignored = game_.run({"history", "levels/notes.log"});
  EXPECT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_EQ(ignored.out, "• levels/notes.log has no versions yet.\n");
  Ran deleted = game_.run({"history", "levels/cave map.txt"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_NE(deleted.out.find("No cave ("), std::string::npos) << deleted.out;

  // This name is in neither place, so it is treated as a typing mistake. The message spells out
  // `levels/cave.txt`, the path as resolved from the folder, to show where tarnel looked.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"history", "cave.txt"},
                                             {"compare", "cave.txt"},
                                             {"compare", "cave.txt", "HEAD~1", "HEAD"}}) {
    Ran mistyped = game_.run(args, game_.game() / "levels");
    EXPECT_EQ(mistyped.status, 1) << args.size();
    EXPECT_EQ(mistyped.out, "");
    EXPECT_EQ(mistyped.err,
              "There is no file levels/cave.txt in the game folder, and none in its history.\n"
              "A path is read from the folder you are in.\n");
  }
}

TEST_F(VersionsProgram, AVersionTarnelDoesNotKnowIsRefused) {
  const std::string path = "levels/cave map.txt";
  // The unknown version is also tried in second place after a good one, so that checking just the
  // first would not pass.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"compare", path, "no-such-version"},
                                             {"compare", path, "HEAD", "no-such-version"},
                                             {"read", path, "no-such-version"},
                                             {"bring-back", path, "no-such-version"}}) {
    Ran ran = game_.run(args);
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
              "Tarnel does not know that version.\nIt may be older than what this computer has "
              "downloaded.\n");
  }
}

// Names that read as options: a hint that does not end the options before
// them runs something else, or is refused.
TEST_F(VersionsProgram, HintsForFilesNamedLikeOptionsRunWhatTheySay) {
  // Returns the rest of the line after the last `lead`: "Or replace them: tarnel x" gives "tarnel
  // x". Without the lead it returns an empty string. Without a closing newline the length becomes
  // huge, and `substr` stops at the end of the text.
  auto hint_after = [](const std::string& said, const std::string& lead) {
    const std::size_t at = said.rfind(lead);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + lead.size();
    return said.substr(from, said.find('\n', from) - from);
  };
  // The last name is a real option of `bring-back`, so a hint without `--` could be taken for a
  // request to replace.
  for (const std::string name : {"-rf", "--help", "--replace"}) {
    SCOPED_TRACE(name);
    // Two commits for each name keep `HEAD~1` as its old text and `HEAD` as its new one. Every
    // round ends with the file equal to `HEAD`, so no change is carried into the next round's
    // commits.
    for (const char* content : {"old\n", "new\n"}) {
      game_.sandbox().write(game_.game(), name, content);
      game_.sandbox().commit_all(game_.game(), "Change " + name);
    }
    game_.sandbox().sh(game_.game(), "git push -q origin main");
    Ran listed = game_.run({"history", "--", name});
    std::string bring_back = hint_after(listed.out, "Bring one back with: ");
    // Must stop the test on failure: the replacement below subtracts 4 from the length, which
    // would wrap round on an empty string.
    ASSERT_TRUE(bring_back.ends_with(" <id>")) << listed.out << listed.err;
    // Swaps the four characters of `<id>` for a real version and leaves the rest of the hint as
    // tarnel printed it.
    bring_back.replace(bring_back.size() - 4, 4, "HEAD~1");
    // The hint is passed as one line of text and not as separate arguments, so its own quoting and
    // `--` are put to the test.
    Ran pasted = game_.run_pasted(bring_back);
    EXPECT_EQ(pasted.status, 0) << bring_back << "\n" << pasted.err;
    EXPECT_EQ(file(name), "old\n");

    // The pasted command left "old" in the folder unsaved, so this plain request is refused and
    // prints the second hint to try.
    Ran refused = game_.run({"bring-back", "--", name, "HEAD"});
    EXPECT_EQ(refused.status, 1);
    const std::string replace = hint_after(refused.err, "Or replace them: ");
    Ran replaced = game_.run_pasted(replace);
    EXPECT_EQ(replaced.status, 0) << replace << "\n" << replaced.err;
    EXPECT_EQ(file(name), "new\n");
  }
}

TEST_F(VersionsProgram, AnOldLargeFileIsFetchedWithGitLfsToBeRead) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  const std::string first = testing::binary_bytes(40'000, 'a');
  fs::path game = game_.game();
  // Tracking has to be set up before the commits, or the pictures would go into git whole and
  // nothing would need fetching. `--local` keeps the filters to this repository.
  game_.sandbox().sh(game, "git lfs install --local >/dev/null && git lfs track '*.png' >/dev/null");
  for (const std::string& content : {first, testing::binary_bytes(30'000, 'b')}) {
    game_.sandbox().write(game, "art/hero.png", content);
    game_.sandbox().commit_all(game, "Hero");
  }
  game_.sandbox().sh(game, "git push -q origin main 2>/dev/null");
  fs::path teammate = game_.sandbox() / "teammate";
  // Skipping the smudge step leaves pointers in the clone in place of the pictures, so reading the
  // old version has to download its content.
  game_.sandbox().sh(game_.sandbox().root(), "GIT_LFS_SKIP_SMUDGE=1 git clone -q -b main remote.git teammate");

  Ran read = game_.run({"read", "art/hero.png", "HEAD~1"}, teammate);
  EXPECT_EQ(read.status, 0) << read.err;
  // Compared inside `EXPECT_TRUE` so that a failure prints a size and not 40,000 bytes of binary
  // data.
  EXPECT_TRUE(read.out == first) << read.out.size();
  Ran compared = game_.run({"compare", "art/hero.png", "HEAD~1", "HEAD"}, teammate);
  EXPECT_EQ(compared.out, "• art/hero.png is not compared line by line: it is not text, or it is too large.\n");
}

// Main is where the team's shipped work lives: the local branch of that
// name is never moved once a folder works on a piece of work of its own.
TEST_F(VersionsProgram, MainNamesWhatTheTeamHasOnMain) {
  const std::string path = "levels/cave map.txt";
  fs::path ben = game_.clone("ben");
  game_.sandbox().write(ben, path, "one\n2\nthree\n");
  game_.sandbox().commit_all(ben, "Cave 3");
  game_.sandbox().sh(ben, "git push -q origin main");
  game_.sandbox().write(ben, "new room.txt", "a room\n");
  game_.sandbox().commit_all(ben, "Room");
  game_.sandbox().sh(ben, "git push -q origin main");
  // Ada's folder knows of Ben's ships, while her own main stays where it was.
  game_.sandbox().sh(game_.game(), "git fetch -q origin");

  // Ada's own main still holds "one, 2", so the third line can only come from what was fetched
  // from the remote.
  Ran read = game_.run({"read", path, "main"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "one\n2\nthree\n");
  // This file is in no commit of Ada's own branch, so the lookup cannot start from the files she
  // has.
  Ran made = game_.run({"read", "new room.txt", "main"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "a room\n");
  Ran compared = game_.run({"compare", path, "main"});
  EXPECT_EQ(compared.status, 0) << compared.err;
  // Main is the old side here, so the line Ben added shows as removed: three lines there against
  // two in the folder.
  EXPECT_EQ(compared.out, "--- levels/cave map.txt (main)\n+++ levels/cave map.txt (the folder)\n"
                          "@@ -1,3 +1,2 @@\n one\n 2\n-three\n");
  Ran back = game_.run({"bring-back", "new room.txt", "main"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(file("new room.txt"), "a room\n");

  for (const char* command : {"history", "read", "compare", "bring-back"}) {
    Ran help = game_.run({command, "--help"});
    EXPECT_NE(help.out.find("main"), std::string::npos) << command << "\n" << help.out;
  }
}

// A file of the work that no version could hold is named, escaped, and
// the rest of the work is still compared.
TEST_F(VersionsProgram, TheWorkIsComparedPastAFileItCannotShow) {
  // These two bytes are not valid UTF-8. In the message they appear as the visible text `\xff\xfe`
  // inside quotes, so the raw bytes never reach the output.
  const std::string odd = "\xff\xfe.bin";
  game_.sandbox().write(game_.game(), odd, "x");
  game_.sandbox().write(game_.game(), "levels/cave map.txt", "one\n");
  Ran mine = game_.run({"compare"});
  // The file that cannot be shown earns a warning line and does not turn the whole run into a
  // failure.
  EXPECT_EQ(mine.status, 0) << mine.err;
  EXPECT_NE(mine.out.find("! \"\\xff\\xfe.bin\" cannot be the path of a file in a game.\n"), std::string::npos)
      << mine.out;
  EXPECT_NE(mine.out.find("--- levels/cave map.txt (where your work began)\n"), std::string::npos) << mine.out;
  // The folder's side reads `+1` with no count because a unified diff leaves out a count of one.
  EXPECT_NE(mine.out.find("@@ -1,2 +1 @@\n one\n-2\n"), std::string::npos) << mine.out;
}

}  // namespace
}  // namespace tarnel::cli
