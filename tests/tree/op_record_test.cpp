/*
 * Pins down the byte form of an operation record. Op::make builds a record and its id, encode
 * turns it into bytes and decode reads them back, and the id is a hash over exactly those bytes.
 * After the round trips, the tests give encode values just inside and outside its limits, then
 * damage one good record a place at a time and expect a particular error for each kind of damage.
 */
#include "tree/op_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "cas/blake3.h"
#include "platform/bytes.h"

namespace tarnel::tree::oplog {
namespace {

cas::Hash32 id_of(std::uint8_t fill) {
  cas::Hash32 h;
  h.bytes.fill(fill);
  return h;
}

// The names are given out of order, but View::make sorts them, so art is the first name in the
// encoded bytes and main the second.
View sample_view() { return View::make(id_of(9), {{"main", id_of(1)}, {"art", id_of(2)}}); }

platform::Bytes encoded(const Op& op) { return op.encode().value(); }

TEST(OpRecord, RoundTripsAndIdCoversEveryByte) {
  auto first = Op::make(std::nullopt, 1700000000123, "save", 0, std::nullopt, sample_view()).value();
  auto bytes = encoded(first);
  // No previous: flags 0 and the base follows the time directly.
  EXPECT_EQ(bytes[5], 0);
  // Four bytes of magic, one of kind, one of flags and eight of time make 14, and the base takes
  // the 32 bytes up to 46.
  EXPECT_EQ(platform::Bytes(bytes.begin() + 14, bytes.begin() + 46),
            platform::Bytes(32, 9));
  EXPECT_EQ(first.id, cas::blake3::domain_hash("tarnel.ossel.op.v1", bytes));

  auto second = Op::make(first.id, 5, "ship", 1, id_of(7), sample_view()).value();
  auto second_bytes = encoded(second);
  // Both verbs have four letters and the views are equal, so the two ids of 32 bytes each are the
  // only difference in size.
  EXPECT_EQ(second_bytes.size(), bytes.size() + 64);  // previous and extra
  auto decoded = Op::decode(second_bytes).value();
  EXPECT_EQ(decoded, second);
  EXPECT_EQ(decoded.previous, first.id);
}

TEST(OpRecord, ViewSortsNamesAndKeepsTheLastOfARepeatedName) {
  // The name b comes twice, and the later id, 3, replaces the earlier one, 1. Sorting then puts a
  // in front.
  View v = View::make(id_of(0), {{"b", id_of(1)}, {"a", id_of(2)}, {"b", id_of(3)}});
  ASSERT_EQ(v.branches.size(), 2u);
  EXPECT_EQ(v.branches[0].first, "a");
  EXPECT_EQ(v.branches[1].second, id_of(3));
}

TEST(OpRecord, EncodeRefusesBadVerbsAndBranches) {
  // The rows sit on both sides of each limit: 64 bytes pass for a verb and 65 do not, 1024 pass
  // for a branch name and 1025 do not.
  struct Case {
    std::string verb;
    std::vector<std::pair<std::string, cas::Hash32>> branches;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"", {}, "an operation's verb is empty or too long"},
      {std::string(65, 'v'), {}, "an operation's verb is empty or too long"},
      {std::string(64, 'v'), {}, nullptr},
      {"save", {{std::string(1025, 'n'), id_of(1)}}, "a branch name is empty or too long"},
      {"save", {{std::string(1024, 'n'), id_of(1)}}, nullptr},
      {"save", {{"", id_of(1)}}, "a branch name is empty or too long"},
      {"save", {{"b", id_of(1)}, {"a", id_of(1)}}, "an operation's branches are not in order"},
      {"save", {{"a", id_of(1)}, {"a", id_of(2)}}, "an operation's branches are not in order"},
  };
  for (const auto& c : cases) {
    // The fields are filled in directly because View::make would sort the branches and drop
    // repeated names, and encode would never see the wrong order it has to refuse.
    Op op;
    op.verb = c.verb;
    op.view.branches = c.branches;
    auto bytes = op.encode();
    if (!c.error) {
      EXPECT_TRUE(bytes.has_value()) << c.verb.size();
      continue;
    }
    ASSERT_FALSE(bytes.has_value()) << c.error;
    EXPECT_EQ(bytes.error(), TreeError::corrupt(c.error));
  }
}

TEST(OpRecord, DecodeRefusesEachDamagedForm) {
  // This record has a previous id, so its base starts at 46 and not at 14 as in a first record.
  auto good = encoded(Op::make(id_of(3), 42, "save", 0, std::nullopt, sample_view()).value());
  using Edit = std::function<void(platform::Bytes&)>;
  // Offsets in `good`: kind 4, flags 5, time 6, previous 14, base 46, verb
  // length 78, verb 79..82, branch count 83, first name length 87.
  struct Case {
    const char* name;
    // Cuts fall one byte short of a field's end: 13 for the time, 45 for the previous id. The
    // bytes 0xff and 0xc0 never occur in valid UTF-8. Writing z at 89 turns art into zrt, which
    // sorts after main. Raising byte 86 makes the count of 2 far larger than the bytes that follow
    // can satisfy.
    Edit edit;
    const char* error;
  } cases[] = {
      {"too large", [](auto& b) { b.resize(kMaxOpLen + 1); }, "an operation is larger than any operation can be"},
      {"three bytes", [](auto& b) { b.resize(3); }, "an operation is cut short"},
      {"magic", [](auto& b) { b[0] = 'X'; }, "this is not an operation"},
      {"five bytes", [](auto& b) { b.resize(5); }, "an operation is cut short"},
      {"flags 2", [](auto& b) { b[5] = 2; }, "an operation's flags are not ones that exist"},
      {"time cut", [](auto& b) { b.resize(13); }, "an operation is cut short"},
      {"previous cut", [](auto& b) { b.resize(45); }, "an operation is cut short"},
      {"kind 4", [](auto& b) { b[4] = 4; }, "an operation is of no known kind"},
      {"verb 0", [](auto& b) { b[78] = 0; }, "an operation's verb is empty or too long"},
      {"verb 65", [](auto& b) { b[78] = 65; }, "an operation's verb is empty or too long"},
      {"verb not text", [](auto& b) { b[79] = 0xff; }, "an operation's verb is not text"},
      {"name 0", [](auto& b) { b[87] = 0; b[88] = 0; }, "a branch name is empty or too long"},
      {"name not text", [](auto& b) { b[89] = 0xc0; }, "a branch name is not text"},
      {"out of order", [](auto& b) { b[89] = 'z'; }, "an operation's branches are not in order"},
      {"one byte more", [](auto& b) { b.push_back(0); }, "an operation has bytes after its last branch"},
      {"one byte less", [](auto& b) { b.pop_back(); }, "an operation is cut short"},
      {"huge count", [](auto& b) { b[86] = 0x7f; }, "an operation is cut short"},
  };
  // The undamaged record has to decode, or the errors below could not be put down to the edits.
  ASSERT_TRUE(Op::decode(good).has_value());
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so the edits do not add up.
    auto bytes = good;
    c.edit(bytes);
    auto op = Op::decode(bytes);
    ASSERT_FALSE(op.has_value()) << c.name;
    EXPECT_EQ(op.error(), TreeError::corrupt(c.error)) << c.name << ": " << op.error();
  }
}

TEST(OpRecord, KindOneCarriesItsExtraIdBeforeTheBase) {
  auto plain = encoded(Op::make(std::nullopt, 1, "undo", 0, std::nullopt, sample_view()).value());
  auto with_extra = encoded(Op::make(std::nullopt, 1, "undo", 1, id_of(0xee), sample_view()).value());
  // Neither record has a previous id, so the extra id comes straight after the time, at 14, and
  // pushes the base back by 32 bytes.
  ASSERT_EQ(with_extra.size(), plain.size() + 32);
  EXPECT_EQ(platform::Bytes(with_extra.begin() + 14, with_extra.begin() + 46),
            platform::Bytes(32, 0xee));
  EXPECT_EQ(Op::decode(with_extra)->extra, id_of(0xee));
}

}  // namespace
}  // namespace tarnel::tree::oplog
