// The set-up panel inside the main window: drawn above the content while
// it has something to say, reached through the window's events, opened
// from the menu, told of the game's address after work and of switches.
#include <gtest/gtest.h>

#include "app/window/companion.h"
#include "error/error.h"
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

// Opens a real Companion on services that answer from the fixture's own fields. A test sets
// script, outcome, hosted and no_client first and then calls open, because the window's first look
// has already run when open returns.
class InWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.path() / "castle");
    fs::create_directories(folder.path() / "cup");
  }

  // The services hold this, so a window must not outlive the fixture; the tests keep theirs in
  // locals, which end first.
  std::unique_ptr<window::Companion> open(std::optional<fs::path> game) {
    window::Services services{.executor = executor, .clock = clock};
    // Notes the action and gives back a copy of outcome as it stands at that moment. A test that
    // changes outcome later affects the next piece of work, not what the window has been told
    // already.
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      ran.push_back(action);
      return outcome;
    };
    // The folder's last name decides: by default "cup" is a hosted game and "castle" is not.
    services.on_ossel = [this](const fs::path& at) { return at.filename() == hosted; };
    // The game in the address is the folder's name too, so opening "cup" must lead to the game
    // "cup". With no_client set there is no client to read an address from.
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

  // Runs jobs until none is left, then what they posted, and starts over if that brought new jobs.
  // A job that posts one result takes three passes: the job, the post, and one that finds nothing.
  // The limit of 100 keeps work that keeps queuing itself from hanging the test, but it ends the
  // loop without a failure.
  void settle() {
    for (int i = 0; i < 100 && (executor.run_job() || executor.run_posted() > 0); ++i) {
    }
  }

  // Compares the pointer at once and does not keep it, so a tree fresh from render() can be passed
  // in.
  static bool in(const ui::Element& root, std::string_view id) { return find(root, id) != nullptr; }

  ::tarnel::testing::ScratchFolder folder;
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::string hosted = "cup";
  bool no_client = false;
  // The actions in the order they were run, which lets a test count the looks at the folder.
  std::vector<work::Action> ran;
  // What every piece of work comes back with.
  work::Outcome outcome;
};

TEST_F(InWindow, ShowsOnTheWelcomeAndTakesItsOwnClicks) {
  script->looks = {standing(true, false)};
  auto window = open(std::nullopt);
  ASSERT_TRUE(window->set_up());
  EXPECT_TRUE(in(window->render(), "setup"));
  EXPECT_TRUE(in(window->render(), "welcome"));
  // The click sets the running state at once, while the install itself waits in the queue. That is
  // why the state is checked both before and after settle.
  window->handle(click("install-git-lfs"));
  EXPECT_EQ(window->set_up()->running(), Running::InstallingGitLfs);
  settle();
  EXPECT_EQ(window->set_up()->running(), Running::None);
}

