#pragma once
// Git's loose objects as the git view writes them, without running git: an
// object is its kind ("blob", "tree" or "commit"), a space, the payload's
// length in decimal and a NUL, then the payload; its id is the SHA-1 of
// those bytes, and its file holds them as one zlib stream at level 6.
// Also the payloads of trees and commits, byte for byte as git makes them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "sha1/sha1.h"

namespace tarnel::git_bridge {

using ObjectId = sha1::Digest;

inline constexpr std::string_view kBlob = "blob";
inline constexpr std::string_view kTree = "tree";
inline constexpr std::string_view kCommit = "commit";

// Git's modes of the entries the view writes.
inline constexpr std::uint32_t kModeFile = 0100644;
inline constexpr std::uint32_t kModeExecutable = 0100755;
inline constexpr std::uint32_t kModeFolder = 040000;

// 40 lower-case hexadecimal digits.
std::string hex_of(const ObjectId& id);
// Exactly 40 hexadecimal digits of either case; nothing for any other text.
std::optional<ObjectId> id_of_hex(std::string_view text);

// The header and the payload.
platform::Bytes object_bytes(std::string_view kind, std::span<const std::uint8_t> payload);

// One entry of one folder's tree: a file (its own mode) or a folder
// (kModeFolder), named without its folder.
struct TreeItem {
  std::string name;
  std::uint32_t mode = kModeFile;
  ObjectId id{};
};
// A mode as a tree spells it: octal, without leading zeros.
std::string mode_in_octal(std::uint32_t mode);

// The entries sorted as git sorts them (by name, a folder's name read with
// "/" after it), each as the mode in octal without leading zeros, a space,
// the name, a NUL and the 20 bytes of the id.
platform::Bytes tree_payload(std::vector<TreeItem> items);

// What a commit of the view says.
struct CommitFields {
  ObjectId tree{};
  std::optional<ObjectId> parent;
  std::string name;
  std::string email;
  std::int64_t time = 0;  // seconds since 1970
  std::string message;
};
// What is written for a version whose name or e-mail is empty once
// cleaned as git cleans them (git refuses an empty name).
inline constexpr std::string_view kNoName = "nobody";
inline constexpr std::string_view kNoEmail = "nobody@localhost";
// "tree", the parent when there is one, author and committer (the same
// signature at +0000), an empty line and the message, every line ending
// with a line feed, byte for byte what `git commit-tree` writes for them:
// names and e-mails lose NULs and are cleaned as git cleans them
// (commit_text.h); the message is trimmed of white space at both ends and
// loses every NUL; bytes git does not take as UTF-8 are read as Latin-1.
std::string commit_payload(const CommitFields& fields);

}  // namespace tarnel::git_bridge
