#include "git/index_shape.h"

#include <cstdint>

namespace tarnel::git {
namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kIdSize = 20;
// Stat data, mode, ids and sizes before the object id, then the id and the
// flags: where the name (or the extended flags) begins.
constexpr std::size_t kModeAt = 24;
constexpr std::size_t kFlagsAt = 40 + kIdSize;
constexpr std::size_t kNameAt = kFlagsAt + 2;
constexpr std::uint32_t kKindMask = 0xF000;
constexpr std::uint32_t kSubmoduleKind = 0xE000;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kNameLengthMask = 0x0FFF;

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// Where the entry that starts at `at` ends, or nothing when it runs past
// `end`. Version 4 writes each name as how much of the previous one to drop
// (a varint) and the rest ended by NUL, with no padding; the others pad the
// entry with NULs to a multiple of eight.
std::optional<std::size_t> entry_end(std::string_view bytes, std::size_t at, std::size_t end,
                                     std::uint32_t version) {
  if (at + kNameAt > end) return std::nullopt;
  std::uint16_t flags = be16(bytes, at + kFlagsAt);
  std::size_t name = at + kNameAt + (version >= 3 && (flags & kExtendedFlag) ? 2 : 0);
  if (version == 4) {
    while (name < end && (static_cast<unsigned char>(bytes[name]) & 0x80)) ++name;
    std::size_t nul = bytes.find('\0', name + 1);
    if (name >= end || nul == std::string_view::npos || nul >= end) return std::nullopt;
    return nul + 1;
  }
  std::size_t length = flags & kNameLengthMask;
  if (length == kNameLengthMask) {
    std::size_t nul = bytes.find('\0', name);
    if (nul == std::string_view::npos || nul >= end) return std::nullopt;
    length = nul - name;
  }
  std::size_t padded = at + ((name - at + length + 8) & ~std::size_t{7});
  if (padded > end) return std::nullopt;
  return padded;
}

}  // namespace

std::optional<IndexShape> index_shape(std::string_view bytes) {
  if (bytes.size() < kHeader + kIdSize || !bytes.starts_with("DIRC")) return std::nullopt;
  std::uint32_t version = be32(bytes, 4);
  if (version < 2 || version > 4) return std::nullopt;
  std::uint32_t count = be32(bytes, 8);
  std::size_t end = bytes.size() - kIdSize;
  IndexShape shape;
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto next = entry_end(bytes, at, end, version);
    if (!next) return std::nullopt;
    if ((be32(bytes, at + kModeAt) & kKindMask) == kSubmoduleKind) shape.submodules = true;
    at = *next;
  }
  while (at < end) {
    if (at + 8 > end) return std::nullopt;
    std::size_t size = be32(bytes, at + 4);
    if (size > end - at - 8) return std::nullopt;
    shape.extensions.emplace_back(bytes.substr(at, 4));
    at += 8 + size;
  }
  return shape;
}

}  // namespace tarnel::git
