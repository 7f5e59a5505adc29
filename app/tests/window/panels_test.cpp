// The panels beside the work and what their buttons do: the release panel
// and what a look tells of releases, who is near the work's files, the held
// files with their let-go buttons and the file chooser, the two ways out of
// a clash, and the pictures of recent ships. A hand-run executor: nothing
// runs git.
#include <gtest/gtest.h>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "support/tree.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

using tree::find;
using tree::text_of;
using tree::disabled;
using tree::child_ids;

using tarnel::app::events::click;

verbs::Status working() {
  verbs::Status status;
  status.name = "Ada";
  status.title = "Castle walls";
  status.branch = "ada/castle-walls";
  status.online = true;
  return status;
}

verbs::locks::Lock lock(std::string target, std::string work, std::string owner) {
  verbs::locks::Lock out;
  out.target = std::move(target);
  out.work = std::move(work);
  out.owner = std::move(owner);
  return out;
}

verbs::ossel::release::Channel channel(std::string name, std::vector<std::string> targets, bool before) {
  verbs::ossel::release::Channel out;
  out.name = std::move(name);
  out.by = "Ana";
  out.targets = std::move(targets);
  out.has_build_before = before;
  out.play = "tarnel play acme/town";
  return out;
}

class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "castle");
    fs::create_directories(folder_ / "keep");
    outcome_.look = working();
    outcome_.connected = true;
  }

  // A window on the castle whose every look answers `outcome_`.
  std::unique_ptr<Companion> open() {
    Services services{.executor = executor_, .clock = clock_};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      ran_.push_back(action);
      return outcome_;
    };
    services.on_ossel = [this](const fs::path&) { return hosted_; };
    services.tolva = [](const fs::path&) { return std::shared_ptr<const tolva_client::Tolva>{}; };
    services.presence_here = [](const fs::path&) { return work::Or<std::optional<tolva_client::Presence>>{}; };
    services.compare_work = [](const fs::path&) { return work::Or<std::vector<verbs::versions::Changed>>{}; };
    services.watch = false;
    Companion::Hooks hooks;
    hooks.choose_files = [this](std::string prompt, std::function<void(std::vector<fs::path>)> chosen) {
      prompts_.push_back(std::move(prompt));
      choose_ = std::move(chosen);
    };
    auto window = std::make_unique<Companion>(folder_ / "castle", games::Games::kept_in(folder_ / "games"),
                                              std::move(hooks), std::move(services));
    window->handle(resize(1000));
    run_all();
    ran_.clear();
    return window;
  }
  static ui::Event resize(int width) {
    ui::Event event;
    event.type = ui::Event::Type::Resize;
    event.value = std::to_string(width);
    return event;
  }
  void run_all() {
    while (executor_.run_job()) {
    }
  }
  static const work::Action* running(const Companion& window) {
    return window.state().running ? &*window.state().running : nullptr;
  }

  testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  work::Outcome outcome_;
  bool hosted_ = false;
  std::vector<work::Action> ran_;
  std::vector<std::string> prompts_;
  std::function<void(std::vector<fs::path>)> choose_;
};

