// Swarm over good, lying and silent peers on the loopback.

#include "platform/tcp_address.h"
#include "lan/swarm.h"

#include <gtest/gtest.h>

#include <map>

#include "lan/lan_helpers.h"
#include "lan/peer_fixture.h"
#include "support/lying_peer.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;
using platform::SocketAddress;

// Gathers what a swarm hands on, keyed by id, so a test can check both the bytes and which peer
// gave them. A second delivery of the same id replaces the first, so counts of deliveries are
// checked through the swarm's report.
struct Deliveries {
  std::map<cas::Hash32, platform::Bytes> bytes;
  std::map<cas::Hash32, SocketAddress> from;
  OnDelivery taker() {
    // The callback holds a pointer to this object, so the Deliveries must outlive the fetch that
    // calls it.
    return [this](const SocketAddress& peer, const cas::Hash32& id, std::span<const std::uint8_t> got) {
      // The span is only a view of the caller's bytes, so they are copied to be compared after the
      // fetch is over.
      bytes[id] = platform::Bytes(got.begin(), got.end());
      from[id] = peer;
      // An empty result tells the swarm to go on; an error here would end the fetch.
      return workspace::WorkspaceResult<void>();
    };
  }
};

// A port that takes connections into its backlog and never says a word.
struct SilentPeer {
  // Port 0 lets the system pick a free port. Nothing calls accept, yet a connection still succeeds
  // because the system completes it into the backlog, so an asker is kept waiting for a reply
  // rather than turned away.
  SilentPeer() : listener(*platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0))) {}
  SocketAddress address() const { return *platform::local_address(listener); }
  platform::TcpListener listener;
};

// A port nobody listens on.
SocketAddress closed_port() {
  auto listener = platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0));
  // The listener is closed when this returns, leaving an address that was free a moment ago and
  // now refuses connections.
  return *platform::local_address(*listener);
}

using SwarmTest = PeerFixture;

TEST_F(SwarmTest, FetchesVerifiedChunksAndBlocksFromAGoodPeer) {
  auto chunks = store_chunks({600000, 5000, 262144});
  cas::Hash32 block = store_block(3000, 5);
  start_server();
  Swarm swarm(key);
  swarm.add_peer(server->local());
  // Adding an address again leaves one entry, so the peer is not asked twice.
  swarm.add_peer(server->local());
  EXPECT_EQ(swarm.peers().size(), 1u);
  // Two of the five cannot be delivered: one is of no bytes and one is not in the store. They sit
  // between and after the good ones, so the check of what is left also shows that the order wanted
  // is kept.
  std::vector<cas::ChunkRef> wanted = {chunks[0].ref, chunks[1].ref, cas::ChunkRef{id_of(4), 0}, chunks[2].ref,
                                       cas::ChunkRef{id_of(5), 70}};
  Deliveries got;
  auto left = swarm.each_chunk(wanted, got.taker());
  ASSERT_TRUE(left.has_value()) << left.error();
  ASSERT_EQ(left->size(), 2u) << "a chunk of no bytes is never asked, one not held stays wanted";
  EXPECT_EQ((*left)[0].id, id_of(4));
  EXPECT_EQ((*left)[1].id, id_of(5));
  for (const auto& chunk : chunks) EXPECT_EQ(got.bytes[chunk.ref.id], chunk.bytes);
  auto blocks_left = swarm.each_block(std::vector{block, id_of(6)}, got.taker());
  ASSERT_TRUE(blocks_left.has_value());
  EXPECT_EQ(*blocks_left, std::vector{id_of(6)});
  Report report = swarm.report();
  // The report adds up over both calls on this swarm: the three chunks are still counted after the
  // fetch of blocks.
  EXPECT_EQ(report.chunks_delivered, 3u);
  EXPECT_EQ(report.blocks_delivered, 1u);
  EXPECT_TRUE(report.refusals.empty());
  EXPECT_TRUE(report.unreachable.empty());
  EXPECT_FALSE(report.short_of_time);
}

