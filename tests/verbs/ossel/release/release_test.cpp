// Releasing a hosted game's build from B's folder through the core: the
// refusals of a build that fails, runs too long, changes the game, leaves
// nothing to start, holds a private key or leads out of the game, and of
// names no channel may have; each leaves the folder and the server's refs
// as they were. Also the races the publishing step tells apart.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "ossel/content.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "verbs/ossel/desk/history_team.h"
#include "verbs/ossel/release/channels.h"
#include "verbs/ossel/release/release.h"
#include "verbs/ossel/release/take_back.h"
#include "workspace/journal/journal.h"

namespace tarnel::verbs::ossel::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;
using tarnel::testing::ScopedEnv;
using tarnel::testing::tolva_server::Fault;

// One web target whose build is the script the test names in an
// environment variable, so that every case shares main's project file.
constexpr std::string_view kProject =
    R"({"release": {"targets": {"web": {"build": "sh \"$RELEASE_TEST_BUILD\"", "output": "build/web", "launch": "index.html"}}}})";

constexpr std::string_view kWebBuild = "mkdir -p build/web && echo '<html>' > build/web/index.html\n";

class Releasing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"tarnel.json", bytes_of(kProject)},
                             {".gitignore", bytes_of("build/\n")},
                             {"level.txt", bytes_of("one\n")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);
  }

  // The build the next release runs.
  void build_does(std::string_view script) {
    scripts_.write("build.sh", script);
    env_.set("RELEASE_TEST_BUILD", (scripts_ / "build.sh").string());
  }

  TarnelResult<void> release_b(std::string channel, process::Duration limit = kBuildLimit) {
    context::Context context = team_.open_b();
    ReleaseArgs args;
    args.channel = std::move(channel);
    args.build_limit = limit;
    return release(context, args);
  }

  // The game's files in B's folder, its state and the builds' folder aside.
  std::map<std::string, std::string> game_files() {
    std::map<std::string, std::string> files;
    const fs::path top = team_.b_folder();
    for (auto at = fs::recursive_directory_iterator(top); at != fs::recursive_directory_iterator(); ++at) {
      const std::string relative = fs::relative(at->path(), top).string();
      if (relative == ".tarnel" || relative == "build") {
        at.disable_recursion_pending();
        continue;
      }
      if (at->is_regular_file()) files[relative] = platform::read_file(at->path()).value_or("");
    }
    return files;
  }

  std::map<std::string, cas::Hash32> refs() { return team_.server().game("team", "game").refs; }

  HistoryTeam team_;
  cas::Hash32 m0_;
  tarnel::testing::ScratchFolder scripts_;
  ScopedEnv env_;
};

TEST_F(Releasing, RefusesWhatMustNotReachPlayersAndChangesNothing) {
  struct Case {
    std::string_view name;
    std::string channel;
    std::string script;
    std::string message;
    std::string details;  // a part of them; empty: no check
  };
  fs::create_directories(scripts_ / "elsewhere");
  const std::string outside = fs::canonical(scripts_ / "elsewhere").string();
  const std::vector<Case> cases = {
      {"a build that fails", "beta", "echo compiling; echo 'no such file: main.c' >&2; exit 3",
       "Not released: the web build failed.", "compiling\nno such file: main.c"},
      {"a build past its limit", "beta", "echo started; sleep 30", "Not released: the web build failed.",
       "started\n\nTimed out."},
      {"a build that writes into the game", "beta", std::string(kWebBuild) + "echo two > level.txt\n",
       "Not released: 1 file changed while the game was being built.", "level.txt"},
      {"a build that leaves no folder", "beta", "true", "Not released: the web build left no folder build/web.", ""},
      {"a build with nothing to start", "beta", "mkdir -p build/web && echo x > build/web/other.html",
       "Not released: the web build has no file index.html, which is what is to be started.", ""},
      {"a build with a private key", "beta",
       std::string(kWebBuild) +
           "printf '%s\\n' '-----BEGIN PRIVATE KEY-----' MIIE '-----END PRIVATE KEY-----' > build/web/server.pem\n",
       "Not released: 1 file of the build should probably not be given to players.\n"
       "    web/server.pem: looks like it holds passwords or keys",
       ""},
      {"a build whose folder leads out", "beta", "mkdir -p build && ln -s '" + outside + "' build/web",
       "Not released: build/web, where the web build should be, leads out of the game's folder.", outside},
      {"a build with a link out of it", "beta", std::string(kWebBuild) + "ln -s ../../../secret build/web/secret",
       "Not released: in the web build, \"secret\" is a link to \"../../../secret\", which points out of the build.",
       ""},
      {"a build that copies the project's git folder", "beta",
       std::string(kWebBuild) + "mkdir -p build/web/.git && echo x > build/web/.git/config",
       "Not released: in the web build, \".git\" is kept out of every game.", ""},
      {"a channel in capitals", "Beta", std::string(kWebBuild), "\"Beta\" cannot be the name of a channel.", ""},
      {"a channel that is a path", "../main", std::string(kWebBuild), "\"../main\" cannot be the name of a channel.",
       ""},
      {"a channel of 33 letters", std::string(33, 'a'), std::string(kWebBuild),
       "\"" + std::string(33, 'a') + "\" cannot be the name of a channel.", ""},
  };
  const std::map<std::string, std::string> files = game_files();
  const std::map<std::string, cas::Hash32> before = refs();
  for (const Case& one : cases) {
    fs::remove_all(team_.b_folder() / "build");
    build_does(one.script);
    auto released = release_b(one.channel, 2s);
    ASSERT_FALSE(released) << one.name;
    EXPECT_EQ(released.error().message(), one.message) << one.name;
    EXPECT_NE(released.error().details().find(one.details), std::string::npos)
        << one.name << ": " << released.error().details();
    EXPECT_EQ(refs(), before) << one.name;
    // A build that wrote into the game changed it itself; nothing else may.
    if (one.details == "level.txt") tarnel::testing::ScratchFolder::write_file(team_.b_folder() / "level.txt", "one\n");
    EXPECT_EQ(game_files(), files) << one.name;
  }
}

