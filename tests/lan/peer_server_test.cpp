// The peer server over a real store on the loopback.

#include "platform/tcp_address.h"
#include "lan/peer_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "cas/bao.h"
#include "cas/packframe.h"
#include "lan/chunk_cache.h"
#include "lan/lan_helpers.h"
#include "lan/peer_fixture.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;

using PeerServerTest = PeerFixture;

TEST_F(PeerServerTest, AnswersStretchesAsSlicesThatProveTheChunk) {
  auto chunks = store_chunks({600000, 5000});
  start_server();
  auto stream = ask_connection();
  const auto& big = chunks[0];
  Message answer = ask(stream, Message{AskStretches{{
                                   Want{big.ref.id, big.ref.length, 262144, 262144},
                                   Want{chunks[1].ref.id, 5000, 0, 5000},
                                   Want{big.ref.id, big.ref.length + 1, 0, 10},  // wrong size
                                   Want{id_of(9), 100, 0, 100},                  // not held
                               }}});
  const auto& items = std::get<StretchAnswer>(answer.body).items;
  ASSERT_EQ(items.size(), 4u);
  ASSERT_TRUE(items[0].has_value());
  auto proven = cas::bao::verify(chunk_mode(), big.ref.id, *items[0], 262144, 262144, big.ref.length);
  ASSERT_TRUE(proven.has_value());
  EXPECT_TRUE(std::equal(proven->begin(), proven->end(), big.bytes.begin() + 262144));
  ASSERT_TRUE(items[1].has_value());
  EXPECT_FALSE(items[2].has_value());
  EXPECT_FALSE(items[3].has_value());
  EXPECT_EQ(server->served(), 2u);
  // The connection carries another question after absent items.
  Message again = ask(stream, Message{AskStretches{{Want{chunks[1].ref.id, 5000, 10, 20}}}});
  EXPECT_TRUE(std::get<StretchAnswer>(again.body).items[0].has_value());
}

// A stretch answer goes out item by item after a header announcing its
// length: its bytes must be exactly those of the whole answer encoded.
TEST_F(PeerServerTest, StreamedAnswerIsTheEncodedAnswer) {
  auto chunks = store_chunks({1048576, 600000, 5000});
  start_server();
  AskStretches question;
  for (std::uint32_t offset = 0; offset < 1048576; offset += 262144) {
    question.wants.push_back(Want{chunks[0].ref.id, 1048576, offset, 262144});
  }
  question.wants.push_back(Want{id_of(9), 100, 0, 100});
  for (int i = 0; i < 200; ++i) question.wants.push_back(Want{chunks[2].ref.id, 5000, 7u * i, 7});
  question.wants.push_back(Want{chunks[1].ref.id, 600000, 1, 599999});
  ChunkCache cache;
  std::atomic<std::uint64_t> counted{0};
  platform::Bytes expected = Message{answer_stretches(question, *store, cache, counted)}.encode();

  auto stream = ask_connection();
  Timed timed = stream.timed(20s);
  ASSERT_TRUE(wire::write(timed, Message{question}).has_value());
  platform::Bytes got(expected.size());
  ASSERT_TRUE(timed.read_exact(got).has_value());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(server->served(), question.wants.size() - 1);
}

// A chunk the store lists but can no longer read: the answer announced it,
// so the connection ends rather than sending bytes that would not prove.
TEST_F(PeerServerTest, ChunkListedButUnreadableEndsTheConnection) {
  auto chunks = store_chunks({300000});
  std::filesystem::path largest;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "cas")) {
    if (entry.is_regular_file() && (largest.empty() || entry.file_size() > std::filesystem::file_size(largest))) {
      largest = entry.path();
    }
  }
  ASSERT_FALSE(largest.empty());
  std::filesystem::permissions(largest, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  {
    std::fstream pack(largest, std::ios::in | std::ios::out | std::ios::binary);
    pack.seekp(static_cast<std::streamoff>(std::filesystem::file_size(largest) / 2));
    pack.put('\x5a');
    pack.put('\xa5');
  }
  start_server();
  Message question{AskStretches{{Want{chunks[0].ref.id, 300000, 0, 1000}}}};
  {
    auto stream = ask_connection();
    Timed timed = stream.timed(20s);
    ASSERT_TRUE(wire::write(timed, question).has_value());
    EXPECT_FALSE(wire::read(timed).has_value());
  }
  // The failed place is remembered: a new question is answered absent.
  auto stream = ask_connection();
  Message answer = ask(stream, question);
  const auto& items = std::get<StretchAnswer>(answer.body).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].has_value());
}

