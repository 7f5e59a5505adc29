// Two caches of one game on this computer's loopback, one offering itself
// and the other asking it: records, file-map nodes and chunks come over the
// local network behind the LAN key, and the peers that fail are held back.

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ddc/cache.h"
#include "ddc/lan/offering.h"
#include "ddc/lan/refreshing.h"
#include "ddc/lan/swarming.h"
#include "lan/lan_key.h"
#include "lan/timed.h"
#include "platform/tcp_address.h"
#include "support/lying_peer.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/tolva.h"
#include "workspace/store/batch.h"

namespace tarnel::ddc::lan {
namespace {

using namespace std::chrono_literals;
using tarnel::testing::ScratchFolder;

LanKey key_of_byte(std::uint8_t b) {
  LanKey key;
  key.fill(b);
  return key;
}

// Text that content-defined chunking cuts the same way wherever it
// appears, so that two blobs with one beginning share its chunks.
std::vector<std::uint8_t> text_of(std::uint32_t seed, std::size_t size) {
  std::string text;
  for (std::uint32_t i = 0; text.size() < size; ++i)
    text += std::to_string((i + seed) * 2654435761U) + ",";
  return {text.begin(), text.end()};
}

// 300 KiB, so that the content spans several chunks under a file map.
std::vector<std::uint8_t> blob() {
  return text_of(0, 300 * 1024);
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const cas::Hash32 kKey = [] {
  cas::Hash32 key;
  key.bytes.fill(0x42);
  return key;
}();

// One computer: a home of its own with its store, ledger and cache, no
// game's server, and the LAN key given.
struct Computer {
  Computer(const ScratchFolder& scratch, const std::string& name, std::optional<LanKey> key,
           std::shared_ptr<const tolva_client::Tolva> server = nullptr,
           std::chrono::seconds patience = 3s) {
    auto store = workspace::store::Store::open_without_sync(scratch / name / "cas");
    EXPECT_TRUE(store);
    auto ledger = Ledger::open(scratch / name / "ddc" / "game");
    EXPECT_TRUE(ledger);
    auto made = Cache::make(std::move(*store), std::move(*ledger),
                            std::make_shared<Far>(server, patience, std::make_shared<Peers>(key)));
    EXPECT_TRUE(made);
    cache = *made;
  }
  ~Computer() {
    offering.reset();
    cache->far().stop();
    cache->far().wait_for_workers(5000ms);
  }

  Record keep_blob() { return keep(kKey, blob()); }

  Record keep(const cas::Hash32& key, const std::vector<std::uint8_t>& bytes) {
    Putting putting = cache->put();
    EXPECT_TRUE(putting.write(bytes));
    auto part = putting.finish(0, "application/octet-stream");
    EXPECT_TRUE(part);
    EXPECT_TRUE(cache->keep(key, {*part}));
    EXPECT_TRUE(cache->flush());
    return *cache->record_here(key);
  }

  std::vector<cas::Hash32> chunk_ids(const Record& record) {
    auto chunks = cache->store()->file_chunks(record.parts[0].file);
    EXPECT_TRUE(chunks);
    std::vector<cas::Hash32> ids;
    for (const cas::ChunkRef& ref : chunks.value_or(std::vector<cas::ChunkRef>{}))
      ids.push_back(ref.id);
    return ids;
  }

  void offer_on_loopback() {
    auto offered = offer(cache, "127.0.0.1");
    ASSERT_TRUE(offered) << offered.error().to_string();
    offering = std::move(*offered);
  }

  std::shared_ptr<Cache> cache;
  std::unique_ptr<Offering> offering;
};

class DdcLanSharing : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
};

TEST_F(DdcLanSharing, ARecordKeptOnOneComputerIsALanHitWithItsContentOnTheOther) {
  Computer a(scratch_, "a", key_of_byte(1));
  Computer b(scratch_, "b", key_of_byte(1));
  const Record kept = a.keep_blob();
  ASSERT_GT(kept.parts[0].file.size, 0u);
  ASSERT_TRUE(kept.parts[0].file.mapped) << "the blob is meant to need file-map nodes";
  a.offer_on_loopback();
  b.cache->far().lan().add(a.offering->address(), true);
  far::start(b.cache);

  auto found = b.cache->find(kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Lan);
  EXPECT_EQ(found->record, kept);
  EXPECT_EQ(b.cache->read(found->record.parts[0].file, 1 << 20), blob());
  EXPECT_EQ(b.cache->counters().get(Count::HitsLan), 1u);
  EXPECT_TRUE(b.cache->far().lan().peer(a.offering->address())->heard_at);
  // Brought down and kept: asked again, it is here.
  auto again = b.cache->find(kKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->place, Place::Here);
  EXPECT_EQ(b.cache->counters().get(Count::HitsHere), 1u);
}

// The offering computer's key (none, or another game's) against the asker's.
// A key no neighbour has yet is no miss of the server's: asked again once
// a neighbour kept it, it is found there, not remembered as missing.
TEST_F(DdcLanSharing, ANeighboursMissIsNotRememberedAsMissing) {
  Computer a(scratch_, "a", key_of_byte(1));
  Computer b(scratch_, "b", key_of_byte(1));
  a.offer_on_loopback();
  b.cache->far().lan().add(a.offering->address(), true);
  far::start(b.cache);
  EXPECT_FALSE(b.cache->find(kKey));
  const Record kept = a.keep_blob();
  auto found = b.cache->find(kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Lan);
  EXPECT_EQ(b.cache->read(found->record.parts[0].file, 1 << 20), blob());
}

// A record a neighbour kept a moment ago, still in its memory with its
// chunks, is answered with its content all the same.
TEST_F(DdcLanSharing, ARecordStillPendingOnTheNeighbourComesWithItsContent) {
  Computer a(scratch_, "a", key_of_byte(1));
  Computer b(scratch_, "b", key_of_byte(1));
  a.offer_on_loopback();
  b.cache->far().lan().add(a.offering->address(), true);
  far::start(b.cache);
  Putting putting = a.cache->put();
  ASSERT_TRUE(putting.write(blob()));
  auto part = putting.finish(0, "application/octet-stream");
  ASSERT_TRUE(part);
  ASSERT_TRUE(a.cache->keep(kKey, {*part}));
  auto found = b.cache->find(kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Lan);
  EXPECT_EQ(b.cache->read(found->record.parts[0].file, 1 << 20), blob());
}

TEST_F(DdcLanSharing, AComputerWithoutTheSameKeyGetsNeitherRecordsNorChunks) {
  struct Case {
    const char* what;
    std::optional<LanKey> offering_key;
  };
  for (const Case& c : {Case{"no key", std::nullopt}, Case{"another key", key_of_byte(2)}}) {
    ScratchFolder scratch;
    Computer a(scratch, "a", c.offering_key);
    Computer b(scratch, "b", key_of_byte(1));
    const Record kept = a.keep_blob();
    a.offer_on_loopback();
    b.cache->far().lan().add(a.offering->address(), true);
    far::start(b.cache);
    EXPECT_FALSE(b.cache->find(kKey)) << c.what;
    EXPECT_EQ(b.cache->counters().get(Count::HitsLan), 0u) << c.what;
    // The peer server itself hands out nothing: asked straight for the
    // blob's chunks with the asker's key, it delivers no byte.
    auto chunks = a.cache->store()->file_chunks(kept.parts[0].file);
    ASSERT_TRUE(chunks);
    Peers asker(key_of_byte(1));
    asker.add(a.offering->address());
    Counters counters;
    const Swarmed swarmed = swarm(
        asker, Plan{Clock::now() + 20s, std::nullopt}, counters,
        [](const cas::Hash32&, std::span<const std::uint8_t>) {},
        [&](tarnel::lan::Swarm& s, const tarnel::lan::OnDelivery& delivered) {
          (void)s.each_chunk(*chunks, delivered);
        });
    EXPECT_EQ(swarmed.bytes, 0u) << c.what;
    EXPECT_EQ(swarmed.outcome, Fetched::NotClean) << c.what;
  }
}

TEST_F(DdcLanSharing, OnLoopbackTheOfferingHasNoBeaconAndEndsWhenDropped) {
  Computer a(scratch_, "a", key_of_byte(1));
  a.offer_on_loopback();
  EXPECT_FALSE(a.offering->has_beacon());
  EXPECT_EQ(a.offering->questions_at().port(), a.offering->address().port() + 1);
  const platform::SocketAddress questions = a.offering->questions_at();
  const platform::SocketAddress server = a.offering->address();
  EXPECT_TRUE(platform::connect_to(questions, 2000ms));
  a.offering.reset();
  EXPECT_FALSE(platform::connect_to(questions, 2000ms));
  EXPECT_FALSE(platform::connect_to(server, 2000ms));
}

// A liar and a good peer: the chunks come from the good one, the liar is
// never asked again; a fetch that brings nothing in its time rests the
// network, which a fetch with nothing to ask afterwards ignores.
TEST_F(DdcLanSharing, FetchesHoldBackPeersThatFailAndRestAFruitlessNetwork) {
  Computer a(scratch_, "a", key_of_byte(1));
  a.offer_on_loopback();
  // Chunks of more than one stretch, which the liar spoils.
  auto chunks = std::make_optional<std::vector<cas::ChunkRef>>();
  auto batch = a.cache->store()->batch(cas::packframe::Transform::Raw);
  for (std::uint32_t size : {600000u, 700000u}) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
    bytes[0] = static_cast<std::uint8_t>(size >> 16);
    auto id = batch.add(std::nullopt, bytes);
    ASSERT_TRUE(id);
    chunks->push_back(cas::ChunkRef{*id, size});
  }
  ASSERT_TRUE(std::move(batch).finish());
  tarnel::testing::LyingPeer liar(a.cache->store(), key_of_byte(1), "wrong-byte");
  std::uint64_t total = 0;
  for (const cas::ChunkRef& ref : *chunks) total += ref.length;

