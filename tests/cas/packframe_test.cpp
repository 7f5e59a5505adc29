/*
 * Pins down the pack format from both ends: what the Writer puts out byte for byte, and what
 * read_tail and decode accept or refuse. A pack is a 20-byte header, the records, a 48-byte
 * directory entry per chunk and a 48-byte tail, so reading starts at the end. There read_tail
 * either asks for more bytes or gives a PackDirectory, and decode turns one entry with its record
 * back into the chunk, checked against its id. Writer::add reports bad input as an error, but a
 * full pack or a repeated chunk as a status. The damage tests patch fixed offsets, so a layout
 * change must be carried into them.
 */
#include "cas/packframe.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <functional>

#include "cas/bao.h"
#include "cas/blake3.h"
#include "cas/bytegroup.h"
#include "support/sample_data.h"

namespace tarnel::cas::packframe {
namespace {

using testing::SampleKind;

Bytes sample(std::size_t size, std::uint64_t seed, SampleKind kind = SampleKind::Mixed) {
  return testing::sample_bytes(kind, size, seed);
}

// Adds the chunks in order and finishes the pack. The chunks must all differ, because a repeat
// comes back as AlreadyPresent and fails the check here. Outboards are set before the first add,
// and finish() is called on an rvalue, which ends the writer's use.
Writer::Finished pack_of(const std::vector<Bytes>& chunks, std::uint8_t transform = 0, bool outboards = false) {
  Writer writer;
  writer.set_outboards(outboards);
  for (const Bytes& chunk : chunks) {
    auto added = writer.add(chunk, static_cast<Transform>(transform));
    EXPECT_TRUE(added.has_value());
    if (added) {
      EXPECT_EQ(added->status, Writer::Status::Added);
    }
  }
  return std::move(writer).finish();
}

// Hands over the whole pack as its own end, so the directory should come at once. After an error
// or a FetchFrom answer the result is a default PackDirectory, which callers notice by checking
// its entries or id.
PackDirectory read_whole(const Bytes& pack) {
  auto read = read_tail(pack, pack.size());
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
  if (!read || !std::holds_alternative<PackDirectory>(*read)) return {};
  return std::get<PackDirectory>(*read);
}

// Entry offsets count from the start of the pack, header included. The span points into pack,
// which has to outlive it.
std::span<const std::uint8_t> record_of(const Bytes& pack, const Entry& entry) {
  return std::span(pack).subspan(entry.offset, entry.stored);
}

// ---- Layout -----------------------------------------------------------------

TEST(Packframe, EmptyPackframeIsHeaderDirectoryAndTail) {
  auto pack = Writer().finish();
  // 20 bytes of header and 48 of tail, with no records and no directory entries between them.
  ASSERT_EQ(pack.bytes.size(), 68u);
  PackDirectory dir = read_whole(pack.bytes);
  EXPECT_TRUE(dir.entries.empty());
  EXPECT_EQ(dir.id, pack.id);
  EXPECT_EQ(dir.total_len, 68u);
  // One byte less than the smallest pack, so a header and a tail no longer both fit.
  Bytes short_pack(pack.bytes.begin() + 1, pack.bytes.end());
  EXPECT_EQ(read_tail(short_pack, 67).error().to_string(), "the Packframe ends early");
}

TEST(Packframe, WritesTheLayoutByteForByte) {
  Bytes a = {'h', 'e', 'l', 'l', 'o'};
  Bytes b = {'w', 'o', 'r', 'l', 'd', '!'};
  auto pack = pack_of({a, b});

  // Magic letters, version 1 at byte 4, flags from byte 6, then the chunk count in four bytes and
  // the sum of the raw lengths, 5 + 6 = 11, in eight. Numbers are little-endian.
  Bytes expected = {'T', 'P', 'K', 'F', 1, 0, 0, 0, 2, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  auto entry = [&](const Bytes& chunk, std::uint8_t offset) {
    Hash32 id = blake3::domain_hash("dodxxv.srtrp.tzcua.d6", chunk);
    expected.insert(expected.end(), id.bytes.begin(), id.bytes.end());
    // Behind the 32-byte id come the offset at +32, the stored length at +36, the raw length at
    // +40, the transform at +44 and three padding bytes of zero. Raw chunks without parents have
    // both lengths equal.
    Bytes fields = {offset, 0, 0, 0, static_cast<std::uint8_t>(chunk.size()), 0, 0, 0,
                    static_cast<std::uint8_t>(chunk.size()), 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), fields.begin(), fields.end());
  };
  // The first record starts right after the header, at 20, and the second at 20 + 5 = 25.
  entry(a, 20);
  entry(b, 25);
  // Hashed before the tail is appended: the pack's id covers header, records and directory, but
  // not the tail that carries it.
  Hash32 id = blake3::domain_hash("tarnel.ossel.packframe.v1", expected);
  // The directory starts at 20 + 11 = 31 and takes 2 * 48 = 96 bytes; the count of 2 follows.
  Bytes tail = {31, 0, 0, 0, 0, 0, 0, 0, 96, 0, 0, 0, 2, 0, 0, 0};
  tail.insert(tail.end(), id.bytes.begin(), id.bytes.end());
  expected.insert(expected.end(), tail.begin(), tail.end());

  EXPECT_EQ(pack.bytes, expected);
  EXPECT_EQ(pack.id, id);
  EXPECT_EQ(chunk_id(a), blake3::domain_hash("dodxxv.srtrp.tzcua.d6", a));
}

// ---- Round trips --------------------------------------------------------------

struct TransformCase {
  std::uint8_t transform;
  bool outboards;
};

class PackframeRoundTrip : public ::testing::TestWithParam<TransformCase> {};

TEST_P(PackframeRoundTrip, EveryChunkComesBackChecked) {
  const auto [transform, outboards] = GetParam();
  std::vector<Bytes> chunks;
  std::uint64_t seed = 1;
  // The sizes lie on both sides of 1,024 bytes, the BLAKE3 chunk size, and of 65,536, above which
  // a raw record can carry parents.
  for (std::size_t size : {1u, 2u, 3u, 17u, 1024u, 1025u, 65536u, 65537u, 200003u}) {
    for (SampleKind kind : {SampleKind::Text, SampleKind::Binary, SampleKind::Random, SampleKind::Runs}) {
      // A new seed for each sample helps keep them distinct, which pack_of relies on; the one-byte
      // samples are the likeliest to collide if the generator changes.
      chunks.push_back(sample(size, seed++, kind));
    }
  }
  auto pack = pack_of(chunks, transform, outboards);
  // The flag follows the writer's setting and not the records: with transform 5 and outboards on
  // it is set, although no record carries parents.
  EXPECT_EQ(pack.bytes[6], outboards ? 1 : 0);
  PackDirectory dir = read_whole(pack.bytes);
  ASSERT_EQ(dir.entries.size(), chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Entry& entry = dir.entries[i];
    EXPECT_EQ(entry.raw, chunks[i].size());
    EXPECT_EQ(entry.transform, transform);
    bool carries = transform == 0 && outboards && chunks[i].size() > 65536;
    EXPECT_EQ(outboard_len(entry), carries ? outboard_parents_len(chunks[i].size()) : 0u) << i;
    auto raw = decode(entry, record_of(pack.bytes, entry));
    ASSERT_TRUE(raw.has_value()) << i << ": " << raw.error();
    EXPECT_EQ(*raw, chunks[i]) << i;
    // Addresses are compared, so find has to return the entry inside dir and not merely an equal
    // one.
    EXPECT_EQ(dir.find(chunk_id(chunks[i])), &entry);
  }
}

INSTANTIATE_TEST_SUITE_P(Transforms, PackframeRoundTrip,
                         ::testing::Values(TransformCase{0, false}, TransformCase{0, true}, TransformCase{1, false},
                                           TransformCase{2, false}, TransformCase{3, false}, TransformCase{4, false},
                                           TransformCase{5, false}, TransformCase{5, true}),
                         [](const auto& info) {
                           // Test names must be unique within the suite; without the suffix,
                           // transforms 0 and 5 would each appear twice.
                           return "transform" + std::to_string(info.param.transform) +
                                  (info.param.outboards ? "_outboards" : "");
                         });

// The parents in front of a raw record let a sender cut verified slices
// without rehashing: a slice made from them checks against the chunk's id.
TEST(PackframeOutboards, RawRecordsOver64KiBCarryParentsWhoseRootIsTheId) {
  Bytes chunk = sample(200000, 8);
  Bytes small = sample(65536, 9);
  auto pack = pack_of({chunk, small}, 0, true);
  PackDirectory dir = read_whole(pack.bytes);
  ASSERT_EQ(dir.entries.size(), 2u);
  EXPECT_EQ(dir.entries[1].stored, 65536u);  // 64 KiB exactly: no parents

  const Entry& entry = dir.entries[0];
  // 200,000 bytes make 196 BLAKE3 chunks, joined by 195 parents of 64 bytes each, so 12,480 bytes
  // stand in front of the raw data.
  ASSERT_EQ(entry.stored, 200000u + 64 * (199999 / 1024));
  auto record = record_of(pack.bytes, entry);
  // A Bao outboard begins with the data length in eight little-endian bytes. The record holds only
  // the parents, so the length is put back here before the two are compared.
  Bytes outboard(8, 0);
  platform::le::store64(outboard.data(), chunk.size());
  outboard.insert(outboard.end(), record.begin(), record.begin() + outboard_len(entry));
  auto mode = blake3::HashMode::derive_key("dodxxv.srtrp.tzcua.d6");
  EXPECT_EQ(outboard, bao::outboard(mode, chunk).bytes);
  Bytes slice = bao::extract_slice(mode, chunk, outboard, 70000, 5000);
  auto verified = bao::verify(mode, entry.id, slice, 70000, 5000, chunk.size());
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified, Bytes(chunk.begin() + 70000, chunk.begin() + 75000));
}

TEST(PackframeDecode, AnAlteredCompressedRecordIsRefused) {
  for (std::uint8_t transform : {1, 2, 3, 4, 5}) {
    Bytes chunk = sample(50000, 10, SampleKind::Text);
    auto pack = pack_of({chunk}, transform);
    PackDirectory dir = read_whole(pack.bytes);
    const Entry& entry = dir.entries.at(0);
    // First, middle and last byte in turn. The place of the change decides how it is noticed: the
    // unpacker may reject the stream, or it may yield bytes that fail the id check, so both errors
    // are accepted.
    for (std::size_t at : {std::size_t{0}, std::size_t{entry.stored / 2}, std::size_t{entry.stored - 1}}) {
      Bytes record(pack.bytes.begin() + entry.offset, pack.bytes.begin() + entry.offset + entry.stored);
      record[at] ^= 0x20;
      auto decoded = decode(entry, record);
      ASSERT_FALSE(decoded.has_value()) << int(transform) << " at " << at;
      auto kind = decoded.error().kind;
      EXPECT_TRUE(kind == PackErrorKind::Unpack || kind == PackErrorKind::ChunkDamaged) << decoded.error();
    }
  }
}

// The frames are ordinary Zstandard: the reference decoder reads them, and
// their headers carry the checksum and the content size but no single segment.
TEST(PackframeTransforms, ZstdRecordsAreStandardFramesOfTheGroupedBytes) {
  Bytes chunk = sample(100003, 12, SampleKind::Binary);
  // Grouping comes before compression, so a frame unpacks to the grouped bytes and not to the
  // chunk. The pairs fix which stride belongs to which transform number; swapping two would make
  // stored packs unreadable.
  const std::pair<std::uint8_t, Bytes> cases[] = {
      {1, chunk},
      {2, bytegroup::group_4(chunk)},
      {3, bytegroup::group_2(chunk)},
      {4, bytegroup::group_16(chunk)},
  };
  for (const auto& [transform, framed] : cases) {
    auto record = encode(chunk, static_cast<Transform>(transform));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(ZSTD_getFrameContentSize(record->data(), record->size()), chunk.size());
    // The descriptor byte follows the four-byte magic number of a Zstandard frame; bit 2 announces
    // a checksum and bit 5 a single segment.
    std::uint8_t descriptor = (*record)[4];
    EXPECT_EQ(descriptor & 0x04, 0x04) << "no checksum in transform " << int(transform);
    EXPECT_EQ(descriptor & 0x20, 0) << "single segment in transform " << int(transform);
    // The spare byte lets a frame that unpacks one byte too long show up in the comparison,
    // instead of failing for want of room.
    Bytes out(chunk.size() + 1);
    std::size_t n = ZSTD_decompress(out.data(), out.size(), record->data(), record->size());
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    out.resize(n);
    EXPECT_EQ(out, framed) << int(transform);
  }
}

// ---- Writer limits ------------------------------------------------------------

TEST(PackframeWriter, AChunkAddedTwiceIsAlreadyPresent) {
  Writer writer;
  Bytes chunk = sample(5000, 3);
  ASSERT_EQ(writer.add(chunk, Transform::Raw)->status, Writer::Status::Added);
  std::size_t size = writer.size();
  EXPECT_EQ(writer.add(chunk, Transform::Raw)->status, Writer::Status::AlreadyPresent);
  // An unchanged size shows that neither a second record nor a second directory entry was counted.
  EXPECT_EQ(writer.size(), size);
  EXPECT_EQ(writer.entries().size(), 1u);
}

TEST(PackframeWriter, AWriterOnTheBytesOfAFinishedOneWritesTheSamePackframe) {
  // Taking the writer by value lets a fresh one and one built on used bytes go through the same
  // three adds.
  auto pack = [](Writer writer) {
    for (std::uint64_t seed : {1, 2, 3}) EXPECT_TRUE(writer.add(sample(70000, seed), Transform::Raw).has_value());
    return std::move(writer).finish();
  };
  Writer::Finished fresh = pack(Writer());
  Bytes old = pack(Writer()).bytes;
  old.push_back(0xAB);  // longer than the next Packframe, and not zero
  // The old bytes serve only as a buffer. Anything left over from them would show up as a longer
  // pack or as a different id.
  Writer::Finished reused = pack(Writer(std::move(old)));
  EXPECT_EQ(reused.bytes, fresh.bytes);
  EXPECT_EQ(reused.id, fresh.id);
}

TEST(PackframeWriter, ChunkLengthsAreOneByteTo16MiB) {
  Writer writer;
  EXPECT_EQ(writer.add({}, Transform::Raw).error(), PackError::of(PackErrorKind::BadChunkLength, 0));
  Bytes big(kMaxChunkLen + 1, 7);
  auto refused = writer.add(big, Transform::Raw);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "a chunk cannot be 16777217 bytes long");
  // size() already counts the header before the first chunk, and the refused adds have put nothing
  // behind it.
  EXPECT_EQ(writer.size(), kHeaderLen);
  // Dropping one byte leaves exactly kMaxChunkLen, the longest chunk accepted, and shows that the
  // writer still works after a refusal.
  big.pop_back();
  EXPECT_EQ(writer.add(big, Transform::Raw)->status, Writer::Status::Added);
}

