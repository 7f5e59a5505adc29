// Swarm spreading one peer's turn over several connections: what arrives,
// and how a lying, stalling or crowded peer is judged, are as over one.

#include "lan/swarm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "cas/bao.h"
#include "lan/chunk_cache.h"
#include "lan/lan_helpers.h"
#include "lan/peer_fixture.h"
#include "platform/tcp_address.h"
#include "support/lying_peer.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;
using platform::SocketAddress;

// One handing-on, in the order the caller heard them.
struct Delivery {
  SocketAddress peer;
  cas::Hash32 id;
  platform::Bytes bytes;
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

// A peer that proves the key on every connection it takes, each on a thread
// of its own, answers truly on its first and reads questions without a word
// on the others. Counts the connections that proved.
class StallingPeer {
 public:
  explicit StallingPeer(std::shared_ptr<workspace::store::Store> store)
      : listener_(*platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0))),
        address_(*platform::local_address(listener_)) {
    accepting_ = std::thread([this, store] {
      for (;;) {
        auto stream = listener_.accept();
        if (!stream) return;
        std::lock_guard lock(mutex_);
        streams_.push_back(std::move(*stream));
        const platform::TcpStream& taken = streams_.back();
        bool answers = streams_.size() == 1;
        serving_.emplace_back([this, &taken, store, answers] { serve(taken, *store, answers); });
      }
    });
  }
  ~StallingPeer() {
    listener_.shut();
    accepting_.join();
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) stream.shut();
    for (auto& thread : serving_) thread.join();
  }
  const SocketAddress& address() const { return address_; }
  int proven() const { return proven_.load(); }

 private:
  void serve(const platform::TcpStream& stream, workspace::store::Store& store, bool answers) {
    auto channel = check_asker(stream, test_key());
    if (!channel) return;
    proven_.fetch_add(1);
    ChunkCache cache;
    std::atomic<std::uint64_t> served{0};
    for (;;) {
      Timed question_time(stream, *channel, Clock::now() + 30s, std::nullopt);
      auto question = wire::read_question(question_time);
      if (!question) return;
      if (!answers) continue;
      const auto* ask = std::get_if<AskStretches>(&question->body);
      if (!ask) return;
      Timed answer_time(stream, *channel, std::nullopt, kAnswerGrace);
      if (!wire::write(answer_time, Message{answer_stretches(*ask, store, cache, served)})) return;
    }
  }

  platform::TcpListener listener_;
  SocketAddress address_;
  std::mutex mutex_;
  std::list<platform::TcpStream> streams_;
  std::list<std::thread> serving_;
  std::atomic<int> proven_{0};
  std::thread accepting_;
};

class SwarmLanesTest : public PeerFixture {
 protected:
  // Sizes off piece and question bounds, some spanning questions of 1 MiB,
  // one spanning those of 8 MiB: about 17 questions of 1 MiB, 3 of 8.
  void SetUp() override {
    PeerFixture::SetUp();
    const std::size_t sizes[] = {100000, 600000, 2500000, 5000,    1048576, 262144, 900000,
                                 1,      9000001, 700000, 262145, 333333,  1200000};
    auto batch = store->batch(cas::packframe::Transform::Raw);
    std::uint64_t seed = 300;
    for (std::size_t size : sizes) {
      StoredChunk chunk;
      chunk.bytes = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, size, seed++);
      chunk.ref = cas::ChunkRef{*batch.add(std::nullopt, chunk.bytes), static_cast<std::uint32_t>(size)};
      chunks.push_back(std::move(chunk));
    }
    ASSERT_TRUE(std::move(batch).finish().has_value());
    for (const auto& chunk : chunks) refs.push_back(chunk.ref);
    start_server();
  }

  OnDelivery recorder(std::vector<Delivery>& heard) {
    return [&heard](const SocketAddress& peer, const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
      heard.push_back(Delivery{peer, id, platform::Bytes(bytes.begin(), bytes.end())});
      return workspace::WorkspaceResult<void>();
    };
  }

  void expect_all_true(const std::vector<Delivery>& heard) {
    ASSERT_EQ(heard.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(heard[i].id, chunks[i].ref.id) << i;
      EXPECT_TRUE(heard[i].bytes == chunks[i].bytes) << i;
    }
  }

  std::vector<StoredChunk> chunks;
  std::vector<cas::ChunkRef> refs;
};

