// Cached records and released builds against the loopback server, and the
// readers of their binary answers.

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/release_format.h"

namespace tarnel::tolva_client::testing {
namespace {

using tarnel::testing::tolva_server::Object;
using tarnel::testing::tolva_server::ReleaseRecord;

// Checks three kinds of stored data: records cached under a key in one of two areas, the release a
// channel points to, and the objects of a released build. The fixture tests go through the client
// to a server of their own, with faults queued just before the call that should meet them. The
// other two feed hand-built little-endian answers straight to read_cached and read_objects, to
// reach malformed cases the server would not send. Keys come from a number, so different numbers
// give different keys.
cas::Hash32 key_of(std::uint32_t n) {
  cas::Hash32 key;
  platform::le::store32(key.bytes.data(), n);
  key.bytes[31] = 0xAA;
  return key;
}

class Releases : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.ready()); }
  GameServer game;
  // Made from the server, so it has to stay declared after it.
  Tolva client = game.tolva();
};

TEST_F(Releases, KeepsAndFindsCachedRecordsInBatches) {
  // 16384 bytes is the longest record that may be kept; the next line is one byte over.
  ASSERT_TRUE(client.keep_cached(false, key_of(1), Bytes(16384, 'r')));
  auto too_long = client.keep_cached(false, key_of(2), Bytes(16385, 'r'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), TolvaError::nonsense("that is too long to be kept under a key"));
  // Kept in the other area under a key that is also asked for below, so a mix-up of the two areas
  // would show as a second record found.
  ASSERT_TRUE(client.keep_cached(true, key_of(1025), Bytes{'c'}));

  std::vector<cas::Hash32> keys;
  // 1025 keys are one more than a request takes, which gives two requests, the second with a
  // single key.
  for (std::uint32_t i = 1; i <= 1025; ++i) keys.push_back(key_of(i));
  game.server->forget_seen();
  auto found = client.cached_by(false, keys);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 1u) << "keys kept in the other area or not at all are absent";
  EXPECT_EQ(found->at(key_of(1)).second, By::Two) << "put with a game key";
  EXPECT_EQ(game.server->seen().size(), 2u);
  auto none = client.cached(true, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CachedAnswer, ReadsRecordsAndRefusesWhatIsNotAsked) {
  // Lays out a count of one, the key, the missing flag, who kept it, two zero bytes, the length
  // and the data. Length and data are set apart so that an answer can promise more or less than it
  // carries.
  auto answer = [](std::uint8_t missing, std::uint8_t by, std::uint32_t length, std::size_t bytes, cas::Hash32 key) {
    Bytes out;
    platform::le::append32(out, 1);
    out.insert(out.end(), key.bytes.begin(), key.bytes.end());
    out.push_back(missing);
    out.push_back(by);
    out.push_back(0);
    out.push_back(0);
    platform::le::append32(out, length);
    out.insert(out.end(), bytes, 'x');
    return out;
  };
  std::vector<cas::Hash32> keys = {key_of(1)};
  std::map<cas::Hash32, std::pair<Bytes, By>> found;
  // Three bytes are promised and four are there: the extra one is ignored. The value 7 for who
  // kept it is not known and reads as Other.
  ASSERT_TRUE(read_cached(answer(0, 7, 3, 4, key_of(1)), keys, found)) << "one byte more is fine";
  EXPECT_EQ(found.at(key_of(1)), std::pair(Bytes(3, 'x'), By::Other));
  // The reader adds to the caller's map and does not empty it, so an old record would hide a wrong
  // result below.
  found.clear();
  ASSERT_TRUE(read_cached(answer(1, 1, 0, 0, key_of(1)), keys, found));
  EXPECT_TRUE(found.empty());
  struct Case {
    Bytes body;
    const char* phrase;
  };
  // Length and identity are judged apart. Too few bytes for the count, the header or the data
  // means it ends early; a record over 16384 bytes, a key that was not asked for, or a count other
  // than the number of keys means it does not say what is kept.
  const Case cases[] = {
      {Bytes{1, 0}, "what is kept ends early"},
      {answer(0, 1, 3, 2, key_of(1)), "what is kept ends early"},
      {answer(0, 1, 16385, 16385, key_of(1)), "it does not say what is kept"},
      {answer(0, 1, 3, 3, key_of(2)), "it does not say what is kept"},
      {Bytes{2, 0, 0, 0}, "it does not say what is kept"},
      {Bytes{1, 0, 0, 0}, "what is kept ends early"},
  };
  for (const Case& c : cases) {
    auto read = read_cached(c.body, keys, found);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), TolvaError::nonsense(c.phrase));
  }
}

TEST_F(Releases, SaysWhatAChannelHolds) {
  auto nothing = client.release("beta");
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, std::nullopt);
  game.server->forget_seen();
  // The capital letter is refused by the client itself, which is why the server has seen no
  // request.
  auto refused_name = client.release("Beta");
  ASSERT_FALSE(refused_name);
  EXPECT_EQ(refused_name.error(), TolvaError::nonsense("no channel is called that"));
  EXPECT_TRUE(game.server->seen().empty());

  // The title holds a control character that must be gone when it is read back. The space after it
  // ends the hex escape, which would otherwise take in further hex digits.
  ReleaseRecord record{key_of(2), 4, -7, "Spring\x07 build", *Json::parse(R"({"channel":"beta","targets":{},"public":false})")};
  const cas::Hash32 commit = game.server->publish_release("team", "game", "beta", record);
  auto released = client.release("beta");
  ASSERT_TRUE(released) << released.error();
  ASSERT_TRUE(*released);
  EXPECT_EQ((*released)->commit, commit);
  EXPECT_EQ((*released)->tree_root, key_of(2));
  EXPECT_EQ((*released)->number, 4u);
  EXPECT_EQ((*released)->when, -7);
  EXPECT_EQ((*released)->title, "Spring build");
  EXPECT_EQ((*released)->release.channel, "beta");

  // The record is filed under beta but names another channel, so the client must not pass it off
  // as beta's release.
  record.release = *Json::parse(R"({"channel":"other","targets":{}})");
  game.server->publish_release("team", "game", "beta", record);
  auto wrong = client.release("beta");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), TolvaError::nonsense("it does not say what was released"));

  Fault other;
  other.path_contains = "/releases/";
  other.status = 404;
  // This 404 is an error, while a channel with nothing released, as above, is a success with no
  // value.
  other.code = "not_found";
  game.server->fail_next(other);
  auto refused = client.release("beta");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "not_found");
}

