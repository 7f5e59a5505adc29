/*
 * Turns the host name into a short printable label, so "studio.local" gives "studio" and ".local"
 * gives "A computer".
 */
#include "account/computer_name.h"

#include "platform/host_name.h"
#include "text/text.h"

namespace tarnel::account {
namespace {

constexpr std::size_t kLongestName = 64;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::string computer_name() { return computer_name_of(platform::host_name()); }

std::string computer_name_of(std::string_view host_name) {
  const std::string readable = text::utf8_lossy(host_name);
  const std::string_view before_domain = std::string_view(readable).substr(0, readable.find('.'));
  std::string kept;
  std::size_t characters = 0;
  // The limit counts kept characters, not bytes, and each is copied whole, so no UTF-8 sequence is
  // cut. Trimming comes afterwards and may shorten the name further.
  for (std::size_t at = 0; at < before_domain.size() && characters < kLongestName;) {
    const text::Utf8Char one = text::char_at(before_domain, at);
    if (!is_control(one.c)) {
      kept.append(before_domain.substr(at, one.length));
      ++characters;
    }
    at += one.length;
  }
  const std::string_view trimmed = text::trim(kept);
  return trimmed.empty() ? "A computer" : std::string(trimmed);
}

}  // namespace tarnel::account
