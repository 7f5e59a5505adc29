#include "lan/discover.h"

#include <algorithm>

#include "lan/mdns_socket.h"
#include "platform/bytes.h"
#include "platform/udp.h"

namespace tarnel::lan {

using workspace::WorkspaceError;

workspace::WorkspaceResult<std::vector<mdns::Heard>> discover_on(std::chrono::milliseconds listen,
                                                                 platform::Ipv4 interface) {
  auto socket = mdns_socket(interface);
  // Without the shared port, a socket of its own still hears the answers
  // sent straight back to it.
  if (!socket) socket = platform::UdpSocket::bind(interface, 0);
  if (!socket) return std::unexpected(WorkspaceError::from_io(socket.error()));
  platform::Bytes question = mdns::query();
  if (auto failed = socket->send_to(platform::SocketAddress::v4(mdns::kGroup, mdns::kPort), question)) {
    return std::unexpected(WorkspaceError::from_io(failed));
  }
  std::vector<mdns::Heard> heard;
  // One byte more than a packet may hold, so that a longer one is seen and refused.
  platform::Bytes buffer(mdns::kMaxPacketLen + 1);
  auto end = std::chrono::steady_clock::now() + listen;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (auto failed = socket->set_read_timeout(std::min(left, kDiscoverWait))) {
      return std::unexpected(WorkspaceError::from_io(failed));
    }
    auto datagram = socket->receive(buffer);
    if (!datagram || !from_local_link(*datagram)) continue;
    auto packet = mdns::parse(std::span(buffer).first(datagram->size));
    if (!packet) continue;
    for (mdns::Heard& one : mdns::peers_in(*packet, datagram->from.ipv4())) {
      if (std::ranges::find(heard, one) == heard.end()) heard.push_back(std::move(one));
    }
  }
  return heard;
}

}  // namespace tarnel::lan