// In a folder the panel stands only for what this folder needs: GitHub's
// sign-in for a game on GitHub, Git LFS when its absence stopped the work,
// git always; never in a folder that is not a game yet.
TEST_F(InWindow, InAFolderItShowsOnlyWhatTheFolderNeeds) {
  using Kind = GitHubState::Kind;
  const auto problem = [](ErrorKind kind) {
    work::Problem p;
    p.message = "It stopped.";
    // Problem keeps its kind as a byte, hence the cast from ErrorKind.
    p.kind = static_cast<std::uint8_t>(kind);
    return p;
  };
  // Neighbouring rows differ in one thing where they can: the two with no Git LFS have the same
  // standing, and the panel shows just for the one whose work stopped with NoGitLfs. A false in
  // looked leaves the outcome without a look, which is how the folder that is not a game is told
  // to the window.
  const struct {
    const char* what;
    app::setup::Standing standing;
    bool on_github;
    std::optional<work::Problem> problem;
    bool looked;
    bool shown;
  } cases[] = {
      {"signed out of GitHub, a game elsewhere",
       standing(true, true, Kind::SignedOut),
       false,
       {},
       true,
       false},
      {"signed out of GitHub, a game on GitHub",
       standing(true, true, Kind::SignedOut),
       true,
       {},
       true,
       true},
      {"signed in, a game on GitHub",
       standing(true, true, Kind::SignedIn, "ada"),
       true,
       {},
       true,
       false},
      {"no git", standing(false, false, Kind::SignedIn, "ada"), false, {}, true, true},
      {"no Git LFS, nothing stopped by it",
       standing(true, false, Kind::SignedIn, "ada"),
       false,
       {},
       true,
       false},
      {"no Git LFS, and the work needed it", standing(true, false, Kind::SignedIn, "ada"), false,
       problem(ErrorKind::NoGitLfs), true, true},
      {"not a game yet, even with no git", standing(false, false), true,
       problem(ErrorKind::NotAGame), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script->looks = {c.standing};
    // Starts from an empty outcome, or the page, look or problem of the row before would leak into
    // this one.
    outcome = work::Outcome{};
    outcome.problem = c.problem;
    if (c.looked) outcome.look = verbs::Status{};
    if (c.on_github) outcome.github_page = "https://github.com/ada/castle";
    // A new window for each row, opened after script and outcome are set, so no state of the panel
    // is carried along.
    auto window = open(folder.path() / "castle");
    EXPECT_EQ(in(window->render(), "setup"), c.shown);
  }
}

// With no folder the panel comes after the ways in, never before them.
TEST_F(InWindow, OnTheWelcomeItComesAfterTheButtons) {
  script->looks = {standing(true, false)};
  auto window = open(std::nullopt);
  const ui::Element body = window->draw_body(true);
  ASSERT_EQ(body.id, "welcome");
  std::vector<std::string> order;
  // The whole list of children is compared, so a part added to the welcome has to be added below
  // as well, with the panel's place kept last.
  for (const auto& child : body.children) order.push_back(child.id);
  EXPECT_EQ(order, (std::vector<std::string>{"welcome-logo", "welcome-words", "welcome-actions",
                                             "account", "set-up-place"}));
}

TEST_F(InWindow, FinishedItHidesUntilTheMenuOpensIt) {
  // Git, Git LFS and the sign-in are all in place and "castle" is not hosted, so the git path has
  // nothing left to ask for.
  script->looks = {standing(true, true, GitHubState::Kind::SignedIn, "ada")};
  auto window = open(folder.path() / "castle");
  EXPECT_FALSE(in(window->render(), "setup"));
  EXPECT_FALSE(window->set_up()->on_account_path());

  // Opening by hand shows the panel though nothing is missing, and putting it away hides it again
  // because nothing else keeps it up.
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
  // The exact list also fails if the account is asked about twice for a single opening.
  EXPECT_EQ(script->signed_in_asked, std::vector<std::string>{"cup"});
  EXPECT_TRUE(in(window->render(), "setup-tarnel"));

  // A game on GitHub, to whose sign-in the git path leads.
  outcome.github_page = "https://github.com/ada/castle";
  // The new outcome had to be set before this, since the switch makes the window look at the
  // folder and read it. The same panel then changes path and must forget the address of "cup".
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
  // Written before the window opens, because with no client the folder's head is the one place the
  // address can come from, and the first look is over when open returns.
  ASSERT_TRUE(ossel::write_head(folder.path() / "cup", address("https://tolva.example.com", "cup")));
  auto window = open(folder.path() / "cup");
  ASSERT_TRUE(window->set_up()->game());
  EXPECT_EQ(window->set_up()->game()->game, "cup");
  EXPECT_TRUE(in(window->render(), "sign-in-tarnel-browser"));
}

TEST_F(InWindow, ASignInElsewhereLooksAtTheGameAgain) {
  script->account = {.name = "Ana", .has_key = true, .has_session = true};
  auto window = open(folder.path() / "cup");
  // Both counts are taken after open has settled, so the growth below comes from signed_out alone
  // and not from the first look.
  const std::size_t asked = script->signed_in_asked.size();
  const std::size_t looks = std::ranges::count_if(ran, [](const auto& a) { return std::holds_alternative<work::Looking>(a); });
  window->set_up()->signed_out();
  settle();
  EXPECT_GT(script->signed_in_asked.size(), asked);
  // Exactly one more look is allowed, so a window that looked twice would fail. The cast matches
  // the signed count that count_if returns.
  EXPECT_EQ(std::ranges::count_if(ran, [](const auto& a) { return std::holds_alternative<work::Looking>(a); }),
            static_cast<std::ptrdiff_t>(looks + 1))
      << "the window looks at its folder again";
}

}  // namespace
}  // namespace tarnel::app::views::setup