// Packframes that keep outboards beside their raw records, as other writers
// than this store's may leave them: whatever the kept outboard holds, the
// answer is byte for byte the one made from the chunk's bytes alone, and
// damaged chunk bytes end the connection as any unreadable chunk does.
TEST_F(PeerServerTest, KeptOutboardsAnswerAsTheChunkBytesAlone) {
  enum Damage { None, KeptOutboard, ChunkBytes };
  struct Case {
    const char* name;
    Damage damage;
  };
  const Case cases[] = {{"kept outboard", None}, {"damaged kept outboard", KeptOutboard},
                        {"damaged chunk bytes", ChunkBytes}};
  const platform::Bytes big = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, 1048576 + 4000, 31);
  const platform::Bytes small = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, 70000, 32);
  const auto big_id = cas::packframe::chunk_id(big);
  const auto small_id = cas::packframe::chunk_id(small);
  AskStretches question;
  for (std::uint32_t offset = 0; offset < big.size(); offset += 262144) {
    question.wants.push_back(Want{big_id, static_cast<std::uint32_t>(big.size()), offset,
                                  std::min<std::uint32_t>(262144, static_cast<std::uint32_t>(big.size()) - offset)});
  }
  question.wants.push_back(Want{small_id, 70000, 66000, 4000});
  question.wants.push_back(Want{big_id, static_cast<std::uint32_t>(big.size()), 5000, 1});
  StretchAnswer made;
  for (const Want& want : question.wants) {
    const platform::Bytes& bytes = want.id == big_id ? big : small;
    made.items.emplace_back(cas::bao::extract_slice(chunk_mode(), bytes, cas::bao::outboard(chunk_mode(), bytes).bytes,
                                                    want.offset, want.length));
  }
  const platform::Bytes expected = Message{made}.encode();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    auto opened = workspace::store::Store::open_without_sync(folder / c.name);
    ASSERT_TRUE(opened.has_value());
    store = *opened;
    cas::packframe::Writer writer;
    writer.set_outboards(true);
    ASSERT_TRUE(writer.add(big, cas::packframe::Transform::Raw).has_value());
    ASSERT_TRUE(writer.add(small, cas::packframe::Transform::Raw).has_value());
    std::vector<cas::packframe::Entry> entries = writer.entries();
    ASSERT_GT(cas::packframe::outboard_len(entries[0]), 0u);
    auto pack = std::move(writer).finish();
    const cas::packframe::Entry& first = entries[0];
    if (c.damage == KeptOutboard) pack.bytes[first.offset + 70] ^= 0x01;
    if (c.damage == ChunkBytes) pack.bytes[first.offset + cas::packframe::outboard_len(first) + 300000] ^= 0x01;
    tarnel::testing::ScratchFolder::write_file(store->pack_path(pack.id),
                                               std::string_view(reinterpret_cast<const char*>(pack.bytes.data()),
                                                                pack.bytes.size()));
    ASSERT_TRUE(store->add_segment(pack.id, pack.bytes.size(), entries).has_value());
    start_server();

    auto stream = ask_connection();
    Timed timed = stream.timed(20s);
    ASSERT_TRUE(wire::write(timed, Message{question}).has_value());
    if (c.damage == ChunkBytes) {
      EXPECT_FALSE(wire::read(timed).has_value());
      auto again = ask_connection();
      Message answer = ask(again, Message{AskStretches{{question.wants.front()}}});
      const auto& items = std::get<StretchAnswer>(answer.body).items;
      ASSERT_EQ(items.size(), 1u);
      EXPECT_FALSE(items[0].has_value()) << "the failed place is remembered";
      continue;
    }
    platform::Bytes got(expected.size());
    ASSERT_TRUE(timed.read_exact(got).has_value());
    EXPECT_TRUE(got == expected);
  }
}

