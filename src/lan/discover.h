#pragma once
// Looking for peers: one mDNS question, then the instances that answer
// within the time given, each once, in the order first heard.

#include <chrono>
#include <vector>

#include "lan/mdns.h"
#include "platform/socket_address.h"
#include "workspace/error.h"

namespace tarnel::lan {

inline constexpr std::chrono::milliseconds kDiscoverWait{100};

// Runs on the caller's thread for `listen`. `interface`: the IPv4 address
// of the interface to use, 0.0.0.0 for any.
workspace::WorkspaceResult<std::vector<mdns::Heard>> discover_on(std::chrono::milliseconds listen,
                                                                 platform::Ipv4 interface);

}  // namespace tarnel::lan
