#pragma once
// What the volume under a path can still take: the room left for an
// ordinary user's files, and whether it takes writes at all. Asked after a
// write failed, to tell a full or read-only disk from any other fault.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnel::platform {

// Bytes an unprivileged writer may still add on the volume holding `path`;
// nothing when the volume cannot be asked.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

// Whether the volume holding `path` is mounted read-only.
bool on_read_only_volume(const std::filesystem::path& path);

}  // namespace tarnel::platform
