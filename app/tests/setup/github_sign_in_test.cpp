// GitHub's device sign-in against a stand-in GitHub over HTTPS, with the
// token kept by real git through credential helpers the tests install.

#include "app/setup/github_sign_in.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/setup/credentials.h"
#include "setup/setup_sandbox.h"

namespace tarnel::app::setup {
namespace {

namespace fs = std::filesystem;
using testing::SetupSandbox;

// Served by SetUp and also read directly as the first parsing case, so a change here affects both.
constexpr const char* device_answer =
    R"({"device_code":"dc-1","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device","interval":5,"expires_in":900})";
// The spaces around the name show that it is trimmed before it becomes git's user.name.
constexpr const char* user_body = R"({"login":"ada","id":1234,"name":"  Ada Lovelace "})";
// Holds a quote and a backslash, which need escaping both in JSON and in a quoted curl setting, so
// a missed escape anywhere on the way would change the token read back.
constexpr const char* token = "gho_token\"with\\odd bits";

// An empty optional means the whole answer must be rejected, not that the defaults apply.
struct CodeCase {
  const char* body;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> interval_and_expiry;
};

// Codes must be strings, and a missing or wrongly typed one rejects the answer. The two times are
// more lenient: missing, negative, fractional or textual values fall back to 5 and 900 seconds. An
// interval of 0 is raised to 1, so polling always has a pause, while an expiry of 0 stays 0.
TEST(GitHubAnswers, DeviceCodesAreReadWithTheirDefaults) {
  const CodeCase cases[] = {
      {device_answer, std::pair<std::uint64_t, std::uint64_t>{5, 900}},
      {R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":0,"expires_in":0})",
       std::pair<std::uint64_t, std::uint64_t>{1, 0}},
      {R"({"device_code":"d","user_code":"u","verification_uri":"v"})",
       std::pair<std::uint64_t, std::uint64_t>{5, 900}},
      {R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":-3,"expires_in":"soon"})",
       std::pair<std::uint64_t, std::uint64_t>{5, 900}},
      {R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":2.5})",
       std::pair<std::uint64_t, std::uint64_t>{5, 900}},
      {R"({"device_code":"d","user_code":7,"verification_uri":"v"})", std::nullopt},
      {R"({"user_code":"u","verification_uri":"v"})", std::nullopt},
      {"<html>proxy</html>", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    auto read = code(body);
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!read) continue;
    EXPECT_EQ(read->interval, expected->first);
    EXPECT_EQ(read->expires_in, expected->second);
  }
}

TEST(GitHubAnswers, PollsAreToldApartByTheirBody) {
  // Gives nothing for any other kind of answer, so an empty string below means a refusal without
  // text and not some other outcome.
  auto refused = [](const Polled& said) {
    const auto* text = std::get_if<polled_as::Refused>(&said);
    return text ? std::optional<std::string>(text->text) : std::nullopt;
  };
  EXPECT_EQ(std::get<polled_as::Token>(polled(R"({"access_token":"gho_x"})")).access_token,
            "gho_x");
  EXPECT_TRUE(
      std::holds_alternative<polled_as::Pending>(polled(R"({"error":"authorization_pending"})")));
  EXPECT_TRUE(std::holds_alternative<polled_as::SlowDown>(
      polled(R"({"error":"slow_down","interval":10})")));
  EXPECT_TRUE(std::holds_alternative<polled_as::Expired>(polled(R"({"error":"expired_token"})")));
  EXPECT_TRUE(std::holds_alternative<polled_as::Denied>(polled(R"({"error":"access_denied"})")));
  // An empty access_token is not a token, so the error is read instead, and its description is
  // preferred to its code.
  EXPECT_EQ(refused(polled(R"({"access_token":"","error":"bad","error_description":"Bad code."})")),
            "Bad code.");
  EXPECT_EQ(refused(polled(R"({"error":"incorrect_client_credentials"})")),
            "incorrect_client_credentials");
  // An error that is not a string is still a refusal, but has no text to show. A body that is not
  // JSON becomes the text itself, trimmed.
  EXPECT_EQ(refused(polled(R"({"error":5})")), "");
  EXPECT_EQ(refused(polled("  <html>Proxy says no</html>\n")), "<html>Proxy says no</html>");
}

// The status is the last line and everything before that line break is the body, so a body may
// hold line breaks of its own. "line\nline\n+401 " gives "line\nline" and 401, with the sign and
// the space tolerated. With no line break, a number too large or letters among the digits, the
// status is 0.
TEST(GitHubAnswers, CurlOutputSplitsAtItsLastLineBreak) {
  EXPECT_EQ(read_answer("{\"a\":1}\n200").status, 200u);
  EXPECT_EQ(read_answer("{\"a\":1}\n200").body, "{\"a\":1}");
  EXPECT_EQ(read_answer("line\nline\n+401 ").body, "line\nline");
  EXPECT_EQ(read_answer("line\nline\n+401 ").status, 401u);
  EXPECT_EQ(read_answer("abc").status, 0u);
  EXPECT_EQ(read_answer("abc").body, "");
  EXPECT_EQ(read_answer("x\n99999999999").status, 0u);
  EXPECT_EQ(read_answer("x\n2OO").status, 0u);
}

// In a curl settings file a bare quote would end the value and a bare line break would start a new
// setting. Quotes, backslashes, line breaks, carriage returns and tabs therefore each become a
// two-character escape.
TEST(GitHubAnswers, ConfigValuesCannotBreakOutOfTheirLine) {
  EXPECT_EQ(curl_config_value("plain"), "\"plain\"");
  EXPECT_EQ(curl_config_value("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\\tf\"");
}

TEST(GitHubClientId, BlankFromTheEnvironmentCountsAsUnset) {
  testing::ScopedEnv env;
  env.set("TARNEL_GITHUB_CLIENT_ID", " \t ");
  // Nothing is built in here, so blank means none at all.
  EXPECT_EQ(github_client_id(), std::nullopt);
  // Trimming only decides whether the value is blank. One that is not blank comes back with its
  // spaces.
  env.set("TARNEL_GITHUB_CLIENT_ID", " Iv1.x ");
  EXPECT_EQ(github_client_id(), " Iv1.x ");
}

class GitHubSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.github().listening());
    sandbox.github().answer_device(200, device_answer);
    sandbox.github().add_user(token, user_body);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
  // returns an empty Code, so the optional result is not dereferenced.
  Code the_code() {
    auto begun = begin_sign_in();
    EXPECT_TRUE(begun.has_value());
    return begun ? *begun : Code{};
  }

