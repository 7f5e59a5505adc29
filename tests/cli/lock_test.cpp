// Holding files and letting go through the built tarnel program, with a
// teammate's clone of the same remote beside the game.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "support/tarnel_program.h"
#include "verbs/locks/lock.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::shell_quote;
using verbs::locks::lock_ref;

// The game is Ana's folder, on her work ana/jar; Ben's clone is on ben/jar.
// Each signs as themselves, at the real time.
class LockProgram : public ::testing::Test {
 protected:
  // The order matters: the jar is pushed to main before Ben clones, so both folders start with the
  // same file, and each person then moves to a branch of their own, whose name the locks record.
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    // Git takes these variables over user.name and user.email. Left set, they would give Ana and
    // Ben the same identity, and the messages that name a holder could not tell them apart.
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
                             "GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE"}) {
      sandbox().env().unset(name);
    }
    sandbox().sh(ana(), "git config user.name Ana && git config user.email ana@example.com");
    sandbox().write(ana(), "assets/Jar.rbxm", "jar\n");
    sandbox().commit_all(ana(), "A jar");
    sandbox().sh(ana(), "git push -q origin main && git checkout -q -b ana/jar");
    // A clone checks out the branch that the remote's HEAD names. Pointing it at main makes sure
    // Ben's folder has the jar, whatever default branch the bare repository was made with.
    sandbox().sh(game_.remote(), "git symbolic-ref HEAD refs/heads/main");
    sandbox().sh(sandbox().root(), "git clone -q remote.git ben");
    ben_ = sandbox().root() / "ben";
    sandbox().sh(ben_, "git config user.name Ben && git config user.email ben@example.com && "
                       "git checkout -q -b ben/jar");
  }
  testing::GitSandbox& sandbox() { return game_.sandbox(); }
  const fs::path& ana() const { return game_.game(); }
  // "<target> <work>" of each lock ref, as the remote or a clone has them.
  std::string locks_in(const fs::path& repo) {
    // A lock is a commit whose subject is the file and whose body names the work. "assets/Jar.rbxm
    // Tarnel-Branch: ana/jar" becomes "assets/Jar.rbxm ana/jar"; lines without that trailer are
    // dropped, and sorting makes the result independent of ref order. With no locks the answer is
    // empty.
    return sandbox().sh(repo, "git for-each-ref --format='%(contents:subject) %(contents:body)' refs/tarnel/locks/ | "
                              "sed -n 's/ Tarnel-Branch: \\([^ ]*\\).*/ \\1/p' | sort");
  }
  std::string remote_locks() { return locks_in(game_.remote()); }

  testing::TarnelGame game_{TARNEL_PROGRAM};
  fs::path ben_;
};

const std::string kHeld =
    "✓ You now hold assets/Jar.rbxm for \"Jar\".\n"
    "  No other work can ship a change to it until this work ships.\n"
    "  To let go sooner: tarnel unlock and the file\n";
const std::string kLetGo = "✓ Let go of assets/Jar.rbxm. Other work can hold it now.\n";

TEST_F(LockProgram, AHeldFileIsALockRefOnTheRemoteUntilLetGoByFileOrById) {
  Ran held = game_.run({"lock", "assets/Jar.rbxm"});
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, kHeld);
  // The listing covers all of refs/tarnel/, so the comparison also shows that the lock is the one
  // ref made there.
  EXPECT_EQ(sandbox().sh(game_.remote(), "git for-each-ref --format='%(refname) %(contents:subject)' refs/tarnel/"),
            lock_ref("assets/Jar.rbxm") + " assets/Jar.rbxm\n");

  Ran by_path = game_.run({"unlock", (ana() / "assets/Jar.rbxm").string()});
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_EQ(by_path.out, kLetGo);
  EXPECT_EQ(remote_locks(), "");

  // From a folder inside the game, a path is read from there; an id means
  // the same anywhere.
  const fs::path assets = ana() / "assets";
  Ran from_inside = game_.run({"lock", "../assets/Jar.rbxm"}, assets);
  ASSERT_EQ(from_inside.status, 0) << from_inside.err;
  EXPECT_EQ(from_inside.out, kHeld);
  // The id is the hash of the object that the lock ref points to. Its first 8 characters are
  // enough for unlock, and taking them also drops the newline that git prints.
  std::string id = sandbox().sh(game_.remote(), "git for-each-ref --format='%(objectname)' refs/tarnel/locks/");
  Ran by_id = game_.run({"unlock", id.substr(0, 8)}, assets);
  ASSERT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_EQ(by_id.out, kLetGo);
  EXPECT_EQ(remote_locks(), "");
}

TEST_F(LockProgram, TwoClonesRacingForOneFileLeaveExactlyOneHolder) {
  for (int round = 0; round < 3; ++round) {
    Ran ran[2];
    const fs::path folders[2] = {ana(), ben_};
    // The latch opens when both threads have arrived, so the two programs start as close together
    // as threads allow. Three rounds give the race more than one chance to fall differently.
    std::latch start(2);
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      // The index is copied because the loop goes on changing it. Each thread writes its own
      // element of `ran`, and the results are read after both are joined, so no lock is needed.
      racers[i] = std::thread([&, i] {
        start.arrive_and_wait();
        ran[i] = game_.run({"lock", "assets/Jar.rbxm"}, folders[i]);
      });
    }
    for (std::thread& racer : racers) racer.join();

    // The two sides differ when exactly one run succeeded, so this fails both when two people hold
    // the file and when nobody does.
    ASSERT_NE(ran[0].status == 0, ran[1].status == 0) << ran[0].err << ran[1].err;
    int winner = ran[0].status == 0 ? 0 : 1;
    const Ran& lost = ran[1 - winner];
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out, "");
    // The loser can fail in two ways: it sees the winner's lock and names the holder, or it sees
    // none yet and the remote turns its push down.
    EXPECT_TRUE(lost.err.starts_with("Not locked: " + std::string(winner == 0 ? "Ana" : "Ben") + " holds assets/Jar.rbxm") ||
                lost.err.starts_with("Could not lock: GitHub did not accept it."))
        << lost.err;
    std::string work = winner == 0 ? "ana/jar" : "ben/jar";
    EXPECT_EQ(remote_locks(), "assets/Jar.rbxm " + work + "\n");
    // Nothing of the loser's attempt is left in its own clone either.
    EXPECT_EQ(locks_in(folders[1 - winner]).find(winner == 0 ? "ben/jar" : "ana/jar"), std::string::npos);

    // The winner lets go so that the next round starts with a free file.
    ASSERT_EQ(game_.run({"unlock", "assets/Jar.rbxm"}, folders[winner]).status, 0);
  }
}

