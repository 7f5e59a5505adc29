// Parses arbitrary bytes as a request head of the cache server and checks
// that an accepted head is one the routes can trust: a path of plain
// segments, at most 64 headers, names in lower case, one host.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ddc/http/head.h"

using namespace tarnel::ddc::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto head = parse_head(std::span(data, size), 8577);
  if (!head) {
    if (head.error().message.empty() || head.error().status < 400) __builtin_trap();
    return 0;
  }
  if (head->headers.size() > 64 || !head->header("host")) __builtin_trap();
  for (const auto& [name, value] : head->headers) {
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
  }
  for (const std::string& segment : head->path) {
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > 512) __builtin_trap();
    if (segment.find('/') != std::string::npos || segment.find('%') != std::string::npos) __builtin_trap();
  }
  if (head->length > kMostBodyLen || (head->chunked && head->length != 0)) __builtin_trap();
  return 0;
}
