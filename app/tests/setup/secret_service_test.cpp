// The GitHub sign-in kept in the Secret Service through our credential
// helper: a real gnome-keyring-daemon on a D-Bus session bus of the test's
// own. The outer test starts the bus and the keyring and runs the inner
// one, disabled on its own, inside them, in this same program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/setup/credentials.h"
#include "app/setup/github_sign_in.h"
#include "process/process.h"
#include "setup/setup_sandbox.h"
#include "tools/tools.h"

namespace tarnel::app::setup {
namespace {

namespace fs = std::filesystem;
using testing::SetupSandbox;

// The outer test sets this variable on the session it starts and the disabled test asserts it
// first. Running the disabled test by hand therefore stops before any sign-in is begun, rather
// than using whatever keyring the desktop has.
constexpr const char* inside = "TARNEL_TEST_INSIDE_KEYRING";

// Whether any file under `folder` holds `text`.
bool written_anywhere(const fs::path& folder, const std::string& text) {
  // Files are read whole, as bytes, so a match means the text lies in the clear inside one file.
  // The iterator throws when `folder` does not exist; an empty folder gives false.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SecretService, KeepsTheSignInInTheKeyring) {
  if (!tools::find("dbus-run-session") || !tools::find("gnome-keyring-daemon")) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  testing::ScratchFolder keyring_home;
  fs::create_directories(keyring_home / "run");
  // The runtime folder has to belong to its owner alone, mode 0700, whatever the umask gave it
  // above.
  fs::permissions(keyring_home / "run", fs::perms::owner_all);
  process::Command session;
  session.program = "dbus-run-session";
  // `sh -c` takes the argument after its script as $0, which here is the path of this test
  // program. The `&&` keeps the inner test from starting when the keyring did not unlock, and
  // `exec` lets the test's exit code become the session's.
  session.args = {
      "--", "sh", "-c",
      "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
      "--gtest_also_run_disabled_tests --gtest_filter=SecretService.DISABLED_Inside*",
      fs::read_symlink("/proc/self/exe").string()};
  session.set_env("HOME", keyring_home.path().string());
  session.set_env("XDG_RUNTIME_DIR", (keyring_home / "run").string());
  session.set_env("XDG_DATA_HOME", (keyring_home / "data").string());
  session.set_env(inside, "1");
  process::Limits limits;
  limits.total = std::chrono::seconds(300);
  auto ran = process::capture_watched(session, std::nullopt, limits, {});
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->exit_code, 0) << ran->stdout_bytes << ran->stderr_bytes;
  // gtest also exits 0 when a filter matches no test, so the exit code alone would still pass if
  // the inner test were renamed.
  EXPECT_NE(ran->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << ran->stdout_bytes;
  EXPECT_FALSE(written_anywhere(keyring_home.path(), "gho_in_keyring"))
      << "the keyring file holds it encrypted";
}

// Run only by KeepsTheSignInInTheKeyring, inside the bus and keyring.
TEST(SecretService, DISABLED_InsideTheKeyringASignInIsKeptAndRemoved) {
  ASSERT_TRUE(std::getenv(inside));
  SetupSandbox sandbox;
  ASSERT_TRUE(sandbox.github().listening());
  // git looks for a helper as a program named git-credential-{name}, and bin comes first on PATH.
  // The setting expected below is the path of this link, not of its target.
  fs::create_symlink(TARNEL_SECRET_HELPER, sandbox.bin() / "git-credential-tarnel-secret");
  sandbox.github().answer_device(200,
                                 R"({"device_code":"d","user_code":"U","verification_uri":"v"})");
  // The one poll body holds a token, so the first poll already ends the wait. The user added for
  // that token then supplies "ada", the name expected in the stored credential.
  sandbox.github().answer_polls({R"({"access_token":"gho_in_keyring"})"});
  sandbox.github().add_user("gho_in_keyring", R"({"login":"ada","id":7})");

  auto asked = ask_after(*begin_sign_in());
  ASSERT_TRUE(asked.has_value()) << asked.error().message << ": " << asked.error().details;
  EXPECT_EQ(asked->state.login, "ada");
  EXPECT_EQ(sandbox.global("credential." + sandbox.github().web() + ".helper"),
            (sandbox.bin() / "git-credential-tarnel-secret").string());
  auto stored = stored_credential();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->username, "ada");
  EXPECT_EQ(stored->password, "gho_in_keyring");
  // This has to come before sign_out(), while the token is still stored; afterwards its absence
  // would prove nothing.
  EXPECT_FALSE(written_anywhere(sandbox.home(), "gho_in_keyring"));

  ASSERT_TRUE(sign_out().has_value());
  EXPECT_EQ(stored_token(), std::nullopt);
}

}  // namespace
}  // namespace tarnel::app::setup