TEST(PackframeWriter, AnUnknownTransformIsRefusedAndChangesNothing) {
  Writer writer;
  // The round trips above cover transforms 0 to 5, so 6 is the first number past them.
  auto refused = writer.add(sample(100, 4), static_cast<Transform>(6));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "this Tarnel cannot read chunks stored as transform 6");
  EXPECT_TRUE(writer.entries().empty());
  EXPECT_EQ(encode(sample(100, 4), static_cast<Transform>(200)).error(), PackError::of(PackErrorKind::UnknownTransform, 200));
}

TEST(PackframeWriter, HoldsAtMost262144Chunks) {
  Writer writer;
  std::uint8_t chunk[4];
  for (std::uint32_t i = 0; i < kMaxChunks; ++i) {
    // The index is the chunk's content, which makes all chunks differ. At 4 bytes of record and 48
    // of entry each, the full pack is about 13 MiB, so the count limit is reached long before the
    // length limit.
    platform::le::store32(chunk, i);
    ASSERT_EQ(writer.add(chunk, Transform::Raw)->status, Writer::Status::Added) << i;
  }
  std::size_t size = writer.size();
  // This value was not stored before, so the answer has to be Full and cannot be AlreadyPresent.
  platform::le::store32(chunk, kMaxChunks);
  EXPECT_EQ(writer.add(chunk, Transform::Raw)->status, Writer::Status::Full);
  EXPECT_EQ(writer.size(), size);
  auto pack = std::move(writer).finish();
  EXPECT_EQ(read_whole(pack.bytes).entries.size(), kMaxChunks);
}

