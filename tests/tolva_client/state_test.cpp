// A game's state and presence records: their JSON both ways, and the state
// request against the loopback server.

#include "tolva_client/state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "error/error.h"

#include "tolva_client/game_fixture.h"
#include "tolva_client/members.h"

namespace tarnel::tolva_client {
namespace {

// Bad text is recorded as a failure with EXPECT, since a function that returns a value can't use
// ASSERT. The test then goes on with an empty Json.
Json parsed(std::string_view text) {
  auto value = Json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

std::string hex(char digit) { return std::string(64, digit); }
// The result of from_hex is opened unchecked, so the digit must be a hex digit. Repeating it 64
// times spells the 32 bytes of a hash.
cas::Hash32 id(char digit) { return *cas::Hash32::from_hex(hex(digit)); }

// Ref names are split by prefix: "refs/works/a" becomes work "a", and release names lose
// "refs/releases/" in the same way. An entry with an unusable name or hash is dropped by itself,
// and the rest of the state still reads.
TEST(StateJson, ReadsOnlyWorksAndChannelsWithUsableNames) {
  std::string text = R"({"main_commit":")" + hex('1') + R"(","branches":{)" +
                     R"("refs/works/a":")" + hex('2') + R"(",)" +
                     R"("refs/works/":")" + hex('3') + R"(",)" +
                     R"("refs/works/x\"y":")" + hex('4') + R"(",)" +
                     R"("refs/works/b":"nothex",)" +
                     R"("refs/releases/Beta":")" + hex('5') + R"(",)" +
                     R"("refs/releases/-x":")" + hex('5') + R"(",)" +
                     R"("refs/releases/)" + std::string(32, 'c') + R"(":")" + hex('6') + R"(",)" +
                     R"("refs/releases/)" + std::string(33, 'c') + R"(":")" + hex('6') + R"(",)" +
                     R"("refs/main":")" + hex('7') + R"("}})";
  State state = State::from_json(parsed(text));
  EXPECT_EQ(state.main_commit, id('1'));
  EXPECT_EQ(state.works, (std::map<std::string, cas::Hash32>{{"a", id('2')}}));
  EXPECT_EQ(state.releases, (std::map<std::string, cas::Hash32>{{std::string(32, 'c'), id('6')}}));
}

// Three locks go in and two come out, because a work made of blanks counts as no work. Of the
// three ships the one without a commit id is dropped, and of the two presences the one with a
// blank work.
TEST(StateJson, ReadsLocksShipsAndPresencesLeniently) {
  std::string text = R"({"locks":[{"id":"l","target":"t","work":"w","kind":"Saved"},)"
                     R"({"id":"m","target":"t","work":"   "},{"id":"n","target":"u","work":"w"}],)"
                     R"("recent_ships":[{"work":"w"},{"commit_id":")" + hex('a') +
                     R"(","shipped_unix_secs":-5},{"commit_id":")" + hex('b') +
                     R"(","shipped_unix_secs":"12"}],)"
                     R"("presence":[{"work":" "},{"work":"w","owner":"Bo"}]})";
  State state = State::from_json(parsed(text));
  ASSERT_EQ(state.locks.size(), 2u);
  // The kind is matched with its case, so "Saved" does not make a saved lock.
  EXPECT_FALSE(state.locks[0].saved);
  EXPECT_EQ(state.locks[0].owner, "");
  ASSERT_EQ(state.recent_ships.size(), 2u);
  // Ship times are signed, so -5 is kept. A time given as a string reads as 0, and its ship still
  // stays in the list.
  EXPECT_EQ(state.recent_ships[0].shipped_unix_secs, -5);
  EXPECT_EQ(state.recent_ships[1].shipped_unix_secs, 0);
  ASSERT_EQ(state.presence.size(), 1u);
  EXPECT_EQ(state.presence[0].author, "Bo");
}

// A state without main writes a null main_commit and no refs/main branch. With main set, its hash
// is written in both places.
TEST(StateJson, WritesMainTwiceOnlyWhenThereIsOneAndReadsItselfBack) {
  State empty;
  EXPECT_EQ(empty.to_json().to_string(),
            R"({"main_commit":null,"branches":{},"locks":[],"recent_ships":[],"presence":[]})");
  State state;
  state.main_commit = id('1');
  state.works["w"] = id('2');
  state.releases["beta"] = id('3');
  state.locks.push_back({"l1", "a.png", "w", "Ana", true, 5});
  state.recent_ships.push_back({id('4'), "w", "Ana", std::nullopt, "Ship it", -2});
  state.presence.push_back({"w", "Ana", "bot", {"a.png"}, {"s.tscn#Root"}, id('5'), 99});
  std::string text = state.to_json().to_string();
  // Works come first, then releases, then refs/main. The text is compared as a whole, so a change
  // in the order of writing fails here.
  EXPECT_NE(text.find(R"("branches":{"refs/works/w":")" + hex('2') + R"(","refs/releases/beta":")" +
                      hex('3') + R"(","refs/main":")" + hex('1') + "\"}"),
            std::string::npos)
      << text;
  // Reading back gives an equal state because the refs/main branch is not taken for a work or a
  // release. The time of -2 has to survive the trip too.
  EXPECT_EQ(State::from_json(state.to_json()), state);
}

