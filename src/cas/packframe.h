#pragma once
// Packframes: self-describing packs of up to 262,144 chunks and 64 MiB, each
// chunk stored by a transform and named by its id, read from the end so that
// a reader holding only byte ranges needs at most three reads. The layout is
// drawn in packframe_format.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>
#include <vector>

#include "cas/error.h"
#include "cas/hash32.h"
#include "cas/packframe_format.h"
#include "platform/bytes.h"

namespace tarnel::cas::packframe {

using Bytes = platform::Bytes;

// How a chunk's bytes are stored.
enum class Transform : std::uint8_t {
  Raw = 0,  // copied, possibly after the chunk's outboard parents
  Zstd = 1,
  Grouped4Zstd = 2,
  Grouped2Zstd = 3,
  Grouped16Zstd = 4,
  Lz4 = 5,
};
inline constexpr std::uint8_t kTransformCount = 6;

struct Entry {
  Hash32 id;
  std::uint32_t offset = 0;  // from the Packframe's first byte
  std::uint32_t stored = 0;  // record length, outboard parents included
  std::uint32_t raw = 0;     // the chunk's length, 1 to 16 MiB
  std::uint8_t transform = 0;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Whether raw, stored and transform fit together; an entry read from outside
// is only trusted after this.
bool layout_is_valid(const Entry& entry);
// Bytes of outboard parents in front of the entry's record (valid layouts only).
std::uint32_t outboard_len(const Entry& entry);

// The id of a chunk, whatever way it is stored.
Hash32 chunk_id(std::span<const std::uint8_t> raw);

// The stored bytes of a chunk under a transform, without outboard. A value
// outside the enumeration is refused as an unknown transform.
PackResult<Bytes> encode(std::span<const std::uint8_t> raw, Transform transform);
// Whether the entry's record is the chunk's raw bytes as they are (raw, with
// no outboard, of a valid layout): a reader may read it straight into place
// and check it there with `holds_its_chunk`.
bool stored_as_is(const Entry& entry);
// Whether `raw` is the entry's chunk: its length and its id.
bool holds_its_chunk(const Entry& entry, std::span<const std::uint8_t> raw);
// The chunk's raw bytes from its stored record, checked against the entry's id.
// Decoders are bounded by the entry's raw length, so a hostile record cannot
// make this produce more than 16 MiB.
PackResult<Bytes> decode(const Entry& entry, std::span<const std::uint8_t> stored);
// As decode without the check of the id, for a reader that proved these very
// stored bytes before.
PackResult<Bytes> decode_proven(const Entry& entry, std::span<const std::uint8_t> stored);
// As decode, for a caller that only looks at the chunk: a record kept as it
// is gives a view of `stored`, checked in place, and any other is decoded
// into `room`, which the view then shows.
PackResult<std::span<const std::uint8_t>> decode_view(const Entry& entry,
                                                      std::span<const std::uint8_t> stored,
                                                      Bytes& room);

// Builds one Packframe in memory. Belongs to one thread; a refused or full add
// leaves it as it was. A caller told Full finishes this writer and adds the
// chunk to a new one.
class Writer {
 public:
  enum class Status { Added, AlreadyPresent, Full };
  struct Added {
    Status status = Status::Added;
    Entry entry;  // the new entry when Added
  };
  struct Finished {
    Bytes bytes;
    Hash32 id;
  };

  Writer();
  // Starts with the memory of a finished Packframe's bytes, which a caller
  // that writes many Packframes hands back: fresh pages for every Packframe
  // cost more than the packing on some machines.
  explicit Writer(Bytes reused);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Writer(Writer&&) = default;
  Writer& operator=(Writer&&) = default;

  // When on, raw records of chunks over 64 KiB carry their outboard parents
  // so that slices can be cut from them without rehashing.
  void set_outboards(bool on) { outboards_ = on; }

  PackResult<Added> add(std::span<const std::uint8_t> raw, Transform transform);
  // As above for a caller that has hashed the chunk already: `id` must be
  // chunk_id(raw). Raw records that carry outboards hash again, as their
  // parents come from that pass.
  PackResult<Added> add(const Hash32& id, std::span<const std::uint8_t> raw, Transform transform);
  // The complete Packframe; the writer is used up.
  Finished finish() &&;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  PackResult<Added> add_named(std::span<const std::uint8_t> raw, Transform transform,
                              const Hash32* known_id);
  void make_room(std::size_t more);

  Bytes bytes_;
  std::vector<Entry> entries_;
  std::unordered_set<Hash32> ids_;
  std::uint64_t raw_total_ = 0;
  bool outboards_ = false;
};

struct PackDirectory {
  std::vector<Entry> entries;        // in directory order
  std::vector<std::uint32_t> by_id;  // entry indices sorted by id
  Hash32 id;                         // the Packframe's id from its tail
  std::uint64_t total_len = 0;

  // The entry of a chunk, by binary search over by_id.
  const Entry* find(const Hash32& chunk) const;
};

// Call again with the Packframe's bytes from `offset` to its end.
struct FetchFrom {
  std::uint64_t offset = 0;
  friend bool operator==(const FetchFrom&, const FetchFrom&) = default;
};

using TailRead = std::variant<PackDirectory, FetchFrom>;

// Reads a Packframe's directory from its last bytes (`end_bytes`, any number,
// the end of a Packframe of `total_len` bytes). Keeps no state between calls:
// a caller fetches what it is asked for and calls again, at most twice more.
PackResult<TailRead> read_tail(std::span<const std::uint8_t> end_bytes, std::uint64_t total_len,
                               const std::optional<Hash32>& expected_id = std::nullopt);

// Checks and reads the directory bytes that lie at `directory_offset`.
PackResult<PackDirectory> read_directory(std::span<const std::uint8_t> directory,
                                         std::uint32_t count, std::uint64_t directory_offset);

}  // namespace tarnel::cas::packframe
