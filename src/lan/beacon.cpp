#include "lan/beacon.h"

#include <array>
#include <optional>
#include <system_error>

#include "cas/blake3.h"
#include "lan/mdns.h"
#include "lan/mdns_socket.h"
#include "platform/bytes.h"
#include "platform/byte_order.h"
#include "platform/udp.h"
#include "sha256/sha256.h"

namespace tarnel::lan {
namespace {

using platform::Ipv4;
using workspace::WorkspaceError;

// The low 48 bits of the port's hash under a key drawn now, so that two
// beacons on one computer, or a restarted one, differ.
std::string draw_instance_name(std::uint16_t port) {
  std::array<std::uint8_t, 32> key{};
  (void)sha256::fill_random(key);
  std::array<std::uint8_t, 2> port_bytes{};
  platform::le::store16(port_bytes.data(), port);
  cas::blake3::Hasher hasher(cas::blake3::HashMode::keyed(key));
  hasher.update(port_bytes);
  auto digest = hasher.finalize();
  return mdns::instance_name(platform::le::load64(digest.data()));
}

// The address this computer is reached at: the interface's, or the one the
// system would send multicast from.
std::optional<Ipv4> own_address(Ipv4 interface) {
  if (interface != Ipv4{}) return interface;
  auto probe = platform::UdpSocket::bind(Ipv4{}, 0);
  if (!probe || probe->connect(platform::SocketAddress::v4(mdns::kGroup, mdns::kPort))) return std::nullopt;
  auto local = probe->local_address();
  if (!local || !local->is_v4() || local->ipv4() == Ipv4{}) return std::nullopt;
  return local->ipv4();
}

void respond(platform::UdpSocket socket, platform::Bytes answer, std::shared_ptr<std::atomic<bool>> stopping) {
  const auto group = platform::SocketAddress::v4(mdns::kGroup, mdns::kPort);
  // One byte more than a packet may hold, so that a longer one is seen and refused.
  platform::Bytes buffer(mdns::kMaxPacketLen + 1);
  while (!stopping->load()) {
    auto datagram = socket.receive(buffer);
    if (!datagram || !from_local_link(*datagram)) continue;
    auto packet = mdns::parse(std::span(buffer).first(datagram->size));
    if (!packet || !mdns::asks_for_service(*packet)) continue;
    (void)socket.send_to(group, answer);
    // A one-shot asker listens on a port of its own and hears only this.
    if (datagram->from.port() != mdns::kPort) {
      (void)socket.send_to(datagram->from, mdns::one_shot_answer(answer, packet->id));
    }
  }
}

}  // namespace

workspace::WorkspaceResult<Beacon> Beacon::start_on(std::uint16_t port, Ipv4 interface) {
  auto socket = mdns_socket(interface);
  if (!socket) return std::unexpected(WorkspaceError::from_io(socket.error()));
  if (auto failed = socket->set_read_timeout(kBeaconWait)) {
    return std::unexpected(WorkspaceError::from_io(failed));
  }
  std::string instance = draw_instance_name(port);
  platform::Bytes answer = mdns::answer(instance, port, own_address(interface));
  (void)socket->send_to(platform::SocketAddress::v4(mdns::kGroup, mdns::kPort), answer);
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread responder(respond, std::move(*socket), std::move(answer), stopping);
    return Beacon(std::move(instance), std::move(stopping), std::move(responder));
  } catch (const std::system_error& failed) {
    return std::unexpected(WorkspaceError::from_io(failed.code()));
  }
}

Beacon::~Beacon() {
  if (!responder_.joinable()) return;
  stopping_->store(true);
  responder_.join();
}

}  // namespace tarnel::lan
