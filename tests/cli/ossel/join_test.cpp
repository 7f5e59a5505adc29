// `tarnel join`, `invite` and `fill-in` through the built program: a game
// begun from a real Godot project, a teammate joining by an invitation and
// another by the game's key, and the joins that are refused with nothing
// written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "process/process.h"
#include "support/built_paths.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ran;
using testing::tolva_server::TolvaServer;

// Drives the built program as three people against one test server, each with a home folder of
// their own under a shared scratch folder. Ana and Bo are signed in, while Cy has no session and
// gets in by the game's key. Ana begins a game from a folder, others join it into new folders, and
// a recursive diff against Ana's folder shows whether everything arrived. The refusals compare the
// paths on disk before and after, and the last test kills a join and has fill-in complete it.
class HostedJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    sign_in("ana", server_.add_person({"ana", "Ana", "ana@example.com"}));
    sign_in("bo", server_.add_person({"bo", "Bo", "bo@example.com"}));
    // Cy gets a home but no session, which is what makes the joins by key and the refused invite
    // mean something.
    fs::create_directories(home("cy"));
    server_.make_game("team", "game", "ana");
  }

  fs::path home(const std::string& who) const { return root_ / (who + "-home"); }
  void sign_in(const std::string& who, const std::string& session) {
    fs::create_directories(home(who));
    // Set before the keys are updated, because the update runs in this process and has to land in
    // this person's home. Each sign-in replaces the value the one before set.
    env_.set("TARNEL_HOME", home(who).string());
    ASSERT_TRUE(tolva_client::Keys::update(
        [&](tolva_client::Keys& keys) { keys.set_session_at(server_.base(), session); }));
  }

  Ran tarnel(const std::string& who, const fs::path& where, const std::vector<std::string>& args) {
    process::Command command = testing::tarnel_command(args, where, home(who));
    return testing::run_captured(command, std::nullopt, 300s);
  }

  // Ana begins "team/game" in `a` with one file.
  void ana_begins() {
    root_.write("a/level.txt", "one\n");
    Ran began = tarnel("ana", root_ / "a", {"join", server_.link("team", "game")});
    ASSERT_EQ(began.status, 0) << began.err;
  }

  TolvaServer server_;
  testing::ScratchFolder root_;
  testing::ScopedEnv env_;
};

