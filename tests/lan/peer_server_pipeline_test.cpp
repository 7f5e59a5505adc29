// The peer server while its chunks are read and proven ahead of the one
// being written: answers stay what one answerer of whole answers makes,
// across questions on one connection; a chunk that fails part way through an
// answer ends it after what came before; an asker that hangs up leaves the
// server whole.

#include "lan/peer_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cas/bao.h"
#include "lan/chunk_cache.h"
#include "lan/chunk_loader.h"
#include "lan/lan_helpers.h"
#include "lan/peer_fixture.h"
#include "platform/byte_order.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;

using PeerServerPipelineTest = PeerFixture;

// Every piece of the chunk, in order.
void ask_whole(AskStretches& question, const StoredChunk& chunk, std::uint32_t piece = 262144) {
  for (std::uint32_t offset = 0; offset < chunk.ref.length; offset += piece) {
    question.wants.push_back(Want{chunk.ref.id, chunk.ref.length, offset, std::min(piece, chunk.ref.length - offset)});
  }
}

TEST_F(PeerServerPipelineTest, AnswersAcrossQuestionsAreWhatAWholeAnswererMakes) {
  auto chunks = store_chunks({1048576, 2000000, 600000, 5000, 3000000, 700000, 1500000});
  start_server();
  std::vector<AskStretches> questions(4);
  // More chunks than the loader holds ahead, one left half asked.
  for (std::size_t i : {0, 2, 3, 4, 5}) ask_whole(questions[0], chunks[i]);
  questions[0].wants.push_back(Want{chunks[1].ref.id, chunks[1].ref.length, 0, 262144});
  // Its other half next, so the chunk held from the answer before is used;
  // then a wrong size, a chunk not held, and the first chunk again.
  questions[1].wants.push_back(Want{chunks[1].ref.id, chunks[1].ref.length, 262144, 1737856});
  questions[1].wants.push_back(Want{chunks[6].ref.id, chunks[6].ref.length + 1, 0, 10});
  questions[1].wants.push_back(Want{id_of(9), 100, 0, 100});
  questions[1].wants.push_back(Want{chunks[0].ref.id, chunks[0].ref.length, 1000, 1000});
  // Only what the answer before ended on, then many small stretches of
  // chunks back and forth.
  questions[2].wants.push_back(Want{chunks[0].ref.id, chunks[0].ref.length, 5, 1});
  for (int i = 0; i < 300; ++i) {
    const StoredChunk& c = chunks[static_cast<std::size_t>(i % 3 == 0 ? 3 : i % 3 == 1 ? 6 : 2)];
    questions[3].wants.push_back(Want{c.ref.id, c.ref.length, 13u * static_cast<std::uint32_t>(i), 9});
  }
  ChunkCache cache;
  std::atomic<std::uint64_t> counted{0};
  auto stream = ask_connection();
  for (std::size_t q = 0; q < questions.size(); ++q) {
    platform::Bytes expected = Message{answer_stretches(questions[q], *store, cache, counted)}.encode();
    Timed timed = stream.timed(30s);
    ASSERT_TRUE(wire::write(timed, Message{questions[q]}).has_value());
    platform::Bytes got(expected.size());
    ASSERT_TRUE(timed.read_exact(got).has_value()) << q;
    EXPECT_TRUE(got == expected) << "question " << q;
  }
  EXPECT_EQ(server->served(), counted.load());

  // All at once, with a question about blocks among them and an answer
  // sent to the server last: each question is read ahead while the answer
  // before it is written, and the answers are the same.
  cas::Hash32 block = store_block(3000, 5);
  ChunkCache fresh;
  platform::Bytes questions_sent, expected;
  for (std::size_t q = 0; q < questions.size(); ++q) {
    platform::Bytes asked = Message{questions[q]}.encode();
    questions_sent.insert(questions_sent.end(), asked.begin(), asked.end());
    platform::Bytes answer = Message{answer_stretches(questions[q], *store, fresh, counted)}.encode();
    expected.insert(expected.end(), answer.begin(), answer.end());
    if (q == 1) {
      platform::Bytes blocks = Message{AskBlocks{{block}}}.encode();
      questions_sent.insert(questions_sent.end(), blocks.begin(), blocks.end());
      platform::Bytes given = Message{answer_blocks(AskBlocks{{block}}, *store)}.encode();
      expected.insert(expected.end(), given.begin(), given.end());
    }
  }
  platform::Bytes closing = Message{StretchAnswer{}}.encode();
  questions_sent.insert(questions_sent.end(), closing.begin(), closing.end());
  auto all_at_once = ask_connection();
  Timed timed = all_at_once.timed(30s);
  ASSERT_TRUE(timed.write_all(questions_sent).has_value());
  platform::Bytes got(expected.size());
  ASSERT_TRUE(timed.read_exact(got).has_value());
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(closed_within(all_at_once, 20000ms)) << "the answer sent last closes the connection";
}

