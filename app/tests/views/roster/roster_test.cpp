// The team dialog against the loopback coordination server, driven by its
// element ids: what each viewer sees, the link shown once, the two-click
// take-out, and whose problem is shown when an action or its re-reading
// fails.
#include "app/views/roster/roster.h"

#include <gtest/gtest.h>

#include "support/events.h"
#include "support/fake_host.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "support/tree.h"
#include "tolva_client/keys.h"

namespace tarnel::app::views::roster {
namespace {

using testing::tolva_server::TolvaServer;
using views_testing::FakeHost;
using tree::disabled;
using tree::find;

// A missing element gives a marker with its id instead of an empty text, so a failed comparison
// tells which element was not drawn.
std::string text_of(const ui::Element& root, std::string_view id) {
  const auto* element = find(root, id);
  return element ? element->text : "(no " + std::string(id) + ")";
}

// A team "owls" with the game "castle": Ana owns it, Ben makes, Cy plays;
// Di is a guest of the castle and Ed of another game of the team.
class TeamDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on without the
    // server.
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    // The client gets a scratch home, and a link set in the caller's environment is removed, so
    // the outcome does not hang on the machine's own settings.
    env_.set("TARNEL_HOME", home_.path().string());
    env_.unset("TARNEL_TOLVA_LINK");
    // The first entry spells out the pair because the list's type is deduced from it; the bare
    // braces after it could not give one.
    for (const auto& [id, name] : {std::pair{"ana", "Ana"}, {"ben", "Ben"}, {"cy", "Cy"}, {"di", "Di"}, {"ed", "Ed"}}) {
      sessions_[id] = server_.add_person({id, name, std::string(id) + "@example.com"});
    }
    server_.make_game("owls", "castle", "ana");
    server_.make_game("owls", "mill", "ana");
    server_.set_member("owls", "ben", "maker");
    server_.set_member("owls", "cy", "player");
    server_.add_guest("owls", "castle", "di", "player");
    server_.add_guest("owls", "mill", "ed", "maker");
  }

  // Stores the person's id and session as the current sign-in, then opens the castle's dialog. The
  // sign-in is shared by the whole fixture, so opening as someone else replaces it for views
  // opened earlier too.
  std::shared_ptr<Roster> open_as(const std::string& person) {
    EXPECT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
      keys.id = person;
      keys.set_session_at(server_.base(), sessions_[person]);
    }));
    auto view = Roster::make(host_, *tolva_client::Address::parse(server_.link("owls", "castle")));
    host_.shown.push_back(view);
    return view;
  }
  // Jobs wait in the fake host until they are settled here. Between a click and this call a test
  // can therefore look at what the dialog shows while the server has not answered yet.
  void answer() { host_.jobs.settle(); }
  // Reads the server's own record, not the view, so it tells whether an action really took effect.
  // Someone who is no longer a member gives "(gone)".
  std::string role_of(std::string_view person) {
    for (const auto& member : server_.team("owls").members) {
      if (member.person == person) return member.role;
    }
    return "(gone)";
  }

  // Members are destroyed in reverse order, so the host and its waiting jobs go before the
  // environment, the scratch home and the server. Keep the server first and the host last.
  TolvaServer server_;
  testing::ScratchFolder home_;
  testing::ScopedEnv env_;
  std::map<std::string, std::string> sessions_;
  FakeHost host_;
};

