// The small rules of signing in: the PKCE challenge, the computer's name,
// the state check and reading a callback's query.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/callback_checks.h"
#include "account/computer_name.h"
#include "account/proof.h"
#include "account/url_text.h"

namespace tarnel::account {
namespace {

TEST(Proof, MatchesTheChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ComputerName, IsTheHostNameBeforeItsDomainCleanedAndCut) {
  struct Case {
    std::string host;
    std::string name;
  };
  const std::string long_host(70, 'q');
  // The part before the first dot is taken, trimmed and rid of control characters; when nothing is
  // left, as with " . . ", the name is "A computer". The limit is 64 characters: café is 4
  // characters in 5 bytes, so 60 of the 70 e's fit behind it. A byte that is no UTF-8 becomes
  // U+FFFD.
  const Case cases[] = {
      {"ana-laptop.local", "ana-laptop"},
      {"studio.example.com", "studio"},
      {" . . ", "A computer"},
      {"...", "A computer"},
      {"", "A computer"},
      {"  padded  .lan", "padded"},
      {"bell\x07tab\tdel\x7f" "c1\xc2\x85", "belltabdelc1"},
      {long_host, std::string(64, 'q')},
      // Characters, not bytes, are counted; a cut never splits one.
      {"caf\xc3\xa9" + std::string(70, 'e'), "caf\xc3\xa9" + std::string(60, 'e')},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(computer_name_of(c.host), c.name) << c.host;
  // Asks the machine that runs the test, so no particular name can be expected.
  EXPECT_FALSE(computer_name().empty());
}

TEST(CallbackChecks, TakeOnlyTheStateTheSignInBeganWith) {
  // This has 32 characters, so the spoiled values below differ in the last one, in the first one,
  // by one more and by one fewer: a matching prefix is not enough.
  const std::string state = "abcdefghijklmnopqrstuvwxyz012345";
  EXPECT_TRUE(same_state(state, state));
  EXPECT_FALSE(same_state(std::nullopt, state));
  EXPECT_FALSE(same_state("", state));
  EXPECT_FALSE(same_state(state.substr(0, 31) + "6", state));
  EXPECT_FALSE(same_state("X" + state.substr(1), state));
  EXPECT_FALSE(same_state(state + "6", state));
  EXPECT_FALSE(same_state(state.substr(0, 31), state));

  EXPECT_EQ(error_or_invalid_request("access_denied"), "access_denied");
  EXPECT_EQ(error_or_invalid_request(""), "invalid_request");
  EXPECT_EQ(error_or_invalid_request(std::nullopt), "invalid_request");
}

TEST(UrlText, ReadsQueryValuesAsABrowserWritesThem) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  };
  // The first of two equal names wins, and a name must match whole, so codex is not code. A name
  // without = gives no value, but x= gives an empty one. A % without two hex digits stays as
  // written, and a decoded byte that is no UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"code=abc&state=xyz", "state", "xyz"},
      {"code=abc&state=xyz", "code", "abc"},
      {"state=one&state=two", "state", "one"},
      {"bare&state=x", "bare", std::nullopt},
      {"codex=1&code=2", "code", "2"},
      {"error=a+b%2Fc%41", "error", "a b/cA"},
      {"error=100%&x=%zz%4", "error", "100%"},
      {"x=%zz%4", "x", "%zz%4"},
      {"x=%FF", "x", "\xef\xbf\xbd"},
      {"x=", "x", ""},
      {"", "x", std::nullopt},
      {"a=1=2", "a", "1=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.value) << c.query;
}

TEST(UrlText, PercentEncodesAllButTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode("http://127.0.0.1:8080/callback"), "http%3A%2F%2F127.0.0.1%3A8080%2Fcallback");
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  // Bytes are encoded, not characters: é is C3 A9 and gives two escapes.
  EXPECT_EQ(percent_encode("a b+é"), "a%20b%2B%C3%A9");
}

}  // namespace
}  // namespace tarnel::account
