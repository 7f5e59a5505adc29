#pragma once
// Hashing working files: the stored form (FileSpec) a file of a hosted game
// would have, worked out without storing anything. Content is cut into
// content-defined chunks, each named by its id; a file of several chunks is
// named by the root of its file map, built in memory and dropped.
//
// Zip archives, Unity packages and Blender files are first offered for
// unwrapping: when the container unwraps into a canonical stream with a
// small recipe that rebuilds it byte for byte, the stream is what is named
// and the recipe becomes the file's second id. Similar containers then share
// most of their chunks.
//
// Every function here is a pure function of its arguments and may run on
// several threads at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "platform/bytes.h"

namespace tarnel::hosted {

// Containers larger than this are never unwrapped, nor read whole. Hashing
// and storing must use one limit: a container unwrapped by one and not the
// other gets two names and looks changed for ever.
inline constexpr std::uint64_t kUnwrapLimit = 67108864;  // 64 MiB
inline constexpr std::size_t kMinHashBufferLen = 16384;
inline constexpr std::size_t kMaxHashBufferLen = 4194304;

struct Hashed {
  cas::Hash32 id;  // the single chunk's id, or the file map's root
  std::uint64_t size = 0;
  std::uint16_t mode = cas::kModePlain;
  bool mapped = false;  // set when the stream was cut into several chunks
  friend bool operator==(const Hashed&, const Hashed&) = default;
};

// 0100755 when any execute bit is set, else 0100644.
std::uint16_t mode_of_permissions(std::uint32_t permissions);

// Reads an open file from its position to its end. `size_hint` (the size
// its metadata gave) only chooses the buffer: 16 KiB to 4 MiB.
TarnelResult<Hashed> chunk_file(int fd, std::uint64_t size_hint, std::uint16_t mode);
TarnelResult<Hashed> chunk_bytes(std::span<const std::uint8_t> bytes, std::uint16_t mode);

// Whether the path names a container worth unwrapping: ".zip",
// ".unitypackage" or ".blend" in any case.
bool may_unwrap(std::string_view path);

struct Unwrapped {
  platform::Bytes stream;
  platform::Bytes recipe;  // the recipe's stored byte form
};

// The container's canonical stream and recipe, or nothing when the file is
// better stored whole: not a compressed Blender file, zip or Unity package,
// an empty stream, a recipe longer than an eighth of the file or too long
// for one chunk (a file's second id names a single chunk), or one that does
// not rebuild the file exactly. Never fails.
std::optional<Unwrapped> unwrap_for_store(std::string_view path, std::span<const std::uint8_t> bytes);

// A file read whole because it may be unwrapped, with its canonical stream
// and recipe when it unwraps.
struct WholeContainer {
  platform::Bytes bytes;
  std::optional<Unwrapped> unwrapped;
};

// The one rule for which files are read whole before storing, shared by
// hashing and storing so that both name a file alike: a name that may be
// unwrapped and a size, by the metadata and by what was read, of at most
// kUnwrapLimit. Nothing for every other file, which is then streamed from
// its start.
TarnelResult<std::optional<WholeContainer>> read_for_store(int fd, std::string_view name,
                                                           std::uint64_t size_hint);

// The FileSpec of the regular file at `path` as it would be stored (scene
// kind 0: the caller fills it in). A container at most kUnwrapLimit bytes
// long is read whole and offered to unwrap_for_store; a larger one, like
// every other file, is streamed and never held in memory. A symbolic link
// is refused (ELOOP): links are not hashed as files.
TarnelResult<cas::FileSpec> hash_working_file(const std::filesystem::path& path);
// The same for a file opened at its start; `name` chooses whether it may be
// unwrapped. The size is that of the bytes read, whatever the file's
// metadata said.
TarnelResult<cas::FileSpec> hash_open_file(int fd, std::string_view name);

}  // namespace tarnel::hosted
