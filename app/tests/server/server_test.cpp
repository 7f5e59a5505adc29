/*
 * Checks the calls that sign a computer in and out, name, create, adopt and move games, and serve
 * a cache. The Hosted tests run them against a TolvaServer on the loopback address, with
 * TARNEL_HOME in a scratch folder, so the keys file belongs to the test. A test first stores a
 * session with sign_in, may queue a Fault, then makes the call and looks at its result, the files
 * on disk and the server's own records. The serve_cache tests need no such server: they gather
 * callbacks under a mutex and wait on a condition variable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <algorithm>
#include <thread>

#include "app/server/account.h"
#include "app/server/addresses.h"
#include "app/server/cache.h"
#include "app/server/jobs.h"
#include "app/server/made.h"
#include "app/server/move.h"
#include "app/server/problems.h"
#include "support/game_team.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app::server {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::tolva_server::Fault;
using testing::tolva_server::TolvaServer;
using tolva_client::Keys;
using tolva_client::TolvaError;

// 501 is the case to watch: a 5xx status alone does not count, only those that say to try later.
// The loop also ties the message to the same choice, so an error shows the could-not-reach words
// exactly when is_offline_or_busy says yes.
TEST(Offline, OnlyNoAnswerAndBusyStatusesCount) {
  const std::pair<TolvaError, bool> cases[] = {
      {TolvaError::unreachable("refused"), true},
      {TolvaError::server(429, "busy", ""), true},
      {TolvaError::server(503, "busy", ""), true},
      {TolvaError::server(504, "busy", ""), true},
      {TolvaError::server(501, "no", ""), false},
      {TolvaError::server(404, "not_found", ""), false},
      {TolvaError::nonsense("?"), false},
  };
  for (const auto& [error, offline] : cases) {
    SCOPED_TRACE(error.to_string());
    EXPECT_EQ(is_offline_or_busy(error), offline);
    EXPECT_EQ(problem_of(error).message == "Could not reach Tarnel.", offline);
  }
  const Problem problem = offline_problem(TolvaError::unreachable("no route"));
  EXPECT_EQ(problem.hints, std::vector<std::string>{"Check this computer's connection to the internet, and try again."});
  EXPECT_NE(problem.details.find("no route"), std::string::npos);
}

TEST(Addresses, FormsOfAGamesAddress) {
  // Names are cut at 24 characters: these 30 letters end at x, the 24th. In the last case a to w
  // is 23 letters and the space becomes a dash in 24th place, so the cut would end on a dash,
  // which is dropped too.
  EXPECT_EQ(name_in_address("Abcdefghijklmnopqrstuvwxyzabcd"), "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(name_in_address("  My Game!  "), "my-game");
  EXPECT_EQ(name_in_address("?!*"), std::nullopt);
  EXPECT_EQ(name_in_address("abcdefghijklmnopqrstuvw yz"), "abcdefghijklmnopqrstuvw") << "no dash left at the cut";

  // address() takes names only in their finished form and does not mend them: a capital is
  // refused, not lowered. The double dash is what parts the pieces of a web address, as in
  // live--game--team below, so a name may not hold one.
  EXPECT_TRUE(address("https://tolva.example", "team", "game"));
  EXPECT_FALSE(address("https://tolva.example", "Team", "game"));
  EXPECT_FALSE(address("https://tolva.example", "team", "a--b"));

  auto on_default = *address(std::string(tolva_client::kDefaultServer), "team", "game");
  EXPECT_EQ(web_address(on_default, "live"), "https://live--game--team." + std::string(kWebDomain));
  // Only the server's spelling changes in the copy, so the missing web address can come from
  // nothing else. The comparison is by exact letters, though host names themselves ignore case.
  auto shouted = on_default;
  shouted.server = "https://TOLVA.tarnel.dev";
  EXPECT_EQ(web_address(shouted, "live"), std::nullopt) << "another server, even by letter case only";

  EXPECT_EQ(host("https://tolva.example:8443"), "tolva.example:8443");
  EXPECT_EQ(host("tolva.example"), "tolva.example");
}

// Every request after the first (the name check) is refused.
Fault refuse_all_but_the_first() {
  // skip lets one request through, and times is set far above what one call sends, so the refusals
  // do not run out halfway through the call or its cleaning up.
  Fault fault;
  fault.status = 403;
  fault.code = "forbidden";
  fault.times = 1000;
  fault.skip = 1;
  return fault;
}

// One computer (its own TARNEL_HOME) signed in to the loopback server.
class Hosted : public ::testing::Test {
 protected:
  // The two variables are unset so that a setting from the shell running the tests cannot reach
  // the code. The person is made an owner of team, and the session exists on the server only:
  // until a test calls sign_in, this computer is not signed in.
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    env_.unset("TARNEL_TOLVA_LINK");
    env_.unset("TARNEL_TOLVA");
    env_.set("TARNEL_HOME", (root_ / "home").string());
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "games");
    session_ = server_.add_person({"ana", "Ana", "ana@example.com"}, "ana-laptop");
    server_.set_member("team", "ana", "owner");
  }

  void sign_in(const std::string& session) {
    ASSERT_TRUE(Keys::update([&](Keys& keys) { keys.set_session_at(server_.base(), session); }));
  }
  // address() gives nothing for a name in the wrong form and the result is used unchecked, so pass
  // only names such as jar or castle.
  tolva_client::Address game(const std::string& name) { return *address(server_.base(), "team", name); }

  // Members are destroyed in reverse order, so env_ goes before root_, the folder that TARNEL_HOME
  // points into.
  TolvaServer server_;
  ScratchFolder root_;
  testing::ScopedEnv env_;
  std::string session_;
};

TEST_F(Hosted, AGameNameIsFreeUntilItHasAVersion) {
  // Kind 11 is what a call gives when this computer has no session; SigningOutOneComputer expects
  // the same.
  EXPECT_EQ(must_be_free(game("jar")).error().kind, 11) << "nobody signed in";
  sign_in(session_);
  EXPECT_TRUE(must_be_free(game("jar"))) << "no such game yet";
  server_.make_game("team", "jar", "ana");
  EXPECT_TRUE(must_be_free(game("jar"))) << "made, but with no version";

  // The game made on the server just above has no version yet, so create may still take its name.
  // It is create that gives the game a version, and from then on the same check refuses.
  auto made = create(root_ / "games", " Jar ", game("jar"), Engine::Godot);
  ASSERT_TRUE(made) << made.error().message << "\n" << made.error().details;
  auto taken = must_be_free(game("jar"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "team already has a game called jar.");
  EXPECT_EQ(taken.error().hints, std::vector<std::string>{"Join that one with its link, or give this one another name."});
}

TEST_F(Hosted, CreatingWritesThePinAndTheIgnoreFileAndBeginsTheGame) {
  sign_in(session_);
  auto made = create(root_ / "games", "Castle", game("castle"), Engine::Unity);
  ASSERT_TRUE(made) << made.error().message << "\n" << made.error().details;
  EXPECT_EQ(made->folder, root_ / "games" / "Castle");
  EXPECT_EQ(made->address, game("castle"));
  EXPECT_TRUE(made->began || made->made_team.has_value());
  // The pin is the running program's own version with a v in front and a newline behind, compared
  // as a whole file, so stray blanks would fail as well.
  EXPECT_EQ(testing::read_file_text(made->folder / ".tarnel-version"), "v" + std::string(work::own_version()) + "\n");
  EXPECT_EQ(testing::read_file_text(made->folder / ".gitignore"), engine::gitignore(Engine::Unity));
  EXPECT_FALSE(fs::exists(made->folder / ".gitattributes"));
  EXPECT_TRUE(server_.game("team", "castle").refs.contains("refs/main"));
}

TEST_F(Hosted, AFailedCreateTakesBackOnlyWhatItWrote) {
  sign_in(session_);
  const fs::path mac = root_ / "games" / "Castle";
  fs::create_directories(mac);
  // This file was there before the call, so it has to outlive the failure, while the pin and the
  // ignore file have to go. Comparing the whole set of paths catches both a lost file and one left
  // behind.
  ScratchFolder::write_file(mac / ".DS_Store", "the person's Finder settings");
  // The name check goes through; everything after it is refused.
  server_.fail_next(refuse_all_but_the_first());
  auto made = create(root_ / "games", "Castle", game("castle"), Engine::Unity);
  ASSERT_FALSE(made);
  EXPECT_EQ(testing::paths_below(mac), std::set<std::string>{".DS_Store"});

  auto fresh = create(root_ / "games", "Keep", game("keep"), std::nullopt);
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(fs::exists(root_ / "games" / "Keep")) << "a folder the call made goes whole";
}

TEST_F(Hosted, AdoptingChoosesTheBackendByTheAddress) {
  sign_in(session_);
  const fs::path folder = root_ / "games" / "jar";
  fs::create_directories(folder);
  ScratchFolder::write_file(folder / "level.txt", "one\n");
  auto made = adopt_game(folder, std::nullopt, work::Identity{"Ana", "ana@example.com"}, game("jar"), {});
  ASSERT_TRUE(made) << made.error().message << "\n" << made.error().details;
  // adopt_game can end in more than one kind of result, and Made is the one for an address on this
  // server. The ASSERT comes first because std::get throws when another kind is held.
  ASSERT_TRUE(std::holds_alternative<Made>(*made));
  EXPECT_GT(std::get<Made>(*made).files, 0u);
  EXPECT_FALSE(fs::exists(folder / ".git")) << "the identity is for git-kept games only";

  auto again = adopt_game(folder, std::nullopt, std::nullopt, game("jar"), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "This folder is already part of a game.");
}

TEST_F(Hosted, AnAdoptTheServerRefusesPutsTheFilesBack) {
  sign_in(session_);
  const fs::path folder = root_ / "games" / "jar";
  fs::create_directories(folder);
  // The byte e9 is not valid UTF-8 here. Putting the file back by way of decoded text could change
  // it, so the test asks for the same bytes as before.
  const std::string ignore = "# caf\xe9\nBuild/\n";
  ScratchFolder::write_file(folder / ".gitignore", ignore);
  ScratchFolder::write_file(folder / "level.txt", "one\n");
  server_.fail_next(refuse_all_but_the_first());
  auto made = adopt(folder, game("jar"), Engine::Godot, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(testing::read_file_text(folder / ".gitignore"), ignore);
  EXPECT_FALSE(fs::exists(folder / ".tarnel-version"));
  EXPECT_TRUE(fs::exists(folder / "level.txt"));
}

TEST_F(Hosted, TheAccountListsTeamsAndComputersAndKeepsThePerson) {
  sign_in(session_);
  // The result has two layers: the outer one fails when the question could not be answered, and
  // the inner one is empty when nobody is signed in there. Both have to be checked before the
  // account is read.
  auto account_now = account(server_.base());
  ASSERT_TRUE(account_now) << account_now.error().message;
  ASSERT_TRUE(*account_now);
  const Account& shown = **account_now;
  EXPECT_EQ(shown.who.name, "Ana");
  EXPECT_EQ(shown.owned(), std::vector<std::string>{"team"});
  ASSERT_EQ(shown.computers.size(), 1u);
  EXPECT_TRUE(shown.computers[0].this_one);
  EXPECT_EQ(shown.computers[0].name, "ana-laptop");
  // sign_in stored only the session, so the address in the keys file was written by account()
  // itself.
  EXPECT_EQ(Keys::load().email, "ana@example.com");

  EXPECT_EQ(account("https://nowhere.example").value(), std::nullopt) << "not signed in there";
}

TEST_F(Hosted, ASessionTheServerRefusesIsForgotten) {
  sign_in("no-such-session");
  auto account_now = account(server_.base());
  ASSERT_TRUE(account_now) << account_now.error().message;
  // A refused session is not an error to the caller: the outer result is good and the inner one
  // empty, as if nobody had signed in. The next line shows that it was also taken out of the keys
  // file.
  EXPECT_FALSE(*account_now);
  EXPECT_FALSE(Keys::load().session_at(server_.base()));
}

// Forgetting a refused session and noting who the person is change the
// keys file under its lock: another process signing in to other servers at
// the same time loses nothing.
TEST_F(Hosted, ForgettingRacesAnotherProcessWithoutLosingItsWrites) {
  constexpr int kRounds = 15;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits TARNEL_HOME and so writes to the same keys file. It leaves by _exit, which
  // runs no destructors or exit handlers, so the fixture and gtest are not wound up twice. Its
  // only report is the exit status.
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kRounds; ++i) {
      ok = ok && Keys::update([i](Keys& keys) {
                  keys.set_session_at("https://tolva" + std::to_string(i) + ".example", "token" + std::to_string(i));
                }).has_value();
    }
    ::_exit(ok ? 0 : 1);
  }
  // Each round changes the file three times: it stores a session, has it forgotten, and notes the
  // name. A change that read the file before the child's write and saved after it would lose that
  // write.
  for (int i = 0; i < kRounds; ++i) {
    sign_in("refused-" + std::to_string(i));
    auto shown = account(server_.base());
    EXPECT_TRUE(shown && !*shown);
    EXPECT_TRUE(work::note_who("Ana " + std::to_string(i), "ana@example.com"));
  }
  int status = 0;
  // Waiting for the child comes before the load, so all its writes are in. The 15 sessions left
  // are tolva0 to tolva14, this server's last one is forgotten, and the name is the last round's,
  // Ana 14.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Keys keys = Keys::load();
  EXPECT_EQ(keys.sessions.size(), static_cast<std::size_t>(kRounds)) << "every other server's session is kept";
  EXPECT_FALSE(keys.session_at(server_.base()));
  EXPECT_EQ(keys.name, "Ana " + std::to_string(kRounds - 1));
}

TEST_F(Hosted, SigningInWithACode) {
  auto device = begin_code(server_.base());
  ASSERT_TRUE(device) << device.error().message;
  EXPECT_EQ(look_for_code(server_.base(), *device), Typed::Pending);

  // The fault is narrowed to the one request that asks about the code. A 503 has to read as
  // Pending and not as a failure, or one busy moment would end a sign-in the person could still
  // approve.
  Fault busy;
  busy.method = "POST";
  busy.path_contains = "/login/token";
  busy.status = 503;
  busy.code = "busy";
  server_.fail_next(busy);
  EXPECT_EQ(look_for_code(server_.base(), *device), Typed::Pending) << "a busy server is asked again";

  server_.approve_device(device->user_code, "ana");
  EXPECT_EQ(look_for_code(server_.base(), *device), Typed::SignedIn);
  EXPECT_TRUE(Keys::load().session_at(server_.base()));

  auto refused = begin_code(server_.base());
  ASSERT_TRUE(refused);
  server_.refuse_device(refused->user_code);
  EXPECT_EQ(look_for_code(server_.base(), *refused).error().message, "This computer was not let in.");

  // Slowing down for early polls is turned off and asked for by poll number, so the first poll
  // gets it however fast the test runs. The timing is set before begin_code asks for the new code.
  server_.set_device_timing({.interval = 1, .expires_in = 600, .slow_down_when_early = false, .slow_down_polls = {1}});
  auto slow = begin_code(server_.base());
  ASSERT_TRUE(slow);
  EXPECT_EQ(look_for_code(server_.base(), *slow), Typed::SlowDown);
}

TEST_F(Hosted, SigningOutOneComputer) {
  EXPECT_EQ(sign_out_of(server_.base(), "s1").error().kind, 11);
  EXPECT_EQ(sign_out_of(server_.base(), "s1").error().message,
            "This computer is not signed in to " + host(server_.base()) + ".");
  sign_in(session_);
  auto shown = account(server_.base());
  ASSERT_TRUE(shown && *shown);
  // The id comes from the account's own list, where this computer is the only entry, so the call
  // ends the very session it is made with.
  ASSERT_TRUE(sign_out_of(server_.base(), (*shown)->computers[0].id));
  EXPECT_FALSE(*account(server_.base())) << "the session is over on the server";
}

TEST_F(Hosted, TheServerNamedIsTheOneSignedIn) {
  // With no server named, the choice falls to the one this computer is signed in to, and to the
  // default only when there is none.
  EXPECT_EQ(named(std::nullopt), std::string(tolva_client::kDefaultServer));
  sign_in(session_);
  EXPECT_EQ(named(std::nullopt), server_.base());
}

TEST_F(Hosted, MovingAGitKeptGameSendsEachLineAsItIsSaid) {
  TARNEL_REQUIRE_TOOL("git");
  TARNEL_REQUIRE_TOOL("git-lfs");
  sign_in(session_);
  testing::GameTeam team;
  env_.set("TARNEL_HOME", (root_ / "home").string());  // the team's sandbox sets its own
  const fs::path ana = team.clone("ana", "Ana");
  std::vector<std::string> sent;
  // The line is a view, so it is copied into a string to outlast the callback. The same lines in
  // the same order must also come back as the result, so a caller may use either.
  auto moved = move_onto(ana, game("jar"), [&](std::string_view line) { sent.emplace_back(line); });
  ASSERT_TRUE(moved) << moved.error().message << "\n" << moved.error().details;
  EXPECT_EQ(*moved, sent);
  EXPECT_FALSE(sent.empty());
  EXPECT_TRUE(server_.game("team", "jar").refs.contains("refs/main"));
  EXPECT_TRUE(fs::exists(ana / ".tarnel"));

  // Another clone has nothing of the move in its folder, so this refusal comes from the server
  // already having the game.
  auto again = move_onto(team.clone("bo", "Bo"), game("jar"), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "team already has a game called jar.");
}

TEST(ServeCache, StopsWhenAskedAndEndsOnce) {
  ScratchFolder home;
  testing::ScopedEnv env;
  env.set("TARNEL_HOME", home.path().string());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  int ends = 0;
  std::optional<work::Problem> ending;
  auto stop = serve_cache(
      home.path(), true,
      [&](std::string_view line) {
        std::lock_guard held(lock);
        lines.emplace_back(line);
        changed.notify_all();
      },
      [&](std::optional<work::Problem> problem) {
        std::lock_guard held(lock);
        ++ends;
        ending = std::move(problem);
        changed.notify_all();
      });
  // The callbacks take the same lock, so they get in only while wait_for has let go of it. Waiting
  // for a line or an end means that a start that fails shows at once and not after 30 seconds.
  std::unique_lock held(lock);
  ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return !lines.empty() || ends > 0; }));
  stop->store(true);
  ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return ends > 0; }));
  EXPECT_FALSE(ending) << ending->message;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Stopping."), lines.end());
  // The lock has to be free during the pause, or a second end would wait for it and never be
  // counted.
  held.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ends, 1);
}

TEST(ServeCache, AServerThatCannotStartEndsOnceWithItsProblem) {
  ScratchFolder folder;
  folder.write("not-a-folder", "x");
  testing::ScopedEnv env;
  // The home is a plain file, so nothing can be opened below it and the start has to fail.
  env.set("TARNEL_HOME", (folder / "not-a-folder").string());
  std::mutex lock;
  std::condition_variable changed;
  int ends = 0;
  std::optional<work::Problem> ending;
  std::vector<std::string> lines;
  auto stop = serve_cache(
      folder.path(), false,
      [&](std::string_view line) {
        std::lock_guard held(lock);
        lines.emplace_back(line);
      },
      [&](std::optional<work::Problem> problem) {
        std::lock_guard held(lock);
        ++ends;
        ending = std::move(problem);
        changed.notify_all();
      });
  std::unique_lock held(lock);
  // Only the end wakes this wait, and the line callback does not notify. By then the problem is
  // filled in, no line has been said, and the stop flag is still unset, since a failed start does
  // not set it.
  ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return ends > 0; }));
  ASSERT_TRUE(ending) << "a store that cannot be opened is the end's problem";
  EXPECT_FALSE(ending->message.empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(stop->load());
}

}  // namespace
}  // namespace tarnel::app::server