  Peers peers(key_of_byte(1));
  peers.add(liar.address());
  peers.add(a.offering->address());
  Counters counters;
  std::uint64_t taken = 0;
  auto fetch = [&](const Plan& plan) {
    return swarm(
        peers, plan, counters,
        [&](const cas::Hash32&, std::span<const std::uint8_t> bytes) { taken += bytes.size(); },
        [&](tarnel::lan::Swarm& s, const tarnel::lan::OnDelivery& delivered) {
          (void)s.each_chunk(*chunks, delivered);
        });
  };
  // Which of the two is asked first turns from one fetch to the next; the
  // liar spoils a chunk's second stretch only, so it is met in either order.
  Swarmed first = fetch(Plan{Clock::now() + 30s, std::nullopt});
  if (!peers.peer(liar.address())->never) {
    taken = 0;
    first = fetch(Plan{Clock::now() + 30s, std::nullopt});
  }
  EXPECT_EQ(first.bytes, total);
  EXPECT_EQ(taken, total);
  EXPECT_EQ(first.outcome, Fetched::NotClean) << "a peer failed";
  EXPECT_TRUE(peers.peer(liar.address())->never);
  EXPECT_EQ(counters.get(Count::LanAnswersRefused), 1u);
  EXPECT_EQ(peers.to_ask(Asked::Chunks), std::vector{a.offering->address()});

