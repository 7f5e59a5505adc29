// The proof of the key both ways and the sealed records after it, attacked
// as an attacker on the network would: a program without the key that
// relays a member's connection to another member, a stranger answering in
// a member's place, and records replayed, reordered, moved between
// connections or changed on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lan/channel.h"
#include "lan/lan_key.h"
#include "lan/peer_server.h"
#include "lan/swarm.h"
#include "lan/wire.h"
#include "lan_helpers.h"
#include "peer_fixture.h"
#include "platform/tcp_address.h"
#include "support/stream_reads.h"

namespace tarnel::lan::testing {
namespace {

using namespace std::chrono_literals;
using platform::SocketAddress;
using platform::TcpStream;
using tarnel::testing::read_up_to;

constexpr const char* kNotSealedShown =
    "Damaged data: a peer's message was not sealed for this connection.";
constexpr const char* kNotOfTheGameShown =
    "Damaged data: a peer did not prove it belongs to the game.";

// Everything the stream gives until it ends, fails or stays quiet for 5 s.
Bytes read_until_closed(const TcpStream& stream) {
  (void)stream.set_read_timeout(5000ms);
  Bytes all;
  std::uint8_t room[65536];
  for (;;) {
    auto n = stream.read(room);
    if (!n || *n == 0) return all;
    all.insert(all.end(), room, room + *n);
  }
}

// Copies one direction until `from` ends, keeping what passed (under
// `guard` when given); once `to` fails, only keeps.
void pump(const TcpStream& from, const TcpStream& to, Bytes* kept, std::mutex* guard = nullptr) {
  std::uint8_t room[65536];
  bool passing = true;
  for (;;) {
    auto n = from.read(room);
    if (!n || *n == 0) break;
    if (kept) {
      std::unique_lock lock = guard ? std::unique_lock(*guard) : std::unique_lock<std::mutex>();
      kept->insert(kept->end(), room, room + *n);
    }
    if (passing && to.write_all(std::span(room, *n))) passing = false;
  }
  to.shut_writing();
}

// A program without the key between an asker and a member: it takes the
// asker's connection, dials the member, and passes the member's nonce, the
// asker's proof and the member's proof along as they are. Then `after`
// does what this relay is for, with both streams.
class KeylessRelay {
 public:
  using After =
      std::function<void(const TcpStream& asker, const TcpStream& member, const Bytes& handshake)>;

  KeylessRelay(SocketAddress member, After after)
      : listener_(*platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0))),
        address_(*platform::local_address(listener_)) {
    thread_ = std::thread([this, member, after = std::move(after)] {
      auto asker = listener_.accept();
      if (!asker) return;
      auto dialled = platform::connect_to(member, 2s);
      if (!dialled) return;
      (void)asker->set_read_timeout(5000ms);
      (void)dialled->set_read_timeout(5000ms);
      Bytes handshake = read_up_to<Bytes>(*dialled, 16);
      (void)asker->write_all(handshake);
      Bytes proof = read_up_to<Bytes>(*asker, 48);
      (void)dialled->write_all(proof);
      Bytes member_proof = read_up_to<Bytes>(*dialled, 32);
      (void)asker->write_all(member_proof);
      handshake.insert(handshake.end(), proof.begin(), proof.end());
      handshake.insert(handshake.end(), member_proof.begin(), member_proof.end());
      after(*asker, *dialled, handshake);
    });
  }
  ~KeylessRelay() {
    listener_.shut();
    thread_.join();
  }
  const SocketAddress& address() const { return address_; }

 private:
  platform::TcpListener listener_;
  SocketAddress address_;
  std::thread thread_;
};

class PeerProofTest : public PeerFixture {
 protected:
  void SetUp() override {
    PeerFixture::SetUp();
    chunks = store_chunks({300000, 5000});
    for (const StoredChunk& chunk : chunks) refs.push_back(chunk.ref);
    // The connection threads may outlive the test by a moment: what they
    // tell is kept where they hold it too.
    auto started = PeerServer::start(store, SocketAddress::v4({127, 0, 0, 1}, 0), key,
                                     [told = told](const workspace::WorkspaceError& error) {
                                       std::lock_guard lock(told->mutex);
                                       told->ended.push_back(error.to_string());
                                     });
    ASSERT_TRUE(started.has_value());
    server.emplace(std::move(*started));
  }

