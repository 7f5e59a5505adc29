/*
 * Compares the callback's state in full and settles which error a refusal carries.
 */
#include "account/callback_checks.h"

namespace tarnel::account {

bool same_state(std::optional<std::string> given, std::string_view expected) {
  // Leaving early here gives away only the length.
  if (!given || given->size() != expected.size()) return false;
  unsigned char differences = 0;
  for (std::size_t at = 0; at < expected.size(); ++at) {
    // A differing bit, once set, stays set.
    differences |= static_cast<unsigned char>((*given)[at] ^ expected[at]);
  }
  return differences == 0;
}

std::string error_or_invalid_request(std::optional<std::string> error) {
  if (error && !error->empty()) return std::move(*error);
  return "invalid_request";
}

}  // namespace tarnel::account