  EXPECT_EQ(fetch(Plan{Clock::now() + 30s, std::nullopt}).outcome, Fetched::Clean);
  const Swarmed late = fetch(Plan{Clock::now() - 1s, std::nullopt});
  EXPECT_EQ(late.outcome, Fetched::NotClean);
  EXPECT_TRUE(peers.resting());
  EXPECT_EQ(fetch(Plan{Clock::now() + 30s, std::nullopt}).outcome, Fetched::NotAsked);
  EXPECT_EQ(fetch(Plan{Clock::now() + 30s, 10s}).outcome, Fetched::Clean);
}

// A computer of the game that answers a question with bytes that are no
// record of the key: the game's server is asked all the same.
TEST_F(DdcLanSharing, AnAnswerThatIsNoRecordLeavesTheKeyToTheServer) {
  using tarnel::testing::tolva_server::TolvaServer;
  TolvaServer server;
  ASSERT_TRUE(server.listening());
  server.make_game("team", "game", "");
  auto address = *tolva_client::Address::parse(server.link("team", "game"));
  auto client = [&] {
    return std::make_shared<const tolva_client::Tolva>(address, server.game_key("team", "game"));
  };
  Computer a(scratch_, "a", std::nullopt, client());
  far::start(a.cache);
  const Record kept = a.keep_blob();
  ASSERT_EQ(a.cache->far().send_all(30000ms).left, 0u);

  auto questions = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(questions);
  std::atomic<bool> asked{false};
  std::thread answering([&] {
    auto connection = questions->accept();
    if (!connection) return;
    auto channel = tarnel::lan::check_asker(*connection, key_of_byte(1));
    if (!channel) return;
    tarnel::lan::Timed stream(*connection, *channel, tarnel::lan::Clock::now() + 10s, std::nullopt);
    std::vector<std::uint8_t> bytes(kQuestionHeadLen + 32 + 32);
    if (!stream.read_exact(bytes)) return;
    auto question = read_question(key_of_byte(1), bytes);
    if (!question) return;
    asked = true;
    const std::vector<std::optional<RecordBytes>> items = {RecordBytes{1, 2, 3}};
    (void)stream.write_all(write_answer(key_of_byte(1), question->mac, items));
  });
  Computer b(scratch_, "b", key_of_byte(1), client());
  b.cache->far().lan().add(platform::SocketAddress::v4(
                               {127, 0, 0, 1}, static_cast<std::uint16_t>(questions->port() - 1)),
                           true);
  far::start(b.cache);
  auto found = b.cache->find(kKey);
  answering.join();
  EXPECT_TRUE(asked);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Tolva);
  EXPECT_EQ(found->record, kept);
  EXPECT_EQ(b.cache->counters().get(Count::HitsTolva), 1u);
}

