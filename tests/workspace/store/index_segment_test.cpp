/*
 * Checks how an index segment is built, encoded, decoded and searched. Most tests build one from
 * Packframe listings or hand-written records, encode it, decode the bytes again and query the
 * result. The fault tests instead edit an encoded segment and compare the decoder's message word
 * for word. Because a 32-byte check closes the encoding, such an edit has to be followed by a
 * fresh check, or the check would be the fault reported. Expected sizes follow from 16 bytes of
 * header, 40 per pack, 52 per record and the 32 of the check.
 */
#include "workspace/store/index_segment.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "workspace/store/index_format.h"

namespace tarnel::workspace::store {
namespace {

using cas::packframe::Entry;
using Bytes = platform::Bytes;

// Sets the first and last byte, which is enough to steer sorting: the first decides the order, and
// the last separates ids that agree before it.
cas::Hash32 id_of(std::uint8_t first, std::uint8_t last = 0) {
  cas::Hash32 id;
  id.bytes[0] = first;
  id.bytes[31] = last;
  return id;
}

// The default offset of 20 is the lowest the decoder accepts, as the offset 19 case below shows.
// With 10 stored bytes the chunk ends at 30, well inside the 1000-byte packs used here.
Entry entry_of(const cas::Hash32& id, std::uint32_t offset = 20, std::uint32_t stored = 10,
               std::uint32_t raw = 10) {
  return Entry{id, offset, stored, raw, 0};
}

// A real Packframe of a few chunks, with its directory.
struct Pack {
  Bytes bytes;
  cas::Hash32 id;
  std::vector<Entry> entries;
};

Pack pack_of(std::uint64_t seed, int chunks) {
  cas::packframe::Writer writer;
  for (int i = 0; i < chunks; ++i) {
    // Seeds step by 100 per pack, so pack 1 takes 100 to 119 and pack 2 takes 200 to 204. Distinct
    // contents matter: a chunk shared by two packs would be merged and the expected record count
    // would no longer hold.
    auto data = testing::sample_bytes(testing::SampleKind::Mixed, 1000 + 37 * i, seed * 100 + i);
    EXPECT_TRUE(writer.add(data, cas::packframe::Transform::Raw).has_value());
  }
  // The entries are copied out first, because finish consumes the writer.
  std::vector<Entry> entries = writer.entries();
  auto finished = std::move(writer).finish();
  return {std::move(finished.bytes), finished.id, std::move(entries)};
}

// Recomputes the check over everything before the last 32 bytes and writes it there. The input
// must be at least 32 bytes long, or the subtraction wraps around.
void reseal(Bytes& bytes) {
  auto check = cas::blake3::domain_hash(index_format::kIndexContext,
                                        std::span(bytes).first(bytes.size() - 32));
  std::copy(check.bytes.begin(), check.bytes.end(), bytes.end() - 32);
}

// Turns a decode into text so that success and failure fit in one table: "decodes", or the error's
// message. Along the way it expects each error to be of the Damaged kind.
std::string decode_fault(std::span<const std::uint8_t> bytes) {
  auto decoded = IndexSegment::decode(bytes);
  if (decoded) return "decodes";
  EXPECT_EQ(decoded.error().kind, WorkspaceErrorKind::Damaged);
  return decoded.error().to_string();
}

TEST(IndexSegment, AnEmptySegmentIs48BytesAndDecodes) {
  Bytes bytes = IndexSegment().encode();
  EXPECT_EQ(bytes.size(), 48u);
  auto decoded = IndexSegment::decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->record_count(), 0u);
  EXPECT_EQ(decoded->find(id_of(1)), std::nullopt);
}

TEST(IndexSegment, RoundTripOfRealPackframesAndSearchAtBothEnds) {
  Pack first = pack_of(1, 20);
  Pack second = pack_of(2, 5);
  PackListing listings[] = {{first.id, first.bytes.size(), first.entries},
                            {second.id, second.bytes.size(), second.entries}};
  IndexSegment built = IndexSegment::of(listings);
  Bytes bytes = built.encode();
  // 48 + 80 + 1300 = 1428 bytes: 25 records means that no chunk was dropped as a duplicate.
  EXPECT_EQ(bytes.size(), 48 + 40 * 2 + 52 * 25u);

  auto decoded = IndexSegment::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->packs(), built.packs());
  ASSERT_EQ(decoded->record_count(), 25u);
  EXPECT_EQ(decoded->encode(), bytes);