// The number at the end of an id is the row's place in its list: members are 0 Ana, 1 Ben and 2
// Cy, while guests are counted from 0 on their own.
TEST_F(TeamDialog, AnOwnerSeesEveryoneOfThisGameAndTheInviteForm) {
  auto view = open_as("ana");
  EXPECT_EQ(view->frame().title, "The team owls");
  EXPECT_EQ(view->frame().width, 520);
  // Nothing has been settled yet, so this is the drawing from before the first answer.
  EXPECT_EQ(text_of(view->render(), "roster-looking-note"), "Asking who is in the team…");
  EXPECT_TRUE(view->busy());
  answer();
  const ui::Element drawn = view->render();
  EXPECT_FALSE(find(drawn, "roster-looking"));
  EXPECT_EQ(text_of(drawn, "member-name-0"), "Ana");
  EXPECT_EQ(text_of(drawn, "member-you-0"), "you");
  EXPECT_EQ(text_of(drawn, "member-email-1"), "ben@example.com");
  EXPECT_EQ(find(drawn, "member-maker-1")->attrs.at("checked"), "true");
  EXPECT_TRUE(find(drawn, "member-out-2"));
  EXPECT_EQ(text_of(drawn, "roster-guests-field-label"), "Guests in castle alone");
  EXPECT_EQ(text_of(drawn, "guest-name-0"), "Di");
  EXPECT_FALSE(find(drawn, "guest-name-1")) << "Ed is a guest of another game";
  EXPECT_FALSE(find(drawn, "guest-owner-0")) << "a guest is never offered owner";
  EXPECT_TRUE(find(drawn, "make-invitation"));
  EXPECT_EQ(text_of(drawn, "invite-about"), "A link lets in the first person who uses it, once, in the next seven days. "
                                            "They become what is chosen here.");
}

TEST_F(TeamDialog, OthersSeeTheRolesReadOnlyAndAPlayerOnlyTheRefusal) {
  auto maker = open_as("ben");
  answer();
  ui::Element drawn = maker->render();
  EXPECT_EQ(text_of(drawn, "member-role-0"), "Owner");
  EXPECT_EQ(text_of(drawn, "guest-role-0"), "Player");
  for (const char* id : {"member-roles-0", "member-out-0", "make-invitation", "roster-pending"}) {
    EXPECT_FALSE(find(drawn, id)) << id;
  }
  // This button is not drawn for Ben, yet the click is sent all the same: the handler has to
  // refuse it by itself and not rely on the button being absent.
  maker->handle(events::click("member-player-0"));
  EXPECT_EQ(host_.jobs.jobs(), 0u) << "nothing is sent for a viewer who is no owner";

  // The stored sign-in changes to Cy here, so the view opened as Ben is not used after this point.
  auto player = open_as("cy");
  answer();
  drawn = player->render();
  EXPECT_FALSE(find(drawn, "roster-members-field"));
  // The note about asking has to go on a refusal too, or the dialog would look as if it were still
  // waiting.
  EXPECT_FALSE(find(drawn, "roster-looking"));
  EXPECT_TRUE(find(drawn, "roster-problem"));
  EXPECT_TRUE(find(drawn, "roster-done"));
}