TEST_F(PeerServerTest, BlockAnswersKeepWithinTheirBudget) {
  // 14 blocks of 1 MiB - 64 and one of 1 MiB fit 16 MiB - 8 KiB; a second
  // of 1 MiB does not, and a small block after it still does.
  std::vector<cas::Hash32> ids;
  for (int i = 0; i < 14; ++i) ids.push_back(store_block(1048576 - 64, 100 + i));
  ids.push_back(store_block(1048576, 200));
  ids.push_back(store_block(1048576, 201));
  ids.push_back(store_block(5000, 202));
  ids.push_back(id_of(3));
  start_server();
  auto stream = ask_connection();
  Message answer = ask(stream, Message{AskBlocks{ids}});
  const auto& items = std::get<BlockAnswer>(answer.body).items;
  ASSERT_EQ(items.size(), ids.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    bool fits = i != 15 && i != 17;
    ASSERT_EQ(items[i].has_value(), fits) << i;
    if (fits) {
      EXPECT_EQ(tree::kTreeLayout.node_id(*items[i]), ids[i]) << i;
      total += items[i]->size();
    }
  }
  EXPECT_LE(total, kBlockAnswerBudget);
}

TEST_F(PeerServerTest, OneQuestionLoadsAtMostFortyMebibytesOfChunks) {
  auto chunks = store_chunks({16777216, 16777216});
  start_server();
  auto stream = ask_connection();
  AskStretches alternating;
  for (int i = 0; i < 1024; ++i) {
    const auto& chunk = chunks[i % 2];
    alternating.wants.push_back(Want{chunk.ref.id, chunk.ref.length, static_cast<std::uint32_t>(i) * 8192u, 8192});
  }
  Message answer = ask(stream, Message{alternating});
  const auto& items = std::get<StretchAnswer>(answer.body).items;
  ASSERT_EQ(items.size(), 1024u);
  EXPECT_TRUE(items[0].has_value());
  EXPECT_TRUE(items[1].has_value());
  // Loading the first chunk again would pass the budget: 48 MiB.
  for (std::size_t i = 2; i < items.size(); ++i) EXPECT_FALSE(items[i].has_value()) << i;
  EXPECT_EQ(server->served(), 2u);
  // A question the way the fetching side asks (each chunk's pieces in
  // order) is answered whole.
  AskStretches in_order;
  for (const auto& chunk : chunks) {
    for (std::uint32_t offset = 0; offset < 4 * 262144; offset += 262144) {
      in_order.wants.push_back(Want{chunk.ref.id, chunk.ref.length, offset, 262144});
    }
  }
  Message whole = ask(stream, Message{in_order});
  for (const auto& item : std::get<StretchAnswer>(whole.body).items) EXPECT_TRUE(item.has_value());
}