  for (const auto& [pack, entries] :
       {std::pair{&first, &first.entries}, std::pair{&second, &second.entries}}) {
    for (const Entry& entry : *entries) {
      auto found = decoded->find(entry.id);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->pack, pack->id);
      EXPECT_EQ(found->pack_len, pack->bytes.size());
      EXPECT_EQ(found->entry, entry);
    }
  }
  // Records are sorted by id, so 0 and 24 are the two ends of the search range, where an
  // off-by-one in the bounds would show. Index 25 is one past the end and must give nothing.
  cas::Hash32 smallest = decoded->record(0)->entry.id;
  cas::Hash32 largest = decoded->record(24)->entry.id;
  EXPECT_TRUE(decoded->find(smallest).has_value());
  EXPECT_TRUE(decoded->find(largest).has_value());
  EXPECT_EQ(decoded->find(cas::Hash32()), std::nullopt);
  cas::Hash32 above;
  above.bytes.fill(0xFF);
  EXPECT_EQ(decoded->find(above), std::nullopt);
  EXPECT_EQ(decoded->record(25), std::nullopt);
}

// Id 5 is listed in pack 2 first and in pack 1 second. The record of pack 1 (0xB0, offset 200)
// must win, so the choice depends on the pack number and not on the order of the input. Four
// chunks therefore leave three records, sorted so that id 1 comes first although it was given
// last.
TEST(IndexSegment, BuildingKeepsTheRecordOfTheLowestPackNumber) {
  std::vector<PackRef> packs = {{id_of(0xA0), 1000}, {id_of(0xB0), 1000}, {id_of(0xC0), 1000}};
  IndexSegment segment = IndexSegment::from_chunks(packs, {{2, entry_of(id_of(5), 100)},
                                                           {1, entry_of(id_of(5), 200)},
                                                           {0, entry_of(id_of(9))},
                                                           {2, entry_of(id_of(1))}});
  ASSERT_EQ(segment.record_count(), 3u);
  EXPECT_EQ(segment.find(id_of(5))->pack, id_of(0xB0));
  EXPECT_EQ(segment.find(id_of(5))->entry.offset, 200u);
  EXPECT_EQ(segment.packs(), packs);
  EXPECT_EQ(segment.record(0)->entry.id, id_of(1));
}

// The search settles most steps on an id's first eight bytes: ids that
// share them, or differ only in their last byte, or in a byte just before
// or after the eighth, must still be told apart and found.
TEST(IndexSegment, IdsThatShareTheirFirstBytesAreToldApart) {
  auto id_with = [](std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    cas::Hash32 id;
    id.bytes.fill(0x40);
    for (const auto& [at, value] : bytes) id.bytes[at] = value;
    return id;
  };
  // The values 0x3F and 0x41 lie on either side of the 0x40 filler, so each position gets a
  // neighbour below and above. In the last id byte 7 rises while byte 8 falls, so the earlier byte
  // has to decide its place.
  const std::vector<cas::Hash32> ids = {id_with({}),           id_with({{31, 0x41}}),
                                        id_with({{31, 0x3F}}), id_with({{8, 0x41}}),
                                        id_with({{8, 0x3F}}),  id_with({{7, 0x41}}),
                                        id_with({{7, 0x3F}}),  id_with({{0, 0x41}}),
                                        id_with({{0, 0x3F}}),  id_with({{7, 0x41}, {8, 0x3F}})};
  std::vector<ChunkRecord> chunks;
  for (std::size_t i = 0; i < ids.size(); ++i)
    chunks.push_back({0, entry_of(ids[i], static_cast<std::uint32_t>(20 + 10 * i))});
  const IndexSegment built = IndexSegment::from_chunks({{id_of(0xA0), 1000}}, chunks);
  auto decoded = IndexSegment::decode(built.encode());
  ASSERT_TRUE(decoded.has_value()) << decoded.error() << ": the records are in the search's order";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto found = decoded->find(ids[i]);
    ASSERT_TRUE(found.has_value()) << i;
    // Each id was given its own offset, 20 to 110, so this shows that the search landed on the
    // right record and not on a close neighbour.
    EXPECT_EQ(found->entry.offset, 20 + 10 * i) << i;
  }
  for (const cas::Hash32& absent :
       {id_with({{31, 0x42}}), id_with({{8, 0x42}}), id_with({{9, 0x41}}), id_with({{6, 0x41}})})
    EXPECT_EQ(decoded->find(absent), std::nullopt);
}