TEST_F(Releasing, ABuildPastItsLimitEndsWithEverythingItStarted) {
  // The shell waits on a helper that would change the game later: stopping
  // the shell alone would let it.
  build_does("(sleep 2; echo late > level.txt) & wait\n");
  auto released = release_b("beta", 300ms);
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().kind(), ErrorKind::CheckFailed);
  EXPECT_TRUE(released.error().details().ends_with("Timed out.")) << released.error().details();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(platform::read_file(team_.b_folder() / "level.txt").value(), "one\n");
}

TEST_F(Releasing, TheBuildDoesNotSeeTheGamesLinkAndItsHelpersEndWithIt) {
  // A link to another server: this computer's own key still reaches the game.
  env_.set("TARNEL_TOLVA_LINK", "tarnel://example.invalid/team/game#secret-key");
  build_does(std::string(kWebBuild) + "echo \"${TARNEL_TOLVA_LINK-none}\" > build/web/link.txt\n"
                                      "(sleep 2; echo late > level.txt) &\n");
  auto released = release_b("beta");
  ASSERT_TRUE(released) << released.error() << "\n" << released.error().details();
  EXPECT_EQ(platform::read_file(team_.b_folder() / "build/web/link.txt").value(), "none\n");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(platform::read_file(team_.b_folder() / "level.txt").value(), "one\n");
}

TEST_F(Releasing, UnsavedWorkRefusesBeforeAnyBuildAndAFolderBehindMainIsCaughtUpFirst) {
  build_does(std::string(kWebBuild));
  tarnel::testing::ScratchFolder::write_file(team_.b_folder() / "level.txt", "mine\n");
  auto refused = release_b("beta");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not released: 1 change here is not part of main yet (level.txt).");
  EXPECT_EQ(refused.error().hints(),
            std::vector<std::string>{"Ship it first: tarnel ship. A release is always of what main is."});
  EXPECT_FALSE(fs::exists(team_.b_folder() / "build")) << "nothing was built";
  tarnel::testing::ScratchFolder::write_file(team_.b_folder() / "level.txt", "one\n");

  const cas::Hash32 m1 = team_.commit_on_a(main_commit(CommitKind::Ship, {m0_}, 2, "Ana", "Second level"),
                                           {{"level.txt", bytes_of("two\n")}}, m0_);
  team_.move_ref("refs/main", m0_, m1);
  team_.lines.clear();
  auto released = release_b("beta");
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(platform::read_file(team_.b_folder() / "level.txt").value(), "two\n");
  EXPECT_NE(desk::testing::all_lines(team_.lines).find("Second level"), std::string::npos)
      << desk::testing::all_lines(team_.lines);
  context::Context context = team_.open_b();
  EXPECT_EQ(context.ossel->commit(refs().at("refs/releases/beta")).value().parents.front(), m1);
}

