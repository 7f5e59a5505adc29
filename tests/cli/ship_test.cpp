// Shipping through the built tarnel program: by merge and by pull request,
// refused by the project's checks and for agent-made work nobody looked
// over, and with large files, as a person at a shell does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_paths.h"
#include "support/large_files.h"
#include "support/scratch_folder.h"
#include "support/stand_in_gh.h"
#include "support/tarnel_program.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

// Each test gets its own fixture object, so `game_` and its remote are built afresh and a commit
// or config value set by one test does not reach another. `sh` works in the person's folder and
// `remote` in the repository that is shipped to; most tests compare the two sides.
class ShipProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    // The identity is set without `--global`, so it stays in this one repository. The branch name
    // matters later: it comes back in the `Tarnel-Branch` line of the shipped message and as the
    // head of the pull request.
    sh("git config user.name Ana && git config user.email ana@example.com && git checkout -q -b ana/cookie-jar");
  }
  std::string sh(const std::string& line) { return game_.sandbox().sh(game_.game(), line); }
  std::string remote(const std::string& line) { return game_.sandbox().sh(game_.remote(), line); }
  void write(const std::string& path, const std::string& content) {
    game_.sandbox().write(game_.game(), path, content);
  }
  Ran tarnel(const std::vector<std::string>& args) {
    Ran ran = game_.run(args);
    // `status` is an optional. A run that ended without one is reported here, and since an empty
    // optional never equals 0 or 1, the caller's own comparison then fails as well.
    EXPECT_TRUE(ran.status.has_value());
    return ran;
  }

  testing::TarnelGame game_{testing::tarnel_program()};
};

TEST_F(ShipProgram, SavedWorkShipsToMainByMerge) {
  write("jar.txt", "a jar\n");
  Ran saved = tarnel({"save", "-m", "Make a jar"});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  write("lid.txt", "a lid\n");
  // The jar was saved but the lid was not. The count of 2 files and the lid on main show that
  // shipping takes in unsaved work too.
  Ran shipped = tarnel({"ship", "-m", "Cookie jar", "--notes", "For the kitchen."});
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;
  EXPECT_NE(shipped.out.find("✓ Shipped \"Cookie jar\" to main (2 files).\n"), std::string::npos) << shipped.out;
  EXPECT_EQ(shipped.out.find('\r'), std::string::npos) << "no progress drawn on a pipe";
  EXPECT_EQ(remote("git show main:lid.txt"), "a lid\n");
  // The message is built from the title, the notes, one list item for each saved piece and the
  // trailer. It ends in two newlines because `%B` keeps the message's own and `git log` adds
  // another.
  EXPECT_EQ(remote("git log -1 --format=%B main"),
            "Cookie jar\n\nFor the kitchen.\n\n- Make a jar\n\nTarnel-Branch: ana/cookie-jar\n\n");
}