// Lacking chunks among them (one where a chunk of the most bytes would be,
// one asked twice) stay wanted over one connection as over several; the
// same chunks come in the same order with the same bytes.
TEST_F(SwarmLanesTest, SeveralConnectionsDeliverWhatOneDoesInTheSameOrder) {
  std::vector<cas::ChunkRef> wanted = refs;
  wanted.insert(wanted.begin() + 3, cas::ChunkRef{id_of(71), 16777216});
  wanted.insert(wanted.begin() + 9, cas::ChunkRef{id_of(72), 700000});
  wanted.push_back(cas::ChunkRef{id_of(72), 700000});
  struct Run {
    std::vector<Delivery> heard;
    std::vector<cas::ChunkRef> left;
    std::size_t most_connections = 0;
  };
  auto fetch = [&](std::optional<Clock::duration> grace, std::size_t connections) {
    Run run;
    Swarm swarm(key, grace);
    swarm.connections_per_peer(connections);
    swarm.add_peer(server->local());
    OnDelivery record = recorder(run.heard);
    auto left = swarm.each_chunk(wanted, [&](const SocketAddress& peer, const cas::Hash32& id,
                                             std::span<const std::uint8_t> bytes) {
      run.most_connections = std::max(run.most_connections, server->active());
      return record(peer, id, bytes);
    });
    EXPECT_TRUE(left.has_value()) << left.error();
    if (left) run.left = *left;
    Report report = swarm.report();
    EXPECT_TRUE(report.refusals.empty());
    EXPECT_TRUE(report.unreachable.empty());
    EXPECT_EQ(report.chunks_delivered, chunks.size());
    return run;
  };
  const Run one = fetch(std::nullopt, 1);
  expect_all_true(one.heard);
  ASSERT_EQ(one.left.size(), 3u);
  EXPECT_EQ(one.left[0].id, id_of(71));
  EXPECT_EQ(one.left[1].id, id_of(72));
  EXPECT_EQ(one.left[2].id, id_of(72));
  for (std::optional<Clock::duration> grace : {std::optional<Clock::duration>(), std::optional<Clock::duration>(10s)}) {
    SCOPED_TRACE(grace ? "with a grace" : "unbounded");
    const Run several = fetch(grace, kConnectionsPerPeer);
    EXPECT_TRUE(several.heard == one.heard);
    EXPECT_EQ(several.left, one.left);
    EXPECT_GE(several.most_connections, 2u) << "the turn was spread";
  }
}

TEST_F(SwarmLanesTest, UnderADeadlineOneConnectionCarriesTheTurn) {
  Swarm swarm(key);
  swarm.until(Clock::now() + 120s);
  swarm.add_peer(server->local());
  std::vector<Delivery> heard;
  std::size_t most = 0;
  OnDelivery record = recorder(heard);
  auto left = swarm.each_chunk(refs, [&](const SocketAddress& peer, const cas::Hash32& id,
                                         std::span<const std::uint8_t> bytes) {
    most = std::max(most, server->active());
    return record(peer, id, bytes);
  });
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_TRUE(left->empty());
  expect_all_true(heard);
  EXPECT_EQ(most, 1u);
}

