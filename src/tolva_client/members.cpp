#include "tolva_client/members.h"

#include <utility>

namespace tarnel::tolva_client {
namespace {

// The code point at the start of `text` and its length in bytes; a byte that
// does not start a well-formed sequence counts as one unknown code point.
std::pair<std::uint32_t, std::size_t> next_code_point(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || len > text.size()) return {0xFFFD, 1};
  if (len == 1) return {lead, 1};
  std::uint32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = cp << 6 | (byte(i) & 0x3F);
  }
  return {cp, len};
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

const std::string* string_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  return value ? value->if_string() : nullptr;
}

}  // namespace

std::string plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [cp, len] = next_code_point(text);
    bool control = (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
    if (!control) out.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = next_code_point(text);
    if (!is_white_space(cp)) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const std::string* value = string_of(object, key);
  if (value == nullptr) return std::nullopt;
  std::string text = plain(*value);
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
  return number && *number > 0 ? static_cast<std::uint64_t>(*number) : 0;
}

Json string_list(const std::vector<std::string>& texts) {
  Json::Array elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.emplace_back(text);
  return Json::array(std::move(elements));
}

}  // namespace tarnel::tolva_client
