/*
 * Lays a file's chunks into the tree as entries keyed by offset, and reads them back. Building
 * sums the chunk lengths, so each key is the total of the lengths before it; reading finds an
 * entry by its key, decodes it with entry() and adds its length to learn where it ends. The
 * readers check what they decode, since a stored map need not keep the rules that build enforces.
 */
#include "platform/byte_order.h"
#include "platform/try.h"
#include "tree/file_map.h"

#include <limits>

namespace tarnel::tree {
namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kPastFileEnd = "a file map ends past where a file can";

// Subtracts from the maximum because offset + length could wrap round and look small; kMaxOffset -
// offset cannot.
bool passes_max(std::uint64_t offset, std::uint64_t length) { return length > kMaxOffset - offset; }

}  // namespace

std::array<std::uint8_t, 8> file_map_key(std::uint64_t offset) {
  std::array<std::uint8_t, 8> key;
  platform::be::store64(key.data(), offset);
  return key;
}

TreeResult<BuiltFileMap> FileMap::build(std::span<const cas::ChunkRef> chunks) {
  TreeBuilder builder(tree_.store(), tree_.layout());
  // Both the next key and the length so far: chunks of 100 and 50 bytes get the keys 0 and 100,
  // and the returned length is 150.
  std::uint64_t offset = 0;
  std::optional<TreeError> refused;
  for (const cas::ChunkRef& chunk : chunks) {
    if (chunk.length == 0) {
      refused = TreeError::corrupt("a file's chunk has no bytes");
      break;
    }
    if (passes_max(offset, chunk.length)) {
      refused = TreeError::corrupt("a file's chunks add up to more bytes than a file can have");
      break;
    }
    TARNEL_TRY(builder.add(file_map_key(offset), chunk.to_file_map_value()));
    offset += chunk.length;
  }
  // Runs after a refusal too, and the refusal is then reported in place of any error from
  // finishing.
  auto root = builder.finish();
  if (refused) return std::unexpected(*refused);
  return BuiltFileMap{TARNEL_TRY(std::move(root)), offset};
}

TreeResult<PlacedChunk> FileMap::entry(ByteView key, ByteView value) {
  // Must come before load64, which reads eight bytes from the key.
  if (key.size() != 8) return std::unexpected(TreeError::corrupt("a file map's key is not an offset"));
  auto chunk = cas::ChunkRef::from_file_map_value(value);
  if (!chunk) return std::unexpected(TreeError::corrupt("a file map's value is not a chunk"));
  if (chunk->length == 0) return std::unexpected(TreeError::corrupt("a file map lists a chunk of no bytes"));
  return PlacedChunk{platform::be::load64(key.data()), *chunk};
}

TreeResult<std::uint64_t> FileMap::len(const cas::Hash32& root) {
  auto last = TARNEL_TRY(tree_.last(root));
  if (!last) return std::uint64_t{0};
  auto placed = TARNEL_TRY(entry((last)->key, (last)->value));
  if (passes_max(placed.offset, placed.chunk.length)) return std::unexpected(TreeError::corrupt(kPastFileEnd));
  return placed.offset + placed.chunk.length;
}

TreeResult<std::optional<PlacedChunk>> FileMap::chunk_at(const cas::Hash32& root, std::uint64_t offset) {
  auto found = TARNEL_TRY(tree_.floor(root, file_map_key(offset)));
  if (!found) return std::optional<PlacedChunk>();
  auto placed = TARNEL_TRY(entry((found)->key, (found)->value));
  // floor gave a key at or below offset, so the subtraction cannot wrap. With chunks at 0 (100
  // bytes) and 100 (50 bytes), offset 120 is 20 bytes into the second, while 150 is 50 bytes in
  // and belongs to no chunk.
  if (offset - placed.offset >= placed.chunk.length) return std::optional<PlacedChunk>();
  return std::optional<PlacedChunk>(placed);
}

TreeResult<std::vector<PlacedChunk>> FileMap::chunks(const cas::Hash32& root, std::uint64_t start,
                                                     std::uint64_t end) {
  std::vector<PlacedChunk> found;
  if (start >= end) return found;
  auto first = TARNEL_TRY(chunk_at(root, start));
  if (!first) return found;
  // The range starts at the key of the chunk holding `start`, not at `start` itself, which is
  // often no key: for [120, 130) above it starts at 100.
  std::uint64_t expected = (first)->offset;
  Range range = tree_.range(root, Bound::included(file_map_key(expected)), Bound::excluded(file_map_key(end)));
  while (auto item = range.next()) {
    if (!*item) return std::unexpected(item->error());
    auto placed = TARNEL_TRY(entry((*item)->key, (*item)->value));
    if (placed.offset != expected) {
      return std::unexpected(TreeError::corrupt("a file map's chunks do not follow one another"));
    }
    if (passes_max(placed.offset, placed.chunk.length)) return std::unexpected(TreeError::corrupt(kPastFileEnd));
    expected = placed.offset + placed.chunk.length;
    found.push_back(placed);
  }
  return found;
}

}  // namespace tarnel::tree
