// The sign-in panel and team chooser: the team rule over the teams an
// account owns, newer look-ups winning over older ones, the problem it
// shows, the sign-in buttons driving the set-up panel, and one look-up of
// a real account on the loopback coordination server.
#include "app/views/home/home.h"

#include <gtest/gtest.h>

#include <deque>

#include "tolva_client/keys.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "support/tolva_home.h"
#include "support/tree.h"

namespace tarnel::app::views::home {
namespace {

using events::click;
using events::typed;
using tree::find;
using tree::has;
using tree::words_of;

// The panel shows this server by its host alone, without the scheme, which is the form the
// expected texts below use.
constexpr const char* kServer = "https://tolva.example.com";

// A team is given as its name and the account's role in it. The e-mail can be replaced, so that a
// test can see what a blank one shows.
server::Account account_with(std::vector<server::Team> teams, std::string email = "ana@example.com") {
  server::Account account;
  account.server = kServer;
  account.who = {"p1", "Ana Lima", std::move(email)};
  account.teams = std::move(teams);
  return account;
}

work::Problem problem_of(std::string message) {
  work::Problem problem;
  problem.message = std::move(message);
  return problem;
}

// A panel whose look-ups answer from a list the test fills, in order.
class Panel : public ::testing::Test {
 protected:
  // Making the panel queues its first look-up but does not answer it, so a test calls answer()
  // next, or checks the waiting state before that. needs_team is true for the game panel and false
  // for the account dialog.
  std::shared_ptr<Home> make(bool needs_team = true) {
    Calls calls;
    // Runs inside the queued job and takes the front of the list, so an answer must be in place
    // before the job runs; front() on an empty deque is undefined. It captures the fixture, not
    // the panel, and so stays valid after a panel is gone.
    calls.account = [this](std::string_view server) -> work::Or<std::optional<server::Account>> {
      servers.emplace_back(server);
      auto next = std::move(answers.front());
      answers.pop_front();
      return next;
    };
    return Home::make(host, setup, kServer, needs_team, calls);
  }
  // Answers the oldest waiting look-up.
  void answer(work::Or<std::optional<server::Account>> next) {
    answers.push_back(std::move(next));
    // A failed ASSERT returns from this helper alone, and the test that called it carries on.
    ASSERT_TRUE(host.jobs.run_job());
  }