TEST_F(Releasing, AnAgentsBuildWaitsForAPersonAndAPublicChannelIsForAnyone) {
  build_does(std::string(kWebBuild));
  ReleaseArgs args;
  args.channel = "live";
  {
    context::Context context = team_.open_b(context::Mode::Agent);
    context.agent = "an agent";
    auto refused = release(context, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Not released: an agent made this build, and nobody has looked over what is in it yet.");
    EXPECT_EQ(refused.error().kind(), ErrorKind::NeedsPerson);
  }
  {
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    context::ContextSetup setup;
    setup.folder = team_.b_folder();
    setup.mode = context::Mode::Window;
    std::vector<std::string> said;
    setup.out = [&](std::string_view line) { said.emplace_back(line); };
    setup.confirm = [](std::string_view) { return context::kNo; };
    context::Context context = context::Context::open(std::move(setup)).value();
    context.agent = "an agent";
    ASSERT_TRUE(release(context, args));
    EXPECT_EQ(said, (std::vector<std::string>{"• An agent is making this build.", "Nothing was released."}));
  }
  EXPECT_FALSE(fs::exists(team_.b_folder() / "build")) << "nothing was built";
  EXPECT_FALSE(refs().contains("refs/releases/live"));

  team_.lines.clear();
  ASSERT_TRUE(release_b("live"));
  ASSERT_FALSE(team_.lines.empty());
  EXPECT_TRUE(team_.lines.back().starts_with("  Anyone can play it: tarnel play ")) << team_.lines.back();
  EXPECT_TRUE(team_.lines.back().ends_with("/team/game")) << team_.lines.back();
}

TEST_F(Releasing, ASwapLostThreeTimesIsWonOnTheFourthAndLostFourTimesRefuses) {
  build_does(std::string(kWebBuild));
  Fault moved;
  moved.method = "POST";
  moved.path_contains = "/cas-ref";
  moved.status = 409;
  moved.body = R"({"error":"cas_mismatch","message":"The ref moved.","actual_old":null})";
  moved.times = 4;
  team_.server().fail_next(moved);
  auto lost = release_b("beta");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Not released: others kept releasing to beta at the same moment.");
  EXPECT_FALSE(refs().contains("refs/releases/beta"));

  moved.times = 3;
  team_.server().fail_next(moved);
  team_.lines.clear();
  auto won = release_b("beta");
  ASSERT_TRUE(won) << won.error();
  EXPECT_TRUE(refs().contains("refs/releases/beta"));
  EXPECT_TRUE(team_.lines.back().starts_with("  People with a key to the game can play it: tarnel play "))
      << desk::testing::all_lines(team_.lines);
  EXPECT_TRUE(team_.lines.back().ends_with("/team/game --channel beta")) << team_.lines.back();
}

TEST_F(Releasing, TheSameBuildAgainSendsNothingAndTakingBackGoesDownTheChain) {
  build_does(std::string(kWebBuild));
  ASSERT_TRUE(release_b("beta"));
  const cas::Hash32 first = refs().at("refs/releases/beta");
  team_.lines.clear();
  ASSERT_TRUE(release_b("beta"));
  EXPECT_EQ(team_.lines.back(), "• beta has this very build already.");
  EXPECT_EQ(refs().at("refs/releases/beta"), first);

  build_does(std::string(kWebBuild) + "echo two > build/web/two.txt\n");
  ASSERT_TRUE(release_b("beta"));
  const cas::Hash32 second = refs().at("refs/releases/beta");
  {
    context::Context context = team_.open_b();
    const tarnel::ossel::Commit build = context.ossel->commit(second).value();
    EXPECT_EQ(build.number, 1u);
    EXPECT_EQ(build.parents, (std::vector<cas::Hash32>{m0_, first}));
    EXPECT_EQ(build.kind, tarnel::ossel::CommitKind::Release);
  }

  {
    context::Context context = team_.open_b();
    team_.server().forget_seen();
    auto heard = channels(context);
    ASSERT_TRUE(heard) << heard.error();
    ASSERT_EQ(heard->size(), 1u);
    EXPECT_EQ(heard->front().number, 0u) << "the folder last heard of beta before its second build";
    EXPECT_TRUE(team_.server().seen().empty()) << "the list never asks the server";
    desk::Desk desk = desk::testing::open_desk(context);
    ASSERT_TRUE(desk.server_state());
  }
  {
    context::Context context = team_.open_b();
    auto listed = channels(context);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "beta");
    EXPECT_EQ(listed->front().number, 1u);
    EXPECT_TRUE(listed->front().has_build_before);
    EXPECT_FALSE(listed->front().is_public);
    EXPECT_EQ(listed->front().targets, std::vector<std::string>{"web"});
  }

  context::Context asking = team_.open_b();
  auto nobody = take_back(asking, "beta", false, false);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message(), "Nothing was changed.");
  EXPECT_EQ(nobody.error().hints(), std::vector<std::string>{"To go ahead: tarnel undo --release beta --yes"});
  EXPECT_EQ(refs().at("refs/releases/beta"), second);

  context::Context agent = team_.open_b(context::Mode::Agent);
  agent.agent = "an agent";
  auto unagreed = take_back(agent, "beta", false, true);
  ASSERT_FALSE(unagreed);
  EXPECT_EQ(unagreed.error().kind(), ErrorKind::NeedsPerson);
  auto unconfirmed = take_back(agent, "beta", true, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().hints(),
            std::vector<std::string>{
                "To go ahead: the \"undo\" tool with release: \"beta\", looked: true, confirm: true"});
  EXPECT_EQ(refs().at("refs/releases/beta"), second);

  context::Context context = team_.open_b();
  ASSERT_TRUE(take_back(context, "beta", false, true));
  EXPECT_EQ(refs().at("refs/releases/beta"), first);
  EXPECT_EQ(team_.lines.back(), "✓ beta is back at the build before.");
  ASSERT_TRUE(take_back(context, "beta", false, true));
  EXPECT_FALSE(refs().contains("refs/releases/beta"));
  EXPECT_EQ(team_.lines.back(), "✓ beta is down.");
  auto nothing = take_back(context, "beta", false, true);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "Nothing is on beta.");
}

