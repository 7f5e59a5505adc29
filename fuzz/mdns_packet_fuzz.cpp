// Reads arbitrary bytes as an mDNS packet heard on the group, as the beacon
// and discovery do: refused or read, never a crash or an over-read; every
// instance it names is named by an SRV record of a response.

#include <cstddef>
#include <cstdint>

#include "lan/mdns.h"

namespace mdns = tarnel::lan::mdns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto packet = mdns::parse({data, size});
  if (!packet) return 0;
  (void)mdns::asks_for_service(*packet);
  auto heard = mdns::peers_in(*packet, {10, 0, 0, 1});
  if (!heard.empty() && !packet->response) __builtin_trap();
  for (const auto& one : heard) {
    if (one.address.port() == 0) __builtin_trap();
  }
  return 0;
}
