#pragma once
// A peer that knows the key and holds the true chunks and blocks, but spoils
// its answers: a wrong byte in a chunk's second stretch ("wrong-byte"), a
// chunk's first two stretches swapped ("out-of-order"), or a block given
// under another block's id ("wrong-block").

#include <memory>
#include <string>
#include <thread>

#include "lan/lan_key.h"
#include "lan/message.h"
#include "platform/socket_address.h"
#include "platform/tcp.h"
#include "workspace/store/store.h"

namespace tarnel::testing {

void spoil(lan::Message& answer, const lan::Message& question, const std::string& mode);

// Serves one connection with spoiled answers until it ends.
void lie_to(platform::TcpStream stream, std::shared_ptr<workspace::store::Store> store, lan::LanKey key,
            std::string mode);

// Lies on a loopback port to whoever connects, until dropped.
class LyingPeer {
 public:
  LyingPeer(std::shared_ptr<workspace::store::Store> store, lan::LanKey key, std::string mode);
  ~LyingPeer();
  const platform::SocketAddress& address() const { return address_; }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  platform::SocketAddress address_;
  std::thread accepting_;
};

}  // namespace tarnel::testing
