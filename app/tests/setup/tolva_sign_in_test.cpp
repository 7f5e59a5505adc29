// The set-up's coordination-server row against the loopback server, with
// the per-user keys file in a scratch home.

#include "app/setup/tolva_sign_in.h"

#include "app/setup/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "process/process.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app::setup {
namespace {

using testing::tolva_server::Fault;
using testing::tolva_server::TolvaServer;
using tolva_client::Address;
using tolva_client::Keys;

// Runs curl as a browser would; true when it reached the address.
bool fetch(const std::string& address) {
  process::Command curl;
  curl.program = "curl";
  // `-q` has to come first for curl to skip its settings file. `--location` follows redirects, as
  // the browser sign-in needs. There is no `--fail`, so an HTTP error status still counts as
  // reached.
  curl.args = {"-q", "--silent", "--location", "--max-time",
               "20", "--output", "/dev/null",  address};
  auto ran = process::capture_watched(curl, std::nullopt, {}, {});
  return ran && ran->exit_code == 0;
}

// The next "who is this" answered with `status`.
Fault refusing_me(std::uint16_t status) {
  Fault fault;
  fault.method = "GET";
  fault.path_contains = "/v1/me";
  fault.status = status;
  fault.code = "refused";
  return fault;
}

// Tests get a server with the game studio/jar, owned by ana, and a scratch folder for the keys
// file. `key` is that game's key and `game` its address without one. No session or key is stored
// at the start.
class TolvaSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test goes on without a server.
    if (!server.listening()) GTEST_SKIP() << "the test server did not start";
    env.set("TARNEL_HOME", home.path().string());
    env.unset("TARNEL_TOLVA_LINK");
    server.add_person({"ana", "Ana", "ana@example.com"});
    server.make_game("studio", "jar", "ana");
    key = server.game_key("studio", "jar");
    game = *Address::parse(server.link("studio", "jar"));
  }

  TolvaServer server;
  testing::ScratchFolder home;
  testing::ScopedEnv env;
  std::string key;
  Address game;
};