TEST(PresenceJson, WritesNineMembersAndReadsThemBack) {
  // Absent values are written as null or as empty lists and are not left out, so the member count
  // stays at nine. One author fills both "owner" and "author".
  Presence bare{"w", "", std::nullopt, {}, {}, std::nullopt, 0};
  EXPECT_EQ(bare.to_json().to_string(),
            R"({"type":"presence","work":"w","owner":"","author":"","agent":null,"unsaved_paths":[],)"
            R"("unsaved_nodes":[],"head_commit":null,"updated_ms":0})");
  Presence full{"w", "Ana", "bot", {"a", "b"}, {"c#d"}, id('e'), 1700000000000};
  EXPECT_EQ(Presence::from_json(full.to_json()), full);
}

TEST(PresenceJson, ReadsTheAuthorAndCountsLeniently) {
  struct Case {
    const char* text;
    std::optional<std::string> author;  // nothing: no presence
    std::uint64_t updated_ms = 0;
  };
  // The author comes from "author", then from "owner" when that is missing or blank, then is
  // empty. Without a usable work there is no presence. A negative, fractional or quoted time reads
  // as 0 and does not cost the record.
  const Case cases[] = {
      {R"({"work":"w","owner":"Bo"})", "Bo"},
      {R"({"work":"w","owner":"Bo","author":"Cy"})", "Cy"},
      {R"({"work":"w","owner":"Bo","author":"  "})", "Bo"},
      {R"({"work":"w"})", ""},
      {R"({"work":"  "})", std::nullopt},
      {R"({"owner":"Bo"})", std::nullopt},
      {R"({"work":"w","updated_ms":-5})", ""},
      {R"({"work":"w","updated_ms":1.5})", ""},
      {R"({"work":"w","updated_ms":"12"})", ""},
      {R"({"work":"w","updated_ms":42})", "", 42},
  };
  for (const Case& c : cases) {
    auto presence = Presence::from_json(parsed(c.text));
    ASSERT_EQ(presence.has_value(), c.author.has_value()) << c.text;
    // The assertion above has shown that both sides agree, so an absent presence also means an
    // absent expected author. Neither may be opened below.
    if (!presence) continue;
    EXPECT_EQ(presence->author, *c.author) << c.text;
    EXPECT_EQ(presence->updated_ms, c.updated_ms) << c.text;
  }
  // The carriage return is stripped from the work, a hash of 63 digits reads as no head commit,
  // and list items that are not strings are skipped. None of these drops the presence.
  auto odd = Presence::from_json(parsed(
      R"({"work":"a\rb","head_commit":")" + hex('1').substr(1) + R"(","unsaved_paths":["x",1,null,"y"]})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->work, "ab");
  EXPECT_EQ(odd->head_commit, std::nullopt);
  EXPECT_EQ(odd->unsaved_paths, (std::vector<std::string>{"x", "y"}));
}

TEST(LiveEventParse, GivesEventsOnlyForKnownWellFormedMessages) {
  EXPECT_EQ(LiveEvent::parse("not json"), std::nullopt);
  EXPECT_EQ(LiveEvent::parse(R"({"type":7})"), std::nullopt);
  // Types are matched with their case. This message would hold enough for a presence if its type
  // were "presence".
  EXPECT_EQ(LiveEvent::parse(R"({"type":"Presence","work":"w"})"), std::nullopt);
  EXPECT_EQ(LiveEvent::parse(R"({"type":"weather"})"), std::nullopt);
  // A known type is not enough: without the members it needs, the message gives no event.
  EXPECT_EQ(LiveEvent::parse(R"({"type":"ref_updated"})"), std::nullopt);
  EXPECT_EQ(LiveEvent::parse(R"({"type":"presence_left"})"), std::nullopt);
  EXPECT_EQ(LiveEvent::parse(R"({"type":"locks_changed"})"), LiveEvent{LocksChanged{}});
  EXPECT_EQ(LiveEvent::parse(R"({"type":"presence_left","work":"w"})"), LiveEvent{PresenceLeft{"w"}});
  auto moved = LiveEvent::parse(R"({"type":"ref_updated","ref_name":"refs/main","new_commit":")" + hex('9') +
                                R"(","work":"w","locks":[{"id":"l","target":"t","work":"w"},{"id":1}]})");
  ASSERT_TRUE(moved);
  const auto& ref = std::get<RefUpdated>(moved->value);
  EXPECT_EQ(ref.ref_name, "refs/main");
  EXPECT_EQ(ref.new_commit, id('9'));
  EXPECT_EQ(ref.work, "w");
  EXPECT_EQ(ref.agent, std::nullopt);
  // The second lock has a number for its id and is dropped by itself. The event stands with the
  // one good lock.
  EXPECT_EQ(ref.locks.size(), 1u);
}

