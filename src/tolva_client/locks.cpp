#include "tolva_client/locks.h"

#include <cstdint>

#include "text/text.h"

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

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = next_code_point(text);
    if (!is_white_space(cp)) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::optional<std::string> required_text(const Json& lock, std::string_view key) {
  const Json* value = lock.get(key);
  if (value == nullptr || !value->as_str()) return std::nullopt;
  std::string text = plain(*value->as_str());
  if (is_blank(text)) return std::nullopt;
  return text;
}

// Plain decimal digits whose value is above 0 and fits 64 unsigned bits.
std::optional<std::uint64_t> positive_whole_number(const Json& value) {
  const Json::NumberText* number = value.if_number();
  if (number == nullptr || number->text.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (char c : number->text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  if (result == 0) return std::nullopt;
  return result;
}

}  // namespace

std::string plain(std::string_view text) { return text::plain(text); }

std::optional<cas::LockSpec> lock_from_json(const Json& value) {
  auto id = required_text(value, "id");
  auto target = required_text(value, "target");
  auto work = required_text(value, "work");
  if (!id || !target || !work) return std::nullopt;
  cas::LockSpec lock;
  lock.id = std::move(*id);
  lock.target = std::move(*target);
  lock.work = std::move(*work);
  if (const Json* owner = value.get("owner"); owner != nullptr && owner->as_str()) {
    lock.owner = plain(*owner->as_str());
  }
  const Json* kind = value.get("kind");
  lock.saved = kind != nullptr && kind->as_str() == "saved";
  if (const Json* acquired = value.get("acquired_unix_secs"); acquired != nullptr) {
    lock.acquired = positive_whole_number(*acquired).value_or(0);
  }
  return lock;
}

Json lock_to_json(const cas::LockSpec& lock) {
  return Json::obj({{"id", Json(lock.id)},
                    {"target", Json(lock.target)},
                    {"work", Json(lock.work)},
                    {"owner", Json(lock.owner)},
                    {"kind", Json(lock.saved ? "saved" : "claimed")},
                    {"acquired_unix_secs", Json::number(std::to_string(lock.acquired))}});
}

}  // namespace tarnel::tolva_client