  SetupSandbox sandbox;
};

TEST_F(GitHubSignIn, BeginsWithTheClientIdAndScopeAsAForm) {
  auto begun = begin_sign_in();
  ASSERT_TRUE(begun.has_value()) << begun.error().message;
  EXPECT_EQ(begun->user_code, "ABCD-1234");
  EXPECT_EQ(begun->device_code, "dc-1");
  auto seen = sandbox.github().seen("/login/device/code");
  ASSERT_EQ(seen.size(), 1u);
  // The body is form encoded, so the space between the two scopes is sent as a plus sign.
  EXPECT_EQ(seen[0].body_text(), "client_id=Iv1.stand-in-client&scope=repo+workflow");
  EXPECT_EQ(seen[0].header("User-Agent"), "Tarnel");
}

TEST_F(GitHubSignIn, ARefusedOrUnreadableBeginningSaysWhy) {
  // A description wins over the error code even when it is empty, which is why the first case
  // expects no details. Without one the code is shown, and a body that is not JSON is shown
  // trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error":"unauthorized_client","error_description":""})", ""},
      {R"({"error":"unauthorized_client"})", "unauthorized_client"},
      {"  <html>Sign in to the proxy</html>  ", "<html>Sign in to the proxy</html>"},
  };
  for (const auto& [body, details] : cases) {
    SCOPED_TRACE(body);
    sandbox.github().answer_device(400, body);
    auto begun = begin_sign_in();
    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error().message, "GitHub would not sign in.");
    EXPECT_EQ(begun.error().details, details);
  }
}

TEST_F(GitHubSignIn, WithoutAClientIdNothingIsAsked) {
  testing::ScopedEnv env;
  env.unset("TARNEL_GITHUB_CLIENT_ID");
  auto begun = begin_sign_in();
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().message, "This Tarnel was built without GitHub sign-in.");
  // The missing client id is noticed before any request goes out.
  EXPECT_TRUE(sandbox.github().seen("/login/device/code").empty());
}