TEST(PackframeWriter, IsWrittenAtMost64MiBLong) {
  Writer writer;
  // A different fill byte for each chunk keeps them from counting as repeats.
  for (std::uint8_t fill = 1; fill <= 3; ++fill) {
    ASSERT_EQ(writer.add(Bytes(kMaxChunkLen, fill), Transform::Raw)->status, Writer::Status::Added);
  }
  // What is left once a fourth entry and the tail are counted.
  std::size_t room = kMaxWrittenLen - kHeaderLen - 3 * kMaxChunkLen - 4 * kEntryLen - kTailLen;
  // The room is 16,777,216 - 20 - 4 * 48 - 48 = 16,776,956 bytes. One more is turned away as Full
  // without changing the writer, and exactly that many then fill the pack to its limit.
  EXPECT_EQ(writer.add(Bytes(room + 1, 4), Transform::Raw)->status, Writer::Status::Full);
  EXPECT_EQ(writer.entries().size(), 3u);
  ASSERT_EQ(writer.add(Bytes(room, 4), Transform::Raw)->status, Writer::Status::Added);
  auto pack = std::move(writer).finish();
  EXPECT_EQ(pack.bytes.size(), kMaxWrittenLen);
  EXPECT_EQ(read_whole(pack.bytes).entries.size(), 4u);
}