TEST_F(TeamDialog, TheLinkIsShownOnceCopiedAndReplacedButAFailedAttemptKeepsIt) {
  auto view = open_as("ana");
  answer();
  view->handle(events::click("invite-player-0"));
  // The drawing is a temporary that lives until the end of this statement. The pointer from find
  // may be used within it but must not be kept.
  EXPECT_EQ(find(view->render(), "invite-player-0")->attrs.at("checked"), "true");
  view->handle(events::click("make-invitation"));
  // While the request is out the button is disabled, so a second click cannot ask for another
  // invitation.
  EXPECT_TRUE(disabled(view->render(), "make-invitation"));
  answer();
  ASSERT_TRUE(view->invitation());
  const std::string first = view->invitation()->link;
  EXPECT_EQ(view->invitation()->role, "player");
  ui::Element drawn = view->render();
  EXPECT_EQ(text_of(drawn, "invitation-link"), first);
  EXPECT_EQ(text_of(drawn, "copy-invitation"), "Copy");
  EXPECT_TRUE(text_of(drawn, "invitation-about").starts_with("Send it to one person. It lets them in as a player, once, in the next 7 days."));
  EXPECT_TRUE(find(drawn, "roster-invitation-0")) << "the open invitation is listed, without its link";
  view->handle(events::click("copy-invitation"));
  EXPECT_EQ(host_.copied, std::vector<std::string>{first});
  EXPECT_EQ(text_of(view->render(), "copy-invitation"), "Copied");

  view->handle(events::click("make-invitation"));
  answer();
  const std::string second = view->invitation()->link;
  EXPECT_NE(second, first);
  // The new link has not been copied yet, so the button's word goes back from "Copied".
  EXPECT_EQ(text_of(view->render(), "copy-invitation"), "Copy");

  // The fault is matched by method and path, so it meets the request that makes an invitation and
  // not the reading of the team.
  testing::tolva_server::Fault refused;
  refused.method = "POST";
  refused.path_contains = "/invites";
  refused.status = 500;
  refused.code = "internal";
  server_.fail_next(refused);
  view->handle(events::click("make-invitation"));
  answer();
  EXPECT_EQ(view->invitation()->link, second);
  EXPECT_TRUE(find(view->render(), "roster-problem"));

  // Taking back the shown one: its link goes before the server answers.
  const auto& invites = view->team()->invites;
  // The row is found by the invitation's id, as its place in the list is not assumed. If it is the
  // second of the two, the distance is 1 and the click goes to take-back-invitation-1.
  const auto shown = std::ranges::find_if(invites, [&](const auto& pending) { return pending.id == view->invitation()->id; });
  ASSERT_NE(shown, invites.end());
  view->handle(events::click("take-back-invitation-" + std::to_string(shown - invites.begin())));
  EXPECT_FALSE(view->invitation());
  answer();
  // Two invitations were made, the failed attempt added none and one was taken back, which leaves
  // one. The team is asked for anew because the answer may have replaced the list read above.
  EXPECT_EQ(view->team()->invites.size(), 1u);
  EXPECT_EQ(server_.team("owls").invites.size(), 1u);
}

TEST_F(TeamDialog, TakingOutTakesTwoClicksAndKeepPutsTheRowBack) {
  auto view = open_as("ana");
  answer();
  // The first click only makes the row ask; the request goes out with the click on the
  // member-out-sure button.
  view->handle(events::click("member-out-1"));
  ui::Element drawn = view->render();
  EXPECT_EQ(text_of(drawn, "member-out-sure-1"), "Take out");
  EXPECT_TRUE(find(drawn, "member-keep-1"));
  EXPECT_TRUE(find(drawn, "member-roles-2")) << "only that row asks";
  view->handle(events::click("member-keep-1"));
  EXPECT_FALSE(view->sure());
  EXPECT_TRUE(find(view->render(), "member-roles-1"));
  // This user's own row leaves.
  view->handle(events::click("member-out-0"));
  EXPECT_EQ(text_of(view->render(), "member-out-sure-0"), "Leave");
  // Any ask puts the row back.
  view->handle(events::click("guest-out-0"));
  // One ask is kept at a time, so asking about Di takes the place of the open ask about Ana's own
  // row. A guest is known by person and game together.
  EXPECT_EQ(view->sure(), (Roster::Sure{"di", "castle"}));
  view->handle(events::click("guest-out-sure-0"));
  // The ask ends with the second click, before the server has answered.
  EXPECT_FALSE(view->sure());
  answer();
  // Ed stays because he is a guest of the mill. The castle has no guest left, so its whole guest
  // section disappears from the dialog.
  EXPECT_TRUE(server_.team("owls").guests.size() == 1u && server_.team("owls").guests[0].person == "ed");
  EXPECT_FALSE(find(view->render(), "roster-guests-field"));
  // Ben is still row 1 after the re-reading, since Di was counted among the guests and not the
  // members.
  view->handle(events::click("member-out-1"));
  view->handle(events::click("member-out-sure-1"));
  answer();
  EXPECT_EQ(role_of("ben"), "(gone)");
}

