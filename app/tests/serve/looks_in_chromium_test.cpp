// The served page in headless chromium as the real window's tests see the
// window: the same controls, sampled on its screenshots in light and dark
// against the same table, and the same names drawn in their own order.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/control_colours.h"
#include "support/drawn_names.h"
#include "support/game_team.h"
#include "support/goldens.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using goldens::id;
using goldens::step;

class ColoursInChromium : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser_);
  }

  bool dark() const { return GetParam(); }
  std::string shot_name(const std::string& view) const {
    return view + (dark() ? "-dark.png" : "-light.png");
  }

  // A shot of the page, then where each control of the view is.
  void look_at(Json& steps, const std::string& view) const {
    steps.if_array()->push_back(step("shot", Json::array({Json::str(shot_name(view)), Json()})));
    for (const auto& control : control_colours::controls_of(view))
      steps.if_array()->push_back(id("rect", control.id));
  }

  // The reads of `look_at` for `view`, from `at` on; where they end.
  std::size_t expect_view(const std::string& view, const std::vector<Json>& reads,
                          std::size_t at) const {
    const auto controls = control_colours::controls_of(view);
    std::map<std::string, control_colours::Rect> rects;
    for (const auto& control : controls) {
      const Json* rect = at < reads.size() ? &reads[at] : nullptr;
      ++at;
      if (!rect || !rect->if_array() || rect->if_array()->size() != 4) continue;
      auto number = [](const Json& n) { return std::stod(n.to_string()); };
      const auto& r = *rect->if_array();
      rects[control.id] = {number(r[0]), number(r[1]), number(r[2]), number(r[3])};
    }
    const auto picture = control_colours::Picture::read(browser_.shot(shot_name(view)));
    EXPECT_TRUE(picture) << "no screenshot of " << view << "\n" << browser_.node_log();
    if (!picture) return at;
    control_colours::expect_controls(view, *picture, dark(), [&](const std::string& id) {
      auto found = rects.find(id);
      return found == rects.end() ? std::nullopt : std::optional(found->second);
    });
    return at;
  }

  tarnel::testing::GameTeam team_;
  goldens::Browser browser_;
};

TEST_P(ColoursInChromium, ControlsAreDrawnInTheThemesColours) {
  const fs::path solo = team_.clone("solo", "Ada");
  team_.write(solo, "level.txt", "A level.\n");
  served::Served app({solo.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  Json steps = Json::array({step("text", Json::str("Not working on anything")),
                            step("type", goldens::pair("name", "Walls"))});
  look_at(steps, "start");
  for (Json next : {id("key", "Enter"), id("wait", "save"), id("wait", "file-mine-level.txt")}) {
    steps.if_array()->push_back(std::move(next));
  }
  look_at(steps, "work");
  steps.if_array()->push_back(id("hover", "save"));
  look_at(steps, "hovered");
  for (Json next : {id("click", "ship"), id("wait", "ship-it")})
    steps.if_array()->push_back(std::move(next));
  look_at(steps, "ship");
  for (Json next : {id("key", "Escape"), id("gone", "ship-it")})
    steps.if_array()->push_back(std::move(next));
  for (Json next : {id("click", "games"), id("click", "new-game"), id("wait", "make-game")}) {
    steps.if_array()->push_back(std::move(next));
  }
  look_at(steps, "dialog");
  for (Json next : {id("key", "Escape"), id("gone", "make-game"), id("click", "games"),
                    id("click", "forget"), id("wait", "welcome")}) {
    steps.if_array()->push_back(std::move(next));
  }
  look_at(steps, "welcome");
  const auto reads = browser_.drive(app, dark() ? 1280 : 900, dark() ? 800 : 700, steps, dark());
  std::size_t at = 0;
  for (const char* view : {"start", "work", "hovered", "ship", "dialog", "welcome"})
    at = expect_view(view, reads, at);
  if (HasFailure()) ADD_FAILURE() << "screenshots in " << browser_.shots().path();
}

TEST(NamesInChromium, StandInTheirOwnOrder) {
  goldens::Browser browser;
  TARNEL_REQUIRE_TOOL("git");
  TARNEL_REQUIRE_BROWSER(browser);
  tarnel::testing::GameTeam team;
  const fs::path solo = team.lone("solo");
  for (const auto& name : drawn_names::names()) team.write(solo, name.file, "new\n");
  served::Served app({solo.string()}, {{"FONTCONFIG_FILE", browser.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  Json steps = Json::array({step("text", Json::str("Not working on anything")),
                            step("type", goldens::pair("name", "Names")), id("key", "Enter")});
  for (const auto& name : drawn_names::names())
    steps.if_array()->push_back(id("drawn", drawn_names::chip_words(name.file)));
  for (Json next : {id("click", "games"), id("click", "new-game"), id("drawn", "game-within")}) {
    steps.if_array()->push_back(std::move(next));
  }
  const auto reads = browser.drive(app, 900, 700, steps);
  ASSERT_EQ(reads.size(), drawn_names::names().size() + 1) << browser.node_log();
  auto part = [](const Json& read, const char* name) {
    return read.get(name) ? std::string(read.get(name)->as_str().value_or("")) : std::string();
  };
  for (std::size_t i = 0; i < drawn_names::names().size(); ++i) {
    drawn_names::expect_in_order(
        drawn_names::names()[i],
        {part(reads[i], "words"), part(reads[i], "drawn"), part(reads[i], "plain")});
  }
  const std::string words = part(reads.back(), "words");
  EXPECT_EQ(words.substr(0, 1), "/") << reads.back().to_string();
  EXPECT_EQ(part(reads.back(), "drawn"), words) << "the folder reads as it is written";
}

INSTANTIATE_TEST_SUITE_P(Modes, ColoursInChromium, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace tarnel::app
