/*
 * Checks how locks are turned into JSON and back, and how texts are cleaned of control characters
 * on the way in. A lock read from JSON has its texts cleaned first and is then judged: without a
 * usable id, target or work it is left out, while other odd members fall back to defaults. Writing
 * gives a fixed order of members, and what was written reads back as the same lock.
 */
#include "tolva_client/locks.h"

#include <gtest/gtest.h>

namespace tarnel::tolva_client {
namespace {

Json parsed(std::string_view text) {
  auto value = Json::parse(text);
  // EXPECT is used because ASSERT cannot return from a function that gives a value; after bad text
  // the test goes on with a default Json.
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

TEST(TolvaPlain, DropsControlCharactersButTabAndLineFeed) {
  EXPECT_EQ(plain("a\tb\nc"), "a\tb\nc");
  // The length 11 is given because the text holds a zero byte, at which a plain literal would end.
  // Only the escape byte itself goes; the "[31m" behind it is ordinary text and stays.
  EXPECT_EQ(plain(std::string("a\0b\x1b[31mc\r\x7f", 11)), "ab[31mc");
  // U+0080 to U+009F go, U+00A0 and beyond stay.
  EXPECT_EQ(plain("x\xC2\x80y\xC2\x9Fz\xC2\xA0\xC3\xA9"), "xyz\xC2\xA0\xC3\xA9");
  // The last three bytes of this one character are 0x9F, 0x98 and 0x80. Dropping single bytes from
  // 0x80 to 0x9F would break it, so whole code points must be judged.
  EXPECT_EQ(plain("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(plain(""), "");
}

TEST(LockJson, ReadsAWholeLock) {
  auto lock = lock_from_json(parsed(
      R"({"id":"l1","target":"a.tscn#Root","work":"main","owner":"ana","kind":"saved",)"
      R"("acquired_unix_secs":1700000000,"extra":true})"));
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(*lock, (cas::LockSpec{"l1", "a.tscn#Root", "main", "ana", true, 1700000000}));
}

TEST(LockJson, FillsWhatIsMissingOrOdd) {
  struct Case {
    const char* text;
    cas::LockSpec lock;
  };
  // The kind must be exactly "saved", so "SAVED" counts as claimed. A time that is negative, a
  // fraction, a text or 2^63 becomes 0. In the last case control characters go, but the spaces
  // around " t " stay.
  const Case cases[] = {
      {R"({"id":"l","target":"t","work":"w"})", {"l", "t", "w", "", false, 0}},
      {R"({"id":"l","target":"t","work":"w","owner":5,"kind":"SAVED","acquired_unix_secs":-3})",
       {"l", "t", "w", "", false, 0}},
      {R"({"id":"l","target":"t","work":"w","kind":"claimed","acquired_unix_secs":1.5})",
       {"l", "t", "w", "", false, 0}},
      {R"({"id":"l","target":"t","work":"w","acquired_unix_secs":"12"})",
       {"l", "t", "w", "", false, 0}},
      {R"({"id":"l","target":"t","work":"w","acquired_unix_secs":0})",
       {"l", "t", "w", "", false, 0}},
      // A count is read as a signed 64-bit integer, like every count member.
      {R"({"id":"l","target":"t","work":"w","acquired_unix_secs":9223372036854775807})",
       {"l", "t", "w", "", false, 9223372036854775807u}},
      {R"({"id":"l","target":"t","work":"w","acquired_unix_secs":9223372036854775808})",
       {"l", "t", "w", "", false, 0}},
      {R"({"id":"l\u001b","target":" t ","work":"w\u0085","owner":"a\u0007b","kind":"saved"})",
       {"l", " t ", "w", "ab", true, 0}},
  };
  for (const Case& c : cases) {
    auto lock = lock_from_json(parsed(c.text));
    ASSERT_TRUE(lock.has_value()) << c.text;
    EXPECT_EQ(*lock, c.lock) << c.text;
  }
}

TEST(LockJson, LeavesOutLocksWithoutIdTargetOrWork) {
  const char* cases[] = {
      R"({"target":"t","work":"w"})",
      R"({"id":"l","work":"w"})",
      R"({"id":"l","target":"t"})",
      R"({"id":1,"target":"t","work":"w"})",
      R"({"id":"l","target":null,"work":"w"})",
      R"({"id":"l","target":"t","work":""})",
      R"({"id":"  \t\n","target":"t","work":"w"})",
      R"({"id":"l","target":"\u00a0\u3000","work":"w"})",
      R"({"id":"l","target":"t","work":"\u0007"})",
      R"(["l","t","w"])",
      R"("l")",
  };
  for (const char* text : cases) EXPECT_EQ(lock_from_json(parsed(text)), std::nullopt) << text;
}

TEST(LockJson, WritesKeysInOrderAndReadsBack) {
  cas::LockSpec saved{"l1", "a.tscn#Root#pos", "main", "ana", true, 42};
  // Comparing the text and not the parsed value pins the order of the members.
  EXPECT_EQ(lock_to_json(saved).to_string(),
            R"({"id":"l1","target":"a.tscn#Root#pos","work":"main","owner":"ana",)"
            R"("kind":"saved","acquired_unix_secs":42})");
  cas::LockSpec claimed{"l2", "b.png", "w", "", false, 0};
  // An empty owner and a time of 0 are written out and not left away.
  EXPECT_EQ(lock_to_json(claimed).to_string(),
            R"({"id":"l2","target":"b.png","work":"w","owner":"","kind":"claimed",)"
            R"("acquired_unix_secs":0})");
  EXPECT_EQ(lock_from_json(lock_to_json(saved)), saved);
  EXPECT_EQ(lock_from_json(lock_to_json(claimed)), claimed);
}

}  // namespace
}  // namespace tarnel::tolva_client
