#pragma once
// Needs: the roots record of one game folder, kept in the store as
// roots/<32 hex>: what the folder's work still needs from the store. Which
// ids go into which list is the hosted backend's choice; the record only
// stores, merges and reads them.
//
// The file is UTF-8 JSON printed with one tab per level and a final line
// feed, members in this order:
//   "format": 1, "folder": text, "game": text, "written": integer,
//   "commits", "under", "held": arrays of 64-digit lower-case hex ids,
//   sorted without repeats,
//   "held_files": array of hex FileSpec byte forms (90 or 154 digits), in
//   the record's order,
//   "stood": as "commits".
// Two writers of one record each write a whole file; the last rename wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "platform/bytes.h"

namespace tarnel::workspace::keep {

inline constexpr const char* kRootsContext = "tarnel.ossel.workspace.roots.v1";
inline constexpr std::uint64_t kMaxRecordLen = 16777216;
// The hex form of the longest FileSpec byte form.
inline constexpr std::size_t kMaxHexLen = 2 * cas::FileSpec::kLenWithRecipe;

struct Needs {
  std::string folder;
  std::string game;  // server, team and game joined by "/"
  std::vector<cas::Hash32> commits;
  std::vector<cas::Hash32> under;
  std::vector<cas::Hash32> held;
  std::vector<cas::FileSpec> held_files;
  std::vector<cas::Hash32> stood;
  std::uint64_t written = 0;  // seconds since 1970

  // The record's file name: 32 hex digits of the hash of the folder's path,
  // made absolute with every link resolved (as given when that fails).
  static std::string id_of(const std::filesystem::path& folder);
  // The folder's record, or nothing when there is none or it cannot be read
  // or decoded; the caller then writes a new one.
  static std::optional<Needs> read(const std::filesystem::path& root,
                                   const std::filesystem::path& folder);
  static std::optional<Needs> decode(std::span<const std::uint8_t> bytes);
  // The file's text.
  std::string encode() const;
  // Writes the record flushed to disk, whatever the store's own setting.
  std::expected<void, std::error_code> write(const std::filesystem::path& root,
                                             const std::filesystem::path& folder) const;
  // The union of a stored record and a newly made one: folder and game from
  // the new one, the later time, every id and file of both.
  static Needs with(const Needs& stored, const Needs& made);

  friend bool operator==(const Needs&, const Needs&) = default;
};

// The wall clock in whole seconds since 1970; 0 before 1970.
std::uint64_t now_secs();

// Lower-case hex of bytes.
std::string hex(std::span<const std::uint8_t> bytes);
// Hex of either case back to bytes; nothing for a text longer than 154
// characters, of odd length, or with a character that is not a hex digit.
std::optional<platform::Bytes> unhex(std::string_view text);

}  // namespace tarnel::workspace::keep
