/*
 * Checks where the name that signs a user's changes comes from and how it is kept. user_name looks
 * in the environment and in git's per-user files; signing_name uses the name kept in
 * .tarnel/tolva.json, and otherwise finds or asks for one and keeps it there. The tests share
 * state through the sandbox's home folder and environment, so what one step writes there decides
 * what the next call finds.
 */
#include "verbs/signing.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/game_team.h"
#include "support/test_data.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    home_ = team_.sandbox() / "home";
    // A TARNEL_NAME from outside would supply a name by itself, and XDG_CONFIG_HOME would move the
    // place where git's second file is looked for.
    team_.sandbox().env().unset("TARNEL_NAME");
    team_.sandbox().env().unset("XDG_CONFIG_HOME");
  }

  // Without an answer the context gets no ask callback at all, which differs from a callback that
  // returns blanks. The counter is captured by pointer, so it must outlive the context. Each call
  // makes a new game folder, but the home folder, and with it the kept name, stays the same.
  context::Context open(context::Mode mode, std::optional<std::string> answer, int* asked = nullptr) {
    context::ContextSetup setup;
    setup.folder = team_.lone("game" + std::to_string(count_++));
    setup.mode = mode;
    if (answer) {
      setup.ask = [answer, asked](std::string_view) {
        if (asked) ++*asked;
        return answer;
      };
    }
    return context::Context::open(std::move(setup)).value();
  }

  std::string keys_text() { return team_.sh(home_, "cat .tarnel/tolva.json"); }

  GameTeam team_;
  fs::path home_;
  int count_ = 0;
};

TEST_F(Signing, TheEnvironmentNameIsTrimmedOfBlanksAndQuotes) {
  team_.sandbox().env().set("TARNEL_NAME", "  \"Ana Lee\"  ");
  EXPECT_EQ(user_name(), "Ana Lee");
  team_.write(home_, ".gitconfig", "[user]\n\tname = Git Name\n");
  // A value that trims down to nothing counts as no name, so the search goes on to .gitconfig.
  for (const char* empty : {"   ", "\"\"", ""}) {
    team_.sandbox().env().set("TARNEL_NAME", empty);
    EXPECT_EQ(user_name(), "Git Name") << empty;
  }
}

TEST_F(Signing, GitsPerUserFilesAreReadInOrderWithTheirOwnRules) {
  struct Case {
    std::string home_file;
    std::string config_file;
    std::optional<std::string> name;
  };
  // The home file comes first. An empty first name ends the search in that file, so "Later" is
  // passed over for "Config". Section and key match in any case, a subsection such as [user
  // "work"] does not count, and "named" is not "name". Quotes are trimmed at the ends only and #
  // starts no comment, so "Ana" # friend gives Ana" # friend.
  const Case cases[] = {
      {"[user]\n  name = Home\n", "[user]\nname = Config\n", "Home"},
      {"[user]\nname =\nname = Later\n", "[user]\nname = Config\n", "Config"},
      {"[USER]\nNAME = Shouting\n", "", "Shouting"},
      {"[user \"work\"]\nname = Sub\n", "", std::nullopt},
      {"[user]\nname = \"Ana\" # friend\n", "", "Ana\" # friend"},
      {"[core]\nname = Core\n[user]\r\nemail = a@b\r\n  name=Carriage\r\n", "", "Carriage"},
      {"[user]\nnamed = Not\n", "[user]\nname = \"Quoted\"\n", "Quoted"},
  };
  for (const Case& one : cases) {
    team_.write(home_, ".gitconfig", one.home_file);
    team_.write(home_, ".config/git/config", one.config_file);
    EXPECT_EQ(user_name(), one.name) << one.home_file;
  }
  // The default .config/git/config still says "Quoted" from the last case, so reading "Elsewhere"
  // shows that the variable replaces that place.
  team_.sandbox().env().set("XDG_CONFIG_HOME", (home_ / "elsewhere").string());
  team_.write(home_, ".gitconfig", "");
  team_.write(home_, "elsewhere/git/config", "[user]\nname = Elsewhere\n");
  EXPECT_EQ(user_name(), "Elsewhere");
}

