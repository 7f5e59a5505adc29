#pragma once
// File maps: the chunks of one large file as a prolly tree (file-map layout)
// from each chunk's starting offset to its chunk reference, so that the
// chunk under any offset, or the chunks of any range, are found by reading
// one path of nodes, and two versions of a file share most map nodes.
//
// Entry:
//   key    8 bytes   offset of the chunk's first byte, u64 big-endian (byte
//                    order is offset order)
//   value 41 bytes   the ChunkRef's file-map form (id, u32 LE length never
//                    0, reserved byte, reserved u32 LE)
// The first chunk starts at 0 and each next one where the previous ended.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cas/types.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree {

// One chunk of a file and where it starts.
struct PlacedChunk {
  std::uint64_t offset = 0;
  cas::ChunkRef chunk;

  friend bool operator==(const PlacedChunk&, const PlacedChunk&) = default;
};

struct BuiltFileMap {
  cas::Hash32 root;
  std::uint64_t length = 0;
};

class FileMap {
 public:
  // The store must outlive the map handle.
  explicit FileMap(BlockStore& store) : tree_(store, kFileMapLayout) {}

  // Builds the map of the chunks in file order. A chunk of no bytes, or
  // lengths adding up past 2^64 - 1, is refused after the chunks before it
  // were built (their nodes may be stored).
  TreeResult<BuiltFileMap> build(std::span<const cas::ChunkRef> chunks);
  // Reads one entry of a map.
  static TreeResult<PlacedChunk> entry(ByteView key, ByteView value);
  // The file's length: the last chunk's offset plus its length (0 when empty).
  TreeResult<std::uint64_t> len(const cas::Hash32& root);
  // The chunk holding the byte at `offset`; nothing at or past the end.
  TreeResult<std::optional<PlacedChunk>> chunk_at(const cas::Hash32& root, std::uint64_t offset);
  // Every chunk holding a byte of [start, end), in file order; the first may
  // start before `start` and the last end after `end`. Refuses a map whose
  // chunks do not follow one another.
  TreeResult<std::vector<PlacedChunk>> chunks(const cas::Hash32& root, std::uint64_t start, std::uint64_t end);

  ProllyTree& tree() { return tree_; }

 private:
  ProllyTree tree_;
};

// The 8-byte big-endian key of an offset.
std::array<std::uint8_t, 8> file_map_key(std::uint64_t offset);

}  // namespace tarnel::tree
