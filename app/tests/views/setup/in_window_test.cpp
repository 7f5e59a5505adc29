// The set-up panel inside the main window: drawn above the content while
// it has something to say, reached through the window's events, opened
// from the menu, told of the game's address after work and of switches.
#include <gtest/gtest.h>

#include "app/window/companion.h"
#include "ossel/head.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "views/setup/panel.h"

namespace tarnel::app::views::setup {
namespace {

namespace fs = std::filesystem;
using app::setup::GitHubState;
using events::click;
using namespace testing;

class InWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.path() / "castle");
    fs::create_directories(folder.path() / "cup");
  }

  std::unique_ptr<window::Companion> open(std::optional<fs::path> game) {
    window::Services services{.executor = executor, .clock = clock};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      ran.push_back(action);
      return work::Outcome{};
    };
    services.on_ossel = [this](const fs::path& at) { return at.filename() == hosted; };
    services.tolva = [this](const fs::path& at) -> std::shared_ptr<const tolva_client::Tolva> {
      if (no_client) return nullptr;
      return std::make_shared<const tolva_client::Tolva>(address("https://tolva.example.com", at.filename().string()), "");
    };
    services.compare_work = [](const fs::path&) { return work::Or<std::vector<verbs::versions::Changed>>{}; };
    services.open_line = [](std::shared_ptr<const tolva_client::Tolva>, live::Hear) { return live::Line{}; };
    services.presence_here = [](const fs::path&) { return work::Or<std::optional<tolva_client::Presence>>{}; };
    services.watch = false;
    services.set_up = scripted(script);
    auto made = std::make_unique<window::Companion>(std::move(game), games::Games::kept_in(folder.path() / "games"),
                                                    window::Companion::Hooks{}, std::move(services));
    settle();
    return made;
  }

  void settle() {
    for (int i = 0; i < 100 && (executor.run_job() || executor.run_posted() > 0); ++i) {
    }
  }

  static bool in(const ui::Element& root, std::string_view id) { return find(root, id) != nullptr; }

  ::tarnel::testing::ScratchFolder folder;
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::string hosted = "cup";
  bool no_client = false;
  std::vector<work::Action> ran;
};

TEST_F(InWindow, StandsAboveTheWelcomeAndTakesItsOwnClicks) {
  script->looks = {standing(true, false)};
  auto window = open(std::nullopt);
  ASSERT_TRUE(window->set_up());
  EXPECT_TRUE(in(window->render(), "setup"));
  EXPECT_TRUE(in(window->render(), "welcome"));
  window->handle(click("install-git-lfs"));
  EXPECT_EQ(window->set_up()->running(), Running::InstallingGitLfs);
  settle();
  EXPECT_EQ(window->set_up()->running(), Running::None);
}

TEST_F(InWindow, FinishedItHidesUntilTheMenuOpensIt) {
  script->looks = {standing(true, true, GitHubState::Kind::SignedIn, "ada")};
  auto window = open(folder.path() / "castle");
  EXPECT_FALSE(in(window->render(), "setup"));
  EXPECT_FALSE(window->set_up()->on_account_path());

  window->open_dialog({window::Opening::Dialog::SetUp});
  settle();
  EXPECT_TRUE(window->set_up()->opened());
  EXPECT_TRUE(in(window->render(), "setup"));
  window->handle(click("put-setup-away"));
  EXPECT_FALSE(in(window->render(), "setup"));
}

TEST_F(InWindow, AHostedGameIsToldByItsAddressAndASwitchTurnsThePath) {
  script->account = {.name = "", .has_key = false, .has_session = false};
  auto window = open(folder.path() / "cup");
  ASSERT_TRUE(window->set_up()->on_account_path());
  ASSERT_TRUE(window->set_up()->game()) << "the address comes after the first look's outcome";
  EXPECT_EQ(window->set_up()->game()->game, "cup");
  EXPECT_EQ(script->signed_in_asked, std::vector<std::string>{"cup"});
  EXPECT_TRUE(in(window->render(), "setup-tarnel"));

  ASSERT_TRUE(window->switch_to(folder.path() / "castle"));
  settle();
  EXPECT_FALSE(window->set_up()->on_account_path());
  EXPECT_FALSE(window->set_up()->game());
  EXPECT_TRUE(in(window->render(), "setup-git"));
}

// With no key and no session the game's client cannot be had, and that is
// when the account row is needed: the address comes from the folder.
TEST_F(InWindow, AHostedGameWithNoKeyIsToldByTheAddressItsFolderNames) {
  script->account = {.name = "", .has_key = false, .has_session = false};
  no_client = true;
  ASSERT_TRUE(ossel::write_head(folder.path() / "cup", address("https://tolva.example.com", "cup")));
  auto window = open(folder.path() / "cup");
  ASSERT_TRUE(window->set_up()->game());
  EXPECT_EQ(window->set_up()->game()->game, "cup");
  EXPECT_TRUE(in(window->render(), "sign-in-tarnel-browser"));
}

TEST_F(InWindow, ASignInElsewhereLooksAtTheGameAgain) {
  script->account = {.name = "Ana", .has_key = true, .has_session = true};
  auto window = open(folder.path() / "cup");
  const std::size_t asked = script->signed_in_asked.size();
  const std::size_t looks = std::ranges::count_if(ran, [](const auto& a) { return std::holds_alternative<work::Looking>(a); });
  window->set_up()->signed_out();
  settle();
  EXPECT_GT(script->signed_in_asked.size(), asked);
  EXPECT_EQ(std::ranges::count_if(ran, [](const auto& a) { return std::holds_alternative<work::Looking>(a); }),
            static_cast<std::ptrdiff_t>(looks + 1))
      << "the window looks at its folder again";
}

}  // namespace
}  // namespace tarnel::app::views::setup
