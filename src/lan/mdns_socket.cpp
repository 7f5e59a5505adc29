/*
 * Opens the group's socket and filters what arrives; the IPv4 test runs first, so `ipv4()` is read
 * only from an IPv4 sender.
 */
#include "lan/mdns_socket.h"

#include "lan/mdns.h"

namespace tarnel::lan {

std::expected<platform::UdpSocket, std::error_code> mdns_socket(platform::Ipv4 interface) {
  return platform::UdpSocket::multicast(mdns::kGroup, mdns::kPort, interface);
}

bool from_local_link(const platform::Datagram& datagram) {
  return datagram.from.is_v4() &&
         platform::on_interface_subnet(datagram.interface_index, datagram.from.ipv4());
}

}  // namespace tarnel::lan