TEST_F(PeerServerTest, ClosesOnWhatIsNotAQuestion) {
  store_chunks({1000});
  start_server();
  struct Case {
    const char* what;
    platform::Bytes bytes;
  };
  const Case cases[] = {
      {"an answer sent to the server", Message{StretchAnswer{{std::nullopt}}}.encode()},
      {"a header claiming 16 MiB of question", framed(1, {}, 16777216)},
      {"an unknown kind", framed(9, {}, 4)},
      {"wrong magic", platform::Bytes{'H', 'T', 'T', 'P', 1, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto stream = ask_connection();
    Timed sending = stream.timed(5s);
    ASSERT_TRUE(sending.write_all(c.bytes).has_value()) << c.what;
    // Closed at once, well before the 10 s a question may take.
    EXPECT_TRUE(closed_within(stream, 3000ms)) << c.what;
  }
  // And the server goes on serving.
  auto stream = ask_connection();
  Message answer = ask(stream, Message{AskBlocks{{id_of(1)}}});
  EXPECT_EQ(std::get<BlockAnswer>(answer.body).items.size(), 1u);
}

TEST_F(PeerServerTest, OnlyComputersOfTheGameAreAnswered) {
  auto chunks = store_chunks({1000});
  start_server();
  {
    // A wrong key: its proof is refused, the server proves nothing back
    // and closes.
    auto stream = platform::connect_to(server->local(), 2s);
    ASSERT_TRUE(stream.has_value());
    Timed proving(*stream, Clock::now() + 5s, std::nullopt);
    auto channel = prove_key(proving, test_key(0x99));
    ASSERT_FALSE(channel.has_value());
    EXPECT_EQ(channel.error().kind, workspace::WorkspaceErrorKind::Io) << channel.error();
    EXPECT_TRUE(closed_within(*stream, 3000ms));
  }
  {
    // No proof at all: closed within the 2 s the proof may take.
    auto stream = platform::connect_to(server->local(), 2s);
    ASSERT_TRUE(stream.has_value());
    EXPECT_TRUE(closed_within(*stream, 8000ms));
  }
  // The owner drops the key: the next connection is closed before a nonce.
  key->set(std::nullopt);
  auto stream = platform::connect_to(server->local(), 2s);
  ASSERT_TRUE(stream.has_value());
  Timed timed(*stream, Clock::now() + 3s, std::nullopt);
  std::uint8_t nonce[16];
  auto read = timed.read_exact(nonce);
  EXPECT_FALSE(read.has_value());
  EXPECT_EQ(server->served(), 0u);
}

TEST_F(PeerServerTest, AThirtyThirdConnectionIsClosedAtOnce) {
  start_server();
  std::vector<Asking> open;
  for (std::size_t i = 0; i < kMaxConnections; ++i) open.push_back(ask_connection());
  auto extra = platform::connect_to(server->local(), 2s);
  ASSERT_TRUE(extra.has_value());
  EXPECT_TRUE(closed_within(*extra, 3000ms));
  open.pop_back();
  // Once a connection ends, a new one is served.
  for (int tries = 0; tries < 100 && server->active() >= kMaxConnections; ++tries) std::this_thread::sleep_for(20ms);
  auto next = ask_connection();
  Message answer = ask(next, Message{AskBlocks{{id_of(1)}}});
  EXPECT_EQ(std::get<BlockAnswer>(answer.body).items.size(), 1u);
}

TEST_F(PeerServerTest, ListeningOnAnyAddressStopsWhenDropped) {
  auto started = PeerServer::start(store, platform::SocketAddress::v4({0, 0, 0, 0}, 0), key);
  ASSERT_TRUE(started.has_value());
  EXPECT_NE(started->local().port(), 0);
  auto stopping = Clock::now();
  { PeerServer dropped = std::move(*started); }
  EXPECT_LT(Clock::now() - stopping, 5s);
}

TEST_F(PeerServerTest, AQuestionDrippedTooSlowlyIsClosedAtTenSeconds) {
  start_server();
  auto stream = ask_connection();
  platform::Bytes question = Message{AskBlocks{{id_of(1)}}}.encode();
  auto started = Clock::now();
  bool closed = false;
  for (std::uint8_t byte : question) {
    Timed drip = stream.timed(5s);
    if (!drip.write_all(std::span(&byte, 1))) {
      closed = true;
      break;
    }
    if (closed_within(stream, 1000ms)) {
      closed = true;
      break;
    }
  }
  // Closed before the whole question came, but not before its 10 s.
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - started, 9s);
}

TEST(PeerServerAccept, AFailedAcceptIsFollowedByAPause) {
  std::atomic<bool> stopping{false};
  std::atomic<int> accepts{0};
  std::thread loop([&] {
    accept_until_stopped(
        [&]() -> std::expected<platform::TcpStream, std::error_code> {
          accepts.fetch_add(1);
          return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
        },
        [](platform::TcpStream) { ADD_FAILURE() << "nothing was accepted"; }, stopping);
  });
  std::this_thread::sleep_for(500ms);
  stopping.store(true);
  loop.join();
  // At most one accept per 50 ms pause: about 10 in 500 ms, where a loop
  // without the pause makes hundreds of thousands.
  EXPECT_GE(accepts.load(), 2);
  EXPECT_LE(accepts.load(), 20);
}

}  // namespace
}  // namespace tarnel::lan