TEST_F(DdcLanSharing, TheKeyIsAskedAgainAndARefusalTakesItAway) {
  using tarnel::testing::tolva_server::Fault;
  using tarnel::testing::tolva_server::TolvaServer;
  TolvaServer server;
  ASSERT_TRUE(server.listening());
  server.make_game("team", "game", "");
  auto address = *tolva_client::Address::parse(server.link("team", "game"));
  auto client =
      std::make_shared<const tolva_client::Tolva>(address, server.game_key("team", "game"));
  const Secret secret(address, scratch_ / "a" / "ddc" / "game");
  auto a = std::make_unique<Computer>(scratch_, "a", std::nullopt);
  std::thread refreshing([&, weak = std::weak_ptr<Cache>(a->cache)] {
    refresh_until_gone(secret, client, weak, 10ms);
  });
  auto key_becomes = [&](const std::optional<LanKey>& wanted) {
    for (int i = 0; i < 3000 && a->cache->far().lan().key() != wanted; ++i)
      std::this_thread::sleep_for(10ms);
    return a->cache->far().lan().key() == wanted;
  };
  const LanKey key = secret_of(address, server.game("team", "game").lan_secret);
  EXPECT_TRUE(key_becomes(key));
  Fault refused;
  refused.path_contains = "/state";
  refused.status = 403;
  refused.code = "forbidden";
  refused.times = 1000000;
  server.fail_next(refused);
  EXPECT_TRUE(key_becomes(std::nullopt));
  server.clear_faults();
  EXPECT_TRUE(key_becomes(key));
  a.reset();
  refreshing.join();
}

// The chunk ids the game's server was asked where to find for fetching
// (its sender asks the same route with a query of its own).
std::set<cas::Hash32> fetches_asked(const tarnel::testing::tolva_server::TolvaServer& server) {
  std::set<cas::Hash32> ids;
  for (const auto& request : server.seen()) {
    if (!request.target.ends_with("/packs/check")) continue;
    for (std::size_t at = 0; at + 32 <= request.body.size(); at += 32) {
      cas::Hash32 id;
      std::copy_n(request.body.begin() + static_cast<std::ptrdiff_t>(at), 32, id.bytes.begin());
      ids.insert(id);
    }
  }
  return ids;
}

struct Hosted {
  Hosted() {
    server.make_game("team", "game", "");
    address = *tolva_client::Address::parse(server.link("team", "game"));
  }
  std::shared_ptr<const tolva_client::Tolva> client() {
    return std::make_shared<const tolva_client::Tolva>(address, server.game_key("team", "game"));
  }
  tarnel::testing::tolva_server::TolvaServer server;
  tolva_client::Address address;
};

