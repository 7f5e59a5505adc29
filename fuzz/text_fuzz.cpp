// Wording helpers, trailers and pattern pieces on arbitrary bytes: nothing
// may crash or read out of bounds, and a slug keeps its shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "names/names.h"
#include "text/text.h"
#include "verbs/ossel/migrate/trailers.h"

namespace {

void check_slug_shape(const std::string& slug) {
  if (slug.size() > 40) __builtin_trap();
  // An empty slug is allowed, and front() and back() must not be called on it.
  if (!slug.empty() && (slug.front() == '-' || slug.back() == '-')) __builtin_trap();
  if (slug.find("--") != std::string::npos) __builtin_trap();
  for (char c : slug) {
    // Only ASCII passes, so the 40 bytes allowed above are also 40 characters.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_slug_shape(text::slug(input));
  (void)text::humanize(input);
  (void)text::capitalize(input);
  (void)text::split_message(input);
  (void)text::tail(input, size % 7);
  (void)text::extname(input);
  if (text::trim(input).size() > input.size()) __builtin_trap();
  (void)verbs::ossel::migrate::trailer(input, "Tarnel-Branch");
  (void)names::branch_name_ok(input);

  // Each byte becomes one code point, with no UTF-8 decoding; going through unsigned char makes
  // byte 0xE9 U+00E9 rather than a sign-extended value.
  std::u32string pattern;
  for (unsigned char c : input) pattern += static_cast<char32_t>(c);
  for (std::size_t at = 0; at < pattern.size();) {
    const names::PatternPiece piece = names::pattern_piece(pattern, at);
    // A piece of length 0 would keep this loop from ending, and a longer one must not claim
    // characters past the end: at 3 of 5, only a length of 1 or 2 passes.
    if (piece.length == 0 || at + piece.length > pattern.size()) __builtin_trap();
    (void)piece.test.matches(U'/');
    at += piece.length;
  }
  return 0;
}