// A hosted game's look brings its releases; the panel stands in the side
// column after the held files, and only for a hosted game.
TEST_F(Panels, TheReleasePanelShowsWhatTheLookBroughtBesideTheHeldFiles) {
  outcome_.look->title.reset();
  outcome_.channels = {channel("live", {"web", "linux"}, false), channel("beta", {"linux"}, true)};
  outcome_.targets = std::vector<std::string>{"web", "linux"};
  outcome_.address =
      tolva_client::Address{.server = std::string(tolva_client::kDefaultServer), .org = "acme", .game = "town", .key = {}};
  outcome_.bridge = {.gutter = true, .mirror = "https://example.com/town.git"};
  hosted_ = true;
  auto window = open();
  ui::Element root = window->render();
  EXPECT_EQ(child_ids(root, "side-column"), (std::vector<std::string>{"team", "held", "releases"}));
  EXPECT_EQ(text_of(root, "releases-heading-count"), "2");
  EXPECT_EQ(text_of(root, "release-for-0"), "For browsers, Linux. Only people in the game can play it.");
  EXPECT_TRUE(find(root, "open-release-0")) << "the default server's web address";
  EXPECT_FALSE(find(root, "open-release-1")) << "no web target";
  EXPECT_EQ(find(root, "put-back-1")->attrs.at("tip"), "Put back the build before");
  EXPECT_FALSE(disabled(root, "release"));
  EXPECT_EQ(find(root, "gutter")->attrs.at("checked"), "true") << "the editors' view the look found";

  // Put back asks first, and queues under its own id.
  window->render();
  window->handle(click("put-back-1"));
  window->handle(click("dialog-0-ok"));
  ASSERT_TRUE(running(*window));
  EXPECT_EQ(std::get<work::PuttingBack>(*running(*window)).channel, "beta");
  EXPECT_TRUE(window->is_running_from("put-back-1"));
  EXPECT_TRUE(disabled(window->render(), "put-back-1"));
  run_all();

  // Nothing in progress: Release opens the release dialog; the mirror
  // dialog starts from the mirror the look found.
  window->render();
  window->handle(click("release"));
  EXPECT_EQ(window->dialogs_asked().back().dialog, Opening::Dialog::Release);
  window->handle(click("release-not-now"));
  window->mirror();
  EXPECT_EQ(window->state().inputs.mirror, "https://example.com/town.git");
  window->handle(click("mirror-not-now"));

  // The editors' view is on: its entry turns it off.
  window->render();
  window->handle(click("gutter"));
  ASSERT_TRUE(running(*window));
  EXPECT_EQ(std::get<work::Bridging>(*running(*window)).settings, std::vector<std::string>{"off"});
  run_all();

  // A game kept in git has no release panel, whatever the look says.
  hosted_ = false;
  root = open()->render();
  EXPECT_FALSE(find(root, "releases"));
  EXPECT_FALSE(find(root, "gutter"));

  // Play fills the play dialog with the game's address and the channel.
  // The dialog starts playing at once, so nothing runs after it here.
  window->render();
  window->handle(click("play-release-1"));
  const Opening& play = window->dialogs_asked().back();
  EXPECT_EQ(play.dialog, Opening::Dialog::PlayGame);
  EXPECT_EQ(play.channel, "beta");
  EXPECT_EQ(play.game, std::string(tolva_client::kDefaultServer) + "/acme/town");
}

TEST_F(Panels, WithoutAReleaseSettingReleaseIsOffAndTheShipDialogStartsFromTheWorksName) {
  hosted_ = true;
  auto window = open();
  ui::Element root = window->render();
  EXPECT_TRUE(disabled(root, "release"));
  EXPECT_EQ(text_of(root, "releases-empty-text"),
            "tarnel.json does not say how the game is built yet: see Releasing in the docs.");
  EXPECT_FALSE(find(root, "releases-heading-count"));
  window->ask_to_ship(true);
  EXPECT_EQ(window->state().inputs.ship_message, "Castle walls");
  EXPECT_FALSE(window->state().release_too) << "nothing to release";
  window->handle(click("ship-not-now"));

  // A later look finds the setting: Release is offered, and with work in
  // progress it ships first.
  outcome_.targets = std::vector<std::string>{"linux"};
  window->run_in_turn(std::nullopt, {work::Looking{}});
  run_all();
  EXPECT_FALSE(disabled(window->render(), "release"));
  window->handle(click("release"));
  EXPECT_TRUE(window->state().release_too) << "work in progress ships first";
  EXPECT_EQ(window->dialogs_asked().back().dialog, Opening::Dialog::Ship);
}

tolva_client::Presence presence(std::string work, std::string author, std::vector<std::string> paths,
                                std::vector<std::string> nodes = {}) {
  tolva_client::Presence out;
  out.work = std::move(work);
  out.author = std::move(author);
  out.unsaved_paths = std::move(paths);
  out.unsaved_nodes = std::move(nodes);
  return out;
}

live::Heard heard(tolva_client::Presence presence) { return live::LiveEvent{std::move(presence)}; }

