// Saving and catching up through the built tarnel program, on two
// computers of one game that share a bare remote. Shipping is done with
// plain git here, in the shape of the system's own ships.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/large_files.h"
#include "support/processes.h"
#include "support/scratch_folder.h"
#include "support/ships.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"
#include "text/text.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

constexpr std::string_view kEraseLine = "\r\x1b[K";

// Ada works in the game's folder, Ben in a clone of the same remote.
class SaveProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
      game_.sandbox().env().unset(name);
    }
    ada_ = game_.game();
    ben_ = game_.clone("ben");
    sh(ada_, "git config user.name Ada && git config user.email ada@example.com");
    sh(ben_, "git config user.name Ben && git config user.email ben@example.com");
  }
  std::string sh(const fs::path& repo, const std::string& line) {
    return std::string(text::trim(game_.sandbox().sh(repo, line)));
  }
  void write(const fs::path& repo, const std::string& path, std::string_view content) {
    game_.sandbox().write(repo, path, content);
  }
  std::string file(const fs::path& repo, const std::string& path) {
    return game_.sandbox().sh(repo, "cat -- " + testing::shell_quote(path));
  }
  Ran run(const fs::path& repo, const std::vector<std::string>& args) {
    Ran ran = game_.run(args, repo);
    EXPECT_EQ(ran.status, 0) << testing::shell_quote(args.front()) << "\n" << ran.out << ran.err;
    // On pipes the output is the operation's lines alone.
    EXPECT_EQ(ran.out.find('\r'), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;
    return ran;
  }
  void ship(const fs::path& repo, const std::string& work, const std::string& title) {
    testing::ship_branch(game_.sandbox(), repo, work, title);
  }
  std::string remote_copy(const fs::path& repo) {
    return sh(repo, "git rev-parse \"origin/$(git symbolic-ref --short HEAD)\"");
  }

  testing::TarnelGame game_{testing::tarnel_program()};
  fs::path ada_, ben_;
};

TEST_F(SaveProgram, TwoComputersSaveAndCatchUpWithWhatTheOtherShipped) {
  ASSERT_EQ(game_.run({"start", "cave", "level"}, ada_).status, 0);
  write(ada_, "cave.txt", "a cave\n");
  Ran saved = run(ada_, {"save", "-m", "Dig the cave"});
  EXPECT_EQ(saved.out, "✓ Saved \"Dig the cave\" (1 file)\n✓ Backed up to the shared repository.\n");
  EXPECT_EQ(sh(ada_, "git symbolic-ref --short HEAD"), "ada/cave-level");
  EXPECT_EQ(remote_copy(ada_), sh(ada_, "git rev-parse HEAD"));
  ship(ada_, "ada/cave-level", "Ship the cave");

  Ran caught = run(ben_, {"catch-up"});
  EXPECT_EQ(caught.out, "✓ Brought in 1 update from main:\n    Ada: Ship the cave\n");
  EXPECT_EQ(file(ben_, "cave.txt"), "a cave\n");

  ASSERT_EQ(game_.run({"start", "bridge"}, ben_).status, 0);
  write(ben_, "bridge.txt", "a bridge\n");
  run(ben_, {"save", "-m", "Build the bridge"});
  ship(ben_, "ben/bridge", "Ship the bridge");

  // Ada's work has shipped, so her folder simply moves on to main.
  Ran moved = run(ada_, {"catch-up"});
  EXPECT_EQ(moved.out, "✓ Brought in 1 update from main:\n    Ben: Ship the bridge\n");
  EXPECT_EQ(file(ada_, "bridge.txt"), "a bridge\n");

  // On a piece of work in progress, catching up is a save.
  ASSERT_EQ(game_.run({"start", "tunnel"}, ada_).status, 0);
  write(ada_, "tunnel.txt", "a tunnel\n");
  sh(ben_, "git checkout -q main && git pull -q --ff-only origin main");
  write(ben_, "bridge.txt", "a longer bridge\n");
  sh(ben_, "git commit -qam 'Lengthen the bridge' && git push -q origin main");
  Ran saving = run(ada_, {"catch-up"});
  EXPECT_EQ(saving.out, "✓ Saved \"Add tunnel.txt\" (1 file)\n✓ Brought in 1 update from main:\n"
                        "    Ben: Lengthen the bridge\n✓ Backed up to the shared repository.\n");
  EXPECT_EQ(file(ada_, "bridge.txt"), "a longer bridge\n");
  EXPECT_EQ(remote_copy(ada_), sh(ada_, "git rev-parse HEAD"));
}

