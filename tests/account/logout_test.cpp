// Signing out: which server is meant, what the server is told, what is
// forgotten here, and what the person is told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/logout.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"
#include "tolva_client/server.h"

namespace tarnel::account {
namespace {

using testing::tolva_server::Fault;
using testing::tolva_server::TolvaServer;
using tolva_client::Keys;

// Each test begins with ana signed in at a live test server: SetUp registers her there and keeps
// the token in session_ and in the stored keys. sign_out then fills said_, and the tests compare
// three places: the lines said, what Keys::load() finds, and what the server still accepts.
class Logout : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    env_.set("TARNEL_HOME", (scratch_ / "home").string());
    env_.unset("TARNEL_TOLVA");
    session_ = server_.add_person({"ana", "Ana", "ana@example.com"}, "laptop");
    keep(server_.base(), session_);
  }

  // Adds the session at one server and leaves the others alone, so a second call for another
  // server gives two. It also writes the account again, which a loop needs because signing out of
  // the last server empties keys.id. A failed ASSERT here ends only this helper, not the test that
  // called it.
  void keep(const std::string& server, const std::string& token) {
    ASSERT_TRUE(Keys::update([&](Keys& keys) {
      keys.id = "ana";
      keys.name = "Ana";
      keys.email = "ana@example.com";
      keys.set_session_at(server, token);
    }));
  }

  // Clears said_ first, so the lines compared belong to this call alone.
  TarnelResult<void> sign_out(std::optional<std::string> server, bool all) {
    said_.clear();
    return logout(server, all, scratch_.path(), [this](std::string_view line) { said_.emplace_back(line); });
  }

  // Asks the server with the token itself, not the stored keys, so a session forgotten here can
  // still be seen to live there. A failed request counts as not good.
  bool good_on_server(const std::string& token) const {
    return tolva_client::Server(server_.base(), token).me().has_value();
  }

  std::string named() const { return server_.base().substr(7); }  // without "http://"

  TolvaServer server_;
  testing::ScratchFolder scratch_;
  testing::ScopedEnv env_;
  std::string session_;
  std::vector<std::string> said_;
};

TEST_F(Logout, MeansTheOneServerSignedInToWhenNoneIsNamed) {
  ASSERT_TRUE(sign_out(std::nullopt, false));
  // The port stays in the line: only the scheme is cut.
  EXPECT_EQ(said_, std::vector<std::string>{"✓ Signed out of " + named() + "."});
  EXPECT_FALSE(good_on_server(session_));
  const Keys keys = Keys::load();
  EXPECT_TRUE(keys.sessions.empty());
  // The last session gone, nobody is signed in; who it was is still known.
  EXPECT_EQ(keys.id, "");
  EXPECT_EQ(keys.name, "Ana");
  EXPECT_EQ(keys.email, "ana@example.com");
}

TEST_F(Logout, KeepsTheAccountWhileAnotherServerIsStillSignedIn) {
  keep("https://other.example", "elsewhere");
  ASSERT_TRUE(sign_out(server_.base(), false));
  const Keys keys = Keys::load();
  EXPECT_EQ(keys.id, "ana");
  EXPECT_EQ(keys.session_at("https://other.example"), "elsewhere");
  EXPECT_FALSE(keys.session_at(server_.base()));
}

TEST_F(Logout, RefusesWhenTwoServersAreSignedInAndNeitherIsTheOneMeant) {
  // Neither of the two sessions is picked by guess: the server meant falls back to the default,
  // which is neither of them. The refusal must change nothing, neither the two stored sessions nor
  // the one on the server.
  keep("https://other.example", "elsewhere");
  auto refused = sign_out(std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This computer is not signed in to tolva.tarnel.dev.");
  EXPECT_EQ(refused.error().kind(), ErrorKind::SignIn);
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{"Sign in: tarnel login"});
  EXPECT_TRUE(said_.empty());
  EXPECT_EQ(Keys::load().sessions.size(), 2u);
  EXPECT_TRUE(good_on_server(session_));
}

TEST_F(Logout, EndsEverySessionOfThePersonWhenAllAreAsked) {
  // The same person on a second computer, and another person: with all set, both of ana's tokens
  // end and bo's lives on.
  const std::string desk = server_.add_person({"ana", "Ana", "ana@example.com"}, "desk");
  const std::string bo = server_.add_person({"bo", "Bo", "bo@example.com"}, "laptop");
  ASSERT_TRUE(sign_out(server_.base(), true));
  EXPECT_EQ(said_, std::vector<std::string>{"✓ Signed out of " + named() + " on every computer."});
  EXPECT_FALSE(good_on_server(session_));
  EXPECT_FALSE(good_on_server(desk));
  EXPECT_TRUE(good_on_server(bo));
}

TEST_F(Logout, ForgetsTheSessionHereWhateverTheServerSays) {
  struct Case {
    std::uint16_t status;
    std::string code;
    bool all;
    std::vector<std::string> said;  // after "✓ Signed out of {server}"
  };
  const std::string told_not = "! Tarnel could not be told, so the session is still good there until it ends by itself: ";
  const Case cases[] = {
      // A session no longer good there is as good as ended, everywhere or not.
      {401, "unauthorized", true, {"."}},
      {403, "forbidden", false, {"."}},
      {503, "", false, {" on this computer.", told_not}},
      {400, "bad_request", true, {" on this computer.", told_not}},
  };
  for (const Case& c : cases) {
    // The round before forgot the session, so it is stored again.
    keep(server_.base(), session_);
    Fault refusal;
    refusal.method = "POST";
    refusal.path_contains = "/login/logout";
    refusal.status = c.status;
    refusal.code = c.code;
    server_.fail_next(refusal);
    ASSERT_TRUE(sign_out(server_.base(), c.all)) << c.status;
    // Guards the indexing below: one line where the session counts as ended, two where the server
    // could not be told.
    ASSERT_EQ(said_.size(), c.said.size()) << c.status;
    EXPECT_EQ(said_[0], "✓ Signed out of " + named() + c.said[0]);
    if (c.said.size() > 1) {
      EXPECT_TRUE(said_[1].starts_with(told_not)) << said_[1];
      // The reason follows the fixed text; its wording is left open, but it may not be empty.
      EXPECT_GT(said_[1].size(), told_not.size());
    }
    EXPECT_FALSE(Keys::load().session_at(server_.base())) << c.status;
  }
}

TEST_F(Logout, SaysWhenTheServerCannotBeReached) {
  const std::string closed = "http://127.0.0.1:1";
  // With the first session gone, the closed address is the only one left, so naming no server
  // means it.
  ASSERT_TRUE(Keys::update([&](Keys& keys) { keys.sessions.clear(); }));
  keep(closed, "gone");
  ASSERT_TRUE(sign_out(std::nullopt, false));
  ASSERT_EQ(said_.size(), 2u);
  EXPECT_EQ(said_[0], "✓ Signed out of 127.0.0.1:1 on this computer.");
  EXPECT_TRUE(Keys::load().sessions.empty());
}

}  // namespace
}  // namespace tarnel::account
