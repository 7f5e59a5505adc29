#pragma once
// Whole-file reads and writes of the foundations, behind one small seam:
// plain POSIX calls that report failures as values.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnel::platform {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The last `max_bytes` of the file (all of it when shorter).
std::expected<std::string, std::error_code> read_file_tail(const std::filesystem::path& path,
                                                           std::size_t max_bytes);

// The name a replacement is first written under: the target with its
// extension replaced by the process id, "-" and a per-process counter.
std::filesystem::path sibling_temp_name(const std::filesystem::path& target);

// Writes `bytes` to a new file beside `target` (never over an existing one),
// flushes it to the disk and renames it over `target`, so that a reader or a
// crash sees the old contents or the new, never a part. The new file is
// removed when any step fails.
std::expected<void, std::error_code> write_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes);

}  // namespace tarnel::platform
