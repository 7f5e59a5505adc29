// `tarnel login` and `tarnel logout` through the built program, against the
// loopback server: in a browser that a script plays, with a code approved
// on the server as soon as the program shows it, and signing out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "support/built_paths.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"
#include "tolva_client/server.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ran;
using testing::tolva_server::DeviceTiming;
using testing::tolva_server::Request;
using testing::tolva_server::TolvaServer;

class SignInProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    fs::create_directories(home());
    env_.set("TARNEL_HOME", home().string());
    server_.add_person({"ana", "Ana", "ana@example.com"}, "phone");
    server_.set_browser_person("ana");
    root_.write("browser", "#!/bin/sh\nexec curl -q -s -L -o /dev/null \"$1\"\n");
    fs::permissions(root_ / "browser", fs::perms::owner_all);
  }

  fs::path home() const { return root_ / "home"; }
  std::string named() const { return server_.base().substr(7); }  // without "http://"

  // Runs tarnel in the scratch folder; `watch` sees its output as it comes.
  Ran tarnel(const std::vector<std::string>& args, const std::string& browser,
             const std::function<void(std::string_view)>& watch = nullptr) {
    process::Command command = testing::tarnel_command(args, root_.path(), home());
    command.set_env("TARNEL_BROWSER", browser).remove_env("TARNEL_TOLVA");
    return testing::run_captured(command, std::nullopt, 60s, watch);
  }

  // What a run must never show: a session kept or handed out.
  void shows_no_token(const Ran& ran) {
    for (const auto& [server, token] : tolva_client::Keys::load().sessions) {
      EXPECT_EQ(ran.out.find(token), std::string::npos);
      EXPECT_EQ(ran.err.find(token), std::string::npos);
    }
    EXPECT_EQ(ran.out.find("sess-"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.err.find("sess-"), std::string::npos) << ran.err;
  }

  // The code the program shows, once its whole line has come.
  static std::optional<std::string> code_in(std::string_view out) {
    const std::size_t at = out.find("WXYZ-");
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = out.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(out.substr(at, end - at));
  }

  // Runs `tarnel login --code`, playing the person who types the code shown
  // once `asks` requests (the device request, then the asks) have reached
  // the server. Gives the run and the code.
  std::pair<Ran, std::string> sign_in_by_code(std::size_t asks) {
    std::mutex lock;
    std::string user_code;
    std::thread person([&] {
      for (int tries = 0; tries < 600; ++tries) {
        std::this_thread::sleep_for(50ms);
        std::lock_guard hold(lock);
        if (!user_code.empty() && polls().size() >= asks) {
          server_.approve_device(user_code, "ana");
          return;
        }
      }
    });
    Ran ran = tarnel({"login", server_.base(), "--code"}, "/bin/false", [&](std::string_view out) {
      std::optional<std::string> code = code_in(out);
      if (!code) return;
      std::lock_guard hold(lock);
      user_code = *code;
    });
    person.join();
    return {std::move(ran), user_code};
  }

  std::vector<Request> polls() const {
    std::vector<Request> found;
    for (const Request& request : server_.seen()) {
      if (request.path == "/login/token" || request.path == "/login/device") found.push_back(request);
    }
    return found;
  }

  TolvaServer server_;
  testing::ScratchFolder root_;
  testing::ScopedEnv env_;
};

