// Reading game links and invitations, and asking the server for the game a
// link names, against the loopback coordination server.

#include "verbs/ossel/join/link.h"

#include <gtest/gtest.h>

#include "tolva_client/server.h"
#include "verbs/ossel/join/game_on_server.h"
#include "verbs/ossel/join/join_server.h"
#include "verbs/ossel/join/server_words.h"

namespace tarnel::verbs::ossel::join {
namespace {

using tarnel::testing::tolva_server::Fault;
using testing::JoinServer;

// JoinServer starts on the computer "nobody", which has no keys, so a test that does not call
// use() runs there, and sign_in() then signs that computer in. The GameOnServer tests further down
// use this same fixture under another name.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team.ready()) GTEST_SKIP() << "the test server did not start";
  }
  // An invitation to the team made by Ana.
  std::string invitation(std::optional<std::string> email = std::nullopt) {
    // Ana's session is given to the server client directly and her keys are not read from a home.
    // An invitation can thus be made without changing which computer is in use or who is signed in
    // on it. With `email` set, the invitation is good for that address alone.
    auto made = tolva_client::Server(team.server.base(), team.ana)
                    .invite("team", "maker", std::nullopt, email);
    EXPECT_TRUE(made) << made.error();
    // If the invitation could not be made, the link ends in a bare #, and the EXPECT above has
    // already failed the test.
    return team.link() + "#" + (made ? made->invite : std::string());
  }

  JoinServer team;
};

TEST_F(Links, ThatAreNoLinksSaySoWithAnExample) {
  // In turn: nothing at all, no scheme, a scheme alone, a team without a game, a scheme that is
  // not taken, and a key with blanks in it. All of them get the same message, so a person sees the
  // example whatever went wrong.
  for (const std::string text : {"", "team/game", "https://", "tarnel://host/team",
                                 "ftp://host/team/game", "https://host/team/game#key with blank"}) {
    auto read = parse_game_link(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), "That is not a link to a game.");
    EXPECT_EQ(read.error().hints(),
              std::vector<std::string>{"It looks like " + std::string(kDefaultServer) +
                                       "/team/game, and a teammate can send it."});
  }
}

TEST_F(Links, WithoutAKeyOrASignInIsNoWayIn) {
  auto read = parse_game_link(team.link());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "This computer is not signed in, and that link has no key in it.");
  // The kind is SignIn, unlike the badly formed links above: the link itself is good, and signing
  // in would make it work.
  EXPECT_EQ(read.error().kind(), ErrorKind::SignIn);
}

TEST_F(Links, KeepTheLinksKeyAndWhoseItIs) {
  const std::string key = team.server.game_key("team", "game");
  auto read = parse_game_link(team.link() + "#" + key);
  ASSERT_TRUE(read) << read.error();
  // The key moves out of the address and into `credential`, so the address can be kept or shown
  // without giving the key away. The lookup in kept_key below works with that bare address.
  EXPECT_EQ(read->address.key, std::nullopt);
  EXPECT_EQ(read->credential, key);
  EXPECT_EQ(read->asker.kind, "game_key");
  const tolva_client::Keys kept = team.keys();
  EXPECT_EQ(kept.kept_key(read->address), key);
  // A game key belongs to no person, so the name is made from the game the key opens and the email
  // stays empty.
  EXPECT_EQ(kept.name, "The key of team/game");
  EXPECT_EQ(kept.email, "");
  // The next reading needs no key in the link.
  EXPECT_TRUE(parse_game_link(team.link()));
}

TEST_F(Links, OfASignedInPersonKeepTheirNameAndEmail) {
  team.sign_in(team.ana);
  auto read = parse_game_link(team.link());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->asker.kind, "person");
  // The session alone was saved by sign_in. The name and email come from the server's answer while
  // the link is read, and are then written to the keys file.
  EXPECT_EQ(team.keys().name, "Ana");
  EXPECT_EQ(team.keys().email, "ana@example.com");
}

TEST_F(Links, WhoseKeyTheServerDoesNotSayAreRefused) {
  team.sign_in(team.ana);
  Fault nobody;
  nobody.path_contains = "/v1/me";
  // The answer is well formed and says 200, but the name is two blanks and the email is empty.
  // Blanks must count as no name, or the keys would be kept for nobody.
  const std::string body = R"({"kind":"person","me":{"id":"x","name":"  ","email":""}})";
  // The whole answer is written by hand, headers too, so Content-Length is taken from the body. A
  // wrong length would make the client cut the body short or wait for more, and the test would
  // meet another error.
  nobody.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  team.server.fail_next(nobody);
  auto read = parse_game_link(team.link());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Tarnel's server did not say whose key that is.");
  EXPECT_EQ(read.error().details(), team.server.link("team", "game") + " named nobody for it");
  EXPECT_EQ(team.keys().name, "") << "nothing is kept before every answer came";
}

