// Parses any bytes; what parses must print and parse back to the same value,
// in both the compact and the indented form. The bytes themselves, put into a
// string and a key as outside bytes are, must print as a document that reads
// back, each byte that is not UTF-8 as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "text/text.h"

namespace {

void expect_printed_bytes_read_back(std::string_view bytes) {
  const tarnel::Json made = tarnel::Json::obj({{bytes, tarnel::Json::str(bytes)}});
  const std::string text = tarnel::text::utf8_lossy(bytes);
  const tarnel::Json expected = tarnel::Json::obj({{text, tarnel::Json::str(text)}});
  auto compact = tarnel::Json::parse(made.to_string());
  auto pretty = tarnel::Json::parse(made.pretty("\t"));
  if (!compact || !(*compact == expected) || !pretty || !(*pretty == expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_printed_bytes_read_back(text);
  auto parsed = tarnel::Json::parse(text);
  if (!parsed) return 0;
  std::string compact = parsed->to_string();
  auto again = tarnel::Json::parse(compact);
  if (!again || !(*again == *parsed) || again->to_string() != compact) std::abort();
  auto from_pretty = tarnel::Json::parse(parsed->pretty("\t"));
  if (!from_pretty || !(*from_pretty == *parsed)) std::abort();
  return 0;
}
