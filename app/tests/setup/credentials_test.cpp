// The GitHub credential in git's store, git's identity and the picture,
// with real git and credential helpers the tests install.

#include "app/setup/credentials.h"

#include <gtest/gtest.h>

#include "app/setup/picture.h"
#include "setup/setup_sandbox.h"

namespace tarnel::app::setup {
namespace {

using testing::SetupSandbox;

// Pins how credential() reads git's key=value lines. Values keep their spaces, as " gho 1 " shows,
// but lose a trailing carriage return. The key must match up to the equals sign, so "passwordx"
// and "password_expiry_utc" do not count as a password, and the first password line wins over a
// later one. A missing username reads as an empty one, while a missing or empty password means
// there is no credential.
TEST(CredentialOutput, IsReadLineByLine) {
  struct Case {
    const char* output;
    std::optional<std::pair<std::string, std::string>> read;  // user, password
  };
  const Case cases[] = {
      {"protocol=https\nhost=github.com\nusername=ada\npassword=gho_1\n",
       std::pair{"ada", "gho_1"}},
      {"protocol=https\r\nusername=ada\r\npassword=gho_1\r\n", std::pair{"ada", "gho_1"}},
      {"password=gho_1", std::pair{"", "gho_1"}},
      {"username= ada \npassword= gho 1 \n", std::pair{" ada ", " gho 1 "}},
      {"passwordx=no\npassword=yes\npassword=later\n", std::pair{"", "yes"}},
      {"username=ada\npassword=\n", std::nullopt},
      {"username=ada\npassword_expiry_utc=1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [output, read] : cases) {
    SCOPED_TRACE(output);
    auto got = credential(output);
    // Has to stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), read.has_value());
    if (!got) continue;
    EXPECT_EQ(got->username, read->first);
    EXPECT_EQ(got->password, read->second);
  }
}

// The id must be a JSON number and is kept as text: 12345678901234567890 is above the largest
// signed 64-bit integer, yet comes back digit for digit. The name is optional and trimmed, and a
// blank or null one counts as no name.
TEST(GitHubUserRecord, NeedsALoginAndANumberId) {
  EXPECT_EQ(me(R"({"login":"ada","id":12,"name":"  "})")->name, std::nullopt);
  EXPECT_EQ(me(R"({"login":"ada","id":12,"name":" Ada "})")->name, "Ada");
  EXPECT_EQ(me(R"({"login":"ada","id":12,"name":null})")->name, std::nullopt);
  EXPECT_EQ(me(R"({"login":"ada","id":12345678901234567890})")->id, "12345678901234567890");
  EXPECT_EQ(me(R"({"login":"ada","id":"12"})"), std::nullopt);
  EXPECT_EQ(me(R"({"login":7,"id":12})"), std::nullopt);
  EXPECT_EQ(me("not json"), std::nullopt);
}

TEST(PictureAddress, OnlyForLoginsGitHubCouldHave) {
  testing::ScopedEnv env;
  env.unset("TARNEL_TEST_GITHUB");
  EXPECT_EQ(picture_url("ada-L0", 64), "https://github.com/ada-L0.png?size=64");
  EXPECT_TRUE(picture_url(std::string(39, 'a'), 64).has_value());
  // Each login breaks the pattern in its own way: empty, one over the 39 characters accepted
  // above, or holding an underscore, a dot, a path step or a space. The login goes into the
  // address as it is, so "../x" would change the path asked for.
  for (std::string login : {std::string(), std::string(40, 'a'), std::string("a_b"),
                            std::string("a.b"), std::string("../x"), std::string("a b")}) {
    EXPECT_EQ(picture_url(login, 64), std::nullopt) << login;
  }
}

class GitCredentials : public ::testing::Test {
 protected:
  // Several helpers for the one address come back one per line in git's order, and none at all as
  // an empty string.
  std::string helpers() {
    return sandbox.global("credential." + sandbox.github().web() + ".helper");
  }
  SetupSandbox sandbox;
};

TEST_F(GitCredentials, AHelperAlreadySetIsLeftUnlessForced) {
  sandbox.add_helper("mine", true);
  sandbox.use_helper("mine");
  // Installed before the unforced call, so that call has a helper it could add and must still
  // leave "mine" alone. The forced call adds it by full path after "mine", which git therefore
  // asks first.
  sandbox.add_helper("tarnel-secret", true);
  ASSERT_TRUE(credential_helper(false).has_value());
  EXPECT_EQ(helpers(), "mine");
  ASSERT_TRUE(credential_helper(true).has_value());
  EXPECT_EQ(helpers(), "mine\n" + (sandbox.bin() / "git-credential-tarnel-secret").string());
  // Forced again, as each sign-in through "mine" would: added once only.
  ASSERT_TRUE(credential_helper(true).has_value());
  EXPECT_EQ(helpers(), "mine\n" + (sandbox.bin() / "git-credential-tarnel-secret").string());
}

// Finding no helper is not an error, so success from credential_helper() does not prove that a
// token can be kept.
TEST_F(GitCredentials, WithNoHelperToBeFoundNothingIsAdded) {
  ASSERT_TRUE(credential_helper(true).has_value());
  EXPECT_EQ(helpers(), "");
}

TEST_F(GitCredentials, SigningOutRemovesTheToken) {
  sandbox.add_helper("keeps", true);
  sandbox.use_helper("keeps");
  ASSERT_TRUE(approve_credential(keeping_description("ada", "gho_1"))->ok);
  // Read before signing out, so that the empty answer afterwards shows a removal and not a store
  // that never worked.
  ASSERT_EQ(stored_credential()->username, "ada");
  ASSERT_TRUE(sign_out().has_value());
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(GitCredentials, SigningOutWithNothingStoredRejectsNothing) {
  sandbox.add_helper("keeps", true);
  sandbox.use_helper("keeps");
  ASSERT_TRUE(sign_out().has_value());
  // The single "get" shows that sign_out() looks first and sends no erase when nothing was found.
  EXPECT_EQ(sandbox.calls("keeps"), "get\n");
}

TEST_F(GitCredentials, ATokenStillStoredAfterSigningOutIsAProblem) {
  // A helper that answers but cannot forget, and says why.
  sandbox.add_helper("keeps", true);
  sandbox.use_helper("keeps");
  ASSERT_TRUE(approve_credential(keeping_description("ada", "gho_1"))->ok);
  // Writes a helper that fails on erase and hands every other action to "keeps", so the token
  // stored above can still be read through it. The shell's printf puts the path of "keeps" in
  // place of %s.
  ASSERT_TRUE(
      sandbox.run("printf '#!/bin/sh\\nif [ \"$1\" = erase ]; then echo \"the keyring is locked\" "
                  ">&2; exit 1; fi\\n"
                  "exec \"%s\" \"$@\"\\n' '" +
                  (sandbox.bin() / "git-credential-keeps").string() + "' > '" +
                  (sandbox.bin() / "git-credential-stuck").string() + "' && chmod +x '" +
                  (sandbox.bin() / "git-credential-stuck").string() + "'"));
  // With "keeps" still set, git would pass the erase to it as well and the token would be gone.
  sandbox.run("git config --global --unset-all 'credential." + sandbox.github().web() + ".helper'");
  sandbox.use_helper("stuck");
  auto out = sign_out();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "The GitHub sign-in is still kept on this computer.");
  EXPECT_NE(out.error().details.find("the keyring is locked"), std::string::npos)
      << out.error().details;
  EXPECT_EQ(out.error().details.find("gho_1"), std::string::npos)
      << "the token must never be shown";
  EXPECT_EQ(stored_token(), "gho_1");
}

TEST_F(GitCredentials, IdentityFillsOnlyWhatIsUnset) {
  // With no name given, the login becomes user.name, and the address is built as id+login.
  git_identity({"ada", "1234", std::nullopt});
  EXPECT_EQ(sandbox.global("user.name"), "ada");
  EXPECT_EQ(sandbox.global("user.email"), "1234+ada@users.noreply.github.com");
  // Leaves one gap, the name, beside an address the user chose. The second call must fill the
  // first and not touch the second.
  ASSERT_TRUE(sandbox.run(
      "git config --global user.email ada@example.org && git config --global --unset user.name"));
  git_identity({"ada", "1234", "Ada Lovelace"});
  EXPECT_EQ(sandbox.global("user.name"), "Ada Lovelace");
  EXPECT_EQ(sandbox.global("user.email"), "ada@example.org");
}

TEST_F(GitCredentials, PicturesAreFetchedWithinTheirLimits) {
  ASSERT_TRUE(sandbox.github().listening());
  sandbox.github().put("/ada.png", "\x89PNG picture");
  sandbox.github().put("/empty.png", "");
  // One byte over 4 MiB. Too large, empty and missing pictures all end as no picture.
  sandbox.github().put("/huge.png", std::string(4 * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(fetch_picture("ada", 64), "\x89PNG picture");
  EXPECT_EQ(sandbox.github().seen("/ada.png").at(0).query, "size=64");
  EXPECT_EQ(fetch_picture("empty", 64), std::nullopt);
  EXPECT_EQ(fetch_picture("huge", 64), std::nullopt);
  EXPECT_EQ(fetch_picture("nobody", 64), std::nullopt);
}

}  // namespace
}  // namespace tarnel::app::setup
