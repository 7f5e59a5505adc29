/*
 * Turns ids, trees and commits into the exact bytes git hashes, and hexadecimal text back into
 * ids. tree_payload and commit_payload make only the payload; object_bytes puts the header before
 * it. Nothing here touches the disk or keeps state, so equal input gives equal bytes and thus the
 * same object id.
 */
#include "git_bridge/objects.h"

#include <algorithm>

#include "git_bridge/commit_text.h"
#include "text/text.h"

namespace tarnel::git_bridge {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A folder sorts as if its name ended with "/", so "a.b" < "a/" < "a0".
std::string sort_key(const TreeItem& item) {
  return item.mode == kModeFolder ? item.name + "/" : item.name;
}

std::string without_nul(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != '\0') kept.push_back(c);
  }
  return kept;
}

std::string signature(const CommitFields& fields) {
  std::string name = ident_part(fields.name);
  if (name.empty()) name = kNoName;
  std::string email = ident_part(fields.email);
  if (email.empty()) email = kNoEmail;
  return gits_utf8(name) + " <" + gits_utf8(email) + "> " + std::to_string(fields.time) + " +0000";
}

}  // namespace

std::string hex_of(const ObjectId& id) {
  std::string text;
  text.reserve(40);
  for (std::uint8_t byte : id) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::optional<ObjectId> id_of_hex(std::string_view text) {
  // The length check keeps both reads below inside the text: the last byte, 19, uses characters 38
  // and 39.
  if (text.size() != 40) return std::nullopt;
  ObjectId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = digit_value(text[2 * i]);
    const int low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The pair "af" gives 10 * 16 + 15 = 175.
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

platform::Bytes object_bytes(std::string_view kind, std::span<const std::uint8_t> payload) {
  // The length counts the payload alone: a blob of five bytes starts with "blob 5" and a NUL.
  const std::string header = std::string(kind) + " " + std::to_string(payload.size());
  platform::Bytes bytes;
  bytes.reserve(header.size() + 1 + payload.size());
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::string mode_in_octal(std::uint32_t mode) {
  std::string digits;
  // Digits come lowest first and go in at the front, so 040000 becomes "40000". The test stands at
  // the end so that mode 0 still gives "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return digits;
}

platform::Bytes tree_payload(std::vector<TreeItem> items) {
  // Strings compare as unsigned bytes, so names with bytes above 127 sort after ASCII ones, as git
  // expects. The list is taken by value, which leaves the caller's order alone.
  std::ranges::sort(items,
                    [](const TreeItem& a, const TreeItem& b) { return sort_key(a) < sort_key(b); });
  platform::Bytes payload;
  for (const TreeItem& item : items) {
    const std::string head = mode_in_octal(item.mode) + " " + item.name;
    payload.insert(payload.end(), head.begin(), head.end());
    payload.push_back(0);
    // The id goes in as 20 raw bytes, not as hexadecimal, with nothing between it and the next
    // entry.
    payload.insert(payload.end(), item.id.begin(), item.id.end());
  }
  return payload;
}

std::string commit_payload(const CommitFields& fields) {
  std::string payload = "tree " + hex_of(fields.tree) + "\n";
  if (fields.parent) payload += "parent " + hex_of(*fields.parent) + "\n";
  // Both lines share one signature built from the fields and not from the clock, so writing the
  // same version on the same parent again gives the same id.
  const std::string who = signature(fields);
  payload += "author " + who + "\n";
  payload += "committer " + who + "\n";
  payload += "\n";
  payload += gits_utf8(without_nul(text::trim(fields.message))) + "\n";
  return payload;
}

}  // namespace tarnel::git_bridge
