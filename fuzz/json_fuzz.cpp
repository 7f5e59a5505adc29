// Parses any bytes; what parses must print and parse back to the same value,
// in both the compact and the indented form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tarnel::Json::parse(text);
  if (!parsed) return 0;
  std::string compact = parsed->to_string();
  auto again = tarnel::Json::parse(compact);
  if (!again || !(*again == *parsed) || again->to_string() != compact) std::abort();
  auto from_pretty = tarnel::Json::parse(parsed->pretty("\t"));
  if (!from_pretty || !(*from_pretty == *parsed)) std::abort();
  return 0;
}
