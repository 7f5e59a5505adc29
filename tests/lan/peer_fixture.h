#pragma once
// A store with chunks and tree blocks in a scratch folder, a peer server
// over it on the loopback, and the asking side's first steps by hand.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cas/packframe_format.h"
#include "lan/lan_key.h"
#include "lan/peer_server.h"
#include "lan/wire.h"
#include "platform/tcp_address.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "tree/prolly_node.h"
#include "workspace/store/batch.h"
#include "workspace/store/store.h"

namespace tarnel::lan::testing {

inline LanKey test_key(std::uint8_t fill = 0x17) {
  LanKey key{};
  key.fill(fill);
  return key;
}

// A connection whose two ends proved the key to each other, and the
// channel its messages are sealed in.
struct Asking {
  platform::TcpStream stream;
  Channel channel;

  Timed timed(Clock::duration limit) {
    return Timed(stream, channel, Clock::now() + limit, std::nullopt);
  }
};

struct StoredChunk {
  cas::ChunkRef ref;
  platform::Bytes bytes;
};

class PeerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = workspace::store::Store::open_without_sync(folder / "cas");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store = *opened;
    key = std::make_shared<KeyHolder>(test_key());
  }

  // Stores chunks of the given sizes (random bytes from `seed`).
  std::vector<StoredChunk> store_chunks(std::initializer_list<std::size_t> sizes,
                                        std::uint64_t seed = 1) {
    std::vector<StoredChunk> out;
    auto batch = store->batch(cas::packframe::Transform::Raw);
    for (std::size_t size : sizes) {
      StoredChunk chunk;
      chunk.bytes =
          tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, size, seed++);
      auto id = batch.add(std::nullopt, chunk.bytes);
      EXPECT_TRUE(id.has_value());
      chunk.ref.id = *id;
      chunk.ref.length = static_cast<std::uint32_t>(size);
      out.push_back(std::move(chunk));
    }
    EXPECT_TRUE(std::move(batch).finish().has_value());
    return out;
  }

  // Stores a block of `size` bytes that is a tree leaf by its first byte.
  cas::Hash32 store_block(std::size_t size, std::uint64_t seed) {
    platform::Bytes bytes =
        tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, size, seed);
    bytes[0] = 0;
    cas::Hash32 id = tree::kTreeLayout.node_id(bytes);
    EXPECT_TRUE(store->blocks().put(id, bytes).has_value());
    return id;
  }

  PeerServer& start_server() {
    auto started = PeerServer::start(store, platform::SocketAddress::v4({127, 0, 0, 1}, 0), key);
    EXPECT_TRUE(started.has_value());
    server.emplace(std::move(*started));
    return *server;
  }

  // A connection on which both ends have proven the key.
  Asking ask_connection() {
    auto stream = platform::connect_to(server->local(), std::chrono::seconds(2));
    EXPECT_TRUE(stream.has_value());
    Timed proving(*stream, Clock::now() + std::chrono::seconds(5), std::nullopt);
    auto channel = prove_key(proving, test_key());
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error().to_string());
    return Asking{std::move(*stream), channel ? std::move(*channel) : Channel{}};
  }

  Message ask(Asking& asking, const Message& question) {
    Timed timed = asking.timed(std::chrono::seconds(20));
    EXPECT_TRUE(wire::write(timed, question).has_value());
    auto answer = wire::read(timed);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().to_string());
    return answer ? *answer : Message{};
  }

  // Whether the server closed the stream within `limit` (reads only).
  static bool closed_within(const platform::TcpStream& stream, std::chrono::milliseconds limit) {
    Timed timed(stream, Clock::now() + limit, std::nullopt);
    return closed_within(timed);
  }
  static bool closed_within(Asking& asking, std::chrono::milliseconds limit) {
    Timed timed = asking.timed(limit);
    return closed_within(timed);
  }
  static bool closed_within(Timed& timed) {
    std::uint8_t sink[4096];
    for (;;) {
      auto got = timed.read(sink);
      if (!got) return got.error().io != std::errc::timed_out;
      if (*got == 0) return true;
    }
  }

  tarnel::testing::ScratchFolder folder;
  std::shared_ptr<workspace::store::Store> store;
  std::shared_ptr<KeyHolder> key;
  std::optional<PeerServer> server;
};

}  // namespace tarnel::lan::testing
