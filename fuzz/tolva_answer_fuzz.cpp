// Reads arbitrary bytes as an HTTP/1.1 answer over a stream that gives them
// out in small pieces, with and without keeping a body that breaks off, and
// checks that no body grows past the limit or past the bytes given; also
// parses the bytes as a head alone and as heads that curl dumped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tolva_client/answer.h"
#include "tolva_client/send.h"

using namespace tarnel::tolva_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::size_t piece = size ? 1 + data[0] % 64 : 1;
  for (bool keep : {false, true}) {
    MemorySource source(bytes, piece);
    Incoming<Source> in(source);
    SendOptions options;
    options.keep_partial = keep;
    std::size_t last = 0;
    options.on_part = [&](std::span<const std::uint8_t> so_far) {
      if (so_far.size() < last && !keep) __builtin_trap();
      last = so_far.size();
    };
    auto reply = read_answer_body(in, false, options);
    if (reply && (reply->body.size() > size || reply->body.size() > kMaxBody)) __builtin_trap();
  }
  (void)parse_head(bytes);
  (void)parse_head(last_head(as_text(bytes)));
  return 0;
}
