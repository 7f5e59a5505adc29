#pragma once
// IndexSegment: which Packframe holds which chunk, for one index segment
// file. The records stay in their file bytes and are decoded one at a time,
// so a loaded segment costs its file size and a search reads about log2(R)
// records. A segment never changes after it is made: threads share it
// freely. The layout is drawn in index_format.h.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "platform/bytes.h"
#include "workspace/error.h"

namespace tarnel::workspace::store {

// One entry of a segment's pack table.
struct PackRef {
  cas::Hash32 id;
  std::uint64_t length = 0;
  friend bool operator==(const PackRef&, const PackRef&) = default;
};

// One chunk's record: the number of its Packframe in the pack table and its
// directory entry there.
struct ChunkRecord {
  std::uint32_t pack = 0;
  cas::packframe::Entry entry;
  friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

// Where one chunk lies.
struct Location {
  cas::Hash32 pack;
  cas::packframe::Entry entry;
  std::uint64_t pack_len = 0;
  friend bool operator==(const Location&, const Location&) = default;
};

// One Packframe with its directory, as a segment is built from it.
struct PackListing {
  cas::Hash32 id;
  std::uint64_t length = 0;
  std::span<const cas::packframe::Entry> entries;
};

class IndexSegment {
 public:
  IndexSegment() = default;

  // The segment listing every chunk of the Packframes, numbered in the order
  // given.
  static IndexSegment of(std::span<const PackListing> packs);
  // Sorts the records by chunk id and keeps, of a chunk listed more than
  // once, the record with the lowest pack number. Every record's pack number
  // must be below packs.size(); packs no record names stay in the table.
  static IndexSegment from_chunks(std::vector<PackRef> packs, std::vector<ChunkRecord> records);

  platform::Bytes encode() const;
  // A segment, or the damaged-data error naming the first fault found.
  static WorkspaceResult<IndexSegment> decode(std::span<const std::uint8_t> bytes);

  std::optional<Location> find(const cas::Hash32& chunk) const;
  // Record n, or nothing past the end or when its padding is not zero.
  std::optional<ChunkRecord> record(std::size_t n) const;

  const std::vector<PackRef>& packs() const { return packs_; }
  std::size_t record_count() const;

 private:
  std::vector<PackRef> packs_;
  platform::Bytes records_;
};

}  // namespace tarnel::workspace::store
