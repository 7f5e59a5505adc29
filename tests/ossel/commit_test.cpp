/*
 * Checks how a commit is written as JSON and read back, and how its record travels between the
 * cache, memory and the server. The id is a hash of the exact bytes written, which is why many
 * checks compare whole texts or bytes and not only members. The CommitRecord tests need no server,
 * while the CommitCache tests open handles for two computers on one team's server. Those tests
 * read the list of requests to tell where an answer came from; reading the list also empties it,
 * so it is drained before the step under test.
 */
#include "ossel/commit.h"

#include <gtest/gtest.h>

#include "ossel/ossel.h"
#include "ossel/two_computers.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using testing::TwoComputers;

// Builds an id from one repeated digit: id('1') is 32 bytes of 0x11. The digit must be a hex
// digit, because the result of from_hex is used unchecked.
cas::Hash32 id(char digit) {
  return *cas::Hash32::from_hex(std::string(64, digit));
}
std::string hex(char digit) {
  return std::string(64, digit);
}
std::string text_of(const platform::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}
// Views the characters as bytes without copying or checking them, so that broken UTF-8 reaches the
// decoder unchanged.
std::optional<Commit> decode_text(std::string_view text) {
  return Commit::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Sets only the id and the size; the other members keep their defaults, and filespec_to_hex
// supplies the expected text for the whole spec.
cas::FileSpec spec_of(char digit, std::uint64_t size) {
  cas::FileSpec spec;
  spec.id = id(digit);
  spec.size = size;
  return spec;
}

TEST(CommitRecord, IsWrittenInItsFixedOrderAndReadBack) {
  Commit commit;
  commit.kind = CommitKind::Combine;
  commit.tree_root = id('1');
  commit.parents = {id('2'), id('3')};
  commit.packs = {id('4')};
  commit.modified_targets = {"a.txt", "level.tscn#Player"};
  commit.work = "ana/boat";
  commit.title = "Boat";
  commit.author = "Ana";
  commit.email = "ana@example.com";
  // The quotes and the line break must come out escaped, as \" and \n, for the record to stay
  // valid JSON.
  commit.message = "Sails \"up\"\n";
  commit.when = -5;
  commit.base = id('5');
  // This is the largest 64-bit unsigned value. A signed 64-bit number cannot hold it and a double
  // would round it, so it shows that the number keeps its full range both ways.
  commit.number = 18446744073709551615u;
  // Nothing here sets has_conflicts: it is written as true because the list of clashes is not
  // empty, and as false for the plain commit below.
  commit.clashes = {Clash{"a.txt",
                          ClashKind::DeletedThere,
                          spec_of('6', 3),
                          std::nullopt,
                          spec_of('7', 4),
                          true,
                          std::nullopt,
                          {"x"}}};
  const std::string spec6 = cas::filespec_to_hex(spec_of('6', 3));
  const std::string spec7 = cas::filespec_to_hex(spec_of('7', 4));
  // The full text is compared because the id depends on it: another order of members or one more
  // space would give the same commit another id.
  EXPECT_EQ(text_of(commit.json()),
            "{\"format\":1,\"kind\":\"combine\",\"tree_root\":\"" + hex('1') +
                "\",\"parents\":[\"" + hex('2') + "\",\"" + hex('3') + "\"],\"packs\":[\"" +
                hex('4') +
                "\"],\"modified_targets\":[\"a.txt\",\"level.tscn#Player\"],\"work\":\"ana/"
                "boat\",\"title\":\"Boat\","
                "\"author\":\"Ana\",\"email\":\"ana@example.com\",\"agent\":null,\"saved_by\":null,"
                "\"message\":\"Sails \\\"up\\\"\\n\",\"when\":-5,\"base\":\"" +
                hex('5') +
                "\",\"number\":18446744073709551615,\"has_conflicts\":true,\"clashes\":[{\"path\":"
                "\"a.txt\","
                "\"kind\":\"deleted_by_them\",\"base\":\"" +
                spec6 + "\",\"mine\":null,\"theirs\":\"" + spec7 +
                "\",\"begun\":true,\"draft\":null,\"parts\":[\"x\"]}],\"undoes\":null}");
  EXPECT_EQ(Commit::decode(commit.json()), commit);

  Commit plain;
  plain.tree_root = id('1');
  const std::string text = text_of(plain.json());
  EXPECT_NE(text.find("\"work\":null,"), std::string::npos);
  EXPECT_NE(text.find("\"has_conflicts\":false,\"clashes\":[]"), std::string::npos);
  // Unlike work or agent, which are written as null when unset, a missing release leaves no member
  // at all, so undoes stays the last one.
  EXPECT_EQ(text.find("release"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"undoes\":null}"));

  // When there is a release it comes after undoes, at the very end, and the rest of the record
  // keeps its bytes.
  plain.release = release::Release{"beta", {}, true};
  EXPECT_TRUE(
      text_of(plain.json())
          .ends_with(",\"undoes\":null,\"release\":" + plain.release->to_json().to_string() + "}"));
  EXPECT_EQ(Commit::decode(plain.json()), plain);
}

// Every way a record is refused as a whole.
TEST(CommitRecord, RecordsThatDoNotReadGiveNothing) {
  const std::string root = "\"tree_root\":\"" + hex('1') + "\"";
  const std::string good = "{\"format\":1,\"kind\":\"save\"," + root + "}";
  // The shortest good record has to read first; otherwise the cases below could be refused for
  // something they all share.
  ASSERT_TRUE(decode_text(good));
  // Most cases spoil one thing in the good record. An id of two digits is too short, one bad item
  // in packs refuses the whole record even beside a good one, and the last two cases lack the
  // closing brace and hold a byte that UTF-8 never uses.
  const std::string refused[] = {
      "{\"format\":2,\"kind\":\"save\"," + root + "}",
      "{\"format\":\"1\",\"kind\":\"save\"," + root + "}",
      "{\"kind\":\"save\"," + root + "}",
      "{\"format\":1,\"kind\":\"merge\"," + root + "}",
      "{\"format\":1," + root + "}",
      "{\"format\":1,\"kind\":\"save\",\"tree_root\":\"12\"}",
      "{\"format\":1,\"kind\":\"save\"," + root + ",\"parents\":[1]}",
      "{\"format\":1,\"kind\":\"save\"," + root + ",\"packs\":[\"" + hex('1') + "\",\"x\"]}",
      "{\"format\":1,\"kind\":\"save\"," + root + ",\"base\":5}",
      "{\"format\":1,\"kind\":\"save\"," + root + ",\"undoes\":\"abc\"}",
      "{\"format\":1,\"kind\":\"save\"," + root + ",\"release\":{\"channel\":\"\"}}",
      "{\"format\":1,\"kind\":\"save\"," + root +
          ",\"clashes\":[{\"path\":\"a\",\"kind\":\"oops\"}]}",
      "{\"format\":1,\"kind\":\"save\"," + root +
          ",\"clashes\":[{\"path\":\"a\",\"kind\":\"text\",\"mine\":\"12\"}]}",
      "[1]",
      "{\"format\":1,\"kind\":\"save\"," + root,
      "{\"format\":1,\"kind\":\"save\"," + root + ",\"title\":\"\xff\"}",
  };
  for (const std::string& text : refused) EXPECT_FALSE(decode_text(text)) << text;
}

// A clash path that could reach outside the game makes the whole version
// unreadable: such a path never reaches a caller.
TEST(CommitRecord, AClashPathOutsideTheGameMakesTheRecordUnreadable) {
  // The names of the reserved folders are matched in any letter case and at any depth, and GIT~1
  // is refused too, since Windows can give .git that short name.
  for (const char* path :
       {"../x", "a//b", "", ".git/config", "assets/.TARNEL/head", "GIT~1/x", "a\\b"}) {
    // Json adds both quotes and the escapes. The text already has the opening quote, so substr(1)
    // drops that one and keeps the closing one.
    const std::string text = "{\"format\":1,\"kind\":\"save\",\"tree_root\":\"" + hex('1') +
                             "\",\"clashes\":[{\"path\":\"" + Json(path).to_string().substr(1) +
                             ",\"kind\":\"text\"}]}";
    EXPECT_FALSE(decode_text(text)) << path;
  }
}

TEST(CommitRecord, LenientMembersReadAsTheyCan) {
  // Members of the wrong type fall back to their defaults here. The line is fine: parents that are
  // no list read as empty, while a list holding a bad item refuses the record, as tested above.
  auto read = decode_text(
      "{\"format\":1,\"kind\":\"undo\",\"tree_root\":\"" + hex('A') +
      "\",\"parents\":\"none\",\"modified_targets\":[\"a\",3,\"b\\u0007c\"],\"work\":\"\","
      "\"agent\":5,\"title\":\"T\\u001bitle\\tok\",\"when\":\"soon\",\"number\":-3,"
      "\"has_conflicts\":true,\"base\":null,\"release\":null,\"unknown\":{}}");
  ASSERT_TRUE(read);
  // The root was written with capital letters and still reads as the same id.
  EXPECT_EQ(read->tree_root, id('a'));
  EXPECT_TRUE(read->parents.empty());
  // The number 3 is passed over and the control character inside the last name is dropped, which
  // leaves "a" and "bc".
  EXPECT_EQ(read->modified_targets, (std::vector<std::string>{"a", "bc"}));
  EXPECT_FALSE(read->work);
  EXPECT_FALSE(read->agent);
  // The escape character is removed but the tab stays.
  EXPECT_EQ(read->title, "Title\tok");
  EXPECT_EQ(read->when, 0);
  EXPECT_EQ(read->number, 0u);
  // The flag has_conflicts was true in the text, yet it creates no clash: only the list itself
  // counts.
  EXPECT_TRUE(read->clashes.empty());
  EXPECT_FALSE(read->release);
  // Cleaned texts write other bytes, so another id.
  Commit with_control;
  // The literal is split because a hex escape takes every hex digit that follows, so "\x1bb" would
  // be read as one escape.
  with_control.title =
      "a\x1b"
      "b";
  // Decoding turns the title into "ab", so writing it again gives other bytes. An id must
  // therefore be taken from the record as received, never from one decoded and written anew.
  EXPECT_NE(commit_id(Commit::decode(with_control.json())->json()), commit_id(with_control.json()));
}

TEST(CommitRecord, IdsAgreeWithB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  tarnel::testing::ScratchFolder scratch;
  Commit commit;
  commit.tree_root = id('1');
  commit.message = "hello";
  scratch.write("record", commit.json());
  const std::string line = tarnel::testing::shell_output(
      "b3sum --no-names --derive-key tarnel.ossel.commit.v1 " + (scratch / "record").string());
  // The tool ends its output with a line break, so only the 64 hex digits of the hash are
  // compared.
  EXPECT_EQ(line.substr(0, 64), commit_id(commit.json()).to_hex());
}

// Gives each test an open handle for computer A and a commit on the empty tree that is ready to
// store. Tests that need computer B open it themselves.
class CommitCache : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TEAM(computers_);
    a_.emplace(computers_.open_on(computers_.team.a));
    record_.tree_root = TwoComputers::empty_tree(*a_);
    record_.message = "first";
  }
  fs::path cache_file(const Ossel& handle, const cas::Hash32& commit) const {
    return commit_cache_path(handle.store().root(), commit);
  }
  TwoComputers computers_;
  std::optional<Ossel> a_;
  Commit record_;
};

