#pragma once
// SHA-256 (FIPS 180-4), URL-safe base64 and random bytes: what the browser
// sign-in needs for its PKCE verifier, state and S256 challenge (RFC 7636).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include "platform/try.h"

namespace tarnel::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest hash(std::span<const std::uint8_t> bytes);
Digest hash(std::string_view text);

// RFC 4648 section 5 alphabet, no "=" padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// Fills `out` from /dev/urandom; the error is the operating system's.
std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out);

// Only the two sizes the sign-in draws: 32 bytes of verifier, 24 of state.
template <std::size_t N>
requires(N == 24 || N == 32) std::expected<std::array<std::uint8_t, N>, std::error_code> random() {
  std::array<std::uint8_t, N> bytes{};
  TARNEL_TRY(fill_random(bytes));
  return bytes;
}

}  // namespace tarnel::sha256