TEST_F(TeamDialog, ARoleChangeIsSentOnlyForAnotherRole) {
  auto view = open_as("ana");
  answer();
  // Ben is a maker already, so this click queues no job.
  view->handle(events::click("member-maker-1"));
  EXPECT_EQ(host_.jobs.jobs(), 0u);
  view->handle(events::click("member-owner-1"));
  answer();
  EXPECT_EQ(role_of("ben"), "owner");
  EXPECT_EQ(find(view->render(), "member-owner-1")->attrs.at("checked"), "true");
  view->handle(events::click("guest-maker-0"));
  answer();
  // Di was added before Ed, so the first guest on the server is Di.
  EXPECT_EQ(server_.team("owls").guests[0].role, "maker");
}

TEST_F(TeamDialog, TheActionsProblemWinsOverTheReadingsAndAFailedReadingClearsTheLists) {
  // The lists field says whether the team is still there after the re-reading. A null problem
  // means that some message must be shown but its words are not checked.
  struct Case {
    const char* what;
    bool action_fails, reading_fails;
    bool lists;
    const char* problem;  // the start of the message shown
  };
  const Case cases[] = {
      {"the action fails", true, false, true, "That would leave owls without an owner"},
      {"the reading fails", false, true, false, nullptr},
      {"both fail", true, true, false, "That would leave owls without an owner"},
  };
  for (const Case& c : cases) {
    auto view = open_as("ana");
    answer();
    // The fault is set after the first answer, so the dialog opens with its lists and the refused
    // reading is the one that follows the action.
    if (c.reading_fails) {
      testing::tolva_server::Fault refused;
      refused.method = "GET";
      refused.path_contains = "owls";
      refused.status = 403;
      refused.code = "not_allowed";
      server_.fail_next(refused);
    }
    // Ana is the only owner: making her a maker is refused.
    view->handle(events::click(c.action_fails ? "member-maker-0" : "member-maker-2"));
    answer();
    EXPECT_EQ(view->team().has_value(), c.lists) << c.what;
    ASSERT_TRUE(view->problem()) << c.what;
    if (c.problem) {
      EXPECT_TRUE(view->problem()->message.starts_with(c.problem)) << c.what << ": " << view->problem()->message;
    }
    EXPECT_TRUE(find(view->render(), "roster-problem")) << c.what;
    EXPECT_EQ(find(view->render(), "roster-members-field") != nullptr, c.lists) << c.what;
    // A fault that was not used up must not reach the next case.
    server_.clear_faults();
    host_.shown.clear();
  }
}

TEST_F(TeamDialog, AnAnswerAfterTheDialogClosedIsDroppedButTheActionIsDone) {
  auto view = open_as("ana");
  answer();
  view->handle(events::click("member-player-1"));
  // The role change is still queued when the dialog closes, as nothing has been settled since the
  // click.
  view->handle(events::click("roster-done"));
  EXPECT_EQ(host_.closed.size(), 1u);
  std::weak_ptr<Roster> weak = view;
  view.reset();
  // Neither the host nor the queued job may keep the closed view alive. The job then runs without
  // it: the server still gets the change, and the answer has no view to go to.
  ASSERT_TRUE(weak.expired());
  answer();
  EXPECT_EQ(role_of("ben"), "player");
}

TEST(RoleWords, AnyRoleButOwnerAndMakerIsAPlayer) {
  // Roles are matched by exact spelling, so "Owner" with a capital is not the owner role. An
  // unknown or empty word falls to the lowest role and not to a higher one.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"owner", "Owner", "an owner"}, {"maker", "Maker", "a maker"}, {"player", "Player", "a player"},
      {"Owner", "Player", "a player"}, {"", "Player", "a player"},
  };
  for (const auto& [role, name, said] : cases) {
    EXPECT_EQ(role_name(role), name) << role;
    EXPECT_EQ(a_role(role), said) << role;
  }
}

}  // namespace
}  // namespace tarnel::app::views::roster