// ---- Reading from the end ---------------------------------------------------------

TEST(PackframeReader, AsksForTheLast64KiBThenTheDirectory) {
  std::vector<Bytes> chunks;
  for (int i = 0; i < 2000; ++i) chunks.push_back(sample(100, 100 + i, SampleKind::Random));
  auto pack = pack_of(chunks);
  const Bytes& bytes = pack.bytes;
  std::uint64_t n = bytes.size();
  // The pack is 20 + 200,000 + 96,000 + 48 = 296,068 bytes long, so its directory starts at
  // 200,020.
  std::uint64_t directory_offset = n - kTailLen - 2000 * kEntryLen;

  // 47 bytes are one short of the tail, so nothing can be read yet and the last 64 KiB are asked
  // for.
  auto first = read_tail(std::span(bytes).last(47), n);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<FetchFrom>(*first), FetchFrom{n - 65536});
  // The tail is now there, but the 96,000-byte directory does not fit in 65,536 bytes, so the next
  // answer is the offset at which it begins.
  auto second = read_tail(std::span(bytes).last(65536), n, pack.id);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<FetchFrom>(*second), FetchFrom{directory_offset});
  auto third = read_tail(std::span(bytes).subspan(directory_offset), n, pack.id);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(std::get<PackDirectory>(*third).entries.size(), 2000u);

  // A Packframe shorter than 64 KiB is fetched whole.
  auto small = pack_of({sample(10, 1)});
  // Subtracting 65,536 from so short a length would wrap, so the answer has to stop at 0.
  EXPECT_EQ(std::get<FetchFrom>(*read_tail({}, small.bytes.size())), FetchFrom{0});
}