// The server stops reading at an answer sent to it, with that answer's
// body unread: closing then would reset the connection and throw away the
// part of its own answer not yet delivered to an asker slow to read.
TEST_F(PeerServerPipelineTest, AnAnswerSentToTheServerLetsTheAnswerBeforeItArriveWhole) {
  auto chunks = store_chunks({600000});
  start_server();
  AskStretches question;
  for (const auto& chunk : chunks) ask_whole(question, chunk);
  ChunkCache cache;
  std::atomic<std::uint64_t> counted{0};
  const platform::Bytes expected = Message{answer_stretches(question, *store, cache, counted)}.encode();
  platform::Bytes sent = Message{question}.encode();
  const platform::Bytes closing = Message{StretchAnswer{}}.encode();
  sent.insert(sent.end(), closing.begin(), closing.end());
  auto stream = ask_connection();
  Timed timed = stream.timed(30s);
  ASSERT_TRUE(timed.write_all(sent).has_value());
  // Long enough for the server to have written all of its answer, which
  // fits in the connection's buffers, and to have ended.
  std::this_thread::sleep_for(300ms);
  platform::Bytes got(expected.size());
  ASSERT_TRUE(timed.read_exact(got).has_value());
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(closed_within(stream, 20000ms));
}

// Chunks stored one Packframe each, the middle one's bytes then damaged.
TEST_F(PeerServerPipelineTest, AChunkFailingPartWayEndsTheAnswerAfterWhatCameBefore) {
  std::vector<StoredChunk> chunks;
  for (std::uint64_t seed : {1, 2, 3}) chunks.push_back(store_chunks({1048576}, seed)[0]);
  std::filesystem::path packs = folder / "cas";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(packs)) {
    if (entry.is_regular_file() && entry.file_size() > 1048576) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 3u);
  std::filesystem::path damaged;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string needle(reinterpret_cast<const char*>(chunks[1].bytes.data()), 4096);
    if (bytes.find(needle) != std::string::npos) damaged = file;
  }
  ASSERT_FALSE(damaged.empty());
  std::filesystem::permissions(damaged, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  {
    std::fstream pack(damaged, std::ios::in | std::ios::out | std::ios::binary);
    pack.seekp(static_cast<std::streamoff>(std::filesystem::file_size(damaged) / 2));
    pack.put('\x5a');
  }
  start_server();
  AskStretches question;
  for (const auto& chunk : chunks) ask_whole(question, chunk);
  {
    auto stream = ask_connection();
    Timed timed = stream.timed(30s);
    ASSERT_TRUE(wire::write(timed, Message{question}).has_value());
    std::size_t items = 0;
    auto read = wire::read_answer(timed, false, question.wants.size(),
                                  [&](std::size_t place, std::optional<std::span<const std::uint8_t>> item) {
                                    const Want& want = question.wants[place];
                                    EXPECT_TRUE(item.has_value()) << place;
                                    if (!item) return false;
                                    EXPECT_TRUE(cas::bao::verify(chunk_mode(), want.id, *item, want.offset,
                                                                 want.length, want.size)
                                                    .has_value())
                                        << place;
                                    ++items;
                                    return true;
                                  });
    EXPECT_FALSE(read.has_value());
    EXPECT_EQ(items, 4u) << "the first chunk's pieces came whole, nothing of the damaged one";
  }
  // The failed place is remembered: asked again, the damaged chunk is
  // absent and the rest come.
  auto stream = ask_connection();
  Message answer = ask(stream, Message{question});
  const auto& items = std::get<StretchAnswer>(answer.body).items;
  ASSERT_EQ(items.size(), 12u);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].has_value(), i / 4 != 1) << i;
}

