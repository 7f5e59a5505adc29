#pragma once
// Beacon: announces this computer's peer server on the local network by
// answering every mDNS question for the service with one fixed answer (its
// instance name, the server's port and, when known, its IPv4 address). One
// responder thread, which looks at its stop flag at least every 200 ms.
// Dropping the Beacon stops it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/socket_address.h"
#include "workspace/error.h"

namespace tarnel::lan {

inline constexpr std::chrono::milliseconds kBeaconWait{200};

class Beacon {
 public:
  // `interface`: the IPv4 address of the interface to use, 0.0.0.0 for any.
  static workspace::WorkspaceResult<Beacon> start_on(std::uint16_t port, platform::Ipv4 interface);
  Beacon(Beacon&&) noexcept = default;
  Beacon& operator=(Beacon&&) = delete;
  ~Beacon();

  const std::string& instance() const { return instance_; }

 private:
  Beacon(std::string instance, std::shared_ptr<std::atomic<bool>> stopping, std::thread responder)
      : instance_(std::move(instance)), stopping_(std::move(stopping)), responder_(std::move(responder)) {}

  std::string instance_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::thread responder_;
};

}  // namespace tarnel::lan