TEST_F(ShipProgram, AFailingCheckRefusesAndAMissingToolNeedsUnchecked) {
  std::string main_before = remote("git rev-parse main");
  // The check prints a line and then exits 1, so the test can follow that line into the report,
  // where it stands indented under the check's name.
  write("tarnel.json", "{\"checks\":[{\"name\":\"Build\",\"run\":\"echo broken build; exit 1\"}]}\n");
  Ran failed = tarnel({"ship", "-m", "Cookie jar"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "Not shipped: the Build check did not pass.\n    --- Build ---\n    broken build\n"
            "Your work is saved, and main is untouched. Fix what the check found, then ship again.\n");
  // The verdict on the check goes to standard output, while the refusal and its reason go to
  // standard error.
  EXPECT_NE(failed.out.find("✗ Build check failed\n"), std::string::npos) << failed.out;
  EXPECT_EQ(remote("git rev-parse main"), main_before);

  // A Roblox project that names no checks gets the Rojo build, whose tool
  // is not here.
  if (testing::has_tool("rojo")) GTEST_SKIP() << "rojo is installed here";
  // With tarnel.json gone the project names no checks, which is what brings in the default build.
  // The failing check would otherwise refuse this ship first.
  fs::remove(game_.game() / "tarnel.json");
  write("default.project.json", "{\"name\":\"Jar\",\"tree\":{\"$path\":\"src\"}}\n");
  write("src/jar.luau", "return 1\n");
  Ran missing = tarnel({"ship"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with(
      "Not shipped: the Build check could not run, because rojo is not installed on this computer.\n"))
      << missing.err;
  EXPECT_NE(missing.err.find("To ship without that check: tarnel ship --unchecked\n"), std::string::npos);
  Ran unchecked = tarnel({"ship", "--unchecked"});
  ASSERT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_NE(unchecked.out.find("! No checks ran, so nothing has verified that the game still builds.\n"),
            std::string::npos)
      << unchecked.out;
  // The test never commits this file itself, so finding it on main shows that the unchecked ship
  // saved and sent it.
  EXPECT_EQ(remote("git show main:src/jar.luau"), "return 1\n");
}

TEST_F(ShipProgram, APullRequestThroughGh) {
  testing::StandInGh gh(game_.sandbox());
  // The address given here as the answer to a creation has to come back in what tarnel prints.
  gh.answer("created", "https://github.com/team/game/pull/3\n");
  std::string main_before = remote("git rev-parse main");

  write("jar.txt", "a jar\n");
  Ran shipped = tarnel({"ship", "--pr", "-m", "Cookie jar"});
  ASSERT_EQ(shipped.status, 0) << shipped.err;
  EXPECT_NE(shipped.out.find("✓ Opened a pull request for \"Cookie jar\":\n  https://github.com/team/game/pull/3\n"),
            std::string::npos)
      << shipped.out;
  // The log holds one argument to a line and `---` after each call, so this is three calls: the
  // version, a look for an existing pull request, and the creation. The exact match also pins
  // their order.
  EXPECT_EQ(gh.calls(),
            "--version\n---\npr\nview\n--json\nurl,state\n--\nana/cookie-jar\n---\n"
            "pr\ncreate\n--base=main\n--head=ana/cookie-jar\n--title=Cookie jar\n--body=Cookie jar\n---\n");
  // Only the branch reaches the remote: main keeps the commit noted at the start, and the new file
  // is read from the branch.
  EXPECT_EQ(remote("git rev-parse main"), main_before);
  EXPECT_EQ(remote("git show ana/cookie-jar:jar.txt"), "a jar\n");
}

TEST_F(ShipProgram, AgentMadeWorkWaitsForAPersonsLook) {
  // The mark of agent-made work is a config value kept under the branch's own name. Its value,
  // robo, is the name shown in the refusal and in the `Tarnel-Agent` trailer.
  sh("git config branch.ana/cookie-jar.tarnel-agent robo");
  write("jar.txt", "a jar\n");
  Ran refused = tarnel({"ship", "-m", "Cookie jar"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Not shipped: robo made this work, and nobody has looked it over yet.\nIt changes jar.txt.\n"
            "Look it over, then: tarnel ship --looked\nNothing was shipped, and main is untouched.\n");
  // `rev-parse --verify` fails when the ref does not exist, so false here means that the refusal
  // came before even the branch was pushed.
  EXPECT_FALSE(game_.sandbox().try_sh(game_.remote(), "git rev-parse -q --verify refs/heads/ana/cookie-jar"));

  Ran looked = tarnel({"ship", "-m", "Cookie jar", "--looked"});
  ASSERT_EQ(looked.status, 0) << looked.err;
  EXPECT_NE(remote("git log -1 --format=%B main").find("Tarnel-Agent: robo\nTarnel-Branch: ana/cookie-jar\n"),
            std::string::npos);
}

TEST_F(ShipProgram, LargeFilesGoThroughGitLfsWithProgressOnATerminal) {
  TARNEL_REQUIRE_TOOL("script");
  std::string picture = testing::binary_bytes(2 * 1024 * 1024, 'p');
  write("hero.png", picture);
  Ran shipped = game_.run_on_terminal({"ship", "-m", "Hero"});
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;
  EXPECT_NE(shipped.out.find("Sending large files: 1 of 1 file"), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("Running the checks: 0 of 1 done"), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("Shipping to main on GitHub"), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("✓ Shipped \"Hero\" to main (2 files).\n"), std::string::npos) << shipped.out;
  std::string pointer = testing::lfs_pointer_of(picture);
  EXPECT_EQ(remote("git cat-file blob main:hero.png"), pointer);
  // A pointer opens with a version line of 43 bytes, newline included, then `oid sha256:` of 11
  // bytes. The hash therefore starts at 43 + 11 = 54 and runs for 64 hex digits.
  std::string oid = pointer.substr(54, 64);
  // Git LFS files an object under the first two and the next two digits of its hash, so this
  // proves that the content itself arrived and not just its pointer.
  EXPECT_TRUE(fs::exists(game_.remote() / "lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid));
}

}  // namespace
}  // namespace tarnel::cli