TEST_F(TolvaSignIn, ALinkWithoutAKeyOrToAnotherGameIsRefused) {
  struct Case {
    std::string link;
    std::string message;
    std::vector<std::string> hints;
  };
  // The first two links have no key. The other three carry the right key but differ from `game` in
  // one part: the server, the game, the studio. All three parts have to match, and the message
  // names the link's game even when that is also "jar".
  const Case cases[] = {
      {server.link("studio", "jar"),
       "That link has no key in it.",
       {"Ask a teammate for one that ends in # and a row of letters."}},
      {"not a link at all",
       "That link has no key in it.",
       {"Ask a teammate for one that ends in # and a row of letters."}},
      {"http://127.0.0.1:1/studio/jar#" + key, "That link is to another game, jar.", {}},
      {server.link("studio", "cup") + "#" + key, "That link is to another game, cup.", {}},
      {server.link("other", "jar") + "#" + key, "That link is to another game, jar.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto signed_in_now = sign_in_to(game, c.link);
    ASSERT_FALSE(signed_in_now.has_value());
    EXPECT_EQ(signed_in_now.error().message, c.message);
    EXPECT_EQ(signed_in_now.error().hints, c.hints);
  }
  // Checked once after the loop, since a key kept by any of the refusals would still be there.
  EXPECT_FALSE(signed_in(game).has_key);
}

// The panel's jobs hand back the row read afresh and the address they were
// given, also when the sign-in was refused.
TEST_F(TolvaSignIn, TheJobsReadTheRowAgainWhateverHappened) {
  // The key is right but the link names "cup", so the job reports a problem, and the row and
  // address returned still belong to `game`.
  SignInTriple refused = sign_in_with_link(game, server.link("studio", "cup") + "#" + key);
  ASSERT_TRUE(refused.problem.has_value());
  EXPECT_EQ(refused.problem->message, "That link is to another game, cup.");
  EXPECT_FALSE(refused.signed_in.has_key);
  EXPECT_EQ(refused.address.game, game.game);

  SignInTriple kept = sign_in_with_link(game, server.link("studio", "jar") + "#" + key);
  // The streamed message is evaluated only when the expectation fails, so an absent problem is not
  // dereferenced.
  EXPECT_FALSE(kept.problem.has_value()) << kept.problem->message;
  EXPECT_TRUE(kept.signed_in.has_key);

  // Signing out ends a session; the key pasted before stays, and the row
  // read afterwards says so.
  SignInTriple out = sign_out_of_server(game);
  EXPECT_TRUE(out.signed_in.has_key);
  EXPECT_FALSE(out.signed_in.has_session);
  EXPECT_EQ(out.address.game, game.game);
}

TEST_F(TolvaSignIn, AGameKeyKeepsItsOwnerWithoutAnEmail) {
  // An old address is put in first, so the empty email below shows that the sign-in cleared it and
  // not merely that none was ever set.
  Keys::update([](Keys& keys) { keys.email = "old@example.com"; }).value();
  ASSERT_TRUE(sign_in_to(game, server.link("studio", "jar") + "#" + key).has_value());
  const Keys keys = Keys::load();
  EXPECT_EQ(keys.kept_key(game), key);
  // A game key belongs to a game, not a person, so the id and name are made from studio and game.
  EXPECT_EQ(keys.id, "key:studio/jar");
  EXPECT_EQ(keys.name, "The key of studio/jar");
  EXPECT_EQ(keys.email, "");
  const SignedIn standing = signed_in(game);
  EXPECT_TRUE(standing.has_key);
  EXPECT_FALSE(standing.has_session);
  EXPECT_EQ(standing.name, "The key of studio/jar");
}

TEST_F(TolvaSignIn, ARefusedKeyWritesNothing) {
  for (std::uint16_t status : {401, 403}) {
    SCOPED_TRACE(status);
    // The fault hits the request that asks whose key this is; the link itself is in order.
    server.fail_next(refusing_me(status));
    ASSERT_FALSE(sign_in_to(game, server.link("studio", "jar") + "#" + key).has_value());
    // Stronger than finding no key: the file must not have been created. path() may itself be
    // empty, so it is tested before use.
    EXPECT_FALSE(Keys::path() && std::filesystem::exists(*Keys::path()));
  }
}

TEST_F(TolvaSignIn, AKeyIsKeptWhenTheServerCannotSayWhoseItIs) {
  for (std::uint16_t status : {500, 404}) {
    server.fail_next(refusing_me(status));
    // The status is added to the key, so the rounds keep different keys, ending in 500 and then
    // 404. The second check cannot pass on the key left by the first.
    ASSERT_TRUE(sign_in_to(game, server.link("studio", "jar") + "#" + key + std::to_string(status))
                    .has_value());
    EXPECT_EQ(Keys::load().kept_key(game), key + std::to_string(status));
  }
  // Nothing answers on this port, so the key is kept without the server's word, and the name stays
  // empty.
  const Address away = *Address::parse("http://127.0.0.1:1/studio/jar");
  ASSERT_TRUE(sign_in_to(away, "http://127.0.0.1:1/studio/jar#" + key).has_value());
  EXPECT_TRUE(signed_in(away).has_key);
  EXPECT_EQ(Keys::load().name, "");
}

TEST_F(TolvaSignIn, AnInvitationIsRedeemedNotKeptAsAKey) {
  // A second session of the game's owner, to invite with.
  const std::string ana = server.add_person({"ana", "Ana", "ana@example.com"});
  const std::string bo = server.add_person({"bo", "Bo", "bo@example.com"});
  // ana owns the studio, so her session is allowed to invite. The invitation then takes the place
  // of the key after the # in an ordinary game link.
  auto invited = tolva_client::Server(server.base(), ana)
                     .invite("studio", "maker", std::nullopt, std::nullopt);
  ASSERT_TRUE(invited.has_value());
  const std::string link = server.link("studio", "jar") + "#" + invited->invite;

  auto unsigned_in = sign_in_to(game, link);
  ASSERT_FALSE(unsigned_in.has_value()) << "an invitation needs someone signed in here to take it";

  // The same link now succeeds because bo's session is stored under the server's base address; the
  // invitation is taken in bo's name.
  Keys::update([&](Keys& keys) { keys.set_session_at(server.base(), bo); }).value();
  auto redeemed = sign_in_to(game, link);
  ASSERT_TRUE(redeemed.has_value()) << redeemed.error().message;
  // The invitation must not end up among the keys, where it would later be offered as if it opened
  // the game.
  EXPECT_EQ(Keys::load().kept_key(game), std::nullopt);
  const auto members = server.team("studio").members;
  EXPECT_TRUE(
      std::any_of(members.begin(), members.end(), [](const auto& m) { return m.person == "bo"; }));
}

constexpr int race_rounds = 25;
constexpr const char* racer = "TARNEL_TEST_RACER";

TEST_F(TolvaSignIn, TwoProcessesSigningInAtOnceLoseNothing) {
  // Two copies of this program keep keys of games of their own at the same
  // time, against a server nothing answers on, so the keys file's load,
  // change and save are all there is.
  auto race = [&](int which, std::optional<process::Captured>& ended) {
    process::Command copy;
    copy.program = std::filesystem::read_symlink("/proc/self/exe");
    copy.args = {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=TolvaSignInRace.DISABLED_KeepsKeys"};
    copy.set_env(racer, std::to_string(which));
    if (auto ran = process::capture_watched(copy, std::nullopt, {}, {})) ended = *ran;
  };
  std::optional<process::Captured> first, second;
  std::thread other([&] { race(1, second); });
  race(0, first);
  other.join();
  for (const auto& ended : {first, second}) {
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->exit_code, 0) << ended->stdout_bytes;
    EXPECT_NE(ended->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos)
        << ended->stdout_bytes;
  }
  // The copies keep g0-0 to g0-24 and g1-0 to g1-24, so 2 × 25 = 50 keys. If one process saved
  // over a change it had not loaded, the count would be lower.
  EXPECT_EQ(Keys::load().keys.size(), 2u * race_rounds);
}

// One side of TwoProcessesSigningInAtOnceLoseNothing, run only by it.
TEST(TolvaSignInRace, DISABLED_KeepsKeys) {
  const char* which = std::getenv(racer);
  ASSERT_NE(which, nullptr);
  for (int round = 0; round < race_rounds; ++round) {
    const std::string link =
        "http://127.0.0.1:1/studio/g" + std::string(which) + "-" + std::to_string(round);
    // Copy 1 in round 3 keeps "key3" for studio/g1-3. The copy's number in the game's name keeps
    // the two sides from writing the same entry, so the total shows any loss.
    ASSERT_TRUE(
        sign_in_to(*Address::parse(link), link + "#key" + std::to_string(round)).has_value());
  }
}

TEST_F(TolvaSignIn, TheBrowserSignInKeepsASession) {
  server.set_browser_person("ana");
  std::thread browser;
  // The opener returns while curl runs on a thread of its own, as a real browser would. The thread
  // captures its own copy of the page address, because the reference may not outlive the callback.
  auto begun = begin_at_browser(server.base(), [&](const std::string& page) {
    browser = std::thread([page] { fetch(page); });
    return true;
  });
  ASSERT_TRUE(begun.has_value()) << begun.error().message;
  auto looked = look_at_browser(server.base(), **begun);
  // Joined before the assertions below, since a failed one returns at once, and destroying a
  // thread that is still joinable ends the program.
  browser.join();
  ASSERT_TRUE(looked.has_value()) << looked.error().message;
  EXPECT_TRUE(*looked);
  EXPECT_TRUE(signed_in(game).has_session);
  EXPECT_EQ(signed_in(game).name, "Ana");

  ASSERT_TRUE(sign_out_of_tarnel(game).has_value());
  EXPECT_FALSE(signed_in(game).has_session);
  // With the session gone there is nothing left to sign out of, and that has to be an error with a
  // message rather than a silent success.
  auto again = sign_out_of_tarnel(game);
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().message.empty());
}