TEST_F(SignInProgram, SignsInThroughTheBrowser) {
  TARNEL_REQUIRE_TOOL("curl");
  Ran ran = tarnel({"login", server_.base()}, (root_ / "browser").string());
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.ends_with("✓ Signed in to " + named() + " as Ana.\n")) << ran.out;
  shows_no_token(ran);
  const tolva_client::Keys keys = tolva_client::Keys::load();
  const auto token = keys.session_at(server_.base());
  ASSERT_TRUE(token);
  EXPECT_EQ(keys.id, "ana");
  EXPECT_TRUE(tolva_client::Server(server_.base(), *token).me());
  struct stat kept {};
  ASSERT_EQ(::stat(tolva_client::Keys::path()->c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0600u);

  // Refused in the browser: nothing kept, and the program says so.
  server_.set_browser_person("");
  Ran refused = tarnel({"login", server_.base()}, (root_ / "browser").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Nobody signed in, so this computer was not signed in."), std::string::npos)
      << refused.err;
  EXPECT_EQ(tolva_client::Keys::load().session_at(server_.base()), token);
}

TEST_F(SignInProgram, ShowsThePageWhenNoBrowserStarts) {
  TARNEL_REQUIRE_TOOL("curl");
  std::optional<std::thread> person;
  Ran ran = tarnel({"login", server_.base()}, (root_ / "no-such-browser").string(), [&](std::string_view out) {
    const std::size_t at = out.find("    http");
    if (person || at == std::string_view::npos) return;
    const std::size_t end = out.find('\n', at);
    if (end == std::string_view::npos) return;
    const std::string page(out.substr(at + 4, end - at - 4));
    person.emplace([page] { testing::run_shell("curl -q -s -L -o /dev/null " + testing::shell_quote(page)); });
  });
  if (person) person->join();
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Open this page in a browser on this computer to sign in:\n    " +
                                  server_.base() + "/login?redirect_uri="))
      << ran.out;
  EXPECT_TRUE(ran.out.ends_with("✓ Signed in to " + named() + " as Ana.\n")) << ran.out;
}

TEST_F(SignInProgram, SignsInWithACodeAskingNoMoreOftenThanTheServerAllows) {
  DeviceTiming timing;
  timing.interval = 1;
  timing.slow_down_when_early = true;
  timing.slow_down_polls = {2};
  server_.set_device_timing(timing);
  // The person types the code once this computer has asked twice.
  const auto [ran, user_code] = sign_in_by_code(3);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out, "On another computer or a phone, open " + server_.base() + "/login/device and type:\n" +
                         "    " + user_code + "\n" +
                         "The page says which computer it lets in. Only go on if it is this one, and you asked "
                         "for this.\n" +
                         "✓ Signed in to " + named() + " as Ana.\n");
  shows_no_token(ran);

  // The device request, two asks a second apart, then one six seconds
  // after the server asked for five more.
  const std::vector<Request> asked = polls();
  ASSERT_EQ(asked.size(), 4u);
  const std::chrono::milliseconds least[] = {1000ms, 1000ms, 6000ms};
  for (std::size_t i = 1; i < asked.size(); ++i) {
    const auto gap = asked[i].arrived - asked[i - 1].arrived;
    EXPECT_GE(gap, least[i - 1]) << "ask " << i;
    EXPECT_LT(gap, least[i - 1] + 3s) << "ask " << i;
  }
}

TEST_F(SignInProgram, WaitsThroughAServerThatStopsAnsweringWhileItAsks) {
  testing::tolva_server::Fault busy;
  busy.method = "POST";
  busy.path_contains = "/login/token";
  busy.status = 503;
  server_.fail_next(busy);
  testing::tolva_server::Fault cut = busy;
  cut.status.reset();
  cut.delivery.raw = "";
  server_.fail_next(cut);
  // The device request and two asks that got no answer.
  const auto [ran, user_code] = sign_in_by_code(3);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.ends_with("✓ Signed in to " + named() + " as Ana.\n")) << ran.out;
  EXPECT_EQ(polls().size(), 4u);
}

TEST_F(SignInProgram, SaysWhyACodeDidNotSignIn) {
  struct Case {
    std::string name;
    std::uint64_t expires_in;
    bool refuse;
    std::string said;
  };
  const Case cases[] = {
      {"run out", 2, false, "The code was not used in time, so this computer was not signed in.\n"},
      {"refused", 600, true, "This computer was not let in.\n"},
  };
  for (const Case& c : cases) {
    DeviceTiming timing;
    timing.expires_in = c.expires_in;
    server_.set_device_timing(timing);
    Ran ran = tarnel({"login", server_.base(), "--code"}, "/bin/false", [&](std::string_view out) {
      std::optional<std::string> code = code_in(out);
      if (c.refuse && code) server_.refuse_device(*code);
    });
    EXPECT_EQ(ran.status, 1) << c.name;
    EXPECT_TRUE(ran.err.starts_with(c.said)) << c.name << ": " << ran.err;
    EXPECT_TRUE(tolva_client::Keys::load().sessions.empty()) << c.name;
  }
}

