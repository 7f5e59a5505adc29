/*
 * Pins down the byte format of a record and the rules for reading it back. Records are built from
 * small made-up parts, encoded and decoded, and decode must give either an equal record or
 * nothing. Encoding does not enforce the reading rules, so invalid records can be produced with a
 * valid check and handed to decode. The last tests fix how keys are derived from their parts and
 * how the short hash is written, since other values there would mean other keys.
 */
#include "ddc/record.h"

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "cas/packframe.h"
#include "platform/byte_order.h"

namespace tarnel::ddc {
namespace {

cas::Hash32 key_n(std::uint8_t n) {
  cas::Hash32 key;
  key.bytes.fill(n);
  return key;
}

// An empty part gets the id of the empty chunk because decode refuses any other id for it. Other
// sizes use an arbitrary id, as decoding does not look for the content.
Part part_of(std::uint8_t kind, std::string name, std::uint64_t size, bool mapped = false) {
  Part part;
  part.kind = kind;
  part.name = std::move(name);
  part.hash = key_n(0x42);
  part.file.size = size;
  part.file.mapped = mapped;
  part.file.id = size == 0 ? empty_chunk_id() : key_n(0x33);
  return part;
}

// Re-seals bytes after an edit, so a test reaches the rule behind the check.
std::vector<std::uint8_t> resealed(const std::vector<std::uint8_t>& bytes) {
  // The last 16 bytes are the old check, so the input must be at least that long.
  std::vector<std::uint8_t> body(bytes.begin(), bytes.end() - 16);
  // This context must stay the one records are sealed with; otherwise the edited cases would be
  // refused for their check, and the rules they are meant to reach would go untested.
  auto check = check_of("tarnel.ossel.ddc.record.v1", body);
  body.insert(body.end(), check.begin(), check.end());
  return body;
}

TEST(Record, RoundTripsWithPartsAndWithNone) {
  Record empty{key_n(1), 1700000000, {}};
  auto bytes = empty.encode();
  EXPECT_EQ(bytes.size(), 64u);
  EXPECT_EQ(Record::decode(key_n(1), bytes), empty);

  Record full{key_n(2), 5, {part_of(0, "application/x-ue-cb", 10), part_of('a', "", 0), part_of(2, "x", 1 << 20, true)}};
  auto full_bytes = full.encode();
  // Each part costs 79 bytes plus its name. The names here have 19, 0 and 1 bytes, which gives 64
  // + 237 + 20 = 321.
  EXPECT_EQ(full_bytes.size(), 64u + 3 * 79 + 19 + 1);
  EXPECT_EQ(Record::decode(key_n(2), full_bytes), full);
}

// Each is asked right after the good record was decoded, which a thread
// keeps: what it kept answers only the very same key and bytes.
TEST(Record, AnyChangedByteOrAnotherKeyMakesItAbsent) {
  Record record{key_n(3), 9, {part_of(0, "t", 5)}};
  const auto bytes = record.encode();
  EXPECT_FALSE(Record::decode(cas::Hash32{}, {})) << "before anything was decoded";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Decoding the good record again in every round puts it back in the thread's memory, so each
    // changed copy is tried against a fresh match.
    ASSERT_EQ(Record::decode(key_n(3), bytes), record);
    auto changed = bytes;
    changed[i] ^= 0x01;
    EXPECT_FALSE(Record::decode(key_n(3), changed)) << "byte " << i;
  }
  EXPECT_FALSE(Record::decode(key_n(4), bytes));
  EXPECT_FALSE(Record::decode(key_n(3), std::span(bytes).first(bytes.size() - 1)));
  // 15 bytes cannot even hold the 16-byte check, and the 16385 below are one more than the longest
  // value a ledger takes.
  EXPECT_FALSE(Record::decode(key_n(3), std::vector<std::uint8_t>(15, 0)));
  EXPECT_FALSE(Record::decode(key_n(3), std::vector<std::uint8_t>(16385, 0)));
}

TEST(Record, ReadingRulesBehindTheCheck) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>()> bytes;
    bool accepted;
  };
  const cas::Hash32 key = key_n(5);
  auto one = [&](Part part) { return Record{key, 1, {std::move(part)}}.encode(); };
  // Limits come in pairs, the last accepted value and the first refused one, such as 16777216 and
  // 16777217 bytes for a single chunk. Faults a Record can express go through encode; the reserved
  // field, the version and the stray byte are edited into the bytes and sealed again.
  std::vector<Case> cases = {
      {"a name of 120 printable bytes", [&] { return one(part_of(0, std::string(120, 'x'), 1)); }, true},
      {"a name of 121 bytes", [&] { return one(part_of(0, std::string(121, 'x'), 1)); }, false},
      {"a tab in a name", [&] { return one(part_of(0, "a\tb", 1)); }, false},
      {"a byte 0x7f in a name", [&] { return one(part_of(0, "a\x7f", 1)); }, false},
      {"an empty single chunk of the empty id", [&] { return one(part_of(0, "", 0)); }, true},
      {"an empty single chunk of another id", [&] { auto p = part_of(0, "", 0); p.file.id = key_n(9); return one(p); }, false},
      {"an empty file map", [&] { auto p = part_of(0, "", 0, true); p.file.id = key_n(9); return one(p); }, false},
      {"a single chunk of 16 MiB", [&] { return one(part_of(0, "", 16777216)); }, true},
      {"a single chunk of 16 MiB and one", [&] { return one(part_of(0, "", 16777217)); }, false},
      {"a file map of 2 GiB", [&] { return one(part_of(0, "", 2147483648ULL, true)); }, true},
      {"a file map of 2 GiB and one", [&] { return one(part_of(0, "", 2147483649ULL, true)); }, false},
      {"an executable mode", [&] { auto p = part_of(0, "", 1); p.file.mode = cas::kModeExecutable; return one(p); }, false},
      {"two parts of one kind", [&] { return Record{key, 1, {part_of(1, "", 1), part_of(1, "b", 1)}}.encode(); }, false},
      {"five parts", [&] {
         Record r{key, 1, {}};
         // The kinds run from 0 to 4 without repeating, so the number of parts is the only thing
         // wrong.
         for (std::uint8_t k = 0; k < 5; ++k) r.parts.push_back(part_of(k, "", 1));
         return r.encode();
       }, false},
      {"a non-zero reserved field", [&] { auto b = one(part_of(0, "", 1)); b[6] = 1; return resealed(b); }, false},
      {"a byte between the last part and the check", [&] {
         auto b = one(part_of(0, "", 1));
         // The byte goes in just before the old check, which resealing then strips, so the new
         // check covers the stray byte too.
         b.insert(b.end() - 16, 0);
         return resealed(b);
       }, false},
      {"version 2", [&] { auto b = one(part_of(0, "", 1)); b[4] = 2; return resealed(b); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Record::decode(key, c.bytes()).has_value(), c.accepted) << c.what;
}

TEST(Record, KeysHashEachPartsLength) {
  const std::string_view context = "tarnel.ossel.ddc.test.v1";
  EXPECT_EQ(key_of(context, {}), cas::blake3::domain_hash(context, {}));
  // Without the lengths both lists would hash the same two bytes, "ab", and two different requests
  // would share a key.
  EXPECT_NE(key_of(context, {"ab"}), key_of(context, {"a", "b"}));
  // The parts are hashed as u32 LE length and bytes.
  const std::uint8_t framed[] = {2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(key_of(context, {"ab"}), cas::blake3::domain_hash(context, framed));
}

TEST(Record, IoHashIsTheFirstTwentyBytes) {
  cas::Hash32 hash;
  // Byte i holds i, so the text shows which bytes were used: it ends at 13 hex, index 19, and
  // bytes 20 to 31 are left out.
  for (std::uint8_t i = 0; i < 32; ++i) hash.bytes[i] = i;
  EXPECT_EQ(io_hash(hash), "000102030405060708090a0b0c0d0e0f10111213");
}

}  // namespace
}  // namespace tarnel::ddc
