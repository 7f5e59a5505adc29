#pragma once
// Scene files written out in tests as text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::testing {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string as_text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every LF made CR LF.
inline std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The text with its first `from` replaced; fails the test when it has none.
std::string replaced(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tarnel::testing

namespace tarnel::testing {

// Where two texts first differ, with some text around it; empty when equal.
std::string first_difference(std::string_view got, std::string_view want);

}  // namespace tarnel::testing