TEST_F(SaveProgram, AClashIsSettledByMineByTheirsOrByTheEditedFile) {
  struct Case {
    std::string file;
    std::vector<std::string> settle;  // after "save"
    std::string edited;                // what Ada writes before settling; empty for none
    std::string result;
  };
  const std::vector<Case> cases = {
      {"mine.txt", {"--keep", "mine"}, "", "Ada's line\n"},
      {"theirs.txt", {"--keep", "theirs", "theirs.txt"}, "", "Ben's line\n"},
      {"merged.txt", {}, "Ada's line\nBen's line\n", "Ada's line\nBen's line\n"},
  };
  for (const Case& c : cases) write(ada_, c.file, "first line\n");
  ASSERT_EQ(game_.run({"start", "lines"}, ada_).status, 0);
  run(ada_, {"save", "-m", "Lines to clash over"});
  ship(ada_, "ada/lines", "Ship the lines");
  run(ben_, {"catch-up"});
  ASSERT_EQ(game_.run({"start", "more", "lines"}, ada_).status, 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write(ben_, c.file, "Ben's line\n");
    sh(ben_, "git commit -qam 'Ben changes " + c.file + "' && git push -q origin main");
    write(ada_, c.file, "Ada's line\n");

    Ran clashed = game_.run({"save"}, ada_);
    EXPECT_EQ(clashed.status, 1) << clashed.out << clashed.err;
    EXPECT_NE(clashed.err.find(c.file), std::string::npos) << clashed.err;
    EXPECT_NE(file(ada_, c.file).find("<<<<<<<"), std::string::npos);

    if (!c.edited.empty()) write(ada_, c.file, c.edited);
    std::vector<std::string> settle = {"save"};
    settle.insert(settle.end(), c.settle.begin(), c.settle.end());
    Ran settled = run(ada_, settle);
    EXPECT_TRUE(settled.out.ends_with("✓ Backed up to the shared repository.\n")) << settled.out;
    EXPECT_EQ(file(ada_, c.file), c.result);
    EXPECT_EQ(sh(ada_, "git status --porcelain"), "");
    EXPECT_FALSE(fs::exists(ada_ / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(remote_copy(ada_), sh(ada_, "git rev-parse HEAD"));
  }
}

// The hint names the file after "--", where a name like an option is a file.
TEST_F(SaveProgram, TheHintToKeepASideOfABegunFileRunsWhatItSays) {
  const std::string name = "--force";
  write(ada_, name, "first line\n");
  ASSERT_EQ(game_.run({"start", "lines"}, ada_).status, 0);
  run(ada_, {"save", "-m", "A line to clash over"});
  ship(ada_, "ada/lines", "Ship the line");
  run(ben_, {"catch-up"});
  ASSERT_EQ(game_.run({"start", "more", "lines"}, ada_).status, 0);
  write(ben_, name, "Ben's line\n");
  sh(ben_, "git commit -qam 'Ben changes the line' && git push -q origin main");
  write(ada_, name, "Ada's line\n");
  ASSERT_EQ(game_.run({"save"}, ada_).status, 1);

  // Begun on, markers and all: --keep leaves it alone and says how not to.
  write(ada_, name, file(ada_, name) + "a half-done edit\n");
  Ran kept = game_.run({"save", "--keep", "mine"}, ada_);
  EXPECT_EQ(kept.status, 1);
  const std::string lead = "dropping what you did there: ";
  const std::size_t at = kept.err.find(lead);
  ASSERT_NE(at, std::string::npos) << kept.err;
  const std::string hint =
      kept.err.substr(at + lead.size(), kept.err.find('\n', at) - at - lead.size());
  EXPECT_EQ(hint, "tarnel save --keep mine -- --force");
  Ran pasted = game_.run_pasted(hint, ada_);
  EXPECT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(file(ada_, name), "Ada's line\n");
  EXPECT_FALSE(fs::exists(ada_ / ".git" / "MERGE_HEAD"));
}

// A git lock file in the way: git's own advice is to remove it, which is
// unsafe while the run that made it goes on.
TEST_F(SaveProgram, ALockFileInTheWaySaysWhetherToWaitOrWhichFileToRemove) {
  ASSERT_EQ(game_.run({"start", "jar"}, ada_).status, 0);
  write(ada_, "README.md", "A game with a jar.\n");
  const fs::path lock = fs::canonical(ada_) / ".git" / "index.lock";
  const std::string wait =
      "Another Tarnel or git run is using this folder. Try again when it has finished.";
  auto refused_with = [&](const std::string& words) {
    Ran refused = game_.run({"save", "-m", "Jar"}, ada_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(words), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("remove the file manually"), std::string::npos) << refused.err;
  };
  {
    // Held open, as git holds it while it writes the index: this test is
    // the other run.
    platform::UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    ASSERT_TRUE(held.valid());
    refused_with(wait);
  }
  fs::remove(lock);
  {
    // Closed while git waits for its editor, the lock still taken.
    const fs::path ready = game_.sandbox() / "editor-ready";
    const fs::path editor = game_.sandbox() / "editor";
    write(game_.sandbox().root(), "editor",
          "#!/bin/sh\n: >" + testing::shell_quote(ready.string()) + "\nexec sleep 600\n");
    fs::permissions(editor, fs::perms::owner_all);
    process::Command commit;
    commit.program = "git";
    commit.arg("commit").arg("-a").in_folder(ada_).set_env("GIT_EDITOR", editor.string());
    testing::BackgroundProgram committing(commit, game_.sandbox() / "commit said");
    ASSERT_TRUE(testing::wait_for_file(ready));
    ASSERT_TRUE(fs::exists(lock));
    refused_with(wait);
  }
  // Nobody left: git's run crashed and left its lock file behind.
  fs::remove(lock);
  testing::ScratchFolder::write_file(lock, "");
  refused_with("A git run that crashed left " + lock.string() +
               " behind, and nothing is using it now. Remove that file, then try again.");
  fs::remove(lock);
  run(ada_, {"save", "-m", "Jar"});
}

TEST_F(SaveProgram, FilesThatLookPrivateAreSavedOnlyWhenAcceptedOrForced) {
  ASSERT_EQ(game_.run({"start", "keys"}, ada_).status, 0);
  write(ada_, ".env", "TOKEN=1\n");
  write(ada_, "keys/deploy.pem", "key\n");
  Ran refused = game_.run({"save", "-m", "Keys"}, ada_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Not saved yet: 2 new files should probably not be shared.")) << refused.err;

  // Accepting lets through exactly the files named, and only when every
  // refused file is named; named, as every file is, from the folder here.
  Ran one = game_.run({"save", "-m", "Keys", "--accept", ".env"}, ada_);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, refused.err);
  run(ada_ / "keys", {"save", "--accept", "../.env", "--accept", "deploy.pem"});
  EXPECT_EQ(sh(ada_, "git ls-files"), ".env\nREADME.md\nkeys/deploy.pem");

  write(ada_, "id_rsa", "key\n");
  run(ada_, {"save", "--force"});
  EXPECT_EQ(sh(ada_, "git ls-files id_rsa"), "id_rsa");
}

// A name no version of the game could be read back by is refused before
// anything is staged, named by its bytes, whatever --force says; renamed,
// the file saves.
TEST_F(SaveProgram, ANameAGameCannotKeepIsRefusedByItsBytes) {
  struct Case {
    std::string name;
    std::string shown;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"\xff\xfe.bin", "\"\\xff\\xfe.bin\"", "Rename it with letters that are UTF-8 text, then save again."},
      {"back\\slash.txt", "\"back\\\\slash.txt\"",
       "Rename it without backslashes or folders named .git or .tarnel, then save again."},
  };
  ASSERT_EQ(game_.run({"start", "odd names"}, ada_).status, 0);
  const std::string head = sh(ada_, "git rev-parse HEAD");
  for (const Case& c : cases) {
    write(ada_, c.name, "x");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"save", "-m", "Odd"},
                                                 std::vector<std::string>{"save", "--force"}}) {
      Ran refused = game_.run(args, ada_);
      EXPECT_EQ(refused.status, 1) << refused.out;
      EXPECT_EQ(refused.err, "Not saved yet: 1 file has a name that a game cannot keep.\n    " + c.shown + "\n" +
                                 c.hint + "\n");
    }
    Ran lock = game_.run({"lock", c.name}, ada_);
    EXPECT_EQ(lock.status, 1);
    EXPECT_TRUE(lock.err.starts_with("Not locked: 1 file has a name that a game cannot keep.\n    " + c.shown + "\n"))
        << lock.err;
    EXPECT_EQ(sh(ada_, "git rev-parse HEAD"), head);
    EXPECT_EQ(sh(ada_, "git diff --cached --name-only"), "");
    sh(ada_, "mv -- " + testing::shell_quote(c.name) + " renamed.bin");
    run(ada_, {"save", "-m", "Renamed"});
    EXPECT_EQ(sh(ada_, "git ls-files renamed.bin"), "renamed.bin");
    sh(ada_, "git rm -q renamed.bin && git commit -qm Gone");
  }
}

