#pragma once
// The versions that combining reads and the files it makes, all in the
// per-user store: nothing here touches the game folder.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cas/types.h"
#include "error/error.h"
#include "platform/bytes.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::ossel::combine {

// A version of a path: a file, or none.
using Version = std::optional<cas::FileSpec>;

// A file larger than this is never read for combining.
inline constexpr std::uint64_t kMaxCombinedLen = 268435456;  // 256 MiB
// A text larger than this is never merged line by line.
inline constexpr std::uint64_t kMaxTextMergeLen = 16777216;  // 16 MiB
// Files made for a path whose mine is absent.
inline constexpr std::uint16_t kPlainFileMode = 0100644;

// Stores the bytes as one file in a batch of its own and gives its FileSpec
// with `mode` and the path's scene kind.
TarnelResult<cas::FileSpec> store_bytes(Ossel& handle, std::string_view path,
                                        std::span<const std::uint8_t> bytes, std::uint16_t mode);

// The version's bytes; no file reads as an empty text.
TarnelResult<platform::Bytes> read_whole_or_empty(Ossel& handle, const Version& version);

// The bytes as text, borrowed.
std::string_view as_text(const platform::Bytes& bytes);

}  // namespace tarnel::ossel::combine
