#pragma once
// A slot's file list "N.files" (TPLY): the build's files as laid, with the
// stamps each had when last looked at, under a keyed check so that a damaged
// or foreign file is never taken for a list.

#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "platform/bytes.h"
#include "play/listed.h"

namespace tarnel::play {

inline constexpr std::uint64_t kMaxFileListBytes = 536870912;
inline constexpr std::uint32_t kMaxFileListEntries = 1048576;

platform::Bytes file_list_bytes(std::span<const Laid> list);
// The check and the list, or none for anything that is not a list.
std::optional<std::pair<cas::Hash32, std::vector<Laid>>> file_list_from(std::span<const std::uint8_t> bytes);

TarnelResult<cas::Hash32> write_file_list(const std::filesystem::path& file, std::span<const Laid> list);
std::optional<std::pair<cas::Hash32, std::vector<Laid>>> read_file_list(const std::filesystem::path& file);

}  // namespace tarnel::play
