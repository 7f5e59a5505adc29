/*
 * Tests how names, keys and sessions are kept in tolva.json, and which credential is picked for a
 * game. The fixture points TARNEL_HOME into a scratch folder, so a change travels from a Keys
 * object through save to that file and comes back through load. Single-process tests call load and
 * save themselves; the last one changes the file from two processes through Keys::update, which
 * covers the whole cycle.
 */
#include "tolva_client/keys.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::tolva_client {
namespace {

using tarnel::testing::ScopedEnv;
using tarnel::testing::ScratchFolder;

class KeysFile : public ::testing::Test {
 protected:
  KeysFile() {
    // Nothing here creates the home folder, so a first save has to make it.
    env.set("TARNEL_HOME", (scratch / "home").string());
    // A link left in the environment of whoever runs the tests would otherwise take part in the
    // choice of credential.
    env.unset("TARNEL_TOLVA_LINK");
  }
  std::filesystem::path file() const { return scratch / "home" / "tolva.json"; }
  std::string text() const { return tarnel::testing::read_file_text(file()); }

  ScratchFolder scratch;
  ScopedEnv env;
};

// The parse result is dereferenced unchecked, so the link must be well formed.
Address game(std::string_view link) { return *Address::parse(link); }

TEST_F(KeysFile, WithoutAFileLoadsEmptyAndSavesOwnerOnly) {
  Keys keys = Keys::load();
  EXPECT_FALSE(keys.damaged);
  EXPECT_TRUE(keys.keys.empty());
  keys.name = "Ana";
  ASSERT_TRUE(keys.save());
  // The exact text pins the layout: tabs, a final line feed, an empty email and an empty keys
  // object written out, but no id and no sessions while those are empty.
  EXPECT_EQ(text(), "{\n\t\"me\": {\n\t\t\"name\": \"Ana\",\n\t\t\"email\": \"\"\n\t},\n\t\"keys\": {}\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(KeysFile, KeepsEntriesInByteOrderAndReadsThemBack) {
  Keys keys;
  keys.id = "u1";
  // The b entry goes in before the a entry, so finding a first in the text shows sorting and not
  // insertion order.
  keys.set_key(game("tarnel://b.example/team/game"), "kb");
  keys.set_key(game("tarnel://a.example/team/game"), "ka");
  keys.set_session_at("https://z.example", "tz");
  keys.set_session_at("https://a.example", "ta");
  ASSERT_TRUE(keys.save());
  std::string saved = text();
  EXPECT_LT(saved.find("a.example/team/game"), saved.find("b.example/team/game"));
  EXPECT_NE(saved.find("\"id\": \"u1\""), std::string::npos);
  Keys again = Keys::load();
  EXPECT_EQ(again.keys, keys.keys);
  EXPECT_EQ(again.sessions, keys.sessions);
  EXPECT_TRUE(again.forget_key(game("tarnel://a.example/team/game")));
  // The result tells whether there was an entry to remove, so the same call gives false the second
  // time.
  EXPECT_FALSE(again.forget_key(game("tarnel://a.example/team/game")));
  EXPECT_TRUE(again.end_session_at("https://z.example"));
}

TEST_F(KeysFile, SetsADamagedFileAsideInsteadOfLosingIt) {
  // Three kinds of damage: valid JSON that is not an object, text that is not JSON, and bytes that
  // are not UTF-8.
  for (const char* damaged : {"[1,2]", "not json", "\xff\xfe"}) {
    // Clears the file set aside in the round before, which would otherwise be counted again.
    std::filesystem::remove_all(scratch / "home");
    scratch.write("home/tolva.json", damaged);
    Keys keys = Keys::load();
    EXPECT_TRUE(keys.damaged) << damaged;
    keys.name = "Ana";
    ASSERT_TRUE(keys.save());
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "home")) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("tolva.json.damaged-")) {
        ++aside;
        EXPECT_EQ(tarnel::testing::read_file_text(entry.path()), damaged);
      }
    }
    EXPECT_EQ(aside, 1) << damaged;
    EXPECT_FALSE(Keys::load().damaged);
  }
}

