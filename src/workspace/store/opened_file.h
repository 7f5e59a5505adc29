#pragma once
// A file on disk opened to be added: its descriptor, the git-style mode it
// is stored with, and the fill that reads it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"
#include "workspace/store/piece_cutter.h"

namespace tarnel::workspace::store {

struct OpenedFile {
  platform::UniqueFd file;
  // 0100755 when any execute bit is set, else 0100644.
  std::uint16_t mode = 0;
};

// Opens the file for reading and reads its mode; a failure of either gives
// its error.
std::expected<OpenedFile, std::error_code> open_to_add(const std::filesystem::path& path);

// Reads the descriptor from its position, trying interrupted reads again.
// The descriptor must outlive the fill.
Fill reading(int fd);

}  // namespace tarnel::workspace::store
