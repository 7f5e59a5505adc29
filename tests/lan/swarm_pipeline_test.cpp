// Swarm while answers are read and checked ahead of the fetching thread: a
// peer that lies, hangs up or lacks a chunk deep inside a long fetch, with
// questions asked ahead, and a caller that gives up part way.

#include "lan/swarm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "cas/bao.h"
#include "lan/chunk_cache.h"
#include "lan/lan_helpers.h"
#include "lan/peer_fixture.h"
#include "platform/tcp_address.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;
using platform::SocketAddress;

enum class Fault { WrongByte, Cut, WrongValue, Longer, Shorter, None };

// A peer that answers truly from the store until the first item about
// `target`'s chunk past its first piece, which it spoils: one byte of its
// slice flipped (its last, of the chunk's bytes, or its first chaining
// value's), the slice a byte longer or shorter than its stretch makes it,
// or its answer ended half way through it.
class FaultyPeer {
 public:
  FaultyPeer(std::shared_ptr<workspace::store::Store> store, Fault fault, cas::Hash32 target)
      : listener_(*platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0))),
        address_(*platform::local_address(listener_)) {
    accepting_ = std::thread([this, store, fault, target] {
      for (;;) {
        auto stream = listener_.accept();
        if (!stream) return;
        serve(*stream, *store, fault, target);
      }
    });
  }
  ~FaultyPeer() {
    listener_.shut();
    accepting_.join();
  }
  const SocketAddress& address() const { return address_; }

 private:
  static void serve(const platform::TcpStream& stream, workspace::store::Store& store, Fault fault,
                    const cas::Hash32& target) {
    auto channel = check_asker(stream, test_key());
    if (!channel) return;
    ChunkCache cache;
    std::atomic<std::uint64_t> served{0};
    for (;;) {
      Timed question_time(stream, *channel, Clock::now() + kQuestionTime, std::nullopt);
      auto question = wire::read_question(question_time);
      if (!question) return;
      const auto* ask = std::get_if<AskStretches>(&question->body);
      if (!ask) return;
      StretchAnswer answer = answer_stretches(*ask, store, cache, served);
      std::size_t cut_at = 0;
      std::size_t at = 14;  // header and count
      for (std::size_t i = 0; i < ask->wants.size(); ++i) {
        auto& item = answer.items[i];
        if (ask->wants[i].id == target && ask->wants[i].offset > 0 && item && fault != Fault::None) {
          if (fault == Fault::WrongByte) item->back() ^= 0x01;
          if (fault == Fault::WrongValue) (*item)[cas::bao::kHeaderLen] ^= 0x01;
          if (fault == Fault::Longer) item->push_back(0);
          if (fault == Fault::Shorter) item->pop_back();
          if (fault == Fault::Cut) cut_at = at + 5 + item->size() / 2;
          fault = Fault::None;
        }
        at += item ? 5 + item->size() : 1;
      }
      platform::Bytes bytes = Message{std::move(answer)}.encode();
      if (cut_at) bytes.resize(cut_at);
      Timed answer_time(stream, *channel, std::nullopt, kAnswerGrace);
      if (!answer_time.write_all(bytes)) return;
      if (cut_at) {
        // Ends its side and lets the asker hang up: closed with a question
        // unread, the stream would be reset, which drops what the asker
        // had received and not yet read.
        stream.shut_writing();
        std::uint8_t sink[4096];
        Timed draining(stream, *channel, Clock::now() + 30s, std::nullopt);
        while (draining.read(sink).value_or(0) > 0) {
        }
        return;
      }
    }
  }

  platform::TcpListener listener_;
  SocketAddress address_;
  std::thread accepting_;
};

