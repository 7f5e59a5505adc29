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

// The sizes the real window's test resizes its window through.
struct Size {
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
constexpr Size kSizes[] = {{380, 480}, {900, 700}, {1280, 800}};

class ColoursInChromium : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser_);
  }

  bool dark() const { return GetParam(); }
  std::string shot_name(const std::string& view, const Size& size) const {
    return view + (dark() ? "-dark-" : "-light-") + size.name() + ".png";
  }

  // At each size: the page that size, the pointer on `hovered` or on
  // nothing, a shot of the page, then where each control of the view is.
  void look_at(Json& steps, const std::string& view, const std::string& hovered = {}) {
    for (const auto& size : kSizes) {
      steps.if_array()->push_back(
          step("size", Json::array({Json::number(std::to_string(size.width)),
                                    Json::number(std::to_string(size.height))})));
      // As in the real window: the pointer off whatever the last click left
      // it on.
      steps.if_array()->push_back(
          hovered.empty() ? step("point", Json::array({Json::number("2"), Json::number("2")}))
                          : id("hover", hovered));
      steps.if_array()->push_back(
          step("shot", Json::array({Json::str(shot_name(view, size)), Json()})));
      for (const auto& control : control_colours::controls_of(view))
        steps.if_array()->push_back(id("rect", control.id));
      looked_at_.push_back(view);
    }
  }

  // Runs the steps on the page, then checks the views they looked at.
  void drive(const served::Served& app, Json steps) {
    const auto reads = browser_.drive(app, 900, 700, steps, dark());
    std::size_t at = 0;
    for (std::size_t i = 0; i < looked_at_.size(); ++i)
      at = expect_view(looked_at_[i], kSizes[i % std::size(kSizes)], reads, at);
    looked_at_.clear();
  }

  // The reads of `look_at` for `view` at `size`, from `at` on; where they
  // end.
  std::size_t expect_view(const std::string& view, const Size& size, const std::vector<Json>& reads,
                          std::size_t at) const {
    SCOPED_TRACE(shot_name(view, size));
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
    const fs::path shot = browser_.shot(shot_name(view, size));
    // To look at them beside the real window's: TARNEL_SHOTS_TO=<folder>.
    if (const char* keep = std::getenv("TARNEL_SHOTS_TO"); keep && fs::exists(shot)) {
      fs::create_directories(keep);
      fs::copy_file(shot, fs::path(keep) / ("chromium-" + shot.filename().string()),
                    fs::copy_options::overwrite_existing);
    }
    const auto picture = control_colours::Picture::read(shot);
    EXPECT_TRUE(picture) << "no screenshot\n" << browser_.node_log();
    if (!picture) return at;
    EXPECT_EQ(picture->width(), size.width);
    EXPECT_EQ(picture->height(), size.height);
    control_colours::expect_controls(view, *picture, dark(), [&](const std::string& id) {
      auto found = rects.find(id);
      return found == rects.end() ? std::nullopt : std::optional(found->second);
    });
    return at;
  }

  tarnel::testing::GameTeam team_;
  goldens::Browser browser_;
  std::vector<std::string> looked_at_;
};

// The real window's views in the same order, each at every size, on one
// served window: a page opened again for each few views, so that no run
// of the browser outlasts its bound.
TEST_P(ColoursInChromium, ControlsAreDrawnInTheThemesColours) {
  const fs::path solo = team_.clone("solo", "Ada"), bea = team_.clone("bea", "Bea");
  team_.write(solo, "level.txt", "A level.\n");
  served::Served app({solo.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  Json steps = Json::array({step("text", Json::str("Not working on anything")),
                            step("type", goldens::pair("name", "Walls"))});
  look_at(steps, "start");
  for (Json next : {id("key", "Enter"), id("wait", "save"), id("wait", "file-mine-level.txt")}) {
    steps.if_array()->push_back(std::move(next));
  }
  drive(app, std::move(steps));

  steps = Json::array({id("wait", "save")});
  look_at(steps, "work");
  look_at(steps, "hovered", "save");
  drive(app, std::move(steps));

  steps = Json::array({id("click", "ship"), id("wait", "ship-it")});
  look_at(steps, "ship");
  for (Json next : {id("key", "Escape"), id("gone", "ship-it"), id("click", "games"),
                    id("click", "new-game"), id("wait", "make-game")}) {
    steps.if_array()->push_back(std::move(next));
  }
  look_at(steps, "dialog");
  for (Json next : {id("key", "Escape"), id("gone", "make-game")})
    steps.if_array()->push_back(std::move(next));
  drive(app, std::move(steps));

  // Bea ships her own level.txt before Ada saves hers: the save takes in
  // what shipped, and clashes.
  team_.write(bea, "level.txt", "Bea's level.\n");
  team_.sh(bea, "git add -A && git commit -q -m Bea && git push -q origin main");
  steps = Json::array({id("click", "save"), id("wait", "save-clash")});
  look_at(steps, "clash");
  drive(app, std::move(steps));

  const std::string github = "https://github.com/ada/walls.git";
  team_.sh(solo, "git config remote.origin.url " + github + " && git config url." +
                     team_.remote().string() + ".insteadOf " + github);
  // The served page starts with the panel put away; the games menu brings
  // it back.
  steps = Json::array({id("key", "Control+R"), id("click", "games"), id("click", "set-up"),
                       id("wait", "setup-card")});
  look_at(steps, "setup");
  drive(app, std::move(steps));

  steps = Json::array({id("click", "games"), id("click", "forget"), id("wait", "welcome")});
  look_at(steps, "welcome");
  drive(app, std::move(steps));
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