  views_testing::FakeHost host;
  std::shared_ptr<views_testing::FakeSetUp> setup = std::make_shared<views_testing::FakeSetUp>();
  // An answer has three forms: a problem when the look-up failed, an empty optional when nobody is
  // signed in, or the account.
  std::deque<work::Or<std::optional<server::Account>>> answers;
  std::vector<std::string> servers;
};

TEST_F(Panel, TheTeamRuleFollowsTheOwnedTeams) {
  struct Case {
    const char* what;
    std::vector<server::Team> teams;
    std::optional<std::string> chosen;
    bool new_team;
    // Left empty when the account owns no team, in which case the panel shows the field for a new
    // team's name instead of buttons.
    std::vector<const char*> buttons;
  };
  // Ownership means exactly the role "owner". In the last case "Owner" and "owners" both fail to
  // match, so the account counts as owning nothing and goes straight to naming a team.
  const Case cases[] = {
      {"one owned team is chosen at once", {{"castle", "owner"}, {"band", "maker"}}, "castle", false,
       {"team-castle", "team-new"}},
      {"no owned team: a new one is named", {{"band", "player"}}, std::nullopt, true, {}},
      {"two owned teams: nothing is chosen", {{"a", "owner"}, {"b", "owner"}}, std::nullopt, false,
       {"team-a", "team-b", "team-new"}},
      {"a role only like an owner's is not one", {{"c", "Owner"}, {"d", "owners"}}, std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = make();
    answer(std::optional(account_with(c.teams)));
    EXPECT_EQ(home->chosen(), c.chosen);
    EXPECT_EQ(home->new_team(), c.new_team);
    // No name has been typed, so the team is the chosen one, or none while a new team is still
    // unnamed.
    EXPECT_EQ(home->team(), c.chosen);
    const auto drawn = home->render();
    for (const char* id : c.buttons) EXPECT_TRUE(has(drawn, id)) << id;
    if (c.buttons.empty()) {
      EXPECT_FALSE(has(drawn, "team-new"));
      EXPECT_NE(words_of(drawn, "team-name-about").find("A game belongs to a team"), std::string::npos);
      // The focus must not jump to a field that appeared without a click; the next test has it
      // focused after a click on "team-new".
      EXPECT_FALSE(find(drawn, "team-name")->attrs.contains("focus")) << "the panel opened on it by itself";
    }
  }
  // The cases share one fixture and the list of servers keeps growing, so the front is the first
  // panel's look-up.
  EXPECT_EQ(servers.front(), kServer);
}

TEST_F(Panel, ChoosingAndNamingTeamsNarrowEachOther) {
  auto home = make();
  answer(std::optional(account_with({{"a", "owner"}, {"b", "owner"}})));
  home->handle(click("team-b"));
  EXPECT_EQ(home->team(), "b");
  ASSERT_NE(find(home->render(), "team-b#mark"), nullptr);

  // Starting a new team drops the choice of "b", so a half-typed name can never be paired with the
  // earlier team.
  home->handle(click("team-new"));
  EXPECT_TRUE(home->new_team());
  EXPECT_EQ(home->team(), std::nullopt) << "no name typed yet";
  const auto naming = home->render();
  ASSERT_TRUE(has(naming, "team-name"));
  EXPECT_TRUE(find(naming, "team-name")->attrs.contains("focus"));
  EXPECT_FALSE(has(naming, "team-b#mark"));
  EXPECT_NE(words_of(naming, "team-name-about").find("It is made with the game"), std::string::npos);

  // The name is turned into a team id: the outer spaces and the "!" go, the letters become small
  // and the inner space becomes a dash.
  home->handle(typed("team-name", "  Night Owls!  "));
  EXPECT_EQ(home->team(), "night-owls");
  EXPECT_EQ(home->address("castle")->org, "night-owls");
  // Nothing in this text can be part of an id, so there is no team and therefore no address for a
  // game either.
  home->handle(typed("team-name", "?!"));
  EXPECT_EQ(home->team(), std::nullopt);
  EXPECT_EQ(home->address("castle"), std::nullopt);

  home->choose("a");
  EXPECT_FALSE(home->new_team());
  EXPECT_FALSE(has(home->render(), "team-name"));
  // A name that is not among the owned teams is ignored and leaves the earlier choice as it was.
  home->choose("not-mine");
  EXPECT_EQ(home->team(), "a") << "only owned teams are chosen";
}

TEST_F(Panel, TeamsNamedLikeThePanelsOwnElementsKeepTheirOwnIds) {
  auto home = make();
  // Plain ids for the first two would be "team-new" and "team-name", which the panel uses for its
  // own button and field. The third gives "team-new-team", which clashes with nothing.
  answer(std::optional(account_with({{"new", "owner"}, {"name", "owner"}, {"new-team", "owner"}})));
  // The "#" sets the team called "new" apart from the button that starts a new team.
  home->handle(click("team-#new"));
  EXPECT_EQ(home->team(), "new");
  home->handle(click("team-new"));
  EXPECT_TRUE(home->new_team());
  const auto drawn = home->render();
  EXPECT_TRUE(ui::repeated_ids(drawn).empty());
  home->handle(click("team-new-team"));
  EXPECT_EQ(home->team(), "new-team");
}

TEST_F(Panel, ANewerLookWinsAndAChosenTeamThatWentIsForgotten) {
  auto home = make();
  answer(std::optional(account_with({{"a", "owner"}, {"b", "owner"}})));
  home->choose("b");
  home->look();  // older
  home->look();  // newer
  // Answers are taken in the order the jobs run, so this one goes to the older look-up and the
  // next to the newer.
  answers.push_back(std::optional(account_with({{"b", "owner"}, {"c", "owner"}})));
  answers.push_back(std::optional(account_with({{"a", "owner"}, {"c", "owner"}})));
  ASSERT_TRUE(host.jobs.run_job());
  EXPECT_EQ(home->chosen(), "b") << "the older answer is dropped";
  ASSERT_TRUE(host.jobs.run_job());
  // Two other teams are owned, so the one-team rule does not fill the gap and the choice stays
  // empty.
  EXPECT_EQ(home->chosen(), std::nullopt) << "b is no longer owned";
}

TEST_F(Panel, AFailedLookKeepsTheAccountKnownBefore) {
  auto home = make();
  // The first look-up fails, so there is no earlier account to fall back on.
  answer(work::Or<std::optional<server::Account>>(std::unexpected(problem_of("Could not reach Tarnel."))));
  EXPECT_FALSE(home->asking());
  auto drawn = home->render();
  EXPECT_TRUE(has(drawn, "home-sign-in")) << "not known before: the sign-in part";
  EXPECT_EQ(words_of(drawn, "home-problem-message"), "Could not reach Tarnel.");

  home->look();
  answer(std::optional(account_with({{"a", "owner"}})));
  EXPECT_FALSE(has(home->render(), "home-problem"));
  // The look-up before this one succeeded and cleared the problem. This failure must bring the
  // problem back without losing the account or the chosen team.
  home->look();
  answer(work::Or<std::optional<server::Account>>(std::unexpected(problem_of("Could not reach Tarnel."))));
  drawn = home->render();
  EXPECT_TRUE(has(drawn, "home-account"));
  EXPECT_TRUE(has(drawn, "home-problem"));
  EXPECT_EQ(home->team(), "a");
}

TEST_F(Panel, TheAccountLineAndWhatTheAccountDialogLeavesOut) {
  auto home = make(false);
  // Checked before the first answer, when it is not yet known whether anyone is signed in.
  EXPECT_TRUE(has(home->render(), "home-asking"));
  answer(std::optional(account_with({{"a", "owner"}}, "  ")));
  const auto drawn = home->render();
  EXPECT_EQ(words_of(drawn, "home-name"), "Ana Lima");
  EXPECT_EQ(words_of(drawn, "home-email"), "tolva.example.com") << "a blank e-mail shows the host only";
  EXPECT_FALSE(has(drawn, "home-account-field-label")) << "no label in the account dialog";
  EXPECT_FALSE(has(drawn, "home-team"));

  auto game_panel = make(true);
  // With no teams at all the account line is still drawn, here with both the e-mail and the host.
  answer(std::optional(account_with({})));
  EXPECT_EQ(words_of(game_panel->render(), "home-email"), "ana@example.com, on tolva.example.com");
  EXPECT_EQ(words_of(game_panel->render(), "home-account-field-label"), "Tarnel account");
}

TEST_F(Panel, OnlyASetUpProblemThatCameAfterTheDialogOpenedShows) {
  // Set before the panel is made, so it counts as already there when the dialog opened and must
  // stay hidden.
  setup->current_problem = problem_of("Git LFS is missing.");
  auto home = make();
  answer(std::optional<server::Account>{});
  EXPECT_FALSE(has(home->render(), "home-problem"));
  setup->current_problem = problem_of("The sign-in was refused.");
  // The fake's fields change silently; this call is what tells the panel to look at them.
  setup->tell_shown();
  EXPECT_EQ(words_of(home->render(), "home-problem-message"), "The sign-in was refused.");
  EXPECT_GE(host.redraws, 1u);
}

TEST_F(Panel, TheSignInButtonsDriveTheSetUpPanel) {
  auto home = make();
  answer(std::optional<server::Account>{});
  auto drawn = home->render();
  EXPECT_NE(words_of(drawn, "home-sign-in-about").find("tolva.example.com knows a team's people"), std::string::npos);
  home->handle(click("home-sign-in"));
  home->handle(click("home-code"));
  // Each button passes on its own way of signing in together with the server the panel was made
  // for.
  EXPECT_EQ(setup->asked, (std::vector<std::string>{std::string("browser ") + kServer, std::string("code ") + kServer}));

  // Nothing is announced to the panel after this change: render() reads the sign-in state from the
  // set-up panel on every call.
  setup->in_browser = true;
  drawn = home->render();
  EXPECT_EQ(words_of(drawn, "home-sign-in"), "Waiting for you in your browser");
  EXPECT_FALSE(has(drawn, "home-code"));
  home->handle(click("home-cancel-sign-in"));
  EXPECT_EQ(setup->asked.back(), "stop");

  setup->in_browser = false;
  // Sign-in is now not allowed, which disables both buttons, and the handler has to ignore a click
  // that reaches it anyway.
  setup->may = false;
  drawn = home->render();
  EXPECT_TRUE(tree::disabled(drawn, "home-sign-in"));
  EXPECT_TRUE(tree::disabled(drawn, "home-code"));
  const auto asked = setup->asked.size();
  home->handle(click("home-sign-in"));
  EXPECT_EQ(setup->asked.size(), asked) << "a disabled button's click does nothing";

  setup->shown_code = tolva_client::Device{"d", "WXYZ-1234", "https://x", "", 600, 5};
  drawn = home->render();
  EXPECT_TRUE(has(drawn, "home-typed-code"));
  // The typed-code part belongs to the set-up panel, so a click on one of its buttons is passed on
  // with its id and reported as handled.
  EXPECT_TRUE(home->handle(click("cancel-home-typed-code")));
  EXPECT_EQ(setup->asked.back(), "code-button cancel-home-typed-code");
}

TEST_F(Panel, ASignInOnTheSetUpPanelLooksAgainAndAPanelGoneTakesNothing) {
  auto home = make();
  answer(std::optional<server::Account>{});
  // The change makes the panel queue a new look-up by itself; answer() below fails if no job is
  // waiting.
  setup->tell_changed();
  answer(std::optional(account_with({{"a", "owner"}})));
  EXPECT_TRUE(has(home->render(), "home-account"));

  home->look();
  // Dropped while its look-up is still queued. The job may still take an answer from the list, so
  // one is put there before it runs.
  home.reset();
  answers.push_back(std::optional<server::Account>{});
  EXPECT_TRUE(host.jobs.run_job()) << "the late answer finds no panel";
  setup->tell_changed();
  // No look-up was queued, so the set-up panel's news no longer reaches a panel that is gone.
  EXPECT_EQ(host.jobs.jobs(), 0u);
}

// The account as the loopback coordination server tells it.
TEST(HomeOnTolva, ShowsTheSignedInAccountAndItsOwnedTeam) {
  views_testing::TolvaHome on;
  auto& tolva = on.tolva;
  // Starting the server depends on the machine running the test, so a failure there skips the test
  // rather than failing it.
  if (!tolva.listening()) GTEST_SKIP() << "the test server did not start";
  const std::string session = tolva.add_person({"ana", "Ana", "ana@example.com"}, "ana-laptop");
  tolva.set_member("castle", "ana", "owner");
  // A second membership without ownership, so that the team chosen below must come from the role
  // and not from being the only one.
  tolva.set_member("band", "ana", "maker");

  views_testing::FakeHost host;
  auto setup = std::make_shared<views_testing::FakeSetUp>();
  // No calls are passed in, so this panel uses its default look-up and asks the loopback server.
  auto home = Home::make(host, setup, tolva.base(), true);
  host.jobs.settle();
  EXPECT_FALSE(home->account()) << "no session yet";
  EXPECT_TRUE(has(home->render(), "home-sign-in"));

  // The session is stored under the server's own address, so the next look-up for that server
  // finds it. The change is then announced, which starts that look-up.
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_session_at(tolva.base(), session); }));
  setup->tell_changed();
  host.jobs.settle();
  ASSERT_TRUE(home->account()) << (home->render().text);
  EXPECT_EQ(words_of(home->render(), "home-name"), "Ana");
  EXPECT_EQ(home->team(), "castle");
  // The address pairs the chosen team with the game's name, which passes through unchanged here.
  EXPECT_EQ(home->address("keep")->game, "keep");
}

}  // namespace
}  // namespace tarnel::app::views::home