TEST_F(SignInProgram, SignsOutOfEveryComputerOfThePerson) {
  const std::string phone = server_.add_person({"ana", "Ana", "ana@example.com"}, "phone");
  const std::string laptop = server_.add_person({"ana", "Ana", "ana@example.com"}, "laptop");
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.id = "ana";
    keys.set_session_at(server_.base(), laptop);
  }));
  Ran ran = tarnel({"logout", server_.base(), "--all"}, "/bin/false");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "✓ Signed out of " + named() + " on every computer.\n");
  EXPECT_FALSE(tolva_client::Server(server_.base(), phone).me());
  EXPECT_FALSE(tolva_client::Server(server_.base(), laptop).me());
  EXPECT_TRUE(tolva_client::Keys::load().sessions.empty());

  Ran again = tarnel({"logout", server_.base()}, "/bin/false");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(again.err.starts_with("This computer is not signed in to " + named() + ".\n")) << again.err;
  EXPECT_NE(again.err.find("Sign in: tarnel login"), std::string::npos) << again.err;
}

// The command that the hints of joining name: each server this computer
// keeps a session for, the person it is there and their teams; a session
// that ended and a server that does not answer each say so, and nothing
// kept is an error with the way in.
TEST_F(SignInProgram, WhoamiSaysWhoThisComputerIsOnEachServer) {
  Ran nobody = tarnel({"whoami"}, "/bin/false");
  EXPECT_EQ(nobody.status, 1);
  EXPECT_TRUE(nobody.err.starts_with("This computer is not signed in to Tarnel.\n")) << nobody.err;
  EXPECT_NE(nobody.err.find("Sign in: tarnel login"), std::string::npos) << nobody.err;

  const std::string session = server_.add_person({"ana", "Ana", "ana@example.com"}, "laptop");
  server_.set_member("acme", "ana", "maker");
  server_.set_member("blue", "ana", "owner");
  TolvaServer other;
  ASSERT_TRUE(other.listening());
  const std::string other_named = other.base().substr(7);
  const std::string gone = other.add_person({"bo", "Bo", "bo@example.com"}, "laptop");
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.set_session_at(server_.base(), session);
    keys.set_session_at(other.base(), "sess-ended");
  }));
  Ran ran = tarnel({"whoami"}, "/bin/false");
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string ana = "Signed in to " + named() + " as Ana (ana@example.com), in 2 teams:\n    acme (maker)\n    blue (owner)\n";
  const std::string ended = "! The session on " + other_named + " has ended. Sign in again: tarnel login " + other_named + "\n";
  // Kept by address, so the two come in the order of their addresses.
  EXPECT_EQ(ran.out, server_.base() < other.base() ? ana + ended : ended + ana);
  shows_no_token(ran);

  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.set_session_at(other.base(), gone);
    keys.set_session_at("http://127.0.0.1:1", "sess-nobody-listens");
  }));
  Ran in_no_team = tarnel({"whoami"}, "/bin/false");
  EXPECT_EQ(in_no_team.status, 0) << in_no_team.err;
  EXPECT_TRUE(in_no_team.out.starts_with("! 127.0.0.1:1 could not be asked who this computer is there: "))
      << in_no_team.out;
  EXPECT_NE(in_no_team.out.find("Signed in to " + other_named + " as Bo (bo@example.com), in no team yet.\n"),
            std::string::npos)
      << in_no_team.out;
}

}  // namespace
}  // namespace tarnel::cli