class SwarmPipelineTest : public PeerFixture {
 protected:
  // Enough chunks, of sizes that do not fall on piece or question bounds,
  // that several questions are answered ahead of the one being taken.
  void SetUp() override {
    PeerFixture::SetUp();
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 24; ++i) sizes.push_back(300000 + 37117 * static_cast<std::size_t>(i));
    auto batch = store->batch(cas::packframe::Transform::Raw);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      StoredChunk chunk;
      chunk.bytes = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, sizes[i], 100 + i);
      chunk.ref = cas::ChunkRef{*batch.add(std::nullopt, chunk.bytes), static_cast<std::uint32_t>(sizes[i])};
      chunks.push_back(std::move(chunk));
    }
    ASSERT_TRUE(std::move(batch).finish().has_value());
    for (const auto& chunk : chunks) refs.push_back(chunk.ref);
    start_server();
  }

  struct Taken {
    std::map<cas::Hash32, platform::Bytes> bytes;
    std::map<cas::Hash32, SocketAddress> from;
  };
  OnDelivery taker(Taken& taken) {
    return [&taken](const SocketAddress& peer, const cas::Hash32& id, std::span<const std::uint8_t> got) {
      EXPECT_FALSE(taken.bytes.contains(id)) << "a chunk is handed on once";
      taken.bytes[id] = platform::Bytes(got.begin(), got.end());
      taken.from[id] = peer;
      return workspace::WorkspaceResult<void>();
    };
  }

  // Every chunk arrived whole, those before `target` from the faulty peer
  // and the rest from the good one.
  void expect_all_taken(Taken& taken, std::size_t target, const SocketAddress& faulty) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const cas::Hash32& id = chunks[i].ref.id;
      ASSERT_TRUE(taken.bytes.contains(id)) << i;
      EXPECT_TRUE(taken.bytes[id] == chunks[i].bytes) << i;
      EXPECT_EQ(taken.from[id], i < target ? faulty : server->local()) << i;
    }
  }

  std::vector<StoredChunk> chunks;
  std::vector<cas::ChunkRef> refs;
};

// Every way of asking: 8 MiB questions two at a time, 1 MiB questions two
// at a time, and one at a time under a deadline.
enum class Asking { Unbounded, Grace, Deadline };

std::unique_ptr<Swarm> swarm_asking(Asking asking, std::shared_ptr<const KeyHolder> key) {
  auto swarm = std::make_unique<Swarm>(key, asking == Asking::Grace ? std::optional<Clock::duration>(10s)
                                                                    : std::nullopt);
  if (asking == Asking::Deadline) swarm->until(Clock::now() + 120s);
  return swarm;
}

TEST_F(SwarmPipelineTest, AFaultDeepInAFetchKeepsWhatCameBeforeItAndTheNextPeerGivesTheRest) {
  const std::size_t target = 13;
  struct Case {
    Fault fault;
    Asking asking;
  };
  const Case cases[] = {
      {Fault::WrongByte, Asking::Unbounded}, {Fault::WrongByte, Asking::Grace},
      {Fault::WrongByte, Asking::Deadline},  {Fault::Cut, Asking::Unbounded},
      {Fault::Cut, Asking::Grace},           {Fault::Cut, Asking::Deadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(c.fault) << ", asking "
                                    << static_cast<int>(c.asking));
    FaultyPeer faulty(store, c.fault, chunks[target].ref.id);
    auto swarm = swarm_asking(c.asking, key);
    swarm->add_peer(faulty.address());
    swarm->add_peer(server->local());
    Taken taken;
    auto left = swarm->each_chunk(refs, taker(taken));
    ASSERT_TRUE(left.has_value()) << left.error();
    EXPECT_TRUE(left->empty());
    ASSERT_NO_FATAL_FAILURE(expect_all_taken(taken, target, faulty.address()));
    Report report = swarm->report();
    EXPECT_EQ(report.chunks_delivered, chunks.size());
    if (c.fault == Fault::WrongByte) {
      ASSERT_EQ(report.refusals.size(), 1u);
      EXPECT_EQ(report.refusals[0].id, chunks[target].ref.id);
      EXPECT_EQ(report.refusals[0].reason, cas::bao::message(cas::bao::BaoError::RootMismatch));
      EXPECT_EQ(swarm->peers(), std::vector{server->local()});
    } else {
      EXPECT_TRUE(report.refusals.empty());
      // Cut off with a deadline after it had answered: time, not the peer,
      // is taken to be short.
      if (c.asking == Asking::Deadline) {
        EXPECT_TRUE(report.unreachable.empty());
        EXPECT_TRUE(report.short_of_time);
      } else {
        EXPECT_EQ(report.unreachable, std::vector{faulty.address()});
      }
    }
  }
}

