// The peer server sending chunks it proved before as they lie in their
// pack, with the outboards it remembered: the answers stay byte for byte
// what one answerer of whole answers makes, for every kind of record, on
// the connection that proved them and on later ones; a place that does not
// prove is never remembered.

#include "lan/peer_server.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cas/bao.h"
#include "cas/packframe.h"
#include "lan/chunk_cache.h"
#include "lan/lan_helpers.h"
#include "lan/outboard_memory.h"
#include "lan/peer_fixture.h"

namespace tarnel::lan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarnel::lan::testing;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;

struct PackedChunk {
  const char* what;
  std::size_t length;
  cas::packframe::Transform transform;
  SampleKind kind;
  bool outboards;
};

class PeerServerSending : public PeerFixture {
 protected:
  // Writes a Packframe of its own holding `chunk` (damaged at `damage_at`
  // of its record, when given) and lists it.
  cas::ChunkRef pack(const platform::Bytes& chunk, cas::packframe::Transform transform, bool outboards,
                     std::optional<std::size_t> damage_at = std::nullopt) {
    cas::packframe::Writer writer;
    writer.set_outboards(outboards);
    EXPECT_TRUE(writer.add(chunk, transform).has_value());
    auto entries = writer.entries();
    auto finished = std::move(writer).finish();
    if (damage_at) finished.bytes[entries[0].offset + *damage_at] ^= 0x01;
    folder.write(fs::path("cas/packs") / (finished.id.to_hex() + ".tpkf"), finished.bytes);
    EXPECT_TRUE(store->add_segment(finished.id, finished.bytes.size(), entries).has_value());
    return cas::ChunkRef{entries[0].id, static_cast<std::uint32_t>(chunk.size())};
  }

  // Whether the store now sends the chunk from its pack without reading it.
  bool sent_from_pack(const cas::ChunkRef& ref) {
    platform::Bytes room(ref.length, 0);
    auto from = store->chunk_to_send(ref.id, room);
    return from && *from && (*from)->file != nullptr;
  }
};

TEST_F(PeerServerSending, ChunksProvenOnceGoOutAsTheyLieAndAnswerTheSame) {
  const PackedChunk kinds[] = {
      {"raw, small", 3000, cas::packframe::Transform::Raw, SampleKind::Random, false},
      {"raw after its outboard", 1500000, cas::packframe::Transform::Raw, SampleKind::Random, true},
      {"raw, pieces of all lengths", 700000, cas::packframe::Transform::Raw, SampleKind::Random, false},
      {"lz4", 200000, cas::packframe::Transform::Lz4, SampleKind::Text, false},
      {"zstd", 70000, cas::packframe::Transform::Zstd, SampleKind::Text, false},
  };
  std::vector<cas::ChunkRef> refs;
  AskStretches question;
  for (const PackedChunk& kind : kinds) {
    cas::ChunkRef ref =
        pack(sample_bytes(kind.kind, kind.length, kind.length), kind.transform, kind.outboards);
    refs.push_back(ref);
    for (std::uint32_t offset = 0; offset < ref.length; offset += 262144) {
      question.wants.push_back(Want{ref.id, ref.length, offset, std::min<std::uint32_t>(262144, ref.length - offset)});
    }
  }
  // Stretches whose runs of chunk bytes are shorter and longer than what
  // goes out from the pack, off the 1 KiB chunks of the tree.
  const cas::ChunkRef& odd = refs[2];
  const std::pair<std::uint32_t, std::uint32_t> odd_stretches[] = {{1000, 70000}, {5, 1}, {65535, 65537}, {699999, 1}};
  for (auto [offset, length] : odd_stretches) {
    question.wants.push_back(Want{odd.id, odd.length, offset, length});
  }
  ChunkCache cache;
  std::atomic<std::uint64_t> counted{0};
  const platform::Bytes expected = Message{answer_stretches(question, *store, cache, counted)}.encode();

  start_server();
  auto first = ask_connection();
  auto second = ask_connection();
  for (auto* stream : {&first, &first, &second}) {
    Timed timed = stream->timed(30s);
    ASSERT_TRUE(wire::write(timed, Message{question}).has_value());
    platform::Bytes got(expected.size());
    ASSERT_TRUE(timed.read_exact(got).has_value());
    EXPECT_TRUE(got == expected);
  }
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(sent_from_pack(refs[i]), kinds[i].transform == cas::packframe::Transform::Raw) << kinds[i].what;
  }
}

// The server's own reading proves a place before the store may send from
// it unread; a damaged place gives way to a good one, and only that is
// remembered.
TEST_F(PeerServerSending, OnlyAPlaceThatProvedIsRemembered) {
  const platform::Bytes chunk = sample_bytes(SampleKind::Random, 200000, 3);
  const cas::ChunkRef ref = pack(chunk, cas::packframe::Transform::Raw, false, 70000);
  platform::Bytes bytes;
  cas::bao::Outboard outboard;
  auto read = store->chunk_with_outboard_to_send(ref.id, bytes, outboard);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(*read);
  EXPECT_FALSE(sent_from_pack(ref));
  EXPECT_FALSE(store->has_chunk(ref.id)) << "the damaged place is marked";

  pack(chunk, cas::packframe::Transform::Raw, true);
  read = store->chunk_with_outboard_to_send(ref.id, bytes, outboard);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(*read);
  EXPECT_TRUE(bytes == chunk);
  EXPECT_TRUE(outboard.bytes == cas::bao::outboard(chunk_mode(), chunk).bytes);
  EXPECT_TRUE(sent_from_pack(ref));
}

TEST(OutboardMemory, KeepsOnlyAChunksOwnOutboardsWithinItsBound) {
  auto made = [](std::size_t length, std::uint64_t seed) {
    platform::Bytes chunk = sample_bytes(SampleKind::Random, length, seed);
    auto outboard = std::make_shared<const cas::bao::Outboard>(cas::bao::outboard(chunk_mode(), chunk));
    return std::pair{cas::Hash32(outboard->root), outboard};
  };
  auto [a, a_outboard] = made(100000, 1);
  auto [b, b_outboard] = made(100000, 2);
  auto [c, c_outboard] = made(100000, 3);
  OutboardMemory memory(2 * a_outboard->bytes.size());
  memory.remember(a, b_outboard);
  EXPECT_EQ(memory.find(a), nullptr) << "another chunk's outboard";
  memory.remember(a, a_outboard);
  memory.remember(b, b_outboard);
  EXPECT_EQ(memory.find(a), a_outboard);
  memory.remember(c, c_outboard);
  EXPECT_EQ(memory.find(a), nullptr) << "the oldest goes first";
  EXPECT_EQ(memory.find(b), b_outboard);
  EXPECT_EQ(memory.find(c), c_outboard);
  EXPECT_EQ(memory.held(), 2 * a_outboard->bytes.size());
}

}  // namespace
}  // namespace tarnel::lan