  // Lets the server's connections end before the store and folder go.
  void TearDown() override {
    for (int tries = 0; tries < 500 && server && server->active() > 0; ++tries)
      std::this_thread::sleep_for(20ms);
  }

  void forget_ended() {
    std::lock_guard lock(told->mutex);
    told->ended.clear();
  }

  // Whether a connection ended with these words within a few seconds.
  bool ended_with(const std::string& words) {
    for (int tries = 0; tries < 250; ++tries) {
      {
        std::lock_guard lock(told->mutex);
        if (std::ranges::find(told->ended, words) != told->ended.end()) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A question for both chunks whole, as the server would be asked it.
  Message question_for_all() const {
    AskStretches ask;
    for (const cas::ChunkRef& ref : refs)
      ask.wants.push_back(Want{ref.id, ref.length, 0, ref.length});
    return Message{ask};
  }

  struct Told {
    std::mutex mutex;
    std::vector<std::string> ended;
  };

  std::vector<StoredChunk> chunks;
  std::vector<cas::ChunkRef> refs;
  std::shared_ptr<Told> told = std::make_shared<Told>();
};

// The relay's own question, sent where the asker's first would go.
enum class RelayAsks { Plainly, SealedUnderAGuessedKey, WithTheAskersRecordAgain };

TEST_F(PeerProofTest, AKeylessRelayThatPassedBothProofsGetsNoContent) {
  struct Case {
    RelayAsks asks;
    const char* name;
    const char* ended;
  };
  const Case cases[] = {
      // Its plain header read as a record's length is far too long for one.
      {RelayAsks::Plainly, "plainly",
       "Damaged data: a peer's sealed record is longer than any can be."},
      {RelayAsks::SealedUnderAGuessedKey, "sealed under a guess", kNotSealedShown},
      {RelayAsks::WithTheAskersRecordAgain, "the asker's record again", kNotSealedShown},
  };
  for (const auto& [asks, name, ended_words] : cases) {
    SCOPED_TRACE(name);
    const std::uint64_t served_before = server->served();
    Bytes for_itself;
    std::atomic<std::size_t> delivered{0};
    KeylessRelay relay(server->local(), [&](const TcpStream& asker, const TcpStream& member,
                                            const Bytes& handshake) {
      Bytes own;
      if (asks == RelayAsks::Plainly) {
        own = question_for_all().encode();
      } else if (asks == RelayAsks::SealedUnderAGuessedKey) {
        Nonce answerer{};
        Nonce asker_nonce{};
        std::copy_n(handshake.begin(), 16, answerer.begin());
        std::copy_n(handshake.begin() + 16, 16, asker_nonce.begin());
        Channel guessed =
            channel_for(connection_key(test_key(0x18), answerer, asker_nonce), Role::Asker);
        Bytes plain = question_for_all().encode();
        guessed.out.seal(plain, own);
      } else {
        // The asker's first record goes through and is answered; once its
        // chunks are in, the relay plays that record to the member again.
        Bytes head = read_up_to<Bytes>(asker, kRecordHeadLen);
        ASSERT_EQ(head.size(), kRecordHeadLen);
        Bytes record = head;
        Bytes body = read_up_to<Bytes>(asker, platform::le::load32(head.data()) + kRecordTagLen);
        record.insert(record.end(), body.begin(), body.end());
        ASSERT_FALSE(member.write_all(record));
        std::mutex guard;
        Bytes kept;
        (void)member.set_read_timeout(10000ms);
        std::thread answers([&] { pump(member, asker, &kept, &guard); });
        for (int tries = 0; tries < 500 && delivered.load() < refs.size(); ++tries)
          std::this_thread::sleep_for(20ms);
        std::size_t at_replay = 0;
        {
          std::lock_guard lock(guard);
          at_replay = kept.size();
        }
        (void)member.write_all(record);
        answers.join();
        for_itself.assign(kept.begin() + static_cast<std::ptrdiff_t>(at_replay), kept.end());
        return;
      }
      (void)member.write_all(own);
      for_itself = read_until_closed(member);
      asker.shut();
    });
    {
      Swarm swarm(key, 2s);
      swarm.add_peer(relay.address());
      auto left = swarm.each_chunk(
          refs, [&](const SocketAddress&, const cas::Hash32&, std::span<const std::uint8_t>) {
            delivered.fetch_add(1);
            return workspace::WorkspaceResult<void>();
          });
      ASSERT_TRUE(left.has_value());
    }
    EXPECT_TRUE(ended_with(ended_words));
    if (asks == RelayAsks::WithTheAskersRecordAgain) {
      EXPECT_EQ(delivered.load(), refs.size())
          << "the asker's own question was answered through the relay";
    } else {
      EXPECT_EQ(server->served(), served_before) << "nothing was answered for the relay";
    }
    forget_ended();
    EXPECT_TRUE(for_itself.empty())
        << for_itself.size() << " bytes came back for the relay's own question";
  }
}

// A relay that passes every byte both ways can only carry the members'
// records: the asker gets every chunk whole, and none of their bytes cross
// the relay as they are.
TEST_F(PeerProofTest, WhatARelayPassesOnIsSealed) {
  Bytes passed;
  KeylessRelay relay(server->local(),
                     [&](const TcpStream& asker, const TcpStream& member, const Bytes&) {
                       std::thread up([&] { pump(asker, member, nullptr); });
                       pump(member, asker, &passed);
                       up.join();
                     });
  std::map<cas::Hash32, Bytes> got;
  {
    Swarm swarm(key, 5s);
    swarm.add_peer(relay.address());
    auto left = swarm.each_chunk(refs, [&](const SocketAddress&, const cas::Hash32& id,
                                           std::span<const std::uint8_t> bytes) {
      got[id] = Bytes(bytes.begin(), bytes.end());
      return workspace::WorkspaceResult<void>();
    });
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty());
  }
  for (const StoredChunk& chunk : chunks) {
    EXPECT_TRUE(got[chunk.ref.id] == chunk.bytes);
    const auto window = std::span(chunk.bytes).subspan(1000, 32);
    EXPECT_EQ(std::ranges::search(passed, window).begin(), passed.end())
        << "chunk bytes passed in the clear";
  }
}

// A stranger in a member's place: it sends a nonce and takes the asker's
// proof, but cannot prove the key itself, and is asked nothing.
TEST_F(PeerProofTest, AStrangerThatCannotProveTheKeyIsAskedNothing) {
  auto listener = platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0));
  ASSERT_TRUE(listener.has_value());
  Bytes after_proof;
  std::thread stranger([&] {
    auto stream = listener->accept();
    if (!stream) return;
    Bytes nonce(16, 0x5A);
    (void)stream->write_all(nonce);
    (void)stream->set_read_timeout(5000ms);
    read_up_to<Bytes>(*stream, 48);
    Bytes made_up(32, 0x33);
    (void)stream->write_all(made_up);
    after_proof = read_until_closed(*stream);
  });
  Swarm swarm(key, 2s);
  swarm.add_peer(*platform::local_address(*listener));
  auto left = swarm.each_chunk(
      refs, [](const SocketAddress&, const cas::Hash32&, std::span<const std::uint8_t>) {
        return workspace::WorkspaceResult<void>();
      });
  stranger.join();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->size(), refs.size());
  EXPECT_TRUE(after_proof.empty())
      << "the asker sent " << after_proof.size() << " bytes to a stranger";
  Report report = swarm.report();
  ASSERT_EQ(report.refusals.size(), 1u);
  EXPECT_EQ(report.refusals[0].reason, kNotOfTheGameShown);
  EXPECT_TRUE(swarm.peers().empty()) << "never asked again";
}

