// Walks arbitrary bytes as a compact-binary object and feeds them to the
// compressed-buffer check in pieces: the walk stays within its bounds, and
// the one object the server writes always walks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ddc/compact.h"

using namespace tarnel::ddc::compact;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto found = named(bytes)) {
    if (found->objects.size() + found->binaries.size() > kMostAttachments + 1) __builtin_trap();
    if ((found->objects.size() + found->binaries.size()) * 20 > size) __builtin_trap();
    auto needs = list_of_hashes("needs", found->binaries);
    auto again = named(needs);
    if (!again || !again->binaries.empty() || !again->objects.empty()) __builtin_trap();
  }
  IoHash expected{};
  if (size >= 52) std::copy_n(data + 32, expected.size(), expected.begin());
  Checking whole(expected);
  whole.see(bytes);
  Checking pieces(expected);
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(1 + data[at] % 23, size - at);
    pieces.see(bytes.subspan(at, n));
    at += n;
  }
  if (whole.is_one() != pieces.is_one() || whole.failed() != pieces.failed()) __builtin_trap();
  if (size < kHeaderSize && (whole.failed() || whole.is_one())) __builtin_trap();
  return 0;
}
