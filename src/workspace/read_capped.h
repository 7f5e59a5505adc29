#pragma once
// Reading a whole file of the store that can be only so long: the length is
// checked before anything is read, and what is read never exceeds it even
// when the file grows meanwhile.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::workspace {

enum class ReadCappedErrc {
  // "the file is longer than its kind can be"; compares equal to
  // std::errc::bad_message (the data is not what such a file holds).
  LongerThanItsKind = 1,
};
std::error_code make_error_code(ReadCappedErrc errc);

std::expected<platform::Bytes, std::error_code> read_capped(
    const std::filesystem::path& path, std::uint64_t limit);

}  // namespace tarnel::workspace

template <>
struct std::is_error_code_enum<tarnel::workspace::ReadCappedErrc> : std::true_type {};