// What reaches the server as a record it did not seal for this connection
// ends the connection, with nothing answered for it.
TEST_F(PeerProofTest, ARecordThatIsNotTheNextOfItsConnectionEndsIt) {
  const Bytes question = Message{AskBlocks{{id_of(1)}}}.encode();
  struct Case {
    const char* what;
    std::function<Bytes(Asking& asking, Asking& other)> records;
    const char* ended;
  };
  auto sealed = [&](Channel& channel) {
    Bytes record;
    channel.out.seal(question, record);
    return record;
  };
  const Case cases[] = {
      {"two records in the wrong order",
       [&](Asking& asking, Asking&) {
         Bytes first = sealed(asking.channel);
         Bytes second = sealed(asking.channel);
         second.insert(second.end(), first.begin(), first.end());
         return second;
       },
       kNotSealedShown},
      {"a record played twice",
       [&](Asking& asking, Asking&) {
         Bytes first = sealed(asking.channel);
         Bytes twice = first;
         twice.insert(twice.end(), first.begin(), first.end());
         return twice;
       },
       kNotSealedShown},
      {"a record of another connection",
       [&](Asking&, Asking& other) { return sealed(other.channel); }, kNotSealedShown},
      {"a flipped ciphertext byte",
       [&](Asking& asking, Asking&) {
         Bytes record = sealed(asking.channel);
         record[kRecordHeadLen + 3] ^= 0x01;
         return record;
       },
       kNotSealedShown},
      {"a flipped tag byte",
       [&](Asking& asking, Asking&) {
         Bytes record = sealed(asking.channel);
         record.back() ^= 0x80;
         return record;
       },
       kNotSealedShown},
      {"a record the server itself would send",
       [&](Asking& asking, Asking&) {
         Channel mirrored = asking.channel;
         std::swap(mirrored.out, mirrored.in);
         return sealed(mirrored);
       },
       kNotSealedShown},
      {"a length over the largest record",
       [&](Asking&, Asking&) {
         Bytes head(kRecordHeadLen);
         platform::le::store32(head.data(), kMaxRecordLen + 1);
         return head;
       },
       "Damaged data: a peer's sealed record is longer than any can be."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_ended();
    Asking asking = ask_connection();
    Asking other = ask_connection();
    Bytes records = c.records(asking, other);
    ASSERT_FALSE(asking.stream.write_all(records));
    // Answers to the records that were sealed in turn: the first of the
    // reordered pair is not, so none comes at all.
    Bytes answered = read_until_closed(asking.stream);
    if (std::string(c.what) == "a record played twice") {
      // The first is answered, with one record; the second is not.
      ASSERT_GE(answered.size(), kRecordHeadLen);
      EXPECT_EQ(answered.size(),
                kRecordHeadLen + platform::le::load32(answered.data()) + kRecordTagLen);
    } else {
      EXPECT_TRUE(answered.empty()) << answered.size() << " bytes answered";
    }
    EXPECT_TRUE(ended_with(c.ended));
  }
}

// A member whose answers reach the asker changed, or as a record it sent
// before: the asker refuses the peer and takes none of it.
TEST_F(PeerProofTest, AnAnswerThatIsNotTheNextRecordFromThePeerIsRefused) {
  enum class Spoil { FlippedByte, FormerRecord };
  for (Spoil spoil : {Spoil::FlippedByte, Spoil::FormerRecord}) {
    SCOPED_TRACE(spoil == Spoil::FlippedByte ? "a flipped byte" : "a former record");
    auto listener = platform::bind_to(SocketAddress::v4({127, 0, 0, 1}, 0));
    ASSERT_TRUE(listener.has_value());
    std::thread member([&] {
      auto stream = listener->accept();
      if (!stream) return;
      auto channel = check_asker(*stream, test_key());
      if (!channel) return;
      Bytes former;
      for (;;) {
        Timed reading(*stream, *channel, Clock::now() + 10s, std::nullopt);
        auto question = wire::read_question(reading);
        if (!question) return;
        const auto* ask = std::get_if<AskBlocks>(&question->body);
        if (!ask) return;
        Bytes record;
        channel->out.seal(Message{answer_blocks(*ask, *store)}.encode(), record);
        Bytes sent = record;
        if (spoil == Spoil::FlippedByte) sent[kRecordHeadLen + 20] ^= 0x04;
        if (spoil == Spoil::FormerRecord && !former.empty()) sent = former;
        if (stream->write_all(sent)) return;
        former = record;
      }
    });
    std::vector<cas::Hash32> ids;
    for (std::uint8_t i = 0; i < 2 * kBlocksPerQuestion; ++i)
      ids.push_back(store_block(100, 40 + i));
    Swarm swarm(key, 5s);
    swarm.add_peer(*platform::local_address(*listener));
    std::size_t taken = 0;
    auto left = swarm.each_block(
        ids, [&](const SocketAddress&, const cas::Hash32&, std::span<const std::uint8_t>) {
          ++taken;
          return workspace::WorkspaceResult<void>();
        });
    listener->shut();
    member.join();
    ASSERT_TRUE(left.has_value());
    // A former record passes for the first answer only when there was none.
    EXPECT_EQ(taken, spoil == Spoil::FlippedByte ? 0u : kBlocksPerQuestion);
    Report report = swarm.report();
    ASSERT_EQ(report.refusals.size(), 1u);
    EXPECT_EQ(report.refusals[0].reason, kNotSealedShown);
    EXPECT_TRUE(swarm.peers().empty());
  }
}

}  // namespace
}  // namespace tarnel::lan::testing
