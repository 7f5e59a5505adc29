// Reads arbitrary bytes as a roots record. An accepted record prints to a
// text that reads back to the same record, and merging it with itself
// changes none of its lists.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "workspace/keep/needs.h"

using tarnel::workspace::keep::Needs;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto needs = Needs::decode({data, size});
  if (!needs) return 0;
  const std::string text = needs->encode();
  auto again = Needs::decode(bytes_of(text));
  if (!again || again->encode() != text) __builtin_trap();
  Needs merged = Needs::with(*again, *again);
  if (merged.commits != again->commits || merged.under != again->under ||
      merged.held != again->held || merged.stood != again->stood) {
    __builtin_trap();
  }
  return 0;
}
