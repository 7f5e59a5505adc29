#include "ddc/lan/offering.h"

#include "ddc/cache.h"
#include "ddc/lan/answering.h"
#include "ddc/lan/newcomers.h"
#include "lan/discover.h"
#include "platform/tcp_address.h"

namespace tarnel::ddc::lan {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::optional<platform::SocketAddress> address_of(const std::string& ip) {
  return platform::SocketAddress::parse(ip.find(':') == std::string::npos ? ip + ":0"
                                                                          : "[" + ip + "]:0");
}

bool is_loopback(const platform::SocketAddress& address) {
  if (address.is_v4()) return address.ipv4()[0] == 127;
  return address.to_string().starts_with("[::1]:");
}

// Where a connection of this computer's own reaches a listener bound there.
platform::SocketAddress reachable(const platform::SocketAddress& bound) {
  if (!bound.is_unspecified()) return bound;
  if (bound.is_v4()) return platform::SocketAddress::v4({127, 0, 0, 1}, bound.port());
  return *platform::SocketAddress::parse("[::1]:" + std::to_string(bound.port()));
}

// Waits up to `wait` for the stop flag, looking every 200 ms; whether it was set.
bool stopped_within(const std::atomic<bool>& stopping, SteadyClock::duration wait) {
  const auto end = SteadyClock::now() + wait;
  while (!stopping.load()) {
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(kLookPause);
  }
  return true;
}

// Looks for the game's other computers at once and then every minute,
// taking every one whose beacon is not this computer's own and whose peer
// server proves the key.
void look_until_stopped(std::string own_instance, platform::Ipv4 interface,
                        std::weak_ptr<Cache> cache_ref,
                        std::shared_ptr<std::atomic<bool>> stopping) {
  Newcomers newcomers;
  do {
    auto heard = tarnel::lan::discover_on(kLookFor, interface);
    std::shared_ptr<Cache> cache = cache_ref.lock();
    if (!cache) return;
    if (heard) newcomers.take(*heard, own_instance, cache->far().lan(), *stopping);
  } while (!stopped_within(*stopping, kLookEvery));
}

struct Serving {
  tarnel::lan::PeerServer server;
  std::shared_ptr<platform::TcpListener> questions;
  platform::SocketAddress questions_at;
};

// A peer server at some port p whose p + 1 is free for questions too.
std::expected<Serving, IoFailure> serve_pair(const std::shared_ptr<Cache>& cache,
                                             const platform::SocketAddress& at) {
  IoFailure last = IoFailure::of(std::errc::address_in_use);
  for (int attempt = 0; attempt < kOfferAttempts; ++attempt) {
    auto server =
        tarnel::lan::PeerServer::start(cache->store(), at, cache->far().lan().key_holder());
    if (!server) {
      const std::error_code code =
          server.error().io ? server.error().io : std::make_error_code(std::errc::io_error);
      return std::unexpected(
          IoFailure{code, server.error().io ? std::string() : server.error().to_string()});
    }
    const std::uint16_t port = server->local().port();
    if (port == 65535) continue;
    const platform::SocketAddress questions_at =
        server->local().with_port(static_cast<std::uint16_t>(port + 1));
    auto listener = platform::bind_to(questions_at);
    if (!listener) {
      last = IoFailure{listener.error(), {}};
      continue;
    }
    return Serving{std::move(*server),
                   std::make_shared<platform::TcpListener>(std::move(*listener)), questions_at};
  }
  return std::unexpected(last);
}

}  // namespace

std::expected<std::unique_ptr<Offering>, IoFailure> offer(const std::shared_ptr<Cache>& cache,
                                                          const std::string& address) {
  const std::optional<platform::SocketAddress> at = address_of(address);
  if (!at)
    return std::unexpected(
        IoFailure::of(std::errc::invalid_argument, address + " is not an address"));
  auto serving = serve_pair(cache, *at);
  if (!serving) return std::unexpected(serving.error());
  // The beacon speaks IPv4 only: an offering on an IPv6 address is found
  // through --peer alone.
  std::optional<tarnel::lan::Beacon> beacon;
  if (at->is_v4() && !is_loopback(*at)) {
    auto started = tarnel::lan::Beacon::start_on(serving->server.local().port(), at->ipv4());
    if (started) beacon.emplace(std::move(*started));
  }
  auto offering = std::make_unique<Offering>(std::move(serving->server), serving->questions,
                                             serving->questions_at, std::move(beacon));
  std::shared_ptr<const Peers> peers = cache->far().lan_shared();
  std::weak_ptr<Cache> weak = cache;
  try {
    offering->answering_ =
        std::thread([listener = serving->questions, weak, peers, stopping = offering->stopping_] {
          answer_until_stopped(*listener, weak, peers, stopping);
        });
    if (offering->beacon_) {
      offering->looking_ = std::thread(look_until_stopped, offering->beacon_->instance(),
                                       at->ipv4(), weak, offering->stopping_);
    }
  } catch (const std::system_error& failed) {
    return std::unexpected(IoFailure{failed.code(), {}});
  }
  return offering;
}

Offering::~Offering() {
  stopping_->store(true);
  if (answering_.joinable()) {
    (void)platform::connect_to(reachable(questions_at_), kWakeTime);
    // Should the waking connection not get through, a shut listener still
    // ends the blocked accept.
    questions_->shut();
    answering_.join();
  }
  if (looking_.joinable()) looking_.join();
}

}  // namespace tarnel::ddc::lan
