#include "git/index_shape.h"

#include <algorithm>
#include <charconv>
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
// Assume-unchanged, the extended flags and the merge stage.
constexpr std::uint16_t kMarkingFlags = 0x8000 | kExtendedFlag | 0x3000;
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

// Makes `name` the name of the entry that starts at `at` (whose end
// entry_end found) from the previous entry's, which it holds: version 4
// keeps only what differs from it. False for a name that drops more than
// the previous one had.
bool read_entry_name(std::string_view bytes, std::size_t at, std::size_t next,
                     std::uint32_t version, std::string& name) {
  std::uint16_t flags = be16(bytes, at + kFlagsAt);
  std::size_t from = at + kNameAt + (version >= 3 && (flags & kExtendedFlag) ? 2 : 0);
  if (version != 4) {
    name.assign(bytes.substr(from, std::min(bytes.find('\0', from), next) - from));
    return true;
  }
  // git's varint: seven bits a byte, most significant first, each byte
  // after the first adding one.
  std::uint64_t dropped = static_cast<unsigned char>(bytes[from]) & 0x7F;
  while (static_cast<unsigned char>(bytes[from]) & 0x80) {
    if (dropped > name.size()) return false;
    ++from;
    dropped = ((dropped + 1) << 7) | (static_cast<unsigned char>(bytes[from]) & 0x7F);
  }
  if (dropped > name.size()) return false;
  ++from;
  name.resize(name.size() - dropped);
  name.append(bytes.substr(from, next - 1 - from));
  return true;
}

struct Header {
  std::uint32_t version = 0;
  std::uint32_t count = 0;
  std::size_t end = 0;  // where the trailing id begins
};

std::optional<Header> header_of(std::string_view bytes) {
  if (bytes.size() < kHeader + kIdSize || !bytes.starts_with("DIRC")) return std::nullopt;
  Header header{be32(bytes, 4), be32(bytes, 8), bytes.size() - kIdSize};
  if (header.version < 2 || header.version > 4) return std::nullopt;
  return header;
}

// The signatures of the extensions from `at` to the end.
std::optional<std::vector<std::string>> extensions_from(std::string_view bytes, std::size_t at,
                                                        std::size_t end) {
  std::vector<std::string> extensions;
  while (at < end) {
    if (at + 8 > end) return std::nullopt;
    std::size_t size = be32(bytes, at + 4);
    if (size > end - at - 8) return std::nullopt;
    extensions.emplace_back(bytes.substr(at, 4));
    at += 8 + size;
  }
  return extensions;
}

// The index's cache of folder trees ("TREE"): for its first folder, the
// top, "" NUL, how many entries it covers ("-1" when it no longer holds),
// a space, how many folders below it, a line feed, then its tree's id.
std::optional<std::string> whole_tree(std::string_view extension, std::uint32_t count) {
  if (!extension.starts_with(std::string_view("\0", 1))) return std::nullopt;
  std::size_t space = extension.find(' ');
  std::size_t line = extension.find('\n');
  if (space == std::string_view::npos || line == std::string_view::npos || space > line)
    return std::nullopt;
  std::int64_t covered = -1;
  auto [end, error] = std::from_chars(extension.data() + 1, extension.data() + space, covered);
  if (error != std::errc() || end != extension.data() + space || covered != count)
    return std::nullopt;
  if (extension.size() < line + 1 + kIdSize) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : extension.substr(line + 1, kIdSize)) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0xF];
  }
  return id;
}

IndexEntry entry_at(std::string_view bytes, std::size_t at, std::uint16_t flags) {
  IndexEntry entry;
  std::uint32_t* fields[] = {&entry.ctime_seconds, &entry.ctime_nanoseconds,
                             &entry.mtime_seconds, &entry.mtime_nanoseconds,
                             &entry.device,        &entry.inode,
                             &entry.mode,          &entry.user,
                             &entry.group,         &entry.size};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = be32(bytes, at + 4 * i);
  entry.marked = (flags & kMarkingFlags) != 0;
  return entry;
}

}  // namespace

std::optional<IndexShape> index_shape(std::string_view bytes) {
  std::optional<Header> header = header_of(bytes);
  if (!header) return std::nullopt;
  IndexShape shape;
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < header->count; ++i) {
    auto next = entry_end(bytes, at, header->end, header->version);
    if (!next) return std::nullopt;
    if ((be32(bytes, at + kModeAt) & kKindMask) == kSubmoduleKind) shape.submodules = true;
    at = *next;
  }
  std::optional<std::vector<std::string>> extensions = extensions_from(bytes, at, header->end);
  if (!extensions) return std::nullopt;
  shape.extensions = std::move(*extensions);
  return shape;
}

std::optional<std::vector<std::string>> index_paths_named(std::string_view bytes,
                                                          std::string_view name) {
  std::optional<Header> header = header_of(bytes);
  if (!header) return std::nullopt;
  std::vector<std::string> paths;
  std::string path;
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < header->count; ++i) {
    auto next = entry_end(bytes, at, header->end, header->version);
    if (!next || !read_entry_name(bytes, at, *next, header->version, path)) return std::nullopt;
    bool named = path.ends_with(name) &&
                 (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
    if (named) paths.push_back(path);
    at = *next;
  }
  std::optional<std::vector<std::string>> extensions = extensions_from(bytes, at, header->end);
  // A split index keeps most entries in another file, a sparse one whole
  // folders as one entry.
  if (!extensions || std::ranges::any_of(*extensions, [](const std::string& signature) {
        return signature == "link" || signature == "sdir";
      })) {
    return std::nullopt;
  }
  return paths;
}

std::optional<IndexEntries> index_entries(std::string_view bytes) {
  std::optional<Header> header = header_of(bytes);
  if (!header) return std::nullopt;
  IndexEntries read;
  read.entries.reserve(std::min<std::size_t>(header->count, bytes.size() / kNameAt));
  std::string path;
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < header->count; ++i) {
    auto next = entry_end(bytes, at, header->end, header->version);
    if (!next || !read_entry_name(bytes, at, *next, header->version, path)) return std::nullopt;
    read.entries.push_back(entry_at(bytes, at, be16(bytes, at + kFlagsAt)));
    read.entries.back().path = path;
    at = *next;
  }
  while (at < header->end) {
    if (at + 8 > header->end) return std::nullopt;
    std::size_t size = be32(bytes, at + 4);
    if (size > header->end - at - 8) return std::nullopt;
    std::string_view signature = bytes.substr(at, 4);
    if (signature == "link" || signature == "sdir") return std::nullopt;
    if (signature == "TREE") read.tree = whole_tree(bytes.substr(at + 8, size), header->count);
    at += 8 + size;
  }
  return read;
}

}  // namespace tarnel::git