TEST_F(Links, InvitationsNeedSomebodySignedIn) {
  // Ana made the invitation, but the computer in use is still nobody's. An invitation puts a
  // person into a team, so it cannot serve as a way in by itself as a game key does.
  auto read = parse_game_link(invitation());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::SignIn);
  EXPECT_EQ(read.error().hints(),
            std::vector<std::string>{"Sign in first: tarnel login " +
                                     std::string(tolva_client::host_of(team.server.base())) +
                                     ". Then use the link again."});
  // The sign-in hint names the host when the server is not the default one, as with the loopback
  // server above. For the default server a plain "tarnel login" is enough.
  auto on_default = Address::parse(std::string(kDefaultServer) + "/team/game");
  EXPECT_EQ(invitation_needs_sign_in(*on_default).hints(),
            std::vector<std::string>{"Sign in first: tarnel login. Then use the link again."});
}

TEST_F(Links, AnInvitationIsRedeemedOnceAndThenKnownAsUsedByItsPerson) {
  const std::string link = invitation();
  team.use("bo");
  team.sign_in(team.bo);
  // Reading an invitation link also redeems it, so parse_game_link changes things on the server
  // here. `redeemed` then holds the team and the role the invitation was made with.
  auto first = parse_game_link(link);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->redeemed);
  EXPECT_EQ(first->redeemed->org, "team");
  EXPECT_EQ(first->redeemed->role, "maker");
  auto again = parse_game_link(link);
  ASSERT_TRUE(again) << again.error();
  // Bo used this invitation himself, so a second reading goes through with nothing newly redeemed.
  // Somebody else with the same link is refused, as the next test shows.
  EXPECT_EQ(again->redeemed, std::nullopt);
}

TEST_F(Links, InvitationsRefusedSayWhy) {
  // Both invitations are made before anybody signs in. Dee then uses up the second one on the
  // computer "cy", and Bo meets one meant for another email and one already spent.
  const std::string for_someone_else = invitation("cy@example.com");
  const std::string used = invitation();
  team.use("cy");
  team.sign_in(team.server.add_person({"dee", "Dee", "dee@example.com"}));
  ASSERT_TRUE(parse_game_link(used));
  team.use("bo");
  team.sign_in(team.bo);
  auto wrong = parse_game_link(for_someone_else);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "That invitation is for another email than the one you are signed in with.");
  // One message covers the three ways an invitation can end. This test brings about the first of
  // them, use by another person.
  auto stale = parse_game_link(used);
  ASSERT_FALSE(stale);
  EXPECT_EQ(
      stale.error().message(),
      "That invitation is no longer good: it was used already, was taken back, or is more than "
      "seven days old.");
}

TEST_F(Links, RedeemedOnTheirOwnMustBeInvitations) {
  // redeem_link takes nothing but invitations. A link with a game key, which parse_game_link
  // accepts, is refused here before anybody has signed in.
  auto plain = redeem_link(team.link() + "#" + team.server.game_key("team", "game"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "That is not an invitation.");
  EXPECT_EQ(
      plain.error().hints(),
      std::vector<std::string>{"One is a link to a game that ends in #inv_ and a row of letters."});
  // The prefix with its underscore is what makes a code an invitation, even with nothing after it.
  EXPECT_TRUE(is_invitation_code("inv_"));
  EXPECT_FALSE(is_invitation_code("inv"));
  const std::string link = invitation();
  team.use("bo");
  team.sign_in(team.bo);
  auto redeemed = redeem_link(link);
  ASSERT_TRUE(redeemed) << redeemed.error();
  // There are two layers to check: the result says whether the redeeming failed, and the optional
  // inside it is empty when nothing was newly redeemed.
  ASSERT_TRUE(*redeemed);
  EXPECT_EQ((*redeemed)->org, "team");
}

using GameOnServer = Links;

TEST_F(GameOnServer, ThatDoesNotExistIsNone) {
  team.sign_in(team.ana);
  // Reading a link does not need its game to exist. That question is left to look_up_game, whose
  // empty answer for "other" is a success and not an error.
  auto link = parse_game_link(team.link("other"));
  ASSERT_TRUE(link) << link.error();
  auto found = look_up_game(*link->game);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::nullopt);
  auto game = parse_game_link(team.link());
  auto state = look_up_game(*game->game);
  ASSERT_TRUE(state && *state);
  // A game with no version yet is found, but without a main commit. That differs from no game at
  // all, where the whole state is empty.
  EXPECT_EQ((*state)->main_commit, std::nullopt);
}