// Publishing again reads only the build's files whose stamp changed: bytes
// changed under an unchanged stamp go unseen, which is what shows the file
// was not read; any other change of the stamp, and a stamp taken too close
// to the file's last change, has the file read again.
TEST_F(Releasing, PublishingAgainReadsOnlyTheFilesWhoseStampChanged) {
  const fs::path web = team_.b_folder() / "build/web";
  const std::int64_t now = workspace::journal::wall_clock_ns();
  const std::int64_t settled = now - 10'000'000'000;
  const std::int64_t ahead = now + 3'600'000'000'000;
  struct Case {
    std::string name;
    std::int64_t first_time;
    std::int64_t second_time;
    std::string published_second;
  };
  const std::vector<Case> cases = {
      {"kept.txt", settled, settled, "kept one\n"},
      {"touched.txt", settled, settled + 1'000'000'000, "touched 2\n"},
      {"ahead.txt", ahead, ahead, "ahead two\n"},
  };
  const auto write = [&](const std::string& name, std::string_view bytes, std::int64_t time) {
    tarnel::testing::ScratchFolder::write_file(web / name, bytes);
    ASSERT_FALSE(platform::set_modified_ns(web / name, time));
  };
  fs::create_directories(web);
  write("index.html", "<html>\n", settled);
  write("kept.txt", "kept one\n", settled);
  write("touched.txt", "touched 1\n", settled);
  write("ahead.txt", "ahead one\n", ahead);
  build_does(":\n");
  ASSERT_TRUE(release_b("beta"));
  ASSERT_TRUE(fs::exists(team_.b_folder() / ".tarnel/release-stamps"));

  const std::uint64_t inode = platform::status_no_follow(web / "kept.txt")->inode;
  write("kept.txt", "kept two\n", settled);
  write("touched.txt", "touched 2\n", settled + 1'000'000'000);
  write("ahead.txt", "ahead two\n", ahead);
  ASSERT_EQ(platform::status_no_follow(web / "kept.txt")->inode, inode) << "the file was not written in place";
  ASSERT_TRUE(release_b("beta"));

  context::Context context = team_.open_b();
  const tarnel::ossel::Commit build = context.ossel->commit(refs().at("refs/releases/beta")).value();
  for (const Case& one : cases) {
    auto spec = tarnel::ossel::content::file_at(*context.ossel, build.tree_root, "web/" + one.name).value();
    ASSERT_TRUE(spec) << one.name;
    const platform::Bytes bytes = tarnel::ossel::content::read_whole(*context.ossel, *spec).value();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), one.published_second) << one.name;
  }

  // A damaged record of stamps is no record: every file is read again.
  tarnel::testing::ScratchFolder::write_file(team_.b_folder() / ".tarnel/release-stamps", "damaged");
  ASSERT_TRUE(release_b("beta"));
  const tarnel::ossel::Commit third = context.ossel->commit(refs().at("refs/releases/beta")).value();
  auto kept = tarnel::ossel::content::file_at(*context.ossel, third.tree_root, "web/kept.txt").value();
  ASSERT_TRUE(kept);
  const platform::Bytes bytes = tarnel::ossel::content::read_whole(*context.ossel, *kept).value();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept two\n");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::release
