// Reads arbitrary bytes as a peer message: the first byte picks the kind,
// the rest is the payload. An accepted message encodes to bytes whose header
// passes and whose payload reads back to the same message.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lan/message.h"

using tarnel::lan::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto message = Message::payload(data[0], {data + 1, size - 1});
  if (!message) return 0;
  auto bytes = message->encode();
  auto head = Message::head(std::span<const std::uint8_t, 12>(bytes.data(), 12));
  if (!head || head->kind != data[0]) __builtin_trap();
  auto again = Message::payload(head->kind, std::span(bytes).subspan(12));
  if (!again || !(*again == *message)) __builtin_trap();
  return 0;
}