TEST(Members, CleanTextsAndListsFromTheServer) {
  // Tab and newline stay, while the carriage return and the control character U+0085 (bytes C2 85)
  // go. The literal is split before the d because d is a hex digit and would be read as part of
  // the \x85 escape.
  EXPECT_EQ(plain("a\tb\r\nc\xC2\x85" "d"), "a\tb\ncd");
  EXPECT_EQ(plain("plain"), "plain");
  // The value of "big" is 2^63, one more than a signed 64-bit integer can hold. It counts as 0,
  // like the negative number.
  Json object = parsed(R"({"list":["a",2,null,"b"],"n":0,"m":-1,"big":9223372036854775808})");
  EXPECT_EQ(plain_list(object, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plain_list(object, "n"), std::vector<std::string>{});
  EXPECT_EQ(count_member(object, "n"), 0u);
  EXPECT_EQ(count_member(object, "m"), 0u);
  EXPECT_EQ(count_member(object, "big"), 0u);
}

using testing::Fault;
using testing::GameServer;

TEST(StateRequest, ReadsTheStateAndNotesTheLowestEpoch) {
  GameServer game;
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  auto state = client.state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->main_commit, std::nullopt);
  EXPECT_EQ(client.freshness().epoch.load(), 1u);
  auto secret = client.lan_secret();
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_TRUE(secret->has_value());

  // The lowest epoch wins, so 9 does not replace the 1 learnt from the server.
  client.note_epoch(parsed(R"({"epoch":9})"));
  EXPECT_EQ(client.freshness().epoch.load(), 1u);
  // Once forgotten, the epoch takes whatever comes first: 9, then the lower 7. Both -1 and "3"
  // would be lower still if they were taken as numbers, so an end value of 7 shows that they were
  // ignored.
  client.freshness().forget();
  client.note_epoch(parsed(R"({"epoch":9})"));
  client.note_epoch(parsed(R"({"epoch":7})"));
  client.note_epoch(parsed(R"({"epoch":-1})"));
  client.note_epoch(parsed(R"({"epoch":"3"})"));
  EXPECT_EQ(client.freshness().epoch.load(), 7u);
}

TEST(StateRequest, AnAnswerThatIsNotAnObjectIsNonsense) {
  GameServer game;
  TARNEL_REQUIRE_SERVER(game);
  // An array is valid JSON and an empty body is not, yet both end in the same error.
  for (const char* body : {"[1]", ""}) {
    Fault odd;
    odd.path_contains = "/state";
    // The raw answer replaces the server's own, so its Content-Length must match the body: 3 for
    // "[1]" and 0 for the empty one.
    odd.delivery.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + std::to_string(std::strlen(body)) +
                       "\r\n\r\n" + body;
    game.server->fail_next(odd);
    auto state = game.tolva().state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), TolvaError::nonsense("the game's state is not JSON"));
  }
}

TEST(StateRequest, RefusalsConvertToTheWordsPeopleSee) {
  GameServer game;
  TARNEL_REQUIRE_SERVER(game);
  auto unknown = game.tolva("nobody-knows-this").state();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(TarnelError::from(unknown.error()).message(),
            "Tarnel does not know the key this computer has for this game.");
  game.server->make_game("team", "other", "");
  // The client is built by hand because it pairs the link of one game with the key of another. The
  // server knows this key, which is why the words differ from those for an unknown key.
  auto other = Tolva(*Address::parse(game.server->link("team", "other")), game.key, testing::kTestTimeLimit).state();
  ASSERT_FALSE(other);
  EXPECT_EQ(TarnelError::from(other.error()).message(), "The key this computer has is not for this game.");
}

}  // namespace
}  // namespace tarnel::tolva_client