TEST_F(TolvaSignIn, NoBrowserClosesTheListenerAndPointsElsewhere) {
  std::string page;
  auto begun = begin_at_browser(server.base(), [&](const std::string& address) {
    page = address;
    // Returning false says that no browser opened; the address is saved first, because it holds
    // the listener's port.
    return false;
  });
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().message, "No browser could be opened on this computer.");
  EXPECT_EQ(begun.error().hints,
            std::vector<std::string>{"Paste a link that has a key in it, or sign in from a "
                                     "terminal with a code: tarnel login --code"});
  // The listener's address sits inside the page's address in percent-encoded form, where %3A is
  // the colon before the port.
  constexpr std::string_view listener = "127.0.0.1%3A";
  const auto at = page.find(listener);
  ASSERT_NE(at, std::string::npos) << page;
  // The port is the run of digits after the match. With the match at 20 and its 12 characters,
  // "5000%2F" starts at 32 and its digits end at 36, so the length is 36 - 20 - 12 = 4.
  const std::string port =
      page.substr(at + listener.size(), page.find_first_not_of("0123456789", at + listener.size()) -
                                            at - listener.size());
  ASSERT_FALSE(port.empty()) << page;
  // A listener still open would let curl connect and fetch() return true, so false shows that the
  // port was closed.
  EXPECT_FALSE(fetch("http://127.0.0.1:" + port + "/callback"));
}

}  // namespace
}  // namespace tarnel::app::setup
