#pragma once
// The few ways the operations read a file of the game folder: whole as text,
// its first bytes, whole within a bound, and its SHA-1.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"
#include "tree/uncombinable.h"

namespace tarnel::verbs {

// Enough of a file to judge whether it is text.
inline constexpr std::size_t kFirstBytes = tree::kTextWindowLen;
// The most of one file read whole into memory: 256 MiB.
inline constexpr std::uint64_t kReadWholeLimit = 268'435'456;

// The whole file as text, bytes that are not UTF-8 replaced; nothing when
// it cannot be read.
std::optional<std::string> read_text_lossy(const std::filesystem::path& file);

// Up to the first 8000 bytes of a regular file; empty when the file cannot be
// opened or is not a regular file itself (a link is not followed, so a tracked
// link never reads outside the folder and a pipe never blocks the caller), what
// was read so far when a read fails.
std::string first_bytes_of(const std::filesystem::path& file);

// The whole file, refused before anything is read when it is over 256 MiB
// ("{path} is too large to read whole."); a file-system failure becomes an
// error with its text.
TarnelResult<std::string> read_whole_file(const std::filesystem::path& file);

// The whole of a regular file of the game, opened without following a link
// and without waiting on a pipe or a device, so that a file swapped for one
// after it was looked at is refused rather than followed or blocked on:
// "{path} is not a regular file.", and refused as read_whole_file is when it
// is over 256 MiB.
TarnelResult<std::string> read_regular_file(const std::filesystem::path& file);

// The SHA-1 of the file's bytes as 40 lower-case hexadecimal digits, or the
// empty text when it cannot be read.
std::string file_sha1(const std::filesystem::path& file);

}  // namespace tarnel::verbs