// The stretches of a chunk are read straight into the chunk as they come,
// unless a slice is not the size its stretch makes, when it is read whole:
// a spoiled slice either way is refused for what is wrong with it, the
// chunk it belongs to is not handed on from the bytes that arrived, and the
// next peer gives it.
TEST_F(SwarmPipelineTest, ASliceSpoiledWhereverItIsReadIsRefusedAndItsChunkComesFromTheNextPeer) {
  const std::size_t target = 13;
  struct Case {
    Fault fault;
    cas::bao::BaoError reason;
  };
  const Case cases[] = {
      {Fault::WrongValue, cas::bao::BaoError::RootMismatch},
      {Fault::Longer, cas::bao::BaoError::TrailingBytes},
      {Fault::Shorter, cas::bao::BaoError::ProofEndedEarly},
  };
  for (const Case& c : cases) {
    for (Asking asking : {Asking::Unbounded, Asking::Deadline}) {
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(c.fault) << ", asking "
                                      << static_cast<int>(asking));
      FaultyPeer faulty(store, c.fault, chunks[target].ref.id);
      auto swarm = swarm_asking(asking, key);
      swarm->add_peer(faulty.address());
      swarm->add_peer(server->local());
      Taken taken;
      auto left = swarm->each_chunk(refs, taker(taken));
      ASSERT_TRUE(left.has_value()) << left.error();
      EXPECT_TRUE(left->empty());
      ASSERT_NO_FATAL_FAILURE(expect_all_taken(taken, target, faulty.address()));
      Report report = swarm->report();
      ASSERT_EQ(report.refusals.size(), 1u);
      EXPECT_EQ(report.refusals[0].id, chunks[target].ref.id);
      EXPECT_EQ(report.refusals[0].reason, cas::bao::message(c.reason));
      EXPECT_EQ(swarm->peers(), std::vector{server->local()});
    }
  }
}

TEST_F(SwarmPipelineTest, AChunkMissingInTheMiddleStaysWantedAndTheRestArrive) {
  const cas::ChunkRef missing{id_of(77), 500000};
  std::vector<cas::ChunkRef> wanted = refs;
  wanted.insert(wanted.begin() + 11, missing);
  for (Asking asking : {Asking::Unbounded, Asking::Grace, Asking::Deadline}) {
    SCOPED_TRACE(static_cast<int>(asking));
    auto swarm = swarm_asking(asking, key);
    swarm->add_peer(server->local());
    Taken taken;
    auto left = swarm->each_chunk(wanted, taker(taken));
    ASSERT_TRUE(left.has_value()) << left.error();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].id, missing.id);
    EXPECT_EQ(taken.bytes.size(), chunks.size());
    for (const auto& chunk : chunks) EXPECT_TRUE(taken.bytes[chunk.ref.id] == chunk.bytes);
    EXPECT_TRUE(swarm->report().refusals.empty());
  }
}

TEST_F(SwarmPipelineTest, ACallerGivingUpPartWayEndsTheFetchWithItsError) {
  for (Asking asking : {Asking::Unbounded, Asking::Grace, Asking::Deadline}) {
    SCOPED_TRACE(static_cast<int>(asking));
    auto swarm = swarm_asking(asking, key);
    swarm->add_peer(server->local());
    int calls = 0;
    auto left = swarm->each_chunk(refs, [&](const SocketAddress&, const cas::Hash32& id,
                                            std::span<const std::uint8_t> got) {
      EXPECT_EQ(id, chunks[static_cast<std::size_t>(calls)].ref.id);
      EXPECT_TRUE(platform::Bytes(got.begin(), got.end()) == chunks[static_cast<std::size_t>(calls)].bytes);
      if (++calls < 10) return workspace::WorkspaceResult<void>();
      return workspace::WorkspaceResult<void>(std::unexpected(workspace::WorkspaceError::not_yet("full")));
    });
    ASSERT_FALSE(left.has_value());
    EXPECT_EQ(left.error(), workspace::WorkspaceError::not_yet("full"));
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(swarm->report().chunks_delivered, 0u);
  }
  // The server is none the worse for the connections cut under it.
  Swarm swarm(key);
  swarm.add_peer(server->local());
  Taken taken;
  auto left = swarm.each_chunk(refs, taker(taken));
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty());
}

}  // namespace
}  // namespace tarnel::lan
