#pragma once
// The small text steps of HTTP heads, addresses and links, which work on
// ASCII only: words found without regard to case, white space trimmed,
// numbers with an optional leading "+".

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnel::tolva_client::ascii {

bool contains_ignoring_case(std::string_view text, std::string_view word);
std::string_view trim(std::string_view text);
// Digits of `base` (10 or 16) with one optional leading "+", that fit 64
// bits; nothing for an empty text, a lone "+" or any other character.
std::optional<std::uint64_t> number(std::string_view text, unsigned base = 10);

}  // namespace tarnel::tolva_client::ascii
