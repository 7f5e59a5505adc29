#pragma once
// The ways every reader of a coordination-server answer takes members of a
// JSON object. Nothing here fails: a member that does not read counts as
// absent, and the callers decide what absence means.
//
// Texts from the server go through `plain` before they are shown or kept, so
// that a server cannot move a terminal's cursor or hide text from a person.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "json/json.h"

namespace tarnel::tolva_client {

// `text` without its control characters: every character below 32 but tab
// and line feed, and every character from 127 to 159, is dropped.
std::string plain(std::string_view text);

// Whether the text holds only white space (or nothing).
bool is_blank(std::string_view text);

// A string member through `plain`; absent when missing, not a string, or
// blank after cleaning. The text is not trimmed.
std::optional<std::string> text_member(const Json& object, std::string_view key);

// As text_member, but a missing or non-string member is the empty text and
// a blank text stands as it was read.
std::string text_or_empty(const Json& object, std::string_view key);

// The member's string value unchanged (control characters kept), or the
// empty text. Only for account answers, whose readers keep raw texts.
std::string raw_text(const Json& object, std::string_view key);

// Each string element of an array member through `plain`, in order; other
// elements skipped; a missing or non-array member gives no texts.
std::vector<std::string> plain_list(const Json& object, std::string_view key);

// A string member that reads as 64 hexadecimal digits; else absent.
std::optional<cas::Hash32> commit_id_member(const Json& object, std::string_view key);

// A plain integer above 0 that fits a signed 64-bit number; else 0.
std::uint64_t count_member(const Json& object, std::string_view key);

// The elements of an array member, each through `read`; elements it refuses
// are skipped. A missing or non-array member gives no elements.
template <typename Read>
auto list_member(const Json& object, std::string_view key, Read&& read)
    -> std::vector<typename decltype(read(std::declval<const Json&>()))::value_type> {
  std::vector<typename decltype(read(std::declval<const Json&>()))::value_type> out;
  const Json* member = object.get(key);
  const Json::Array* elements = member ? member->if_array() : nullptr;
  if (elements == nullptr) return out;
  for (const Json& element : *elements) {
    if (auto value = read(element)) out.push_back(std::move(*value));
  }
  return out;
}

// A JSON array of string values, one per text, in order.
Json string_list(const std::vector<std::string>& texts);

}  // namespace tarnel::tolva_client