// The bytes of a one-pack, two-record segment after `change`, resealed with
// a fresh check unless the change is to the check itself.
Bytes changed(auto change, bool reseal_after = true) {
  // The first chunk covers bytes 20 to 120 of the pack, and the second ends exactly at the last
  // place allowed, so one more stored byte is enough to make it invalid.
  IndexSegment segment = IndexSegment::from_chunks(
      {{id_of(0xA0), 1000}},
      {{0, entry_of(id_of(1), 20, 100, 100)}, {0, entry_of(id_of(2), 200, 752, 500)}});
  Bytes bytes = segment.encode();
  change(bytes);
  if (reseal_after) reseal(bytes);
  return bytes;
}

// Offsets into the 192 bytes that changed() builds: the pack at 16, the records at 56 and 108.
// Within a pack the length is at 32; within a record the pack number is at 32, the offset at 36,
// the stored size at 40 and the raw size at 44.
constexpr std::size_t kPacks = 16;
constexpr std::size_t kFirstRecord = 16 + 40;
constexpr std::size_t kSecondRecord = kFirstRecord + 52;

void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  platform::le::store32(&b[at], v);
}

TEST(IndexSegment, DecodingNamesTheFirstFault) {
  const std::string cut = "Damaged data: an index segment is cut short.";
  const std::string version =
      "Damaged data: an index segment is of a version this Tarnel cannot read.";
  const std::string place = "Damaged data: an index segment places a chunk where none can be.";
  // Cutting to 47 bytes leaves the header intact but falls one short of the smallest segment, so
  // the length has to be judged before the counts or the check.
  Bytes header47 = changed([](Bytes&) {});
  header47.resize(47);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string fault;
  };
  // Limits are tried on both sides, such as 68 MiB accepted and one byte more refused. Some edits
  // break several rules and so pin the order of the tests: a pack of 67 bytes could not hold its
  // chunks either, yet its length is named. The "check" case turns a stored size of 100 into 101,
  // which is still plausible, so nothing but the check can catch it.
  const Case cases[] = {
      {"untouched", changed([](Bytes&) {}), "decodes"},
      {"20 bytes", Bytes(20, 0), cut},
      {"47 bytes with a sound header", header47, cut},
      {"magic", changed([](Bytes& b) { b[3] = 'Y'; }),
       "Damaged data: this is not an index segment."},
      {"version 2", changed([](Bytes& b) { b[4] = 2; }), version},
      {"reserved 1", changed([](Bytes& b) { b[6] = 1; }), version},
      {"counts", changed([](Bytes& b) { set32(b, 12, 3); }),
       "Damaged data: an index segment's counts do not match its length."},
      {"one byte more", changed([](Bytes& b) { b.insert(b.end() - 32, 0); }),
       "Damaged data: an index segment's counts do not match its length."},
      {"check", changed([](Bytes& b) { b[kFirstRecord + 40] ^= 1; }, false),
       "Damaged data: an index segment's bytes do not match its check."},
      {"pack of 67 bytes", changed([](Bytes& b) { platform::le::store64(&b[kPacks + 32], 67); }),
       "Damaged data: an index segment lists a Packframe of a length none can have."},
      {"pack of 68 MiB and a byte",
       changed([](Bytes& b) { platform::le::store64(&b[kPacks + 32], 71303169); }),
       "Damaged data: an index segment lists a Packframe of a length none can have."},
      {"pack of 68 MiB",
       changed([](Bytes& b) { platform::le::store64(&b[kPacks + 32], 71303168); }), "decodes"},
      {"repeated chunk", changed([](Bytes& b) { b[kSecondRecord] = 1; }),
       "Damaged data: an index segment's chunks are not in order."},
      {"descending chunks", changed([](Bytes& b) {
         // The second id's first byte drops from 2 to 0, below the first id's 1, so the ids
         // descend instead of repeating.
         b[kSecondRecord] = 0;
         b[kFirstRecord + 31] = 1;
       }),
       "Damaged data: an index segment's chunks are not in order."},
      {"padding", changed([](Bytes& b) { b[kSecondRecord + 51] = 1; }),
       "Damaged data: an index segment has a record that is not laid out as one."},
      {"pack number", changed([](Bytes& b) { set32(b, kSecondRecord + 32, 1); }),
       "Damaged data: an index segment names a Packframe it does not list."},
      {"offset 19", changed([](Bytes& b) { set32(b, kFirstRecord + 36, 19); }), place},
      {"stored 0", changed([](Bytes& b) { set32(b, kFirstRecord + 40, 0); }), place},
      {"ends 48 bytes before the end", changed([](Bytes&) {}), "decodes"},  // 200 + 752 = 1000 - 48
      {"ends 47 bytes before the end", changed([](Bytes& b) { set32(b, kSecondRecord + 40, 753); }),
       place},
      {"raw 0", changed([](Bytes& b) { set32(b, kFirstRecord + 44, 0); }), place},
      {"raw 16 MiB", changed([](Bytes& b) { set32(b, kFirstRecord + 44, 16777216); }), "decodes"},
      {"raw 16 MiB and a byte", changed([](Bytes& b) { set32(b, kFirstRecord + 44, 16777217); }),
       place},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_fault(c.bytes), c.fault) << c.name;
}

