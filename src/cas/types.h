#pragma once
// The small value types of the content store: how one stored file is
// described (FileSpec), one chunk of a file (ChunkRef), one lock (LockSpec),
// and the lock target texts with the functions that take them apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "json/json.h"
#include "platform/bytes.h"

namespace tarnel::cas {

// Git file modes a FileSpec records.
inline constexpr std::uint16_t kModePlain = 0100644;
inline constexpr std::uint16_t kModeExecutable = 0100755;
inline constexpr std::uint16_t kModeSymlink = 0120000;

// One file as stored, without its path.
//
// Byte form, little-endian, 45 bytes, or 77 with a recipe:
//   offset  0  u16       mode
//   offset  2  u64       size
//   offset 10  32 bytes  id
//   offset 42  u8        flags: bit 0 mapped, bit 1 recipe present, others 0
//   offset 43  u8        scene
//   offset 44  u8        reserved, 0
//   offset 45  32 bytes  recipe id, only when flags bit 1 is set
struct FileSpec {
  // mapped false: the id of the one chunk holding the whole stored content;
  // mapped true: the root of the file map listing its chunks.
  Hash32 id;
  std::uint64_t size = 0;  // the file's length in the game folder
  std::uint16_t mode = kModePlain;
  std::uint8_t scene = 0;  // scene::kind_of the path; kept, never interpreted
  // Present when the file is stored unwrapped: the chunk id of the recipe
  // that rebuilds the file, exactly `size` bytes, from the stream `id` names.
  std::optional<Hash32> recipe;
  bool mapped = false;

  static constexpr std::size_t kLen = 45;
  static constexpr std::size_t kLenWithRecipe = 77;

  platform::Bytes to_bytes() const;
  // Nothing unless the bytes are exactly one well-formed byte form.
  static std::optional<FileSpec> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const FileSpec&, const FileSpec&) = default;
};

// The lower-case hexadecimal digits of the byte form (90 or 154).
std::string filespec_to_hex(const FileSpec& spec);
// Digits of either case; nothing for anything but a whole byte form.
std::optional<FileSpec> filespec_from_hex(std::string_view text);
// An absent FileSpec is null, a present one the string of its text form.
Json filespec_to_json(const std::optional<FileSpec>& spec);

// One chunk of a file. The reserved fields are written as 0 and otherwise
// carried along unchanged, so a newer writer's use of them survives.
//
// File-map value form, 41 bytes:
//   offset  0  32 bytes      chunk id
//   offset 32  u32 LE        length (never 0 in a file map)
//   offset 36  u8            reserved_byte
//   offset 37  u32 LE        reserved_u32
struct ChunkRef {
  Hash32 id;
  std::uint32_t length = 0;
  std::uint32_t reserved_u32 = 0;
  std::uint8_t reserved_byte = 0;

  static constexpr std::size_t kValueLen = 41;

  std::array<std::uint8_t, kValueLen> to_file_map_value() const;
  // Nothing unless the value is exactly 41 bytes. A length of 0 is read as it
  // is: the file map refuses it with its own error.
  static std::optional<ChunkRef> from_file_map_value(std::span<const std::uint8_t> value);

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// One lock as the coordination server and the hosted backend hold it.
struct LockSpec {
  std::string id;
  std::string target;  // a lock target, below
  std::string work;    // the work that holds it
  std::string owner;   // may be empty
  bool saved = false;  // held because a save changed the target; else claimed
  std::uint64_t acquired = 0;  // seconds since 1970-01-01 UTC

  // Whether a lock equal to `lock` is in `locks`.
  static bool slice_contains(std::span<const LockSpec> locks, const LockSpec& lock);

  friend bool operator==(const LockSpec&, const LockSpec&) = default;
};

// A lock target is "path" (a whole file), "path#part" (one entity of a scene,
// its path of names joined by "/") or "path#part#detail" (one property of it).
// The views returned by the splitters point into the given target.

// (path, part); the part includes any detail.
std::pair<std::string_view, std::optional<std::string_view>> split_lock_target(
    std::string_view target);

struct LockTargetParts {
  std::string_view path;
  std::optional<std::string_view> part;
  std::optional<std::string_view> detail;
  friend bool operator==(const LockTargetParts&, const LockTargetParts&) = default;
};
LockTargetParts split_lock_detail(std::string_view target);

// Whether `inner` is `outer` or an entity inside it (case-sensitive).
bool part_within(std::string_view outer, std::string_view inner);

// Whether two targets cover a common piece of a file. Paths compare without
// regard to ASCII case, since a game may live on a case-blind file system.
bool lock_targets_overlap(std::string_view a, std::string_view b);

}  // namespace tarnel::cas
