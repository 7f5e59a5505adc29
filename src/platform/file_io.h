#pragma once
// Reading and writing whole files and descriptors with plain POSIX calls,
// failures as values. Interrupted calls are retried.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/bytes.h"
#include "platform/os_error.h"

namespace tarnel::platform {

// open(2) with O_CLOEXEC added; -1 and errno on failure.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0);

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The last `max_bytes` of the file (all of it when shorter).
std::expected<std::string, std::error_code> read_file_tail(const std::filesystem::path& path,
                                                           std::size_t max_bytes);

// Up to `limit` bytes from the descriptor's position into `out`, which grows
// with what is actually read, never with what a file claims to hold.
std::error_code read_up_to(int fd, std::size_t limit, platform::Bytes& out);

// Exactly out.size() bytes from `offset` of the descriptor, without moving
// its position, so threads may share one descriptor. A file that ends first
// gives std::errc::io_error.
std::error_code read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// Sets the file's modification and access times to now.
std::error_code set_modified_now(const std::filesystem::path& path);

// Writes every byte, through short writes.
std::error_code write_all(int fd, std::string_view bytes);
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace tarnel::platform