TEST(IndexSegment, AnOversizedInputIsRefusedBeforeAnythingIsRead) {
  // The mapping has no read permission, so a decoder that looked at even one byte would crash the
  // test. The length alone has to lead to the refusal.
  const std::size_t size = 300u << 20;
  // Never touched, so never given memory.
  void* pages =
      ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_EQ(decode_fault(std::span(static_cast<const std::uint8_t*>(pages), size)),
            "Damaged data: an index segment is longer than any can be.");
  ::munmap(pages, size);
}

// The other tests make and verify the check with the same library, so they could not notice if
// both sides hashed wrongly. Here a separate program computes it in BLAKE3's key derivation mode.
TEST(IndexSegment, TheCheckAgreesWithB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  Pack pack = pack_of(3, 4);
  PackListing listing[] = {{pack.id, pack.bytes.size(), pack.entries}};
  Bytes bytes = IndexSegment::of(listing).encode();
  testing::ScratchFolder folder;
  // The body is the same range that reseal() hashes: the whole segment without its final 32 bytes.
  folder.write("body", std::span(bytes).first(bytes.size() - 32));
  std::string expected = testing::shell_output("b3sum --no-names --derive-key " +
                                               std::string(index_format::kIndexContext) + " " +
                                               testing::shell_quote((folder / "body").string()));
  // With names turned off, b3sum prints the hex digest and a newline, hence the one added here.
  EXPECT_EQ(expected, testing::hex(std::span(bytes).last(32)) + "\n");
}

}  // namespace
}  // namespace tarnel::workspace::store