// With a grace, questions are of 1 MiB and the next is sent before this
// one's answer is read: a chunk spanning questions is put together across
// them, and one the peer lacks stays wanted though later questions already
// asked for its pieces.
TEST_F(SwarmTest, ChunksSpanningQuestionsAskedAheadArriveWhole) {
  // The chunk of 2000000 bytes is larger than a 1 MiB question, so it has to be joined from at
  // least two answers.
  auto chunks = store_chunks({900000, 700000, 2000000, 300000});
  start_server();
  Swarm swarm(key, std::chrono::seconds(10));
  swarm.add_peer(server->local());
  // Laid end to end, this chunk runs from byte 900000 to 2500000 of what is wanted, across the 1
  // MiB bounds at 1048576 and 2097152. Its absence therefore touches several questions, and the
  // chunks after it must still be put together rightly.
  const cas::ChunkRef lacking{id_of(9), 1600000};
  std::vector<cas::ChunkRef> wanted = {chunks[0].ref, lacking, chunks[1].ref, chunks[2].ref, chunks[3].ref};
  Deliveries got;
  auto left = swarm.each_chunk(wanted, got.taker());
  ASSERT_TRUE(left.has_value()) << left.error();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, lacking.id);
  for (const auto& chunk : chunks) EXPECT_EQ(got.bytes[chunk.ref.id], chunk.bytes);
  Report report = swarm.report();
  EXPECT_EQ(report.chunks_delivered, 4u);
  EXPECT_TRUE(report.refusals.empty());
  EXPECT_TRUE(report.unreachable.empty());
}

TEST_F(SwarmTest, LiarsAreRefusedAndPassedOver) {
  // The order matters: the liar spoils a stretch past a chunk's start, so the small first chunk
  // arrives whole and the lie falls in the second.
  auto chunks = store_chunks({100000, 600000});
  std::vector<cas::Hash32> blocks = {store_block(3000, 7), store_block(4000, 8)};
  start_server();
  struct Case {
    const char* mode;
    bool blocks;
    std::string reason_begins;
  };
  const Case cases[] = {
      {"wrong-byte", false, std::string(cas::bao::message(cas::bao::BaoError::RootMismatch))},
      {"out-of-order", false, ""},
      {"wrong-block", true, kNodeNotItsId},
  };
  for (const Case& c : cases) {
    tarnel::testing::LyingPeer liar(store, test_key(), c.mode);
    // Each case needs a new swarm, since a refusal drops the peer from the list and stays in the
    // report.
    Swarm swarm(key);
    // Peers are asked in the order added, so the liar must come first to be caught before the good
    // peer has delivered everything.
    swarm.add_peer(liar.address());
    swarm.add_peer(server->local());
    Deliveries got;
    if (c.blocks) {
      auto left = swarm.each_block(blocks, got.taker());
      ASSERT_TRUE(left.has_value());
      EXPECT_TRUE(left->empty()) << c.mode;
    } else {
      auto left = swarm.each_chunk(std::vector{chunks[0].ref, chunks[1].ref}, got.taker());
      ASSERT_TRUE(left.has_value());
      EXPECT_TRUE(left->empty()) << c.mode;
      // The whole small chunk came from the liar before its lie, and stays.
      EXPECT_EQ(got.from[chunks[0].ref.id], liar.address()) << c.mode;
      EXPECT_EQ(got.from[chunks[1].ref.id], server->local()) << c.mode;
      for (const auto& chunk : chunks) EXPECT_EQ(got.bytes[chunk.ref.id], chunk.bytes) << c.mode;
    }
    Report report = swarm.report();
    ASSERT_EQ(report.refusals.size(), 1u) << c.mode;
    EXPECT_EQ(report.refusals[0].peer, liar.address());
    // For blocks the lie is in the first one asked; for chunks it is in the second, after the
    // first was handed on.
    EXPECT_EQ(report.refusals[0].id, c.blocks ? blocks[0] : chunks[1].ref.id) << c.mode;
    EXPECT_TRUE(report.refusals[0].reason.starts_with(c.reason_begins)) << report.refusals[0].reason;
    EXPECT_EQ(swarm.peers(), std::vector{server->local()}) << "never asked again";
  }
}