TEST_F(GameOnServer, UnreachableOrBusyIsCouldNotReachButNot501) {
  team.sign_in(team.ana);
  // The link is read before any fault is set, so each fault in the loop meets the lookup and not
  // the reading of the link.
  auto link = parse_game_link(team.link());
  ASSERT_TRUE(link);
  for (std::uint16_t status : {503, 501}) {
    Fault busy;
    busy.status = status;
    busy.code = "busy";
    team.server.fail_next(busy);
    auto found = look_up_game(*link->game);
    ASSERT_FALSE(found);
    // Both statuses must fail, but only 503 may say that Tarnel could not be reached. A 501 is an
    // answer from a server that is there, so trying again later would not help.
    EXPECT_EQ(found.error().message() == "Could not reach Tarnel.", status == 503) << status;
  }
}

TEST_F(GameOnServer, IsMadeOnlyWhenAskedByAnOwnerOrSomebodyNewToTheTeam) {
  team.sign_in(team.ana);
  auto link = parse_game_link(team.link("jar"));
  ASSERT_TRUE(link);
  auto unasked = make_game_if_allowed(*link, false);
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error().kind(), ErrorKind::NoGameYet);
  EXPECT_EQ(
      unasked.error().hints(),
      std::vector<std::string>{
          "To make it, with this folder's files as its first version, say so with --create."});
  // The question is built from the error alone, so whoever asks it needs neither the link nor
  // another request.
  EXPECT_EQ(making_question(unasked.error()), "There is no team/jar yet. Make it?");
  auto made = make_game_if_allowed(*link, true);
  ASSERT_TRUE(made) << made.error();
  // `made` has three states: empty when the game was there already, false when the game alone was
  // made, and true when its team was made with it.
  EXPECT_EQ(made->made, std::optional(false));
  // Found the second time: made by nobody now.
  auto found = make_game_if_allowed(*link, true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->made, std::nullopt);

  team.use("bo");
  team.sign_in(team.bo);
  // There is no team "bos", and Bo is in no team yet, so making the game would make the team too
  // and leave him its owner.
  auto own = parse_game_link(team.server.link("bos", "jar"));
  ASSERT_TRUE(own);
  auto new_team = make_game_if_allowed(*own, false);
  ASSERT_FALSE(new_team);
  // The last field says that a new team comes with the game. The hint and the question below add
  // their sentence about owning the team because of it.
  EXPECT_EQ(new_team.error().data(),
            std::optional<ErrorData>(error_data::TeamAndGame{"bos", "jar", true}));
  EXPECT_EQ(new_team.error().hints().front(),
            "That also makes the team bos, which you will own. To make it, with this folder's "
            "files as its "
            "first version, say so with --create.");
  EXPECT_EQ(making_question(new_team.error()),
            "There is no bos/jar yet. Make it? This also makes the team bos, which you will own.");
  auto made_team = make_game_if_allowed(*own, true);
  ASSERT_TRUE(made_team) << made_team.error();
  EXPECT_EQ(made_team->made, std::optional(true));
}

TEST_F(GameOnServer, OfSomebodyElsesTeamIsNotMade) {
  // Bo becomes a member who is not an owner. Asking with `create` changes nothing for him: both
  // rounds end in the same refusal, so he is never told to try --create.
  team.server.set_member("team", "bo", "maker");
  team.use("bo");
  team.sign_in(team.bo);
  auto link = parse_game_link(team.link("jar"));
  ASSERT_TRUE(link) << link.error();
  for (bool create : {false, true}) {
    auto refused = make_game_if_allowed(*link, create);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "There is no team/jar yet, and only an owner of team can make it.");
  }
  team.use("cy");
  team.sign_in(team.server.add_person({"cy", "Cy", "cy@example.com"}));
  // Cy is as new here as Bo was with "bos", but this team's name is reserved, so being new and
  // asking with `create` is not enough.
  auto outsider = parse_game_link(team.server.link("tarnel", "jar"));
  ASSERT_TRUE(outsider);
  auto reserved = make_game_if_allowed(*outsider, true);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().message(),
            "No team can be called tarnel: Tarnel keeps that name for itself.");
}

TEST_F(GameOnServer, AskedWithAGameKeyForAGameThatIsNotThereIsNotInThatGame) {
  // The key opens team/game while the link names team/jar. Reading the link succeeds, as the key
  // itself is good, and the mismatch shows when the game is asked for.
  auto link = parse_game_link(team.link("jar") + "#" + team.server.game_key("team", "game"));
  ASSERT_TRUE(link) << link.error();
  // Even with `create` a key cannot make a game. The answer speaks of games "you are in", so it
  // does not tell the holder of a key whether team/jar exists.
  auto refused = make_game_if_allowed(*link, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "There is no team/jar that you are in.");
  EXPECT_EQ(refused.error().kind(), ErrorKind::SignIn);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::join
