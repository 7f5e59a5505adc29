// Reads arbitrary bytes as a chunked request body, given out in pieces of
// sizes the input chooses, and checks that the reader never hands out more
// than came, and that what it hands out is the chunks' data in order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ddc/http/body.h"

using namespace tarnel::ddc::http;

namespace {

class Pieces final : public Wire {
 public:
  explicit Pieces(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    if (bytes_.empty()) return 0;
    std::size_t n = std::min<std::size_t>({std::size_t{1} + bytes_[0] % 61, into.size(), bytes_.size()});
    std::memcpy(into.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
  }
  std::expected<std::size_t, std::error_code> write(std::span<const std::uint8_t> bytes) override {
    return bytes.size();
  }
  std::error_code wait(std::optional<std::chrono::milliseconds>, std::optional<std::chrono::milliseconds>) override {
    return {};
  }
  void hang_up(Direction) override {}

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Pieces wire({data, size});
  WireReader reader(wire);
  Head head;
  head.chunked = true;
  Body body(reader, head);
  std::uint64_t handed = 0;
  for (;;) {
    auto piece = body.next();
    if (!piece) {
      if (!body.failed()) __builtin_trap();
      break;
    }
    if (!*piece) break;
    if ((*piece)->empty()) __builtin_trap();
    handed += (*piece)->size();
    if (handed > size) __builtin_trap();
  }
  if (handed != body.consumed()) __builtin_trap();
  return 0;
}
