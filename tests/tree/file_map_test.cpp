/*
 * Checks FileMap, a tree whose keys are the offsets where a file's chunks start and whose values
 * describe the chunks. Sound maps come from build, which works out the offsets by adding up chunk
 * lengths. Maps with gaps, overlaps or ends out of range cannot be made that way, so the tests
 * assemble them from raw entries through the underlying tree and then check which read notices the
 * damage.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tree/file_map.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_test_helpers.h"

namespace tarnel::tree {
namespace {

using testing::CountingStore;

// The id is made from the tag and the low byte of the length, so a length of 1000 leaves 232 in
// the last byte. Ids may therefore repeat over a long list; the length and the tag tell neighbours
// apart.
cas::ChunkRef chunk(std::uint32_t length, std::uint8_t tag = 0) {
  cas::ChunkRef ref;
  ref.id.bytes[0] = tag;
  ref.id.bytes[31] = static_cast<std::uint8_t>(length);
  ref.length = length;
  ref.reserved_byte = 0;
  ref.reserved_u32 = 0;
  return ref;
}

// Places a chunk at an offset of the caller's choosing, in the same key and value form that build
// writes, but without its checks.
Entry raw_entry(std::uint64_t offset, const cas::ChunkRef& ref) {
  auto key = file_map_key(offset);
  auto value = ref.to_file_map_value();
  return Entry{Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end())};
}

class FileMaps : public ::testing::Test {
 protected:
  MemoryBlockStore store;
  FileMap map{store};
};

TEST_F(FileMaps, EmptyMapHasNoBytes) {
  auto built = map.build({});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->length, 0u);
  // An empty map still has a root node with an id of its own, so the reads below work on it like
  // on any other map.
  EXPECT_EQ(built->root, kFileMapLayout.node_id(Bytes{0, 0, 0}));
  EXPECT_EQ(map.len(built->root), 0u);
  EXPECT_EQ(map.chunk_at(built->root, 0).value(), std::nullopt);
  EXPECT_TRUE(map.chunks(built->root, 0, 100)->empty());
}

TEST_F(FileMaps, FindsChunksByOffsetAndRange) {
  const std::vector<cas::ChunkRef> refs{chunk(5, 1), chunk(7, 2)};
  auto built = *map.build(refs);
  EXPECT_EQ(built.length, 12u);
  EXPECT_EQ(map.len(built.root), 12u);
  EXPECT_EQ(*map.tree().get(built.root, file_map_key(5)).value(), Bytes(raw_entry(5, refs[1]).value));
  // The chunks cover bytes 0 to 4 and 5 to 11. Offset 4 is thus the last byte of the first, 5 the
  // start of the second, and 12 already past the end.
  EXPECT_EQ(map.chunk_at(built.root, 4).value(), (PlacedChunk{0, refs[0]}));
  EXPECT_EQ(map.chunk_at(built.root, 5).value(), (PlacedChunk{5, refs[1]}));
  EXPECT_EQ(map.chunk_at(built.root, 12).value(), std::nullopt);
  // The end of a range is not part of it: 3 to 6 touches both chunks, 5 to 6 only the second, and
  // 6 to 6 none, although byte 6 lies inside a chunk.
  EXPECT_EQ(map.chunks(built.root, 3, 6).value(), (std::vector<PlacedChunk>{{0, refs[0]}, {5, refs[1]}}));
  EXPECT_EQ(map.chunks(built.root, 5, 6).value(), (std::vector<PlacedChunk>{{5, refs[1]}}));
  EXPECT_TRUE(map.chunks(built.root, 6, 6)->empty());
  EXPECT_TRUE(map.chunks(built.root, 12, 20)->empty());
}

TEST_F(FileMaps, LargeMapReadsOnePathPerLookup) {
  std::vector<cas::ChunkRef> refs;
  std::vector<std::uint64_t> starts;
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    // Lengths vary from 1000 to 1096, so an offset cannot be found by dividing by a fixed chunk
    // size.
    refs.push_back(chunk(1000 + i % 97, static_cast<std::uint8_t>(i)));
    starts.push_back(offset);
    offset += refs.back().length;
  }
  auto built = *map.build(refs);
  EXPECT_EQ(built.length, offset);
  EXPECT_EQ(map.len(built.root), offset);
  // The counting store wraps the filled one only now, so the reads of the build and of len stay
  // out of the count.
  CountingStore counting(store);
  FileMap counted(counting);
  // Leaves are level 0, so the root's level plus one is the number of nodes on a path from root to
  // leaf. With a single level the bounds below would show little, hence the check for at least
  // two.
  const std::size_t height = (*map.tree().reader(false).load(built.root))->level() + 1;
  ASSERT_GE(height, 2u);
  // Three bytes into the chunk no key matches exactly, so the lookup has to settle on the last
  // entry that starts before the offset.
  EXPECT_EQ(counted.chunk_at(built.root, starts[12345] + 3).value(), (PlacedChunk{starts[12345], refs[12345]}));
  EXPECT_LE(counting.gets, 2 * height);
  counting.reset();
  // Starting one byte into chunk 500 still includes it, and ending where chunk 520 starts leaves
  // that one out, which gives the 20 chunks from 500 to 519.
  auto some = counted.chunks(built.root, starts[500] + 1, starts[520]);
  ASSERT_TRUE(some.has_value());
  ASSERT_EQ(some->size(), 20u);
  EXPECT_EQ(some->front().offset, starts[500]);
  EXPECT_EQ(some->back().offset, starts[519]);
  EXPECT_LE(counting.gets, 4 * height);
}

TEST_F(FileMaps, BuildRefusesEmptyChunksAndOverlongFiles) {
  auto empty_chunk = map.build(std::vector<cas::ChunkRef>{chunk(5), chunk(0)});
  EXPECT_EQ(empty_chunk.error(), TreeError::corrupt("a file's chunk has no bytes"));
  EXPECT_GT(store.size(), 0u);  // the chunks before it were built
  // Building past 2^64 - 1 bytes would take 2^32 maximal chunks; the same
  // rule on reading: a map whose last entry ends past 2^64 - 1.
  const std::uint64_t near_end = std::numeric_limits<std::uint64_t>::max() - 3;
  // The last entry starts at 2^64 - 4 and has 5 bytes, so it ends at 2^64 + 1. In 64 bits that sum
  // wraps round to 1 and would look like a tiny file.
  auto root = *map.tree().build(std::vector<Entry>{raw_entry(0, chunk(5)), raw_entry(near_end, chunk(5))});
  EXPECT_EQ(map.len(root).error(), TreeError::corrupt("a file map ends past where a file can"));
}

TEST_F(FileMaps, ChunksRefusesGapsAndOverlaps) {
  // The chunks cover 0 to 4, 6 to 10 and 11 to 15, so only byte 5 belongs to none.
  auto gap = *map.tree().build(std::vector<Entry>{raw_entry(0, chunk(5)), raw_entry(6, chunk(5)), raw_entry(11, chunk(5))});
  EXPECT_EQ(map.chunks(gap, 0, 16).error(), TreeError::corrupt("a file map's chunks do not follow one another"));
  // Bytes 7 to 8 lie wholly in the second chunk. Only chunks touched by the range are compared
  // with one another, so the gap before it goes unreported.
  EXPECT_EQ(map.chunks(gap, 7, 8).value(), (std::vector<PlacedChunk>{{6, chunk(5)}}));
  EXPECT_EQ(map.chunk_at(gap, 5).value(), std::nullopt);  // in the gap
  // The second chunk starts at 3, inside the first, which runs to 4.
  auto overlap = *map.tree().build(std::vector<Entry>{raw_entry(0, chunk(5)), raw_entry(3, chunk(5))});
  EXPECT_EQ(map.chunks(overlap, 0, 8).error(), TreeError::corrupt("a file map's chunks do not follow one another"));
  const std::uint64_t near_end = std::numeric_limits<std::uint64_t>::max() - 3;
  auto past = *map.tree().build(std::vector<Entry>{raw_entry(near_end, chunk(5))});
  EXPECT_EQ(map.chunks(past, near_end, near_end + 1).error(), TreeError::corrupt("a file map ends past where a file can"));
}

TEST_F(FileMaps, EntryChecksItsShape) {
  const auto key = file_map_key(5);
  auto value = chunk(7).to_file_map_value();
  EXPECT_EQ(FileMap::entry(key, value).value(), (PlacedChunk{5, chunk(7)}));
  // Seven bytes cannot hold a 64-bit offset.
  EXPECT_EQ(FileMap::entry(ByteView(key).first(7), value).error(), TreeError::corrupt("a file map's key is not an offset"));
  EXPECT_EQ(FileMap::entry(key, ByteView(value).first(40)).error(), TreeError::corrupt("a file map's value is not a chunk"));
  auto no_bytes = chunk(0).to_file_map_value();
  EXPECT_EQ(FileMap::entry(key, no_bytes).error(), TreeError::corrupt("a file map lists a chunk of no bytes"));
  // Reserved fields are carried as they are.
  cas::ChunkRef odd = chunk(9);
  odd.reserved_byte = 3;
  odd.reserved_u32 = 0xA1B2C3D4;
  auto built = *map.build(std::vector<cas::ChunkRef>{odd});
  EXPECT_EQ(map.chunk_at(built.root, 0).value()->chunk, odd);
}

}  // namespace
}  // namespace tarnel::tree