TEST_F(KeysFile, DropsMembersThatAreNotTexts) {
  // One wrong member does not make the file damaged. The numbers and the null are dropped one by
  // one, and the good entry y beside x survives.
  scratch.write("home/tolva.json",
                R"({"me":{"name":7},"keys":{"x":5,"y":"ok"},"sessions":{"s":null}})");
  Keys keys = Keys::load();
  EXPECT_FALSE(keys.damaged);
  EXPECT_EQ(keys.name, "");
  EXPECT_EQ(keys.keys, (std::map<std::string, std::string>{{"y", "ok"}}));
  EXPECT_TRUE(keys.sessions.empty());
  ASSERT_TRUE(keys.save());
  EXPECT_EQ(text().find("\"x\""), std::string::npos);
  EXPECT_EQ(text().find("sessions"), std::string::npos);
}

TEST_F(KeysFile, ChoosesTheCredentialToSend) {
  Address here = game("tarnel://play.example/team/game");
  Keys keys;
  keys.set_key(here, "kept key");
  EXPECT_EQ(keys.key(here), std::nullopt) << "a key holding a space is never sent";
  EXPECT_EQ(keys.kept_key(here), "kept key");
  keys.set_key(here, "kept");
  EXPECT_EQ(keys.key(here), "kept");
  // A session for the server goes before the key of the game, but only if it can be sent: "bad
  // token" holds a space, so the kept key is still chosen.
  keys.set_session_at("https://play.example", "bad token");
  EXPECT_EQ(keys.session_at("https://play.example"), std::nullopt);
  EXPECT_EQ(keys.key(here), "kept");
  keys.set_session_at("https://play.example", "session");
  EXPECT_EQ(keys.key(here), "session");

  struct Case {
    const char* link;
    const char* chosen;
  };
  // A credential in the link wins only when the link names this very game. Another game, a
  // spelled-out port, an inv_ fragment or text that is no link all fall back to the session set
  // above.
  const Case cases[] = {
      {"tarnel://play.example/team/game#fromlink", "fromlink"},
      {"tarnel://play.example/team/other#fromlink", "session"},
      {"tarnel://play.example:443/team/game#fromlink", "session"},
      {"tarnel://play.example/team/game#inv_abcdef", "session"},
      {"not a link", "session"},
  };
  for (const Case& c : cases) {
    env.set("TARNEL_TOLVA_LINK", c.link);
    EXPECT_EQ(keys.key(here), c.chosen) << c.link;
  }
}

// Two processes add sessions and keys at the same time; the lock across
// each load, change and save keeps every one of them.
TEST_F(KeysFile, TwoProcessesChangingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  pid_t children[2];
  for (int who = 0; who < 2; ++who) {
    children[who] = ::fork();
    ASSERT_GE(children[who], 0);
    if (children[who] == 0) {
      for (int i = 0; i < kEach; ++i) {
        // Names run from 0-0 to 1-39 and do not repeat between the processes, so a lost update
        // shows as a total below 80.
        std::string name = std::to_string(who) + "-" + std::to_string(i);
        auto done = Keys::update([&](Keys& keys) {
          keys.set_session_at("https://s" + name + ".example", "t" + name);
          keys.set_key(*Address::parse("tarnel://h.example/g" + std::to_string(who) + "/x" + std::to_string(i)),
                       "k" + name);
        });
        // _exit skips destructors and exit handlers, so a child does not tear down the fixture
        // that the parent still uses.
        if (!done) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Keys keys = Keys::load();
  EXPECT_EQ(keys.sessions.size(), 2u * kEach);
  EXPECT_EQ(keys.keys.size(), 2u * kEach);
}

}  // namespace
}  // namespace tarnel::tolva_client
