// The account dialog: what it lists of an account, and signing out one
// other computer and then this one on the loopback coordination server.
#include "app/views/account_view/account.h"

#include <gtest/gtest.h>

#include "support/events.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "support/tolva_home.h"
#include "support/tree.h"
#include "tolva_client/keys.h"

namespace tarnel::app::views::account_view {
namespace {

namespace fs = std::filesystem;
using events::click;
using tree::disabled;
using tree::has;
using tree::words_of;

// Fixes the server and the person, so a test says only which teams and computers the account has.
// The address is the same one `Listed::open` hands to the view.
server::Account account_of(std::vector<server::Team> teams, std::vector<server::Computer> computers) {
  server::Account account;
  account.server = "https://tolva.example.com";
  account.who = {"p1", "Ana", "ana@example.com"};
  account.teams = std::move(teams);
  account.computers = std::move(computers);
  return account;
}

// Opens the dialog on an answer the test chooses, with both of its calls replaced so that no
// server is asked. Signing out fails in this fixture; the sign-outs that succeed are in
// `AccountOnTolva`.
class Listed : public ::testing::Test {
 protected:
  // `std::nullopt` gives the dialog of somebody who is not signed in.
  std::shared_ptr<AccountView> open(std::optional<server::Account> account) {
    Calls calls;
    // The lambda keeps its own copy of the account, so a second look after a sign-out finds the
    // same list again.
    calls.home.account = [account](std::string_view) -> work::Or<std::optional<server::Account>> { return account; };
    // Notes the session before failing, so a test can tell which computer was asked for even
    // though nothing was signed out.
    calls.sign_out_of = [this](std::string_view, std::string_view session) -> work::Or<void> {
      signed_out.emplace_back(session);
      work::Problem problem;
      problem.message = "Could not reach Tarnel.";
      return std::unexpected(problem);
    };
    auto view = AccountView::make(host, setup, "https://tolva.example.com", calls);
    host.shown.push_back(view);
    // The account is read in a job. Settling here means a test gets a view that already holds the
    // answer.
    host.jobs.settle();
    return view;
  }
  views_testing::FakeHost host;
  std::shared_ptr<views_testing::FakeSetUp> setup = std::make_shared<views_testing::FakeSetUp>();
  std::vector<std::string> signed_out;
};

// Three accounts in turn: one with nothing in it, one with every kind of role but only this
// computer, and nobody signed in.
TEST_F(Listed, WhatAnAccountShows) {
  auto none = open(account_of({}, {}));
  auto drawn = none->frame().body;
  EXPECT_EQ(words_of(drawn, "account-no-team-note"),
            "This account is in no team yet. Making a game makes one, and an owner of a team can let you in to theirs.");
  EXPECT_EQ(words_of(drawn, "account-teams-field-label"), "Teams");
  EXPECT_FALSE(has(drawn, "account-computers"));
  EXPECT_FALSE(has(drawn, "sign-out-everywhere"));
  EXPECT_TRUE(has(drawn, "sign-out-here"));

  // The first three roles are shown in the dialog's own words, while "guest" is passed through
  // unchanged. The `true` at the end of the computer marks it as the one the dialog runs on.
  auto some = open(account_of({{"castle", "owner"}, {"band", "maker"}, {"fans", "player"}, {"club", "guest"}},
                              {{"s1", "Laptop", 0, true}}));
  drawn = some->frame().body;
  EXPECT_EQ(words_of(drawn, "account-team-role-0"), "Owner");
  EXPECT_EQ(words_of(drawn, "account-team-role-1"), "Maker");
  EXPECT_EQ(words_of(drawn, "account-team-role-2"), "Player");
  EXPECT_EQ(words_of(drawn, "account-team-role-3"), "guest") << "a role of its own shows as it is";
  EXPECT_EQ(words_of(drawn, "account-computer-when-0"), "This computer");
  EXPECT_FALSE(has(drawn, "sign-out-computer-0")) << "this computer signs out with Sign out";
  EXPECT_FALSE(has(drawn, "sign-out-everywhere")) << "no other computer to sign out";
  // Clicks and lookups go by id, so two rows sharing one could not be told apart.
  EXPECT_EQ(ui::repeated_ids(drawn), std::vector<std::string>{});

  auto signed_out_here = open(std::nullopt);
  drawn = signed_out_here->frame().body;
  EXPECT_TRUE(has(drawn, "home-sign-in"));
  EXPECT_FALSE(has(drawn, "account-signed-in"));
  EXPECT_FALSE(has(drawn, "sign-out-here"));
}

// The row's number is the computer's place in the list: `sign-out-computer-1` is "Desk", whose
// session is "s2".
TEST_F(Listed, AFailedSignOutShowsItsProblemAndLooksAgain) {
  auto view = open(account_of({}, {{"s1", "Laptop", 0, true}, {"s2", "Desk", 0, false}}));
  view->handle(click("sign-out-computer-1"));
  // Drawn before the job is run, which is the only moment the spinner and the disabled buttons can
  // be seen.
  auto drawn = view->frame().body;
  EXPECT_TRUE(has(drawn, "sign-out-computer-1-spinner"));
  EXPECT_TRUE(disabled(drawn, "sign-out-everywhere"));
  EXPECT_TRUE(disabled(drawn, "sign-out-here"));
  // `handle` is called directly, so the disabled button does not stop this click. The view itself
  // has to refuse it, and the job count shows that it did.
  view->handle(click("sign-out-here"));
  EXPECT_EQ(host.jobs.jobs(), 1u) << "one sign-out at a time";
  host.jobs.settle();
  EXPECT_EQ(signed_out, std::vector<std::string>{"s2"});
  drawn = view->frame().body;
  EXPECT_EQ(words_of(drawn, "account-problem-message"), "Could not reach Tarnel.");
  // A failure has to give the buttons back, or the person could not try again.
  EXPECT_FALSE(disabled(drawn, "sign-out-here"));
  view->handle(click("account-done"));
  EXPECT_EQ(host.closed.size(), 1u);
}

// The same dialog with its real calls, against a server on this machine. The steps build on each
// other: the list must shrink to this computer before the last sign-out empties it.
TEST(AccountOnTolva, SignsOutAnotherComputerThenThisOne) {
  views_testing::TolvaHome on;
  auto& tolva = on.tolva;
  if (!tolva.listening()) GTEST_SKIP() << "the test server did not start";
  // Adding the same person twice makes two sessions, one per computer. The session kept in `here`
  // is the laptop's, which makes the laptop "this one".
  const std::string here = tolva.add_person({"ana", "Ana", "ana@example.com"}, "ana-laptop");
  tolva.add_person({"ana", "Ana", "ana@example.com"}, "ana-desk");
  tolva.set_member("castle", "ana", "owner");
  // The session must be stored before the view is made, because the view's first job reads the
  // account with it.
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_session_at(tolva.base(), here); }));

  views_testing::FakeHost host;
  auto setup = std::make_shared<views_testing::FakeSetUp>();
  auto view = AccountView::make(host, setup, tolva.base());
  host.jobs.settle();
  const auto* account = view->panel()->account();
  ASSERT_TRUE(account);
  ASSERT_EQ(account->computers.size(), 2u);
  // The test does not rely on the server's order. If the first of the two computers is this one,
  // the desk is at 1, otherwise at 0.
  const std::size_t desk = account->computers[0].this_one ? 1 : 0;
  EXPECT_EQ(account->computers[desk].name, "ana-desk");
  EXPECT_TRUE(has(view->frame().body, "sign-out-everywhere"));

  view->handle(click("sign-out-computer-" + std::to_string(desk)));
  host.jobs.settle();
  ASSERT_FALSE(view->problem()) << view->problem()->message;
  // Asserted rather than expected, since the next line reads through the pointer.
  ASSERT_TRUE(view->panel()->account());
  EXPECT_EQ(view->panel()->account()->computers.size(), 1u) << "the list is read again";
  EXPECT_FALSE(has(view->frame().body, "sign-out-everywhere"));

  view->handle(click("sign-out-here"));
  host.jobs.settle();
  ASSERT_FALSE(view->problem()) << view->problem()->message;
  EXPECT_EQ(setup->asked, std::vector<std::string>{"signed-out"});
  EXPECT_FALSE(view->panel()->account());
  EXPECT_TRUE(has(view->frame().body, "home-sign-in")) << "the dialog turns into the sign-in";
  EXPECT_TRUE(host.closed.empty());
}

}  // namespace
}  // namespace tarnel::app::views::account_view