// A pending or slow_down answer is a success that tells the caller to keep asking, while an
// expired, denied or unreadable one ends the sign-in with an error. Cases with `waiting` set
// expect the first kind and leave their message fields unused.
TEST_F(GitHubSignIn, AskingEndsAsGitHubSays) {
  struct Case {
    const char* body;
    std::optional<Waiting::Kind> waiting;
    const char* message;
    const char* details;
    std::vector<std::string> hints;
  };
  const Case cases[] = {
      {R"({"error":"authorization_pending"})", Waiting::Kind::Pending, "", "", {}},
      {R"({"error":"slow_down","interval":10})", Waiting::Kind::SlowDown, "", "", {}},
      {R"({"error":"expired_token"})",
       std::nullopt,
       "The code ran out of time.",
       "",
       {"Sign in again for a new one."}},
      {R"({"error":"access_denied"})",
       std::nullopt,
       "Signing in was turned down on GitHub.",
       "",
       {}},
      {"<html>502 Bad Gateway</html>",
       std::nullopt,
       "GitHub would not sign in.",
       "<html>502 Bad Gateway</html>",
       {}},
  };
  // One code serves every case, since each ask_after() call is answered by the poll body set just
  // before it.
  const Code code = the_code();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    sandbox.github().answer_polls({c.body});
    auto asked = ask_after(code);
    if (c.waiting) {
      ASSERT_TRUE(asked.has_value());
      EXPECT_EQ(asked->kind, *c.waiting);
      continue;
    }
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error().message, c.message);
    EXPECT_EQ(asked.error().details, c.details);
    EXPECT_EQ(asked.error().hints, c.hints);
  }
  auto polls = sandbox.github().seen("/login/oauth/access_token");
  ASSERT_FALSE(polls.empty());
  // The colons of the grant type must be sent as %3A, as the form encoding requires.
  EXPECT_EQ(polls[0].body_text(),
            "client_id=Iv1.stand-in-client&device_code=dc-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%"
            "3Agrant-type%3Adevice_code");
}

TEST_F(GitHubSignIn, UnreachableGitHubIsOffline) {
  testing::ScopedEnv env;
  // Nothing is expected to listen on this local port, so the connection fails without needing a
  // network.
  env.set("TARNEL_TEST_GITHUB", "https://127.0.0.1:1");
  auto begun = begin_sign_in();
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().message, "GitHub could not be reached.");
  EXPECT_EQ(begun.error().hints,
            std::vector<std::string>{"Check your internet connection, then try again."});
  EXPECT_FALSE(begun.error().details.empty());
}

TEST_F(GitHubSignIn, AnUntrustedCertificateIsNeverTalkedTo) {
  testing::ScopedEnv env;
  env.unset("TARNEL_TEST_CA_FILE");
  auto begun = begin_sign_in();
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().message, "GitHub could not be reached.");
  // The server saw no request, so the failure came while the connection was being set up, before
  // the client id was sent.
  EXPECT_TRUE(sandbox.github().seen("/login/device/code").empty());
}

TEST_F(GitHubSignIn, ATokenIsKeptReadBackAndNamesGitsIdentity) {
  sandbox.add_helper("keeps", true);
  sandbox.use_helper("keeps");
  // The answers are handed out in order, one for each ask_after() call. The extra backslashes are
  // JSON escapes, and once read the value equals `token`.
  sandbox.github().answer_polls(
      {R"({"error":"authorization_pending"})", std::string(R"({"access_token":")") +
                                                   "gho_token\\\"with\\\\odd bits" +
                                                   R"(","token_type":"bearer"})"});
  const Code code = the_code();
  ASSERT_EQ(ask_after(code)->kind, Waiting::Kind::Pending);
  auto asked = ask_after(code);
  ASSERT_TRUE(asked.has_value()) << asked.error().message << ": " << asked.error().details;
  EXPECT_EQ(asked->kind, Waiting::Kind::SignedIn);
  EXPECT_EQ(asked->state, (GitHubState{GitHubState::Kind::SignedIn, "ada"}));
  // Goes out through git and the helper again, so the quote and the backslash must survive git's
  // credential format too.
  EXPECT_EQ(stored_token(), token);
  EXPECT_EQ(sandbox.global("user.name"), "Ada Lovelace");
  EXPECT_EQ(sandbox.global("user.email"), "1234+ada@users.noreply.github.com");
  // The user's own helper was enough: none was added.
  EXPECT_EQ(sandbox.global("credential." + sandbox.github().web() + ".helper"), "keeps");
}