// A teammate nearby holds a blob that begins as the one asked for: those
// chunks come from it, and the game's server is asked only for the rest.
TEST_F(DdcLanSharing, ChunksANeighbourHasComeFromItAndTheServerIsAskedForTheRest) {
  Hosted hosted;
  ASSERT_TRUE(hosted.server.listening());
  const std::vector<std::uint8_t> beginning = text_of(7, 1536 * 1024);
  const std::vector<std::uint8_t> wanted = joined(beginning, text_of(900000, 512 * 1024));
  Record kept;
  {
    Computer maker(scratch_, "maker", std::nullopt, hosted.client());
    far::start(maker.cache);
    kept = maker.keep(kKey, wanted);
    ASSERT_EQ(maker.cache->far().send_all(30000ms).left, 0u);
  }
  cas::Hash32 other_key;
  other_key.bytes.fill(0x17);
  Computer neighbour(scratch_, "neighbour", key_of_byte(1));
  const Record theirs = neighbour.keep(other_key, joined(beginning, text_of(500000, 512 * 1024)));
  neighbour.offer_on_loopback();
  const std::vector<cas::Hash32> near_ids = neighbour.chunk_ids(theirs);

  // A long patience: on a loaded machine the neighbour's share must not
  // run out of time and go to the server instead.
  Computer asker(scratch_, "asker", key_of_byte(1), hosted.client(), 30s);
  asker.cache->far().lan().add(neighbour.offering->address(), true);
  hosted.server.forget_seen();
  far::start(asker.cache);
  auto found = asker.cache->find(kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Tolva) << "some of it came from the server";
  EXPECT_EQ(found->record, kept);
  EXPECT_EQ(asker.cache->read(found->record.parts[0].file, 8 << 20), wanted);
  EXPECT_EQ(asker.cache->counters().get(Count::HitsTolva), 1u);

  const std::vector<cas::Hash32> ids = asker.chunk_ids(found->record);
  std::set<cas::Hash32> shared, own;
  for (const cas::Hash32& id : ids) {
    (std::ranges::find(near_ids, id) != near_ids.end() ? shared : own).insert(id);
  }
  ASSERT_GE(shared.size(), 2u) << "the two blobs are meant to share their first chunks";
  ASSERT_FALSE(own.empty());
  const std::set<cas::Hash32> asked = fetches_asked(hosted.server);
  for (const cas::Hash32& id : shared)
    EXPECT_FALSE(asked.contains(id)) << "the neighbour had " << id.to_hex();
  for (const cas::Hash32& id : own)
    EXPECT_TRUE(asked.contains(id)) << "only the server had " << id.to_hex();
  EXPECT_TRUE(asker.cache->far().lan().peer(neighbour.offering->address())->heard_at);
}

// The game's server is configured but left alone for now: the neighbour
// brings everything, and the server is not called.
TEST_F(DdcLanSharing, WhileTheServerIsAwayTheNeighbourBringsItAll) {
  Hosted hosted;
  ASSERT_TRUE(hosted.server.listening());
  Computer neighbour(scratch_, "neighbour", key_of_byte(1));
  const Record kept = neighbour.keep_blob();
  neighbour.offer_on_loopback();
  Computer asker(scratch_, "asker", key_of_byte(1), hosted.client());
  asker.cache->far().mark_away("it takes too long to answer", 60s);
  asker.cache->far().lan().add(neighbour.offering->address(), true);
  hosted.server.forget_seen();
  far::start(asker.cache);
  auto found = asker.cache->find(kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Lan);
  EXPECT_EQ(asker.cache->read(found->record.parts[0].file, 1 << 20), blob());
  EXPECT_EQ(asker.cache->counters().get(Count::HitsLan), 1u);
  EXPECT_TRUE(fetches_asked(hosted.server).empty());
}

// The server finds the record but says it keeps none of its chunks: the
// ask is a miss, and the key is not asked again for a while.
TEST_F(DdcLanSharing, AChunkTheServerLeavesOutMakesAMissThatIsRemembered) {
  using tarnel::testing::tolva_server::Fault;
  Hosted hosted;
  ASSERT_TRUE(hosted.server.listening());
  {
    Computer maker(scratch_, "maker", std::nullopt, hosted.client());
    far::start(maker.cache);
    // Below the smallest cut: one chunk, no file map to fetch first.
    const Record kept = maker.keep(kKey, text_of(3, 1000));
    ASSERT_FALSE(kept.parts[0].file.mapped);
    ASSERT_EQ(maker.cache->far().send_all(30000ms).left, 0u);
  }
  Fault none_kept;
  none_kept.path_contains = "/packs/check";
  none_kept.status = 200;
  none_kept.body = R"({"chunks":{}})";
  none_kept.times = 1000000;
  hosted.server.fail_next(none_kept);
  Computer asker(scratch_, "asker", std::nullopt, hosted.client());
  far::start(asker.cache);
  EXPECT_FALSE(asker.cache->find(kKey));
  EXPECT_FALSE(asker.cache->record_here(kKey)) << "a record without its content is not kept";
  ASSERT_FALSE(fetches_asked(hosted.server).empty()) << "the chunk was asked for";
  hosted.server.clear_faults();
  hosted.server.forget_seen();
  EXPECT_FALSE(asker.cache->find(kKey));
  EXPECT_TRUE(hosted.server.seen().empty()) << "the key was remembered as missing";
}

}  // namespace
}  // namespace tarnel::ddc::lan