// A rebase of git's own stopped in the middle leaves HEAD on no branch:
// what save says first is the rebase, not a piece of work to start.
TEST_F(SaveProgram, DuringARebaseSaveNamesTheRebaseFirst) {
  sh(ada_, "git checkout -q -b one && echo 1 > x.txt && git add x.txt && git commit -qm One && "
           "git checkout -q -b two main && echo 2 > x.txt && git add x.txt && git commit -qm Two && "
           "(git rebase -q one >/dev/null 2>&1 || true)");
  ASSERT_TRUE(fs::exists(ada_ / ".git" / "rebase-merge")) << sh(ada_, "git status");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"save"},
                                               std::vector<std::string>{"save", "-m", "Cave"}}) {
    Ran refused = game_.run(args, ada_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("Git is in the middle of a rebase here that Tarnel did not start.\n"))
        << refused.err;
    EXPECT_EQ(refused.err.find("tarnel start"), std::string::npos) << refused.err;
  }
}

TEST_F(SaveProgram, ANewLargeFileGoesToGitLfsAndArrivesOnTheOtherComputer) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  TARNEL_REQUIRE_TOOL("script");
  const std::string hero = testing::binary_bytes(2 * 1024 * 1024, 'h');
  ASSERT_EQ(game_.run({"start", "hero"}, ben_).status, 0);
  write(ben_, "art/hero.png", hero);
  Ran saved = run(ben_, {"save", "-m", "Draw the hero"});
  EXPECT_NE(saved.out.find("✓ Backed up to the shared repository.\n"), std::string::npos) << saved.out;
  EXPECT_NE(file(ben_, ".gitattributes").find("filter=lfs"), std::string::npos);
  std::string pointer = sh(ben_, "git cat-file -p HEAD:art/hero.png");
  EXPECT_EQ(pointer + "\n", testing::lfs_pointer_of(hero));
  std::string oid = pointer.substr(pointer.find("sha256:") + 7, 64);
  EXPECT_TRUE(fs::exists(game_.remote() / "lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid));
  ship(ben_, "ben/hero", "Ship the hero");

  // At a terminal the fetch shows its progress, then clears it.
  Ran caught = game_.run_on_terminal({"catch-up"});
  EXPECT_EQ(caught.status, 0) << caught.out;
  EXPECT_NE(caught.out.find(std::string(kEraseLine) + "Fetching large files: "), std::string::npos) << caught.out;
  EXPECT_NE(caught.out.find("✓ Brought in 1 update from main:\n    Ben: Ship the hero\n"), std::string::npos)
      << caught.out;
  EXPECT_TRUE(file(ada_, "art/hero.png") == hero);
  // Git sees the file as unchanged once it reads it through Git LFS.
  EXPECT_EQ(sh(ada_, "git -c filter.lfs.clean='git-lfs clean -- %f' status --porcelain"), "");
}

// Ctrl-C during the back-up must not leave git pushing (in a process group
// of its own, out of the terminal's reach) or anything behind in the
// temporary folder; the program ends by the signal, as the shell expects.
TEST_F(SaveProgram, AnInterruptedBackUpEndsThePushWithItsHook) {
  const fs::path temp_folder = game_.sandbox() / "tmp";
  fs::create_directories(temp_folder);
  game_.sandbox().env().set("TMPDIR", temp_folder.string());
  const fs::path hook_ran = game_.sandbox() / "hook-ran";
  const std::string said_where = testing::shell_quote(hook_ran.string());
  write(game_.remote(), "hooks/pre-receive",
        "#!/bin/sh\necho $$ > " + said_where + ".new && mv " + said_where + ".new " + said_where +
            "\nsleep 60\n");
  fs::permissions(game_.remote() / "hooks/pre-receive", fs::perms::owner_all);

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    write(ada_, std::string("level-") + std::to_string(signal) + ".txt", "a level\n");
    process::Command save;
    save.program = testing::tarnel_program();
    save.args = {"save", "-m", "Add a level"};
    save.in_folder(ada_);
    testing::BackgroundProgram program(save, game_.sandbox() / "said");
    ASSERT_TRUE(testing::wait_for_file(hook_ran)) << file(game_.sandbox().root(), "said");
    int hook = 0;
    std::ifstream(hook_ran) >> hook;
    fs::remove(hook_ran);
    auto group = testing::group_of(hook);
    ASSERT_TRUE(group.has_value());

    program.signal(signal);
    auto ended = program.wait();
    ASSERT_TRUE(ended.has_value()) << "tarnel did not end";
    EXPECT_EQ(ended->signal(), signal);
    EXPECT_FALSE(testing::group_still_running(*group));
    EXPECT_TRUE(fs::is_empty(temp_folder));
    // A person who stopped it is told so; a terminal that went away is not.
    const std::string said = file(game_.sandbox().root(), "said");
    const std::string stopped = "! Stopped before it finished: what was under way may be half done.";
    EXPECT_EQ(said.find(stopped) != std::string::npos, signal != SIGHUP) << said;
    fs::remove(game_.sandbox() / "said");
  }
}

}  // namespace
}  // namespace tarnel::cli