// Teammates near the work's files: the first four rows in the panel, the
// warned ones first, and each file's tooltip telling who is near it before
// what saved work says.
TEST_F(Panels, WhoIsNearTheWorksFilesShowsInThePanelAndOnTheFiles) {
  hosted_ = true;
  outcome_.look->changed = {"notes.txt", "hero.png", "a.txt", "b.txt", "c.txt"};
  verbs::TeamWork towers;
  towers.branch = "cy/towers";
  towers.title = "Towers";
  towers.author = "Cy";
  towers.overlaps = {{"notes.txt", false, false}};
  outcome_.look->team = {towers};
  auto window = open();
  EXPECT_FALSE(find(window->render(), "near-list")) << "nobody near";

  window->unsaved_is(presence("ada/castle-walls", "Ada", {"notes.txt", "HERO.png", "a.txt", "b.txt", "c.txt"}));
  window->heard(heard(presence("bea/doors", "Bea", {"Notes.txt", "hero.png", "a.txt", "b.txt", "c.txt"})));
  ui::Element root = window->render();
  EXPECT_EQ(child_ids(root, "near-list"),
            (std::vector<std::string>{"near-0", "near-1", "near-2", "near-3", "near-more"}));
  EXPECT_EQ(text_of(root, "near-more"), "and 1 more");
  EXPECT_EQ(find(root, "near-0")->attrs.at("class"), "near xs warning") << "a picture cannot be combined: first";
  EXPECT_EQ(find(root, "near-1")->attrs.at("class"), "near xs accent");
  EXPECT_EQ(text_of(root, "near-said-0"), "Bea is editing hero.png");

  // The file keeps the work panel's spelling; the near row comes before
  // the saved work's overlap.
  const ui::Element* notes = find(root, "file-mine-notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->attrs.at("tip"),
            "Bea is editing Notes.txt\nCy is editing other parts of it, for \"Towers\": the two will combine");
  EXPECT_NE(find(root, "file-mine-hero.png")->attrs.at("tip").find("Bea is editing hero.png"), std::string::npos);

  // The line is lost: nobody is near any more.
  window->heard(live::Down{});
  EXPECT_FALSE(find(window->render(), "near-list"));
}

// Each held file has its let-go button: this work's own goes at once, a
// teammate's is asked about first.
TEST_F(Panels, LetGoOfAHeldFileAsksOnlyWhenSomeoneElseHoldsIt) {
  outcome_.look->locks = {lock("gate.png", "ada/castle-walls", "Ada"), lock("level.tscn#Root/Door", "bea/big-doors", "Bea")};
  auto window = open();
  ui::Element root = window->render();
  EXPECT_EQ(text_of(root, "held-count"), "2");
  EXPECT_TRUE(text_of(root, "held-since-0").starts_with("This work · since "));
  EXPECT_TRUE(text_of(root, "held-since-1").starts_with("Bea, for \"Big doors\" · since ")) << text_of(root, "held-since-1");
  EXPECT_EQ(find(root, "held-icon-0")->attrs.at("class"), "tinted-icon accent");
  EXPECT_NE(text_of(root, "held-target-1"), "level.tscn#Root/Door") << "a part of a scene in words";

  window->handle(click("let-go-1"));
  ASSERT_EQ(window->dialog_layer().size(), 1u);
  EXPECT_FALSE(running(*window));
  window->handle(click("dialog-0-ok"));
  ASSERT_TRUE(running(*window));
  EXPECT_EQ(std::get<work::LettingGo>(*running(*window)).targets, std::vector<std::string>{"level.tscn#Root/Door"});
  EXPECT_TRUE(window->is_running_from("let-go-1"));
  root = window->render();
  EXPECT_TRUE(disabled(root, "let-go-1"));
  EXPECT_FALSE(disabled(root, "let-go-0")) << "busy only for its own row";
  run_all();

  window->render();
  window->handle(click("let-go-0"));
  EXPECT_TRUE(window->dialog_layer().empty());
  ASSERT_TRUE(running(*window));
  EXPECT_EQ(std::get<work::LettingGo>(*running(*window)).targets, std::vector<std::string>{"gate.png"});
  EXPECT_TRUE(window->is_running_from("let-go-0"));
}