// The liar spoils the first stretch past a chunk's start in each of its
// answers, on every connection; the first such stretch is in the second
// chunk, so the first chunk comes from it and the rest from the good peer.
TEST_F(SwarmLanesTest, ALiarOverSeveralConnectionsIsRefusedForItsFirstLie) {
  struct Case {
    const char* mode;
    std::string reason_begins;
  };
  const Case cases[] = {
      {"wrong-byte", std::string(cas::bao::message(cas::bao::BaoError::RootMismatch))},
      {"out-of-order", ""},
  };
  for (const Case& c : cases) {
    for (std::optional<Clock::duration> grace : {std::optional<Clock::duration>(), std::optional<Clock::duration>(10s)}) {
      SCOPED_TRACE(::testing::Message() << c.mode << (grace ? ", with a grace" : ", unbounded"));
      tarnel::testing::LyingPeer liar(store, test_key(), c.mode);
      Swarm swarm(key, grace);
      swarm.add_peer(liar.address());
      swarm.add_peer(server->local());
      std::vector<Delivery> heard;
      auto left = swarm.each_chunk(refs, recorder(heard));
      ASSERT_TRUE(left.has_value()) << left.error();
      EXPECT_TRUE(left->empty());
      expect_all_true(heard);
      for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].peer, i == 0 ? liar.address() : server->local()) << i;
      }
      Report report = swarm.report();
      ASSERT_EQ(report.refusals.size(), 1u);
      EXPECT_EQ(report.refusals[0].peer, liar.address());
      EXPECT_EQ(report.refusals[0].id, chunks[1].ref.id);
      EXPECT_TRUE(report.refusals[0].reason.starts_with(c.reason_begins)) << report.refusals[0].reason;
      EXPECT_TRUE(report.unreachable.empty());
      EXPECT_EQ(swarm.peers(), std::vector{server->local()});
    }
  }
}

// The stalling peer answers on its first connection and goes silent on the
// others: once the turn reaches an answer it never gets, the peer is
// unreachable; what its first connection gave before that stays, in order,
// and the good peer gives the rest.
TEST_F(SwarmLanesTest, AConnectionThatStallsEndsThePeersTurnAsSilence) {
  StallingPeer stalling(store);
  // Long enough for the good peer to read and prove a chunk of 9 MB on a
  // busy machine before it answers.
  Swarm swarm(key, 2s);
  swarm.add_peer(stalling.address());
  swarm.add_peer(server->local());
  std::vector<Delivery> heard;
  auto left = swarm.each_chunk(refs, recorder(heard));
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_TRUE(left->empty());
  ASSERT_EQ(heard.size(), chunks.size());
  std::size_t from_stalling = 0;
  while (from_stalling < heard.size() && heard[from_stalling].peer == stalling.address()) ++from_stalling;
  EXPECT_LT(from_stalling, chunks.size()) << "the silent connections kept some chunks back";
  for (std::size_t i = 0; i < from_stalling; ++i) {
    EXPECT_EQ(heard[i].id, chunks[i].ref.id) << i;
    EXPECT_TRUE(heard[i].bytes == chunks[i].bytes) << i;
  }
  for (std::size_t i = from_stalling; i < heard.size(); ++i) EXPECT_EQ(heard[i].peer, server->local()) << i;
  Report report = swarm.report();
  EXPECT_TRUE(report.refusals.empty());
  EXPECT_EQ(report.unreachable, std::vector{stalling.address()});
  EXPECT_FALSE(report.short_of_time);
  EXPECT_EQ(report.chunks_delivered, chunks.size());
  EXPECT_GE(stalling.proven(), 2) << "the key was proven on every connection";
}

// A server at its limit of connections closes the extra ones; the turn goes
// on over the one it got.
TEST_F(SwarmLanesTest, APeerAtItsLimitOfConnectionsServesTheTurnOverOne) {
  std::vector<Asking> held;
  for (std::size_t i = 0; i + 1 < kMaxConnections; ++i) held.push_back(ask_connection());
  Swarm swarm(key);
  swarm.add_peer(server->local());
  std::vector<Delivery> heard;
  auto left = swarm.each_chunk(refs, recorder(heard));
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_TRUE(left->empty());
  expect_all_true(heard);
  EXPECT_TRUE(swarm.report().unreachable.empty());
}

}  // namespace
}  // namespace tarnel::lan
