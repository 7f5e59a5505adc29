// Runs the live line's reading loop over arbitrary bytes given out in small
// pieces, with time-outs at places the input chooses, and checks that every
// event it hands over came from a whole message and that it answers only
// with frames it may send: masked, and control frames (a pong echoing a
// ping) no longer than 125 bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tolva_client/live.h"

using namespace tarnel::tolva_client;

namespace {

// Gives out the input in pieces; a piece length of 0 is a read time-out.
class Pieces : public Source {
 public:
  explicit Pieces(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    if (bytes_.empty()) return 0;
    std::size_t n = bytes_[0] % 97;
    bytes_ = bytes_.subspan(1);
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    n = std::min({n, into.size(), bytes_.size()});
    std::copy_n(bytes_.begin(), n, into.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  Line line([&](std::span<const std::uint8_t> frame) {
    if (frame.size() < 6 || (frame[1] & 0x80) == 0) __builtin_trap();  // always masked
    if ((frame[0] & 0x08) && (frame[1] & 0x7F) > 125) __builtin_trap();  // short control frames
    written += frame.size();
    return std::error_code();
  }, [] {});
  Pieces source({data, size});
  Incoming<Source> in(source);
  (void)read_line(in, line, [&](LiveEvent event) {
    if (std::holds_alternative<Closed>(event.value)) __builtin_trap();
  });
  if (written > 2 * size + 64 * (size + 1)) __builtin_trap();

  MemorySource whole({data, size}, 5);
  Incoming<Source> frames(whole);
  while (auto frame = read_frame(frames)) {
    if (!*frame) break;
    if ((*frame)->payload.size() > size) __builtin_trap();
  }
  return 0;
}
