#pragma once
// The UDP socket through which a beacon and a discoverer share the mDNS
// group, and the rule of which packets they believe.

#include <expected>
#include <system_error>

#include "platform/udp.h"

namespace tarnel::lan {

// Bound to 0.0.0.0:5353 beside the system's own responder and other beacons
// and discoverers, a member of 224.0.0.251 on `interface` (0.0.0.0: any).
std::expected<platform::UdpSocket, std::error_code> mdns_socket(platform::Ipv4 interface);

// Only a packet from the subnet of the interface it arrived on is taken
// (RFC 6762 section 11): a question routed or spoofed from afar would turn a
// beacon into a reflector and give away where this computer serves.
bool from_local_link(const platform::Datagram& datagram);

}  // namespace tarnel::lan