TEST_F(HostedJoin, AGodotProjectBegunIsJoinedByInvitationAndByKeyAlike) {
  TARNEL_REQUIRE_SHARED_DATA(godot, "engines/godot/2d/dodge_the_creeps");
  TARNEL_REQUIRE_TOOL("diff");
  const fs::path a = root_ / "a";
  // Works on a copy, so the shared project itself is never changed by the join.
  fs::copy(godot, a, fs::copy_options::recursive);
  // The engine's own ignore lines decide what is the game's.
  fs::remove(a / ".gitignore");
  // Something the editor keeps for itself, put there before the game is begun. The diffs below
  // leave .godot out.
  root_.write("a/.godot/editor/cache.cfg", "the editor's own");

  const std::string link = server_.link("team", "jar");
  // SetUp makes team/game only, so team/jar does not exist yet and a plain join has to refuse
  // instead of making it.
  Ran unasked = tarnel("ana", a, {"join", link});
  EXPECT_EQ(unasked.status, 1);
  EXPECT_NE(unasked.err.find("There is no team/jar yet."), std::string::npos) << unasked.err;
  EXPECT_NE(unasked.err.find("say so with --create"), std::string::npos) << unasked.err;

  Ran began = tarnel("ana", a, {"join", link, "--create"});
  ASSERT_EQ(began.status, 0) << began.err;
  EXPECT_NE(began.out.find("✓ Made team/jar."), std::string::npos) << began.out;
  EXPECT_NE(began.out.find("✓ Began jar on Tarnel Ossel ("), std::string::npos) << began.out;
  // The file was removed above, so its being here shows that beginning the game wrote a new one.
  EXPECT_TRUE(fs::exists(a / ".gitignore"));

  Ran invited = tarnel("ana", a, {"invite", "--email", "bo@example.com"});
  ASSERT_EQ(invited.status, 0) << invited.err;
  const std::size_t at = invited.out.find(link + "#inv_");
  ASSERT_NE(at, std::string::npos) << invited.out;
  // Takes the text from the start of the link up to the end of its line: a link found at 40 with
  // the newline at 100 gives 60 characters.
  const std::string invitation = invited.out.substr(at, invited.out.find('\n', at) - at);

  // The folder is given as a bare name, so it is made in the directory the program runs in, here
  // the scratch folder.
  Ran joined = tarnel("bo", root_.path(), {"join", invitation, "b"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_NE(joined.out.find("✓ You are in the team team now, as a maker."), std::string::npos)
      << joined.out;
  EXPECT_NE(joined.out.find("✓ Joined jar in " + (root_ / "b").string() + "."), std::string::npos)
      << joined.out;
  // diff ends with 0 only when it finds no difference, including files that are on one side alone.
  // The .tarnel folders are left out, as each copy keeps its own.
  EXPECT_EQ(testing::run_shell("cd " + testing::shell_quote(root_.path().string()) +
                               " && diff -r -x .tarnel -x .godot a b"),
            0);

  Ran by_key =
      tarnel("cy", root_.path(), {"join", link + "#" + server_.game_key("team", "jar"), "c"});
  ASSERT_EQ(by_key.status, 0) << by_key.err;
  EXPECT_EQ(testing::run_shell("cd " + testing::shell_quote(root_.path().string()) +
                               " && diff -r -x .tarnel -x .godot a c"),
            0);
  // A key from a link is nobody: the team is its people's to look after.
  Ran nobody = tarnel("cy", root_ / "c", {"invite"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("not signed in"), std::string::npos) << nobody.err;
}

TEST_F(HostedJoin, RefusesWithoutWritingAnything) {
  TARNEL_REQUIRE_TOOL("git");
  ana_begins();
  const std::string link = server_.link("team", "game") + "#" + server_.game_key("team", "game");
  // Only the repository is made, not repo/level, so the refusal has to come from looking at the
  // folders above the one asked for.
  ASSERT_EQ(testing::run_shell("git init -q " + testing::shell_quote((root_ / "repo").string())),
            0);
  root_.write("full/mine.txt", "mine");

  struct Refusal {
    std::string link;
    std::string folder;
    std::string says;
  };
  // The first three rows have a good link and an unfit folder; the others have a folder that does
  // not exist yet and a link that is malformed or names no game Bo is in.
  const Refusal refusals[] = {
      {link, "repo/level", "repo/level is kept with git."},
      {link, "a/sub", "a/sub is in a game already."},
      {link, "full", "full already has something in it."},
      {"team/game", "d", "That is not a link to a game."},
      {server_.link("team", "game") + "/more", "d", "That is not a link to a game."},
      {server_.link("team", "none"), "d", "There is no team/none that you are in."},
  };
  for (const Refusal& refusal : refusals) {
    // Taken anew for every row, so each refusal is judged by itself.
    const auto before = tarnel::testing::paths_below(root_.path());
    Ran refused = tarnel("bo", root_.path(), {"join", refusal.link, refusal.folder});
    EXPECT_EQ(refused.status, 1) << refusal.folder;
    EXPECT_NE(refused.err.find(refusal.says), std::string::npos) << refused.err;
    std::set<std::string> after = tarnel::testing::paths_below(root_.path());
    // Bo's home is left out on both sides, since the program may keep files of its own there; the
    // rule is about the folders a join is asked to fill.
    std::erase_if(after, [](const std::string& path) { return path.starts_with("bo-home"); });
    std::set<std::string> expected = before;
    std::erase_if(expected, [](const std::string& path) { return path.starts_with("bo-home"); });
    EXPECT_EQ(after, expected) << refusal.says;
  }
}

// A join killed while it lays keeps what it laid listed; `tarnel fill-in`
// lays only the rest.
TEST_F(HostedJoin, AJoinKilledWhileLayingIsFilledInWithTheRest) {
  for (int i = 0; i < 3000; ++i) {
    // Starting at 10000 keeps every name five digits long, up to 12999, so order by name is also
    // order by number and 10000.txt comes first. The contents go through the alphabet: file 27 is
    // 200 times the letter b.
    root_.write("a/f/" + std::to_string(10000 + i) + ".txt",
                std::string(200, static_cast<char>('a' + i % 26)));
  }
  Ran began = tarnel("ana", root_ / "a", {"join", server_.link("team", "game")});
  ASSERT_EQ(began.status, 0) << began.err;

  process::Command command = testing::tarnel_command(
      {"join", server_.link("team", "game") + "#" + server_.game_key("team", "game"), "c"},
      root_.path(), home("cy"));
  const int null = ::open("/dev/null", O_RDWR);
  auto child = process::Child::start(command, null, null, null);
  ::close(null);
  ASSERT_TRUE(child);
  // The journal grows past its first, empty form once a batch is laid.
  const fs::path journal = root_ / "c/.tarnel/journal";
  auto one_batch_listed = [&] {
    std::error_code missing;
    // When the journal is missing, file_size gives the largest possible number, which is over the
    // limit too; the error code keeps that from counting as a batch.
    return fs::file_size(journal, missing) > 50000 && !missing;
  };
  const auto give_up = std::chrono::steady_clock::now() + 240s;
  while (child->running() && !one_batch_listed() && std::chrono::steady_clock::now() < give_up) {
    // Waits at most a millisecond between looks at the journal, and leaves the loop as soon as the
    // child has ended.
    if (process::wait_until(*child, std::chrono::steady_clock::now() + 1ms).value_or(std::nullopt))
      break;
  }
  const bool killed = child->running() && ::kill(child->pid(), SIGKILL) == 0;
  (void)process::wait(*child);
  // A join that finished leaves nothing for fill-in to lay, so the test is skipped, not failed.
  if (!killed) GTEST_SKIP() << "the join ended before it could be cut short";

  // The file's inode is kept from before fill-in, to be compared after it.
  struct stat first {};
  ASSERT_EQ(::stat((root_ / "c/f/10000.txt").c_str(), &first), 0) << "the first batch was laid";
  Ran filled = tarnel("cy", root_ / "c", {"fill-in"});
  ASSERT_EQ(filled.status, 0) << filled.err;
  EXPECT_NE(filled.out.find(" files. Every file is here."), std::string::npos) << filled.out;
  struct stat after {};
  ASSERT_EQ(::stat((root_ / "c/f/10000.txt").c_str(), &after), 0);
  // Equal contents would not tell a file left alone from one laid again, but a new file moved into
  // its place would have another inode.
  EXPECT_EQ(after.st_ino, first.st_ino) << "a file already laid is not laid again";
  EXPECT_EQ(testing::run_shell("cd " + testing::shell_quote(root_.path().string()) +
                               " && diff -r -x .tarnel a c"),
            0);
}

}  // namespace
}  // namespace tarnel::cli