// A small Packframe whose end the reader cases below alter.
class PackframeDamage : public ::testing::Test {
 public:
  // Builds the pack afresh, so a test can call it again to undo a patch. The raw records lie back
  // to back at 20, 320 and 520, and the directory starts at 620.
  void SetUp() override {
    pack_ = pack_of({sample(300, 1), sample(200, 2), sample(100, 3)}).bytes;
    directory_ = pack_.size() - kTailLen - 3 * kEntryLen;
  }
  std::uint8_t* tail() { return pack_.data() + pack_.size() - kTailLen; }
  // Pointers from here and from tail() lead into pack_ and must not be kept across SetUp, which
  // replaces the buffer.
  std::uint8_t* entry(std::size_t i) { return pack_.data() + directory_ + kEntryLen * i; }
  // Expects a refusal and returns its error. If the read succeeds there is no error to take, so a
  // default PackError is returned after the failed check.
  PackError read_error() {
    auto read = read_tail(pack_, pack_.size());
    EXPECT_FALSE(read.has_value());
    return read ? PackError{} : read.error();
  }

  Bytes pack_;
  std::size_t directory_ = 0;
};

TEST_F(PackframeDamage, RefusesTailsThatDoNotAddUp) {
  struct Case {
    const char* name;
    // The patches reach the fixture through a base-class reference, which is why its helpers and
    // fields are public and not protected.
    std::function<void(PackframeDamage&)> damage;
    PackError error;
  };
  // The tail holds the directory offset at 0, its length at 8 and the count at 12. The overflow
  // row writes 2^64 - 101, which plus the 144 directory bytes wraps to 43, so a plain sum would
  // look small. Other rows miss by one byte: a 100-byte record at directory_ - 99 ends one byte
  // inside the directory, and one at 519 starts a byte before record 1 ends at 520.
  const Case cases[] = {
      {"count over the limit", [](auto& t) { platform::le::store32(t.tail() + 12, kMaxChunks + 1); },
       PackError::of(PackErrorKind::WrongCounts)},
      {"length not 48 per chunk", [](auto& t) { platform::le::store32(t.tail() + 8, 3 * 48 + 1); },
       PackError::of(PackErrorKind::WrongCounts)},
      {"directory inside the header", [](auto& t) { platform::le::store64(t.tail(), 19); },
       PackError::of(PackErrorKind::DirectoryMisplaced)},
      {"directory not before the tail", [](auto& t) { platform::le::store64(t.tail(), t.directory_ - 1); },
       PackError::of(PackErrorKind::DirectoryMisplaced)},
      {"offset that would overflow", [](auto& t) { platform::le::store64(t.tail(), ~std::uint64_t{0} - 100); },
       PackError::of(PackErrorKind::DirectoryMisplaced)},
      {"non-zero padding", [](auto& t) { t.entry(1)[46] = 1; }, PackError::of(PackErrorKind::BadEntry, 1)},
      {"raw length zero", [](auto& t) { platform::le::store32(t.entry(2) + 40, 0); }, PackError::of(PackErrorKind::BadEntry, 2)},
      {"record in the header", [](auto& t) { platform::le::store32(t.entry(0) + 32, 19); },
       PackError::of(PackErrorKind::BadEntry, 0)},
      {"record over the directory", [](auto& t) { platform::le::store32(t.entry(2) + 32, t.directory_ - 99); },
       PackError::of(PackErrorKind::BadEntry, 2)},
      {"overlapping records", [](auto& t) { platform::le::store32(t.entry(2) + 32, 20 + 300 + 199); },
       PackError::of(PackErrorKind::BadEntry, 2)},
      {"overlap named by the later record in offset order",
       [](auto& t) {
         // Record 0 now covers 500 to 600, so in offset order the records are 1 (320), 0 (500) and
         // 2 (520). Record 0 is the first to start before its predecessor ends, and so entry 0 is
         // named although the directory lists it first.
         platform::le::store32(t.entry(0) + 32, 20 + 300 + 180);  // inside record 1, ending inside record 2
         platform::le::store32(t.entry(0) + 36, 100);
         // Raw storage would not allow 100 stored bytes for 300 raw ones, and that alone could
         // cause a refusal of entry 0. With a compressed transform the overlap is what gets
         // refused.
         t.entry(0)[44] = 1;
       },
       PackError::of(PackErrorKind::BadEntry, 0)},
      {"one id twice", [](auto& t) { std::memcpy(t.entry(2), t.entry(0), 32); },
       PackError::of(PackErrorKind::BadEntry, 2)},
  };
  for (const Case& c : cases) {
    // Each row starts from an undamaged pack, so the patches do not add up.
    SetUp();
    c.damage(*this);
    EXPECT_EQ(read_error(), c.error) << c.name;
  }
}