// "hold" asks the file chooser while idle and holds what was chosen under
// its own id; names that are not UTF-8 still name their files.
TEST_F(Panels, HoldAsksForFilesAndHoldsTheChosenOnes) {
  auto window = open();
  ui::Element root = window->render();
  EXPECT_FALSE(find(root, "hold-scene")) << "a game kept in git holds no parts of scenes";
  window->handle(click("hold"));
  ASSERT_EQ(prompts_, std::vector<std::string>{"Hold"});
  const fs::path odd = folder_ / "castle" / std::string("caf\xe9.png");
  choose_({folder_ / "castle" / "gate.png", odd});
  ASSERT_TRUE(running(*window));
  EXPECT_EQ(std::get<work::Holding>(*running(*window)).targets,
            (std::vector<std::string>{(folder_ / "castle" / "gate.png").string(),
                                      (folder_ / "castle").string() + "/caf\xef\xbf\xbd.png"}));
  EXPECT_TRUE(window->is_running_from("hold"));
  EXPECT_TRUE(disabled(window->render(), "hold"));
  // While work runs the chooser is not offered again.
  window->pick_files_to_hold();
  EXPECT_EQ(prompts_.size(), 1u);
  run_all();

  // Cancelled: nothing. Answered after another folder opened: nothing.
  window->render();
  window->handle(click("hold"));
  choose_({});
  EXPECT_FALSE(running(*window));
  window->render();
  window->handle(click("hold"));
  ASSERT_TRUE(window->switch_to(folder_ / "keep"));
  run_all();
  ran_.clear();
  choose_({folder_ / "castle" / "gate.png"});
  run_all();
  EXPECT_TRUE(ran_.empty()) << "the files were chosen for the folder left";

  // Without a piece of work there is nothing to hold them for.
  outcome_.look->title.reset();
  root = open()->render();
  EXPECT_TRUE(disabled(root, "hold"));
}

TEST_F(Panels, AHostedGameHoldsPartsOfScenesOnlyWhileIdle) {
  hosted_ = true;
  auto window = open();
  EXPECT_FALSE(disabled(window->render(), "hold-scene"));
  window->run_in_turn("save", {work::Saving{}});
  EXPECT_TRUE(disabled(window->render(), "hold-scene"));
}

// The clash ends by saving it as the person left it, or by backing out,
// which asks first.
TEST_F(Panels, AClashEndsBySavingOrBackingOut) {
  outcome_.look->clashes = {ConflictEntry{.path = "a.txt"}};
  auto window = open();
  ui::Element root = window->render();
  EXPECT_EQ(child_ids(root, "clash-end"), (std::vector<std::string>{"save-clash", "back-out"}));
  EXPECT_EQ(text_of(root, "save-clash"), "I fixed it: save");
  window->handle(click("back-out"));
  ASSERT_EQ(window->dialog_layer().size(), 1u);
  EXPECT_FALSE(running(*window));
  window->handle(click("dialog-0-ok"));
  ASSERT_TRUE(running(*window));
  EXPECT_TRUE(std::holds_alternative<work::BackingOut>(*running(*window)));
  root = window->render();
  EXPECT_TRUE(disabled(root, "back-out"));
  EXPECT_FALSE(disabled(root, "save-clash")) << "busy only for its own id";
  run_all();
  window->render();
  window->handle(click("save-clash"));
  EXPECT_TRUE(window->is_running_from("save-clash"));
}

// A recent ship shows the files it changed that have a picture, and only
// those, as the list of its own version.
TEST_F(Panels, ARecentShipShowsOnlyItsFilesWithPictures) {
  verbs::Ship pictures;
  pictures.id = "abc1234def";
  pictures.short_id = "abc1234";
  pictures.subject = "Art";
  pictures.files = {"main.lua", "art/hero.PNG", "notes.txt", "sfx/hit.ogg", "maps/town.umap"};
  verbs::Ship scripts;
  scripts.id = "fff0000aaa";
  scripts.short_id = "fff0000";
  scripts.subject = "Code";
  scripts.files = {"main.lua", "readme.md"};
  outcome_.look->ships = {pictures, scripts};
  auto window = open();
  ui::Element root = window->render();
  ASSERT_TRUE(find(root, "files-ship-abc1234"));
  EXPECT_TRUE(find(root, "file-ship-abc1234-art/hero.PNG"));
  EXPECT_TRUE(find(root, "file-ship-abc1234-sfx/hit.ogg"));
  EXPECT_TRUE(find(root, "file-ship-abc1234-maps/town.umap"));
  EXPECT_FALSE(find(root, "file-ship-abc1234-main.lua"));
  EXPECT_FALSE(find(root, "files-ship-fff0000")) << "only scripts and text: no files block";
  window->handle(click("file-ship-abc1234-sfx/hit.ogg"));
  ASSERT_EQ(window->dialogs_asked().size(), 1u);
  EXPECT_EQ(window->dialogs_asked()[0].version, "abc1234def") << "the file as that ship left it";
  EXPECT_EQ(ui::repeated_ids(root), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnel::app::window