TEST_F(Signing, ANameFoundOrGivenIsKeptSoTheNextOperationNeitherReadsNorAsks) {
  team_.write(home_, ".gitconfig", "[user]\nname = Ana Lee\n");
  // There is nobody to ask here, so the name can only come from .gitconfig.
  context::Context context = open(context::Mode::CommandLine, std::nullopt);
  SigningName signed_as = signing_name(context).value();
  EXPECT_EQ(signed_as.name, "Ana Lee");
  EXPECT_EQ(signed_as.short_name, "ana");

  // If git's file were read again, the next call would return the new name.
  team_.write(home_, ".gitconfig", "[user]\nname = Someone Else\n");
  EXPECT_EQ(signing_name(context).value().name, "Ana Lee");
  Json kept = Json::parse(keys_text()).value();
  EXPECT_EQ(kept.get("me")->get("name")->as_str(), "Ana Lee");
  // The same file can hold keys, so only its owner may read or write it.
  EXPECT_EQ(fs::status(home_ / ".tarnel/tolva.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Signing, KeepingANameLeavesTheOtherMembersAlone) {
  // The id, address and key stand in for what else lives in this file; keeping a name must merge
  // into it and not write it anew.
  team_.write(home_, ".tarnel/tolva.json",
              "{\"me\": {\"id\": \"u1\", \"name\": \"\", \"email\": \"u1@example.com\"}, \"keys\": {\"t/g\": \"k\"}}");
  int asked = 0;
  context::Context context = open(context::Mode::Window, "  Ben Ode  ", &asked);
  EXPECT_EQ(signing_name(context).value().name, "Ben Ode");
  EXPECT_EQ(asked, 1);
  Json kept = Json::parse(keys_text()).value();
  EXPECT_EQ(kept.get("me")->get("name")->as_str(), "Ben Ode");
  EXPECT_EQ(kept.get("me")->get("id")->as_str(), "u1");
  EXPECT_EQ(kept.get("me")->get("email")->as_str(), "u1@example.com");
  EXPECT_EQ(kept.get("keys")->get("t/g")->as_str(), "k");
  EXPECT_EQ(signing_name(context).value().name, "Ben Ode");
  // The second call is answered from the kept name, so the count stays at one.
  EXPECT_EQ(asked, 1);
}

TEST_F(Signing, ShortNamesComeFromTheFirstWord) {
  // The first word is lowercased and its accents dropped, as "Zoë" gives "zoe". Where no usable
  // letter is left, "me" stands in; " Ana" ends there too, because its first word, before the
  // blank, is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"Ana Lee", "ana"}, {"!!!", "me"}, {" Ana", "me"}, {"Zoë Åberg", "zoe"}};
  for (const auto& [name, short_name] : cases) {
    // Written straight into the kept file, the name skips the trimming, so " Ana" arrives with its
    // leading blank.
    team_.write(home_, ".tarnel/tolva.json", Json::obj({{"me", Json::obj({{"name", Json::str(name)}})}}).to_string());
    context::Context context = open(context::Mode::CommandLine, std::nullopt);
    EXPECT_EQ(signing_name(context).value().short_name, short_name) << name;
  }
}

TEST_F(Signing, NobodyToAskIsRefusedWithAHintOutsideTheWindow) {
  // The hint is a command to type, which is of no use in the window, so that mode expects none.
  const std::pair<context::Mode, std::size_t> cases[] = {
      {context::Mode::CommandLine, 1}, {context::Mode::Agent, 1}, {context::Mode::Window, 0}};
  for (const auto& [mode, hints] : cases) {
    // The callback exists but answers with blanks, which counts as no answer.
    context::Context context = open(mode, "   ");
    auto refused = signing_name(context);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Tarnel does not know who you are yet, so it cannot sign your changes.");
    EXPECT_EQ(refused.error().kind(), ErrorKind::SignIn);
    ASSERT_EQ(refused.error().hints().size(), hints);
    if (hints) {
      EXPECT_EQ(refused.error().hints()[0], "Sign in, so that Tarnel knows who you are: tarnel login");
    }
  }
  // None of the three refusals may leave a file behind, or a later call could take it for a kept
  // name.
  EXPECT_FALSE(fs::exists(home_ / ".tarnel/tolva.json"));
}

TEST_F(Signing, ADamagedKeysFileIsSetAsideNotOverwritten) {
  team_.write(home_, ".tarnel/tolva.json", "{not json");
  ASSERT_TRUE(keep_name("Ana").has_value());
  EXPECT_EQ(kept_name(), "Ana");
  int damaged = 0;
  // Exactly one file with the damaged- prefix must remain, so the unreadable text is still there
  // to recover keys from.
  for (const auto& entry : fs::directory_iterator(home_ / ".tarnel")) {
    if (entry.path().filename().string().starts_with("tolva.json.damaged-")) ++damaged;
  }
  EXPECT_EQ(damaged, 1);
}

}  // namespace
}  // namespace tarnel::verbs