TEST_F(Releases, FetchesPartsOfABuildAndKeepsWhatCameBeforeABreak) {
  ReleaseRecord record{key_of(2), 1, 0, "", *Json::parse(R"({"channel":"live"})")};
  game.server->publish_release("team", "game", "live", record);
  for (std::uint32_t i = 1; i <= 3; ++i) {
    game.server->put_object("team", "game", key_of(i), Object{0, 100, Bytes(100, static_cast<std::uint8_t>(i))});
  }
  // The last key was never put on the server. It is reported as absent and does not fail the
  // batch.
  std::vector<cas::Hash32> ids = {key_of(1), key_of(2), key_of(3), key_of(9)};
  auto batch = client.objects("live", ids);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->parts.size(), 3u);
  EXPECT_EQ(batch->absent, std::vector<cas::Hash32>{key_of(9)});
  EXPECT_EQ(batch->parts[1].stored, Bytes(100, 2));
  EXPECT_EQ(batch->parts[1].entry.raw, 100u);

  Fault cut;
  cut.path_contains = "/objects";
  // Lets through the count, a header of 44 bytes with its 100 bytes, then the second header and 6
  // bytes of its data. One part is whole; the other two are listed as not sent, to be asked for
  // again.
  cut.delivery.cut_after = 4 + 44 + 100 + 50;
  game.server->fail_next(cut);
  auto broken = client.objects("live", {key_of(1), key_of(2), key_of(3)});
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->parts.size(), 1u);
  EXPECT_EQ(broken->not_sent, (std::vector<cas::Hash32>{key_of(2), key_of(3)}));

  // Two bytes do not even make up the count, so there is nothing to keep and the break is reported
  // as an error.
  cut.delivery.cut_after = 2;
  game.server->fail_next(cut);
  auto nothing = client.objects("live", {key_of(1)});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, TolvaErrorKind::Unreachable);

  // A request takes from 1 to 1024 ids; these are the nearest counts outside.
  for (std::size_t n : {std::size_t{0}, std::size_t{1025}}) {
    auto refused = client.objects("live", std::vector<cas::Hash32>(n));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), TolvaError::nonsense("that many parts of a release cannot be asked for at once"));
  }
}

TEST(ObjectsAnswer, ReadsStatesAndRefusesBadParts) {
  std::vector<cas::Hash32> ids = {key_of(1), key_of(2)};
  // State 0 is a part whose bytes follow, 1 an absent one and 2 one that was not sent. The last
  // two have no bytes after the header.
  auto header = [](Bytes& out, cas::Hash32 id, std::uint8_t state, std::uint32_t raw, std::uint32_t stored) {
    out.insert(out.end(), id.bytes.begin(), id.bytes.end());
    out.push_back(state);
    out.push_back(1);
    out.push_back(0);
    out.push_back(0);
    platform::le::append32(out, raw);
    platform::le::append32(out, stored);
  };
  Bytes absent;
  platform::le::append32(absent, 2);
  header(absent, key_of(1), 1, 0, 0);
  header(absent, key_of(2), 2, 0, 0);
  auto read = read_objects(absent, ids, false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->absent, std::vector<cas::Hash32>{key_of(1)});
  EXPECT_EQ(read->not_sent, std::vector<cas::Hash32>{key_of(2)});

  Bytes huge;
  platform::le::append32(huge, 2);
  // One byte over 16 MiB unpacked is refused from the header alone; the second part is not
  // reached.
  header(huge, key_of(1), 0, 16777217, 0);
  EXPECT_EQ(read_objects(huge, ids, false).error(), TolvaError::nonsense("a part of a release is not one"));
  Bytes odd_state;
  platform::le::append32(odd_state, 2);
  header(odd_state, key_of(1), 3, 0, 0);
  EXPECT_EQ(read_objects(odd_state, ids, false).error(), TolvaError::nonsense("a part of a release is not one"));
  Bytes other;
  platform::le::append32(other, 2);
  // Parts are matched to the ids in the order asked, so a foreign id in first place is refused
  // even with a valid state.
  header(other, key_of(5), 1, 0, 0);
  EXPECT_EQ(read_objects(other, ids, false).error(),
            TolvaError::nonsense("a batch does not have the parts that were asked for"));
  Bytes short_part;
  platform::le::append32(short_part, 2);
  // Promises ten bytes and brings five. The same answer is read twice below to show what the last
  // argument changes.
  header(short_part, key_of(1), 0, 10, 10);
  short_part.insert(short_part.end(), 5, 'x');
  EXPECT_EQ(read_objects(short_part, ids, false).error(), TolvaError::nonsense("a batch of parts ends early"));
  // With the last argument true, the early end is taken as a broken connection: the half part and
  // all after it are listed as not sent.
  EXPECT_EQ(read_objects(short_part, ids, true)->not_sent, ids);
  EXPECT_EQ(read_objects(Bytes{2, 0}, ids, false).error(),
            TolvaError::nonsense("a batch does not have the parts that were asked for"));
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
