// What the window does when the set-up panel says a sign-in or sign-out
// finished, and that what a dialog's view watches ends with its dialog: a
// look only while nothing runs, the live line opened again for a hosted
// game whatever runs, and nothing at all from a view that was closed.
#include <gtest/gtest.h>

#include "app/window/companion.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "views/setup/panel.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

class Watches : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "cup");
    script_->account = {.name = "Ana", .has_key = true, .has_session = true};
  }

  std::unique_ptr<Companion> open(std::optional<fs::path> game) {
    Services services{.executor = executor_, .clock = clock_};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      ran_.push_back(action);
      work::Outcome outcome;
      outcome.look = verbs::Status{};
      outcome.look->title = "Cups";
      outcome.connected = true;
      return outcome;
    };
    services.on_ossel = [](const fs::path&) { return true; };
    services.tolva = [](const fs::path& at) {
      return std::make_shared<const tolva_client::Tolva>(
          views::setup::testing::address("https://tolva.example.com", at.filename().string()), "");
    };
    services.open_line = [this](std::shared_ptr<const tolva_client::Tolva>, live::Hear hear) {
      ++lines_opened_;
      hears_.push_back(std::move(hear));
      return live::Line{};
    };
    services.presence_here = [](const fs::path&) { return work::Or<std::optional<tolva_client::Presence>>{}; };
    services.compare_work = [](const fs::path&) { return work::Or<std::vector<verbs::versions::Changed>>{}; };
    services.watch = false;
    services.set_up = views::setup::testing::scripted(script_);
    auto made = std::make_unique<Companion>(std::move(game), games::Games::kept_in(folder_.path() / "games"),
                                            Companion::Hooks{}, std::move(services));
    settle();
    ran_.clear();
    lines_opened_ = 0;
    return made;
  }

  void settle() {
    for (int i = 0; i < 100 && (executor_.run_job() || executor_.run_posted() > 0); ++i) {
    }
  }
  std::size_t looks() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(ran_, [](const work::Action& a) { return std::holds_alternative<work::Looking>(a); }));
  }

  ::tarnel::testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  std::shared_ptr<views::setup::testing::Script> script_ = std::make_shared<views::setup::testing::Script>();
  std::vector<work::Action> ran_;
  int lines_opened_ = 0;
  // What each line opened hears with, oldest first.
  std::vector<live::Hear> hears_;
};

TEST_F(Watches, ASignInDuringASaveOpensTheLineAgainButLooksNot) {
  auto window = open(folder_.path() / "cup");
  window->run_in_turn("save", {work::Saving{}});
  const std::uint64_t line = window->state().team.line_generation;
  window->set_up()->signed_out();
  EXPECT_GT(window->state().team.line_generation, line) << "the line uses the new sign-in";
  EXPECT_EQ(window->state().queue.size(), 0u) << "no look behind the save";
  settle();
  EXPECT_EQ(looks(), 0u);
  EXPECT_EQ(lines_opened_, 1);

  // Idle, the same news brings a quiet look too.
  window->set_up()->signed_out();
  settle();
  EXPECT_EQ(looks(), 1u);
  EXPECT_EQ(lines_opened_, 2);
}

// A line replaced by a new sign-in may still hear: what it says is dropped.
TEST_F(Watches, WhatAReplacedLineHearsIsDropped) {
  auto window = open(folder_.path() / "cup");
  ASSERT_EQ(hears_.size(), 1u);
  window->set_up()->signed_out();
  settle();
  ASSERT_EQ(hears_.size(), 2u);
  ran_.clear();
  hears_[0](live::Up{});
  hears_[0](live::LiveEvent{tolva_client::LocksChanged{}});
  settle();
  EXPECT_FALSE(window->state().team.line_up) << "the old line is not the window's";
  EXPECT_EQ(looks(), 0u);
  hears_[1](live::Up{});
  settle();
  EXPECT_TRUE(window->state().team.line_up);
  EXPECT_EQ(looks(), 1u);
}

TEST_F(Watches, ASignInWithNoFolderOpenTouchesNoLine) {
  auto window = open(std::nullopt);
  const std::uint64_t line = window->state().team.line_generation;
  window->set_up()->signed_out();
  settle();
  EXPECT_EQ(window->state().team.line_generation, line);
  EXPECT_EQ(lines_opened_, 0);
  EXPECT_TRUE(ran_.empty()) << "the queue takes no work without a folder";
}

// A view that acts on the window reaches it only while its dialog stands:
// once closed, what it watched tells it nothing and it queues nothing.
TEST_F(Watches, AClosedViewHearsNothingAndQueuesNothing) {
  auto window = open(folder_.path() / "cup");
  window->open_dialog({.dialog = Opening::Dialog::JoinGame});
  ASSERT_EQ(window->views_shown().size(), 1u);
  std::weak_ptr<views::DialogView> join = window->views_shown().front();
  window->handle(events::typed("join-address", "tarnel://tolva.example.com/cups/mug#k"));
  ASSERT_TRUE(window->set_up()->joining()) << "typing a game link tells the set-up panel";
  window->handle(events::key("", "Escape"));
  EXPECT_TRUE(window->views_shown().empty());
  EXPECT_FALSE(window->set_up()->joining()) << "a closed join dialog joins nothing";
  EXPECT_TRUE(join.expired()) << "nothing keeps a closed view alive";
  window->set_up()->signed_out();
  settle();
  EXPECT_EQ(looks(), 1u) << "only the window's own look";
}

}  // namespace
}  // namespace tarnel::app::window
