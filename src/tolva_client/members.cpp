/*
 * Reads members out of JSON objects for the server-answer readers, and builds one kind of array
 * for writing. The string readers look a member up through one shared helper that yields nothing
 * for a missing or non-string value, and each then settles what absence becomes: nothing or an
 * empty text. Texts meant for display are cleaned on the way, while raw texts and commit ids are
 * taken as received.
 */
#include "tolva_client/members.h"

#include <utility>

#include "text/text.h"

namespace tarnel::tolva_client {
namespace {

const std::string* string_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  return value ? value->if_string() : nullptr;
}

}  // namespace

std::string plain(std::string_view text) { return text::plain(text); }

// Steps by the decoded length of each character, so a space of several bytes is judged whole; an
// empty text never enters the loop and counts as blank.
bool is_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    text::Utf8Char c = text::char_at(text, at);
    if (!text::is_space(c.c)) return false;
    at += c.length;
  }
  return true;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const std::string* value = string_of(object, key);
  if (value == nullptr) return std::nullopt;
  std::string text = plain(*value);
  // Tested after cleaning: a text of only control characters and spaces must count as absent too.
  if (is_blank(text)) return std::nullopt;
  return text;
}

std::string text_or_empty(const Json& object, std::string_view key) {
  const std::string* value = string_of(object, key);
  return value ? plain(*value) : std::string();
}

std::string raw_text(const Json& object, std::string_view key) {
  const std::string* value = string_of(object, key);
  return value ? *value : std::string();
}

std::vector<std::string> plain_list(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* member = object.get(key);
  const Json::Array* elements = member ? member->if_array() : nullptr;
  if (elements == nullptr) return out;
  for (const Json& element : *elements) {
    if (const std::string* text = element.if_string()) out.push_back(plain(*text));
  }
  return out;
}

std::optional<cas::Hash32> commit_id_member(const Json& object, std::string_view key) {
  const std::string* value = string_of(object, key);
  if (value == nullptr) return std::nullopt;
  return cas::Hash32::from_hex(*value);
}

std::uint64_t count_member(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  if (value == nullptr) return 0;
  auto number = value->as_i64();
  // Zero, negative and unreadable numbers all give 0, so callers cannot tell them from a missing
  // member.
  return number && *number > 0 ? static_cast<std::uint64_t>(*number) : 0;
}

Json string_list(const std::vector<std::string>& texts) {
  Json::Array elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.emplace_back(text);
  return Json::array(std::move(elements));
}

}  // namespace tarnel::tolva_client
