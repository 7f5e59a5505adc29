// The main window's sections on real repositories, each state made with
// clones of one bare remote, shown in headless chromium one pixel either
// side of the width where one column becomes two: the sections' order by
// element id, and the screenshot against its golden.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R WindowStates
#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/game_team.h"
#include "support/goldens.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;

using Ids = std::vector<std::string>;

struct State {
  const char* name;
  // Makes the state in the team's clones; gives the folder to open.
  std::function<fs::path(tarnel::testing::GameTeam&)> make;
  Ids narrow;  // the one column's sections
  Ids main;    // the two columns', when there are two
  Ids side;
};

const State kStates[] = {
    {"clash",
     [](tarnel::testing::GameTeam& team) {
       const fs::path ada = team.clone("ada", "Ada"), bea = team.clone("bea", "Bea");
       team.write(ada, "readme.txt", "Ada's game.\n");
       team.commit_all(ada, "Ada's readme");
       team.sh(ada, "git push -q origin main");
       team.write(bea, "readme.txt", "Bea's game.\n");
       team.commit_all(bea, "Bea's readme");
       team.try_sh(bea, "git fetch -q && git merge -q origin/main");
       return bea;
     },
     {"clash", "work", "team", "held", "shipped"}, {"clash", "work", "shipped"}, {"team", "held"}},
    {"behind",
     [](tarnel::testing::GameTeam& team) {
       const fs::path ada = team.clone("ada", "Ada"), bea = team.clone("bea", "Bea");
       team.write(ada, "level.txt", "A level.\n");
       team.commit_all(ada, "A first level");
       team.sh(ada, "git push -q origin main");
       team.sh(bea, "git fetch -q");
       return bea;
     },
     {"behind", "work", "team", "held", "shipped"}, {"behind", "work", "shipped"}, {"team", "held"}},
    {"stranger",
     [](tarnel::testing::GameTeam& team) {
       const fs::path cara = team.clone("cara", "Cara");
       team.sh(cara, "git config --unset user.name && git config --unset user.email");
       return cara;
     },
     {"stranger", "work", "team", "held", "shipped"}, {"stranger", "work", "shipped"}, {"team", "held"}},
    {"no-remote", [](tarnel::testing::GameTeam& team) { return team.lone("solo"); },
     {"work", "move", "connect", "shipped"}, {"work", "shipped"}, {"move", "connect"}},
    {"not-a-game",
     [](tarnel::testing::GameTeam& team) {
       const fs::path plain = team.sandbox().root() / "plain";
       fs::create_directories(plain);
       return plain;
     },
     {"problem"}, {}, {}},
    {"other-version",
     [](tarnel::testing::GameTeam& team) {
       const fs::path dan = team.clone("dan", "Dan");
       team.write(dan, ".tarnel-version", "v0.9.0\n");
       team.commit_all(dan, "Pin the version");
       return dan;
     },
     {"other-version", "work", "team", "held", "shipped"}, {"other-version", "work", "shipped"}, {"team", "held"}},
};

// The state's name, for the tests' own names.
void PrintTo(const State& state, std::ostream* out) { *out << state.name; }

class WindowStates : public ::testing::TestWithParam<State> {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser_);
  }

  Json shoot(const served::Served& app, int width, const std::string& png) {
    auto looks = Json::parse(
        browser_.run_node("states.js", {app.address(), browser_.shot(png).string(), std::to_string(width), "900"}));
    if (!looks || !looks->if_object()) {
      ADD_FAILURE() << browser_.node_log() << app.log();
      return Json::obj({});
    }
    return *looks;
  }

  static Ids ids(const Json& looks, const char* column) {
    Ids out;
    if (const Json* list = looks.get(column); list && list->if_array()) {
      for (const auto& id : *list->if_array()) out.emplace_back(id.as_str().value_or(""));
    }
    return out;
  }


  goldens::Browser browser_;
};

TEST_P(WindowStates, SectionsStandInOrderOneOrTwoColumns) {
  const State& state = GetParam();
  tarnel::testing::GameTeam team;
  // Every commit at one fixed time, the remote's first one too, so the
  // words of times ago stay put.
  team.sh(team.sandbox().root(),
          "git clone -q remote.git reseed && cd reseed && GIT_COMMITTER_DATE='@946684800 +0000' git -c user.name=Seed "
          "-c user.email=seed@example.com commit -q --amend --no-edit --date='@946684800 +0000' && "
          "git push -q -f origin main");
  team.at_time(946684800);
  const fs::path folder = state.make(team);
  served::Served app({folder.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();

  const fs::path goldens = tarnel::testing::source_dir() / "app/tests/serve/goldens";
  for (const int width : {899, 900}) {
    const std::string name = std::string("state-") + state.name + "-" + std::to_string(width) + ".png";
    const Json looks = shoot(app, width, name);
    const bool two = width >= 900 && !state.side.empty();
    if (two) {
      EXPECT_EQ(ids(looks, "main"), state.main) << name;
      EXPECT_EQ(ids(looks, "side"), state.side) << name;
      EXPECT_EQ(ids(looks, "one"), Ids{}) << name;
    } else {
      EXPECT_EQ(ids(looks, "one"), state.narrow) << name << "\n" << looks.to_string();
    }
    goldens::expect_no_errors(looks);
    ASSERT_NO_FATAL_FAILURE(browser_.matches_golden(name, goldens, goldens::tolerance(width, 900)));
  }
}

INSTANTIATE_TEST_SUITE_P(Real, WindowStates, ::testing::ValuesIn(kStates),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tarnel::app
