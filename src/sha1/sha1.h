#pragma once
// SHA-1 (FIPS 180-4), only where git or a published protocol asks for it;
// the store's own ids are BLAKE3.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnel::sha1 {

using Digest = std::array<std::uint8_t, 20>;

Digest digest(std::span<const std::uint8_t> bytes);

// The five state words in order, each as eight lower-case hexadecimal digits.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view text);

}  // namespace tarnel::sha1
