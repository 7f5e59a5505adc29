#pragma once
// SHA-256 (FIPS 180-4), URL-safe base64 and random bytes: what the browser
// sign-in needs for its PKCE verifier, state and S256 challenge (RFC 7636).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include "platform/try.h"

namespace tarnel::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest hash(std::span<const std::uint8_t> bytes);
Digest hash(std::string_view text);

// The digest of bytes that come in pieces.
class Hasher {
 public:
  void update(std::span<const std::uint8_t> bytes);
  Digest finish() const;

 private:
  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

// The digest of a file's bytes, read a piece at a time; the error is the
// operating system's.
std::expected<Digest, std::error_code> hash_file(const std::filesystem::path& path);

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