// A helper can accept a token and still not keep it, so sign-in cannot rely on the store having
// been accepted. Here the token ends up in the second helper, which is added after the user's own.
TEST_F(GitHubSignIn, AHelperThatKeepsNothingIsFollowedByOneOfOurs) {
  sandbox.add_helper("forgets", false);
  sandbox.use_helper("forgets");
  sandbox.add_helper("tarnel-secret", true);
  sandbox.github().answer_polls({R"({"access_token":"gho_plain"})"});
  // Has no name, so the login is what ends up as user.name.
  sandbox.github().add_user("gho_plain", R"({"login":"ada","id":1234})");
  auto asked = ask_after(the_code());
  ASSERT_TRUE(asked.has_value()) << asked.error().message << ": " << asked.error().details;
  EXPECT_EQ(stored_token(), "gho_plain");
  // Added beside the user's own, which stays.
  EXPECT_EQ(sandbox.global("credential." + sandbox.github().web() + ".helper"),
            "forgets\n" + (sandbox.bin() / "git-credential-tarnel-secret").string());
  EXPECT_EQ(sandbox.global("user.name"), "ada");
}

TEST_F(GitHubSignIn, NowhereToKeepTheTokenIsAProblem) {
  sandbox.add_helper("forgets", false);
  sandbox.use_helper("forgets");
  // The added helper forgets too, which leaves no place for the token.
  sandbox.add_helper("tarnel-secret", false);
  sandbox.github().answer_polls({R"({"access_token":"gho_plain"})"});
  sandbox.github().add_user("gho_plain", R"({"login":"ada","id":1234})");
  auto asked = ask_after(the_code());
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message, "This computer has nowhere to keep the sign-in.");
  EXPECT_EQ(stored_token(), std::nullopt);
  // Approved again once, through the helper added by force.
  const std::string calls = sandbox.calls("tarnel-secret");
  EXPECT_TRUE(calls.starts_with("store\n")) << calls;
  // The search starts past the first "store", so a second one anywhere in the log fails the test.
  // This pins a single retry and no loop.
  EXPECT_EQ(calls.find("store", 1), std::string::npos) << calls;
}

TEST_F(GitHubSignIn, ATokenGitHubDoesNotTakeBackIsNotKept) {
  sandbox.add_helper("keeps", true);
  sandbox.use_helper("keeps");
  sandbox.github().answer_polls({R"({"access_token":"gho_unknown"})"});
  auto asked = ask_after(the_code());
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message, "GitHub did not take its own sign-in.");
  EXPECT_EQ(asked.error().hints, std::vector<std::string>{"Sign in again."});
  EXPECT_EQ(stored_token(), std::nullopt);
}

// Git's credential format is one key=value per line, so a real line break inside a value would
// begin another line. The token here would add a second username, and the login would add another
// host. The two polls try one each, and both must be refused as unreadable.
TEST_F(GitHubSignIn, ATokenOrLoginWithALineBreakCannotAddCredentialLines) {
  sandbox.add_helper("keeps", true);
  sandbox.use_helper("keeps");
  sandbox.github().add_user("gho_fine", R"({"login":"ada\nhost=elsewhere","id":1})");
  const char* polls[] = {R"({"access_token":"gho_x\nusername=mallory"})",
                         R"({"access_token":"gho_fine"})"};
  for (const char* body : polls) {
    SCOPED_TRACE(body);
    sandbox.github().answer_polls({body});
    auto asked = ask_after(the_code());
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error().message, "GitHub's answer could not be read.");
  }
  // The log covers both polls: neither value got as far as a store, so it is not a matter of
  // storing and then erasing.
  EXPECT_EQ(sandbox.calls("keeps").find("store"), std::string::npos);
}

TEST_F(GitHubSignIn, CurlsOwnSettingsFileIsNotRead) {
  // A ~/.curlrc that turns certificate checks off and traces every byte,
  // the token included.
  const fs::path trace = sandbox.home() / "trace.txt";
  std::ofstream(sandbox.home() / ".curlrc")
      << "insecure\ntrace-ascii = \"" << trace.string() << "\"\n";
  testing::ScopedEnv env;
  env.unset("TARNEL_TEST_CA_FILE");
  EXPECT_FALSE(begin_sign_in().has_value());
  EXPECT_FALSE(fs::exists(trace));
}

}  // namespace
}  // namespace tarnel::app::setup