TEST_F(PackframeDamage, RefusesLengthsAndIdsItWasNotAskedFor) {
  // The limit for reading is 71,303,168 bytes, above the 64 MiB at which writing stops. The stated
  // length is judged here, not the few bytes handed over.
  EXPECT_EQ(read_tail(pack_, kMaxReadLen + 1).error().to_string(), "the Packframe is too long (71303169 bytes)");
  // More bytes than the stated total cannot be the end of such a pack, so the ranges are reported
  // as wrong.
  EXPECT_EQ(read_tail(pack_, pack_.size() - 1).error(), PackError::of(PackErrorKind::WrongRanges));
  Hash32 other;
  EXPECT_EQ(read_tail(pack_, pack_.size(), other).error(), PackError::of(PackErrorKind::NotTheOneAskedFor));
}

TEST_F(PackframeDamage, AllowsGapsAndUnknownTransformsUntilDecoded) {
  platform::le::store32(entry(2) + 32, 20 + 300 + 200 + 10);  // a 10-byte gap, then 90 of the record's 100 bytes
  platform::le::store32(entry(2) + 36, 90);
  // An unknown transform does not spoil the directory, which leaves the other chunks readable; the
  // refusal comes when this entry is decoded.
  entry(2)[44] = 9;
  auto read = read_tail(pack_, pack_.size());
  ASSERT_TRUE(read.has_value()) << read.error();
  const Entry& e = std::get<PackDirectory>(*read).entries[2];
  EXPECT_EQ(decode(e, record_of(pack_, e)).error().to_string(),
            "this Tarnel cannot read chunks stored as transform 9");
}