TEST_F(PeerServerPipelineTest, AnAskerHangingUpMidAnswerLeavesTheServerWhole) {
  auto chunks = store_chunks({1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576});
  start_server();
  AskStretches question;
  for (const auto& chunk : chunks) ask_whole(question, chunk);
  for (int round = 0; round < 3; ++round) {
    auto stream = ask_connection();
    Timed timed = stream.timed(30s);
    ASSERT_TRUE(wire::write(timed, Message{question}).has_value());
    platform::Bytes some(70000 * static_cast<std::size_t>(round + 1));
    ASSERT_TRUE(timed.read_exact(some).has_value());
  }
  // Each cut connection ends by itself once its writes fail.
  for (int i = 0; i < 300 && server->active() > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server->active(), 0u);
  auto stream = ask_connection();
  Message answer = ask(stream, Message{question});
  const auto& items = std::get<StretchAnswer>(answer.body).items;
  ASSERT_EQ(items.size(), question.wants.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Want& want = question.wants[i];
    ASSERT_TRUE(items[i].has_value());
    EXPECT_TRUE(cas::bao::verify(chunk_mode(), want.id, *items[i], want.offset, want.length, want.size).has_value());
  }
}

// The loader's bound: it holds at most three chunks ahead, and no more
// than its bytes allow unless it holds none ahead.
TEST_F(PeerServerPipelineTest, TheLoaderKeepsToItsBound) {
  auto chunks = store_chunks({1000, 2000, 3000, 4000, 5000});
  for (std::size_t workers : {0u, 2u}) {
    ChunkLoader loader(*store, workers);
    EXPECT_TRUE(loader.has_room(kLoaderBytes + 1)) << "one load whatever its size";
    for (std::size_t i = 0; i < kLoaderAhead; ++i) {
      ASSERT_TRUE(loader.has_room(chunks[i].ref.length));
      loader.load(chunks[i].ref.id, chunks[i].ref.length);
    }
    EXPECT_FALSE(loader.has_room(1));
    EXPECT_EQ(loader.next().id, chunks[0].ref.id);
    EXPECT_TRUE(loader.has_room(chunks[3].ref.length));
    EXPECT_FALSE(loader.has_room(kLoaderBytes)) << "the bytes held count against a new load";
    loader.load(chunks[3].ref.id, chunks[3].ref.length);
    for (std::size_t i = 1; i < 4; ++i) {
      if (i == 2) loader.load(id_of(3), 100);
      const LoadedChunk& loaded = loader.next();
      EXPECT_EQ(loaded.id, chunks[i].ref.id);
      EXPECT_TRUE(loaded.read);
      EXPECT_TRUE(loaded.bytes == chunks[i].bytes);
      EXPECT_TRUE(cas::same_id(cas::Hash32(loaded.outboard.root), chunks[i].ref.id));
    }
    const LoadedChunk& absent = loader.next();
    EXPECT_FALSE(absent.read);
    EXPECT_FALSE(absent.error.has_value());
    EXPECT_EQ(loader.ahead(), 0u);
    // Dropped with loads not taken: they are waited for or let go.
    loader.load(chunks[4].ref.id, chunks[4].ref.length);
    loader.load(chunks[0].ref.id, chunks[0].ref.length);
  }
}

}  // namespace
}  // namespace tarnel::lan