TEST_F(SwarmTest, ABlockItemOverOneMebibyteIsRefusedWhileRead) {
  // A peer whose block answer item claims 1 MiB + 1.
  auto listener = platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0));
  ASSERT_TRUE(listener.has_value());
  std::thread peer([&] {
    auto stream = listener->accept();
    ASSERT_TRUE(stream.has_value());
    auto channel = check_asker(*stream, test_key());
    ASSERT_TRUE(channel.has_value());
    // The time limit keeps this thread from waiting forever on an asker that sends nothing, which
    // would hang the join below.
    Timed timed(*stream, *channel, Clock::now() + 10s, std::nullopt);
    ASSERT_TRUE(wire::read(timed).has_value());
    platform::Bytes payload = {1, 0, 1};
    put32(payload, 1048577);
    // The claimed bytes really follow, so the refusal cannot be put down to an answer that was cut
    // short.
    payload.resize(payload.size() + 1048577, 0);
    (void)timed.write_all(framed(4, payload));
  });
  Swarm swarm(key);
  swarm.add_peer(*platform::local_address(*listener));
  Deliveries got;
  auto left = swarm.each_block(std::vector{id_of(1)}, got.taker());
  // Joined before the assertions that can leave the test early: destroying a std::thread that is
  // still joinable ends the program.
  peer.join();
  ASSERT_TRUE(left.has_value());
  Report report = swarm.report();
  ASSERT_EQ(report.refusals.size(), 1u);
  EXPECT_EQ(report.refusals[0].reason, "Damaged data: a peer's message is not laid out as one.");
  // The refusal names the block whose item was being read, although no block was ever completed.
  EXPECT_EQ(report.refusals[0].id, id_of(1));
}

TEST_F(SwarmTest, SilentAndAbsentPeersAsTheDeadlineSays) {
  auto chunks = store_chunks({5000});
  start_server();
  SilentPeer silent;
  SocketAddress nobody = closed_port();
  {
    // No deadline: both are unreachable, the good peer delivers.
    Swarm swarm(key, 300ms);
    swarm.add_peer(nobody);
    swarm.add_peer(silent.address());
    // The good peer comes last, so the chunk arrives only if the swarm gets past both failures.
    swarm.add_peer(server->local());
    Deliveries got;
    auto left = swarm.each_chunk(std::vector{chunks[0].ref}, got.taker());
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty());
    Report report = swarm.report();
    // Unreachable peers are listed in the order they were tried, whether the connection was
    // refused or the grace ran out.
    EXPECT_EQ(report.unreachable, (std::vector{nobody, silent.address()}));
    EXPECT_FALSE(report.short_of_time);
  }
  {
    // A deadline the silent peer takes whole: it is listed, and time ran
    // short for the peer after it.
    Swarm swarm(key);
    // The deadline covers the whole fetch, not each peer: the silent peer uses up the 500 ms, and
    // nothing is left for the good one, so the chunk stays wanted without an error.
    swarm.until(Clock::now() + 500ms);
    swarm.add_peer(silent.address());
    swarm.add_peer(server->local());
    Deliveries got;
    auto left = swarm.each_chunk(std::vector{chunks[0].ref}, got.taker());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u);
    Report report = swarm.report();
    EXPECT_TRUE(report.short_of_time);
    EXPECT_EQ(report.unreachable, std::vector{silent.address()});
  }
}