// ---- Decoding one record ------------------------------------------------------------

TEST(PackframeDecode, RefusesEntriesAndRecordsThatDoNotFit) {
  Bytes chunk = sample(65537, 5);
  Entry entry{chunk_id(chunk), 20, 65537, 65537, 0};
  struct Case {
    const char* name;
    std::uint32_t raw;
    std::uint32_t stored;
    std::uint8_t transform;
    std::size_t given;
    PackError error;
  };
  // The given column is the number of bytes handed over and differs from stored only in the row
  // about a short record. 69,634 is 65,537 + 4,097, one byte more than the right parents take,
  // while a 65,536-byte chunk may carry no parents at all. A bad length is reported with the raw
  // length, even where stored is at fault, as in the row with 10 and 0.
  const Case cases[] = {
      {"raw zero", 0, 10, 0, 10, PackError::of(PackErrorKind::BadChunkLength, 0)},
      {"raw over 16 MiB", kMaxChunkLen + 1, 10, 1, 10, PackError::of(PackErrorKind::BadChunkLength, kMaxChunkLen + 1)},
      {"stored zero", 10, 0, 1, 0, PackError::of(PackErrorKind::BadChunkLength, 10)},
      {"raw record of another length", 100, 101, 0, 101, PackError::of(PackErrorKind::BadChunkLength, 100)},
      {"outboard on a 64 KiB chunk", 65536, 69632, 0, 69632, PackError::of(PackErrorKind::BadChunkLength, 65536)},
      {"outboard of the wrong size", 65537, 69634, 0, 69634, PackError::of(PackErrorKind::BadChunkLength, 65537)},
      {"bytes short of the record", 65537, 65537, 0, 65536, PackError::of(PackErrorKind::WrongRanges)},
      {"unknown transform", 65537, 100, 6, 100, PackError::of(PackErrorKind::UnknownTransform, 6)},
  };
  for (const Case& c : cases) {
    Entry e = entry;
    e.raw = c.raw;
    e.stored = c.stored;
    e.transform = c.transform;
    Bytes record(c.given, 0);
    EXPECT_EQ(decode(e, record).error(), c.error) << c.name;
  }
  // 64 × ⌊65536 / 1024⌋ = 4096 bytes of parents in front of a 65,537-byte chunk.
  Entry with_outboard = entry;
  with_outboard.stored = 69633;
  EXPECT_TRUE(layout_is_valid(with_outboard));
  EXPECT_EQ(outboard_len(with_outboard), 4096u);
}