TEST_F(CommitCache, AStoredRecordIsReadFromTheCacheOnceAndFromMemoryAfter) {
  const cas::Hash32 commit = Commit::store(*a_, record_).value();
  // The cache file holds the very bytes that were hashed, with nothing added around them.
  EXPECT_EQ(tarnel::testing::read_file_bytes(cache_file(*a_, commit)), record_.json());
  EXPECT_EQ(Commit::read_cached(*a_, commit), record_.json());
  EXPECT_EQ(a_->commit(commit).value(), record_);
  // The call to commit() above has put the record in memory. With the file gone and no request
  // seen afterwards, memory is the only place left for the answer.
  fs::remove(cache_file(*a_, commit));
  EXPECT_EQ(a_->tree_root_of(commit).value(), record_.tree_root);
  EXPECT_TRUE(computers_.requests().empty());
}

// A record of exactly the limit is kept; one byte more is refused when
// storing and ignored in the cache.
TEST_F(CommitCache, RecordsOfMoreThan16MiBAreNeverWrittenOrRead) {
  // The message is emptied first so that base counts everything else in the record. Each 'm' then
  // adds exactly one byte, as it needs no escape, and the record ends up at kMaxCommitLen.
  record_.message.clear();
  const std::size_t base = record_.json().size();
  record_.message = std::string(kMaxCommitLen - base, 'm');
  ASSERT_EQ(record_.json().size(), kMaxCommitLen);
  const cas::Hash32 fits = Commit::store(*a_, record_).value();
  EXPECT_TRUE(Commit::read_cached(*a_, fits));
  EXPECT_TRUE(Commit::decode(record_.json()));

  record_.message += "m";
  auto refused = Commit::store(*a_, record_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This changes more files than one save can name.");
  const platform::Bytes too_long = record_.json();
  // The id is right for these bytes, so their length is the only reason left for the cache to pass
  // them over.
  const cas::Hash32 over = commit_id(too_long);
  // Commit::store has just refused this record, so the file is put in place by hand.
  computers_.scratch.write(cache_file(*a_, over).lexically_relative(computers_.scratch.path()),
                           too_long);
  EXPECT_FALSE(Commit::read_cached(*a_, over));
  EXPECT_FALSE(Commit::decode(too_long));
}

// A cache file of other bytes (a write cut short, a disk fault) is not the
// record: it is fetched again and written over.
TEST_F(CommitCache, ADamagedCacheFileIsFetchedAgain) {
  const cas::Hash32 commit = Commit::store(*a_, record_).value();
  // The server must hold a good copy before the cached one is spoiled, or there would be nothing
  // to fetch again.
  ASSERT_TRUE(computers_.team.upload(*a_, commit));
  platform::Bytes damaged = record_.json();
  // One flipped bit keeps the length the same, so the damage shows only when the bytes are
  // compared with the id.
  damaged[damaged.size() / 2] ^= 1;
  computers_.scratch.write(cache_file(*a_, commit).lexically_relative(computers_.scratch.path()),
                           damaged);
  computers_.requests();

  // A new handle has no record in memory and must turn to the damaged file.
  Ossel again = computers_.open_on(computers_.team.a);
  EXPECT_EQ(again.commit(commit).value(), record_);
  EXPECT_EQ(computers_.requests(),
            std::vector<std::string>{"GET /v1/projects/team/game/commits/" + commit.to_hex()});
  EXPECT_EQ(tarnel::testing::read_file_bytes(cache_file(again, commit)), record_.json());
}

TEST_F(CommitCache, WhatTheServerSaysOfAVersionItLacks) {
  Ossel b = computers_.open_on(computers_.team.b);
  auto unknown = b.commit(id('9'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Tarnel does not know that version.");

  computers_.refuse_next("GET", "/commits/", 410, "no_longer_kept");
  // Fetch reports a version that is no longer kept as a success without a value; commit() below
  // turns the same answer into an error with its own message.
  EXPECT_EQ(Commit::fetch(b, id('9')).value(), std::nullopt);
  // The first refusal was used up by the fetch, so it is set again for the second request.
  computers_.refuse_next("GET", "/commits/", 410, "no_longer_kept");
  auto gone = b.commit(id('9'));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "That version is no longer kept.");
  EXPECT_FALSE(fs::exists(cache_file(b, id('9'))));
}

// Bytes of the right id that are no record of this format stay in the
// cache (they are what the id names) but are not read as a version.
TEST_F(CommitCache, ARecordOfTheRightIdThatDoesNotReadIsRefused) {
  const std::string newer = "{\"format\":2,\"kind\":\"save\"}";
  const platform::Bytes bytes(newer.begin(), newer.end());
  const cas::Hash32 commit = commit_id(bytes);
  // Puts the bytes on the server directly, because Commit::store takes a Commit and could not
  // write a record of format 2.
  ASSERT_TRUE(a_->need_server().value()->put_commit(commit, bytes));
  Ossel b = computers_.open_on(computers_.team.b);
  auto read = b.commit(commit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "A save could not be read.");
  EXPECT_EQ(tarnel::testing::read_file_bytes(cache_file(b, commit)), bytes);
}

// A server that answers with more than a record can hold: refused, and
// nothing of it kept.
TEST_F(CommitCache, AnAnswerOver16MiBIsRefusedAndNotKept) {
  // The message alone fills the limit, so the members around it push the record over.
  record_.message = std::string(kMaxCommitLen, 'm');
  const platform::Bytes bytes = record_.json();
  const cas::Hash32 commit = commit_id(bytes);
  ASSERT_TRUE(a_->need_server().value()->put_commit(commit, bytes));
  Ossel b = computers_.open_on(computers_.team.b);
  auto read = b.commit(commit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Tarnel's server did not accept that.");
  EXPECT_FALSE(fs::exists(cache_file(b, commit)));
}

}  // namespace
}  // namespace tarnel::ossel