TEST_F(SwarmTest, APassedDeadlineOrNoKeyAsksNobody) {
  auto chunks = store_chunks({5000});
  start_server();
  {
    Swarm swarm(key);
    swarm.until(Clock::now() - 1s);
    swarm.add_peer(server->local());
    Deliveries got;
    auto left = swarm.each_chunk(std::vector{chunks[0].ref}, got.taker());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u);
    EXPECT_TRUE(swarm.report().short_of_time);
  }
  {
    Swarm swarm(key);
    swarm.until(Clock::now() - 1s);
    // Only the lack of peers differs from the case above. The temporary Deliveries lives to the
    // end of this full expression, so the callback's pointer holds for the whole call.
    auto left = swarm.each_chunk(std::vector{chunks[0].ref}, Deliveries().taker());
    ASSERT_TRUE(left.has_value());
    EXPECT_FALSE(swarm.report().short_of_time) << "no peers known: the report does not change";
  }
  {
    // A holder that was given no key: the chunk comes back as still wanted, and the peer is not
    // blamed as unreachable.
    Swarm swarm(std::make_shared<KeyHolder>());
    swarm.add_peer(server->local());
    auto left = swarm.each_chunk(std::vector{chunks[0].ref}, Deliveries().taker());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u);
    EXPECT_TRUE(swarm.report().unreachable.empty());
  }
  // Checked after the three swarms are done, so it covers each of them.
  EXPECT_EQ(server->served(), 0u);
}

// The first call fails, so the second chunk is never handed on. The caller gets its own error back
// unchanged, and the chunk it turned down is not counted as delivered.
TEST_F(SwarmTest, ACallersErrorEndsTheFetchAndCountsNothing) {
  auto chunks = store_chunks({5000, 6000});
  start_server();
  Swarm swarm(key);
  swarm.add_peer(server->local());
  int calls = 0;
  auto left = swarm.each_chunk(std::vector{chunks[0].ref, chunks[1].ref},
                               [&](const SocketAddress&, const cas::Hash32&, std::span<const std::uint8_t>) {
                                 ++calls;
                                 return workspace::WorkspaceResult<void>(
                                     std::unexpected(workspace::WorkspaceError::not_yet("full")));
                               });
  ASSERT_FALSE(left.has_value());
  EXPECT_EQ(left.error(), workspace::WorkspaceError::not_yet("full"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(swarm.report().chunks_delivered, 0u);
}

TEST(SwarmBudget, FollowsThePeersRate) {
  // 1048576 bytes in 2 s is 524288 a second; with 1 s left that is 524288 bytes, and three
  // quarters of it, 393216, is asked for.
  EXPECT_EQ(question_budget(true, false, 1048576, 2s, 1s).bytes, 393216u);
  EXPECT_TRUE(question_budget(true, false, 1048576, 2s, 1s).from_rate);
  // This rate would allow 750000000 bytes, so the 1 MiB ceiling decides.
  EXPECT_EQ(question_budget(true, true, 100000000, 1s, 10s).bytes, 1048576u);
  // With no bytes delivered yet there is no rate to follow: the budget is the plain 1 MiB, and
  // from_rate says so.
  EXPECT_EQ(question_budget(true, true, 0, 1s, 10s).bytes, 1048576u);
  EXPECT_FALSE(question_budget(true, true, 0, 1s, 10s).from_rate);
  // Without a deadline the rate and the time left are ignored: 8 MiB with no grace, 1 MiB with
  // one.
  EXPECT_EQ(question_budget(false, false, 5, 1s, 0s).bytes, 8388608u);
  EXPECT_EQ(question_budget(false, true, 5, 1s, 0s).bytes, 1048576u);
  // Time already past gives a budget of zero; a negative product turned into an unsigned size
  // would be huge.
  EXPECT_EQ(question_budget(true, false, 1048576, 2s, -1s).bytes, 0u);
}

}  // namespace
}  // namespace tarnel::lan