TEST(PackframeDecode, ARawRecordAlteredInOneByteIsDamaged) {
  Bytes chunk = sample(3000, 6);
  Entry entry{chunk_id(chunk), 20, 3000, 3000, 0};
  ASSERT_EQ(decode(entry, chunk), chunk);
  // Flipping one bit leaves the lengths right, so only hashing the bytes against the id can tell.
  chunk[1234] ^= 1;
  auto damaged = decode(entry, chunk);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().to_string(), "chunk " + entry.id.to_hex() + " is damaged: its bytes do not match its id");
}

// ---- Error texts ---------------------------------------------------------------------

TEST(PackError, EveryVariantHasItsText) {
  Hash32 id;
  for (int i = 0; i < 32; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  const std::string hex = id.to_hex();
  // of() takes a number where the text needs one, about_chunk() an id, and unpack() and from_bao()
  // the error of the layer below, whose own wording is passed on. Flags are padded to four hex
  // digits, so 1 reads 0x0001 and 255 reads 0x00ff. The table is written by hand, so another kind
  // of error needs its own row.
  const std::pair<PackError, std::string> cases[] = {
      {PackError::of(PackErrorKind::EndsEarly), "the Packframe ends early"},
      {PackError::of(PackErrorKind::TooLong, 71303169), "the Packframe is too long (71303169 bytes)"},
      {PackError::of(PackErrorKind::NotAPackframe), "this is not a Packframe"},
      {PackError::of(PackErrorKind::UnknownVersion, 2), "this Tarnel cannot read version 2 Packframes"},
      {PackError::of(PackErrorKind::UnknownFlags, 1), "this Tarnel cannot read Packframes with flags 0x0001"},
      {PackError::of(PackErrorKind::UnknownFlags, 255), "this Tarnel cannot read Packframes with flags 0x00ff"},
      {PackError::of(PackErrorKind::UnknownFlags, 0xabcd), "this Tarnel cannot read Packframes with flags 0xabcd"},
      {PackError::of(PackErrorKind::WrongCounts), "the Packframe's chunk counts are wrong"},
      {PackError::of(PackErrorKind::DirectoryMisplaced), "the Packframe's directory is not where its footer says"},
      {PackError::of(PackErrorKind::BadEntry, 7), "entry 7 of the Packframe's directory is wrong"},
      {PackError::of(PackErrorKind::RawTotalMismatch), "the Packframe's chunks do not add up to the length it gives"},
      {PackError::of(PackErrorKind::NotTheOneAskedFor), "this is not the Packframe that was asked for"},
      {PackError::of(PackErrorKind::Damaged), "the Packframe is damaged: its bytes do not match its id"},
      {PackError::about_chunk(PackErrorKind::NoSuchChunk, id), "the Packframe has no chunk " + hex},
      {PackError::about_chunk(PackErrorKind::ChunkDamaged, id), "chunk " + hex + " is damaged: its bytes do not match its id"},
      {PackError::of(PackErrorKind::BadChunkLength, 16777217), "a chunk cannot be 16777217 bytes long"},
      {PackError::of(PackErrorKind::UnknownTransform, 6), "this Tarnel cannot read chunks stored as transform 6"},
      {PackError::unpack(dewrap::DewrapError::truncated_input()),
       "a chunk could not be unpacked: compressed stream ended early"},
      {PackError::from_bao(bao::BaoError::RootMismatch), "Bao slice proof failed BLAKE3 root verification"},
      {PackError::from_bao(bao::BaoError::OutboardSizeMismatch), "Bao outboard tree size does not match data length"},
      {PackError::of(PackErrorKind::WrongRanges), "the bytes fetched are not the ranges asked for"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.to_string(), text) << static_cast<int>(error.kind);
  }
}

}  // namespace
}  // namespace tarnel::cas::packframe