// Ben's hold is tried from Ana's folder in three ways: without a terminal, with the command that
// the refusal prints, and at a terminal with a no and then a yes. The remote's lock list is read
// after each to show whether the hold moved.
TEST_F(LockProgram, ATeammatesFileIsTakenOnlyWithAYes) {
  TARNEL_REQUIRE_TOOL("script");
  ASSERT_EQ(game_.run({"lock", "assets/Jar.rbxm"}, ben_).status, 0);

  // No terminal to ask at: nothing changes, and the answer says how to go ahead.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"unlock", "assets/Jar.rbxm"},
                                               std::vector<std::string>{"unlock", "assets/Jar.rbxm", "--yes"}}) {
    Ran asked = game_.run(args);
    EXPECT_EQ(asked.status, 1);
    EXPECT_EQ(asked.out, "");
    // The match stops at "(taken " because the time after it changes from run to run. Adding a
    // bare --yes to the path gets the same refusal as leaving it out.
    EXPECT_TRUE(asked.err.starts_with("Ben holds assets/Jar.rbxm for \"Jar\" (taken "))
        << asked.err;
    EXPECT_NE(
        asked.err.find(
            "\n  That work is not on GitHub: it has shipped, or nothing was ever saved on it.\n"
            "Letting it go means anyone can change the file. If that work is still changing it, "
            "somebody's changes will have to be redone.\n\n"
            "Nothing was changed. To go ahead: tarnel unlock "),
        std::string::npos)
        << asked.err;
    EXPECT_EQ(remote_locks(), "assets/Jar.rbxm ben/jar\n");
  }

  // The command it gives, pasted into a shell.
  Ran asked = game_.run({"unlock", "Jar.rbxm"});
  // The suggested command is the last thing printed, so the text from the last "tarnel unlock " to
  // the end is the command and a newline, which pop_back removes.
  std::string line = asked.err.substr(asked.err.rfind("tarnel unlock "));
  line.pop_back();
  EXPECT_TRUE(line.ends_with(" --yes")) << line;
  Ran pasted = game_.run_pasted(line, ana());
  EXPECT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(pasted.out,
            "✓ Ben no longer holds assets/Jar.rbxm for \"Jar\". Nobody holds it now.\n");
  EXPECT_EQ(remote_locks(), "");

  // At a terminal the person is asked.
  ASSERT_EQ(game_.run({"lock", "assets/Jar.rbxm"}, ben_).status, 0);
  Ran kept = game_.run_on_terminal({"unlock", "assets/Jar.rbxm"}, "n\n");
  // Answering no is a normal end with status 0, unlike the refusal without a terminal, which ends
  // with 1.
  EXPECT_EQ(kept.status, 0);
  EXPECT_NE(kept.out.find("Let go anyway? [y/N] "), std::string::npos) << kept.out;
  EXPECT_TRUE(kept.out.ends_with("Nothing was changed.\n")) << kept.out;
  EXPECT_EQ(remote_locks(), "assets/Jar.rbxm ben/jar\n");
  Ran taken = game_.run_on_terminal({"unlock", "assets/Jar.rbxm"}, "y\n");
  EXPECT_EQ(taken.status, 0) << taken.out;
  EXPECT_TRUE(taken.out.ends_with("✓ Ben no longer holds assets/Jar.rbxm for \"Jar\". Nobody holds it now.\n"))
      << taken.out;
  EXPECT_EQ(remote_locks(), "");
}

// The project file names the remote, so its name is outside input that a
// hint must quote for the shell it is pasted into.
TEST_F(LockProgram, ARemoteNameFromTheProjectFileIsQuotedInTheHint) {
  // If a shell expanded this name, it would run touch and leave a file called pwned. ${IFS} stands
  // in for the space, which a git remote name cannot hold.
  const std::string name = "up$(touch${IFS}pwned)";
  sandbox().write(ana(), "tarnel.json", "{\"remote\": \"" + name + "\"}\n");
  Ran refused = game_.run({"lock", "assets/Jar.rbxm"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "This project is not connected to GitHub yet, so there is nowhere to keep locks.\n"
            "Connect it first: git remote add '" + name + "' <the project's GitHub address>\n");

  // The hint is cut before its "<the project's GitHub address>" placeholder and run with a real
  // path in a fresh repository. The remote must then carry the name letter for letter, and no
  // pwned file may exist, which shows that the quotes held.
  std::string hint = refused.err.substr(refused.err.find("git remote add"));
  std::string command = hint.substr(0, hint.find(" <the"));
  fs::path other = sandbox().init("other");
  sandbox().sh(other, command + " " + shell_quote(game_.remote().string()));
  EXPECT_EQ(sandbox().sh(other, "git remote"), name + "\n");
  EXPECT_FALSE(fs::exists(other / "pwned"));
}

}  // namespace
}  // namespace tarnel::cli
