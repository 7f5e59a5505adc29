/*
 * Checks how computers of one game ask each other for records under a shared LAN key, from byte
 * formats up to live loopback connections. Questions and answers are first written, damaged and
 * read back in memory, and the peer list is driven with made-up addresses and times. The fixture
 * then pairs a real cache with a listener, so that an asker thread meets a member, a liar, a relay
 * or a stranger. The last tests cover how announced instances are let into the list and how the
 * secret behind the key is kept on disk. Threads that accept connections must get one, or be
 * stopped, before they are joined.
 */
#include <thread>

#include <gtest/gtest.h>

#include "ddc/cache.h"
#include "ddc/lan/answering.h"
#include "ddc/lan/asking.h"
#include "ddc/lan/finding.h"
#include "ddc/lan/newcomers.h"
#include "ddc/lan/peers.h"
#include "ddc/lan/question.h"
#include "ddc/lan/secret.h"
#include "ddc/local_cache.h"
#include "lan/lan_key.h"
#include "lan/peer_server.h"
#include "lan/timed.h"
#include "platform/byte_order.h"
#include "platform/tcp_address.h"
#include "support/scratch_folder.h"
#include "support/stream_reads.h"
#include "workspace/store/store.h"

namespace tarnel::ddc::lan {
namespace {

using tarnel::testing::read_up_to;
using tarnel::testing::ScratchFolder;

LanKey key_of_byte(std::uint8_t b) {
  LanKey key;
  key.fill(b);
  return key;
}

cas::Hash32 hash_of_byte(std::uint8_t b) {
  cas::Hash32 hash;
  hash.bytes.fill(b);
  return hash;
}

// Takes the last 32 bytes, where a written question carries its MAC; the input must hold at least
// that many. An answer is bound to this value.
Mac mac_at_end(const std::vector<std::uint8_t>& bytes) {
  Mac mac;
  std::copy_n(bytes.end() - 32, 32, mac.begin());
  return mac;
}

TEST(DdcLanQuestion, ReadsBackWhatIsWrittenUnderTheKeyOnly) {
  const LanKey key = key_of_byte(1);
  const Nonce nonce{9, 8, 7};
  const std::vector<cas::Hash32> keys = {hash_of_byte(3), hash_of_byte(4)};
  const auto bytes = write_question(key, nonce, keys);
  // A head of 24 bytes, two keys of 32 and a MAC of 32: 120 bytes in all.
  ASSERT_EQ(bytes.size(), 24u + 64 + 32);
  auto read = read_question(key, bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->keys, keys);
  EXPECT_EQ(read->nonce, nonce);
  EXPECT_EQ(read->mac, mac_at_end(bytes));
  EXPECT_FALSE(read_question(key_of_byte(2), bytes));
  auto flipped = bytes;
  // Byte 30 lies in the first key (bytes 24 to 55), so the form stays right and only the MAC can
  // tell the change.
  flipped[30] ^= 1;
  EXPECT_FALSE(read_question(key, flipped));
  EXPECT_FALSE(read_question(key, std::span(bytes).first(bytes.size() - 1)));
}

TEST(DdcLanQuestion, AHeadOfMoreThan256KeysOrAnotherMagicIsNoQuestion) {
  // The count sits little-endian at offset 4, after the four bytes of magic; the rest of the head
  // stays zero. 256 keys is the last count taken.
  std::array<std::uint8_t, kQuestionHeadLen> head{'T', 'D', 'L', 'Q'};
  platform::le::store32(head.data() + 4, 256);
  EXPECT_EQ(question_count(head), 256u);
  platform::le::store32(head.data() + 4, 257);
  EXPECT_FALSE(question_count(head));
  // Turns the magic into the one answers begin with. The count goes back to 1, which is allowed,
  // so the refusal can only come from the magic.
  head[3] = 'A';
  platform::le::store32(head.data() + 4, 1);
  EXPECT_FALSE(question_count(head));
}

TEST(DdcLanAnswer, ReadsBackItsItemsForItsOwnQuestionOnly) {
  const LanKey key = key_of_byte(1);
  // Two questions for the same key that differ in their nonce alone: their MACs differ, so an
  // answer to one cannot pass for an answer to the other.
  const Mac asked = mac_at_end(write_question(key, Nonce{1}, std::vector{hash_of_byte(5)}));
  const Mac other = mac_at_end(write_question(key, Nonce{2}, std::vector{hash_of_byte(5)}));
  // A record, no record and an empty record: the last two must come back as different things.
  const std::vector<std::optional<RecordBytes>> items = {RecordBytes{1, 2, 3}, std::nullopt,
                                                         RecordBytes{}};
  const auto bytes = write_answer(key, asked, items);
  auto read = read_answer(key, asked, 3, bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, items);
  EXPECT_FALSE(read_answer(key, other, 3, bytes));
  EXPECT_FALSE(read_answer(key_of_byte(2), asked, 3, bytes));
  // The answer holds three items, so a reader that asked for two refuses it although the MAC is
  // right.
  EXPECT_FALSE(read_answer(key, asked, 2, bytes));
}

// Answers made well under the key but not of the form: each is refused whole.
TEST(DdcLanAnswer, AnswersNotOfTheFormAreRefusedWhole) {
  const LanKey key = key_of_byte(1);
  const Mac asked{7};
  // Appends a right MAC over the body, bound to the question, so that a refusal below comes from
  // the form and not from the MAC.
  auto sealed = [&](std::vector<std::uint8_t> body) {
    const Mac mac = mac_of(key, asked, body);
    body.insert(body.end(), mac.begin(), mac.end());
    return body;
  };
  auto head = [](std::uint32_t n) {
    std::vector<std::uint8_t> bytes = {'T', 'D', 'L', 'A', 0, 0, 0, 0};
    platform::le::store32(bytes.data() + 4, n);
    return bytes;
  };
  // Appends one item: its length as four little-endian bytes, then as many filler bytes as asked.
  // Length and filler are given apart so that a length can claim more than is there, as with 10
  // claimed and 9 present.
  auto with_item = [](std::vector<std::uint8_t> bytes, std::uint32_t length, std::size_t present) {
    bytes.resize(bytes.size() + 4);
    platform::le::store32(bytes.data() + bytes.size() - 4, length);
    bytes.resize(bytes.size() + present, 0x5A);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Each case breaks one rule. In the one with bytes after the items, the head announces a single
  // item, which is "no record", and the four bytes of a second length are left over. The last case
  // is too short to hold a MAC and so is not sealed.
  const std::vector<Case> cases = {
      {"an item of 16,385 bytes", sealed(with_item(head(1), 16385, 16385))},
      {"an item longer than what is left", sealed(with_item(head(1), 10, 9))},
      {"an item's length cut short",
       sealed(std::vector<std::uint8_t>{'T', 'D', 'L', 'A', 1, 0, 0, 0, 0xFF, 0xFF})},
      {"bytes after the items", sealed(with_item(with_item(head(1), kNoRecord, 0), 0, 0))},
      {"another magic", sealed(std::vector<std::uint8_t>{'T', 'D', 'L', 'Q', 0, 0, 0, 0})},
      {"no head", sealed({})},
      {"less than a MAC", std::vector<std::uint8_t>(31)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_answer(key, asked, 1, c.bytes)) << c.what;
  }
  // The accepted side of the limits: an item of 16,384 bytes, one less than the first refused
  // case, and an answer of no items when none were asked for.
  EXPECT_TRUE(read_answer(key, asked, 1, sealed(with_item(head(1), 16384, 16384))));
  EXPECT_TRUE(read_answer(key, asked, 0, sealed(head(0))));
}

// A different last byte makes a different host, which matters where places are counted by source;
// a different port alone makes another instance on the same host.
platform::SocketAddress peer_at(std::uint8_t last, std::uint16_t port = 40100) {
  return platform::SocketAddress::v4(platform::Ipv4{10, 0, 0, last}, port);
}

TEST(DdcLanPeers, AFullListTakesNewcomersOnlyInPlaceOfPeersOfNoUse) {
  Peers peers;
  const auto now = Clock::now();
  ASSERT_TRUE(peers.add(peer_at(0), true));
  // Starts at 1 because peer 0, added as one named on the command line, already has a place; the
  // list is then exactly full.
  for (std::uint8_t i = 1; i < kMostPeers; ++i) ASSERT_TRUE(peers.add(peer_at(i)));
  // Adding an address already in the list succeeds even when it is full, and takes no second
  // place.
  EXPECT_TRUE(peers.add(peer_at(5)));
  EXPECT_EQ(peers.size(), kMostPeers);
  // Every peer may still answer: a newcomer waits.
  EXPECT_FALSE(peers.add(peer_at(200), false, now));
  // One that never delivered and is held back now gives way; one that
  // delivered before does not, nor does one named on the command line.
  peers.hold_back(peer_at(0), Asked::Questions, now + std::chrono::seconds(30));
  // Being heard from is what protects peer 3: it is held back just as peer 7 is, yet only peer 7
  // gives way below.
  peers.heard(peer_at(3), now);
  peers.hold_back(peer_at(3), Asked::Chunks, now + std::chrono::seconds(30));
  peers.hold_back(peer_at(7), Asked::Questions, now + std::chrono::seconds(30));
  peers.mark_never(peer_at(9));
  // The peer marked never goes first, then the one held back. After both are gone, only peers 0
  // and 3 are held back, and neither may be displaced, so the third newcomer is turned away.
  EXPECT_TRUE(peers.add(peer_at(200), false, now));
  EXPECT_FALSE(peers.peer(peer_at(9)));
  EXPECT_TRUE(peers.add(peer_at(201), false, now));
  EXPECT_FALSE(peers.peer(peer_at(7)));
  EXPECT_FALSE(peers.add(peer_at(202), false, now));
  EXPECT_TRUE(peers.peer(peer_at(0)));
  EXPECT_TRUE(peers.peer(peer_at(3)));
  // Held back no longer: nothing gives way.
  EXPECT_FALSE(peers.add(peer_at(203), false, now + std::chrono::seconds(31)));
}

// One host announcing forty instances takes four places; a teammate that
// proved the key still gets in once the list is full of strangers that
// never delivered, and no stranger displaces it.
TEST(DdcLanPeers, StrangersCannotCrowdOutATeammateThatProvedTheKey) {
  Peers peers;
  const auto now = Clock::now();
  std::size_t taken = 0;
  // Forty ports of one host are forty addresses but one source, so the limit for a source stops
  // the count early.
  for (std::uint16_t port = 7000; port < 7040; ++port)
    taken += peers.add(peer_at(9, port), false, now) ? 1 : 0;
  EXPECT_EQ(taken, kMostPerSource);
  EXPECT_TRUE(peers.add(peer_at(9, 7100), true, now))
      << "one named on the command line is not counted";
  // Fills what is left with one instance for each host, starting at 10 to stay clear of the host
  // ending in 9, whose places are used up.
  for (std::uint8_t i = 10; peers.size() < kMostPeers; ++i)
    ASSERT_TRUE(peers.add(peer_at(i), false, now));
  const auto teammate = platform::SocketAddress::v4(platform::Ipv4{10, 0, 1, 1}, 40100);
  EXPECT_FALSE(peers.add(teammate, false, now)) << "an unproven newcomer waits";
  // A proven peer may displace a stranger that is not held back, which a plain add just failed to
  // do. One goes out as one comes in, so the size stays the same.
  ASSERT_TRUE(peers.add_proven(teammate, now));
  EXPECT_TRUE(peers.peer(teammate)->proven);
  EXPECT_EQ(peers.size(), kMostPeers);
  EXPECT_FALSE(peers.peer(peer_at(9, 7000))) << "the first stranger that never delivered gave way";
  EXPECT_TRUE(peers.peer(peer_at(9, 7100)));
  // Strangers held back or not, none displaces the teammate.
  for (std::uint8_t i = 100; i < 140; ++i) {
    // The teammate is now the only peer held back and so the likeliest to give way. The newcomers'
    // addresses must be new to the list, since adding one already there would succeed.
    peers.hold_back(teammate, Asked::Questions, now + std::chrono::seconds(30));
    EXPECT_FALSE(peers.add(peer_at(i), false, now));
  }
  EXPECT_TRUE(peers.peer(teammate));
}

TEST(DdcLanPeers, ANewKeyLetsHeldBackPeersBeAskedButNotThoseMarkedNever) {
  Peers peers(key_of_byte(1));
  const auto now = Clock::now();
  peers.add(peer_at(1));
  peers.add(peer_at(2));
  peers.hold_back(peer_at(1), Asked::Questions, now + std::chrono::seconds(30));
  peers.hold_back(peer_at(1), Asked::Chunks, now + std::chrono::seconds(30));
  peers.mark_never(peer_at(2));
  EXPECT_TRUE(peers.to_ask(Asked::Questions, now).empty());
  // Setting the key already held is no change and lifts nothing.
  peers.set_key(key_of_byte(1));
  EXPECT_TRUE(peers.to_ask(Asked::Questions, now).empty());
  // Another key lifts the hold on questions for peer 1, since its failure may have been due to the
  // old key. The hold on chunks stays, and so does the mark on peer 2.
  peers.set_key(key_of_byte(2));
  EXPECT_EQ(peers.to_ask(Asked::Questions, now), std::vector{peer_at(1)});
  EXPECT_TRUE(peers.to_ask(Asked::Chunks, now).empty());
  EXPECT_EQ(peers.key(), key_of_byte(2));
}

// A cache on this computer that answers one question at a time on a port
// of its own.
class DdcLanAsking : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port. If an assertion fails here, googletest does not run
  // the test body, so the tests can use the cache and the listener without checking them.
  void SetUp() override {
    cache_ = local_cache(scratch_.path());
    ASSERT_TRUE(cache_);
    auto listener = platform::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    listener_.emplace(std::move(*listener));
  }

  // The peer's address: its question port is one above.
  platform::SocketAddress address() const {
    // With the listener on port 40101 this gives 40100, and the asker comes back to 40101 by
    // adding one.
    return platform::SocketAddress::v4(platform::Ipv4{127, 0, 0, 1},
                                       static_cast<std::uint16_t>(listener_->port() - 1));
  }

  // Serves a single connection and ends. Accept blocks, so the caller must ask before it joins,
  // and it should join before an assertion can return early: destroying a thread not yet joined
  // ends the program.
  std::thread answer_once(std::optional<LanKey> key) {
    return std::thread([this, key] {
      auto connection = listener_->accept();
      if (connection) answer_peer(*connection, cache_, key);
    });
  }

  // Keeps 100 bytes of value n under the key made of n, so a test can name a record by one number,
  // and returns the record as the cache holds it.
  Record keep(std::uint8_t n) {
    Putting putting = cache_->put();
    std::vector<std::uint8_t> bytes(100, n);
    EXPECT_TRUE(putting.write(bytes));
    auto part = putting.finish(0, "application/octet-stream");
    EXPECT_TRUE(part);
    EXPECT_TRUE(cache_->keep(hash_of_byte(n), {*part}));
    return *cache_->record_here(hash_of_byte(n));
  }

  // Declared first so that it is destroyed last, after the cache whose files lie in it.
  ScratchFolder scratch_;
  std::shared_ptr<Cache> cache_;
  std::optional<platform::TcpListener> listener_;
};

TEST_F(DdcLanAsking, APeerOfTheGameAnswersWhatItHolds) {
  const Record kept = keep(1);
  std::thread answering = answer_once(key_of_byte(1));
  // Items come back in the order of the keys asked. A key the peer does not hold is an empty item
  // within a good answer, not an error.
  auto items = ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1), hash_of_byte(2)},
                        std::chrono::steady_clock::now() + std::chrono::seconds(20));
  answering.join();
  ASSERT_TRUE(items) << items.error().to_string();
  ASSERT_EQ(items->size(), 2u);
  ASSERT_TRUE((*items)[0]);
  EXPECT_EQ(Record::decode(hash_of_byte(1), *(*items)[0]), kept);
  EXPECT_FALSE((*items)[1]);
}

TEST_F(DdcLanAsking, APeerWithAnotherKeyOrNoneGivesNoAnswer) {
  keep(1);
  {
    std::thread answering = answer_once(key_of_byte(2));
    auto items = ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1)},
                          std::chrono::steady_clock::now() + std::chrono::seconds(20));
    answering.join();
    EXPECT_FALSE(items);
  }
  {
    std::thread answering = answer_once(std::nullopt);
    auto items = ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1)},
                          std::chrono::steady_clock::now() + std::chrono::seconds(20));
    answering.join();
    // Closed without a word: no answer, and no lie.
    ASSERT_FALSE(items);
    // bad_message is the code for a peer that said something wrong; one that merely hangs up must
    // get another.
    EXPECT_NE(items.error().code, std::errc::bad_message) << items.error().to_string();
  }
  // The deadline is reached before the ask begins, so it must report a timeout although the port
  // is still listening.
  auto none_left = ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1)},
                            std::chrono::steady_clock::now());
  ASSERT_FALSE(none_left);
  EXPECT_TRUE(none_left.error().timed_out());
}

TEST_F(DdcLanAsking, FindingTakesWhatPeersHoldAndNeverAsksALiarAgain) {
  const Record kept = keep(1);
  // The liar needs a listener of its own because the fixture's belongs to the honest peer.
  auto other = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(other);
  const auto liar = platform::SocketAddress::v4(platform::Ipv4{127, 0, 0, 1},
                                                static_cast<std::uint16_t>(other->port() - 1));
  std::thread answering = answer_once(key_of_byte(1));
  // A computer of the game that reads the question and answers what is no
  // answer.
  std::thread lying([&] {
    auto connection = other->accept();
    if (!connection) return;
    // The liar holds the key and passes this check, so what gets it refused later is its answer
    // and not a failed proof.
    auto channel = tarnel::lan::check_asker(*connection, key_of_byte(1));
    if (!channel) return;
    tarnel::lan::Timed stream(*connection, *channel,
                              tarnel::lan::Clock::now() + std::chrono::seconds(10), std::nullopt);
    // Sized for exactly the two keys asked below. With another number of keys this read would wait
    // for bytes that never come, or leave some unread.
    std::vector<std::uint8_t> question(24 + 64 + 32);
    if (!stream.read_exact(question)) return;
    // Looks like an answer with the right magic and the right count of two, but the 32 bytes where
    // the MAC belongs are filler.
    std::vector<std::uint8_t> junk = {'T',  'D',  'L',  'A',  2,    0,    0,    0,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    junk.resize(junk.size() + 32, 0x11);
    (void)stream.write_all(junk);
  });
  Peers peers(key_of_byte(1));
  peers.add(address());
  peers.add(liar);
  Counters counters;
  auto found = find(peers, std::vector{hash_of_byte(1), hash_of_byte(2)},
                    Clock::now() + std::chrono::seconds(20), counters);
  // Both threads wait for a connection, so these joins return only because find went to both
  // peers.
  answering.join();
  lying.join();
  // The key nobody holds is left out of the result altogether.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Record::decode(hash_of_byte(1), found.at(hash_of_byte(1))), kept);
  EXPECT_TRUE(peers.peer(address())->heard_at);
  EXPECT_TRUE(peers.peer(liar)->never);
  EXPECT_EQ(counters.get(Count::LanAnswersRefused), 1u);
  EXPECT_EQ(peers.to_ask(Asked::Questions), std::vector{address()});
  // Without a key nobody is asked.
  peers.set_key(std::nullopt);
  EXPECT_TRUE(
      find(peers, std::vector{hash_of_byte(1)}, Clock::now() + std::chrono::seconds(20), counters)
          .empty());
}

// Everything until the stream ends or stays quiet for 3 s.
std::vector<std::uint8_t> relay_read_all(const platform::TcpStream& stream) {
  (void)stream.set_read_timeout(std::chrono::milliseconds(3000));
  std::vector<std::uint8_t> all;
  std::uint8_t room[4096];
  for (;;) {
    auto n = stream.read(room);
    // An error, the timeout included, and the end of the stream both return what came so far, so
    // an empty result means that nothing was sent.
    if (!n || *n == 0) return all;
    all.insert(all.end(), room, room + *n);
  }
}

// A program without the key between an asker and a member passes every
// byte both ways: the asker gets its record, the relay sees none of it, and
// what the asker sent, played to the member again, gets no proof and no
// answer.
TEST_F(DdcLanAsking, AKeylessRelayCarriesOnlySealedBytesAndCannotReplayTheQuestion) {
  const Record kept = keep(1);
  auto peers = std::make_shared<Peers>(key_of_byte(1));
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  // A loop rather than a single answer, because the member is reached twice: through the relay and
  // by the replay.
  std::thread loop([&] { answer_until_stopped(*listener_, cache_, peers, stopping); });
  auto relay_listener = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(relay_listener);
  const auto relay = platform::SocketAddress::v4(
      platform::Ipv4{127, 0, 0, 1}, static_cast<std::uint16_t>(relay_listener->port() - 1));
  // Each buffer is filled by one relaying thread and read here only after the join, so neither
  // needs a lock.
  std::vector<std::uint8_t> from_asker;
  std::vector<std::uint8_t> from_member;
  std::thread relaying([&] {
    auto asker = relay_listener->accept();
    if (!asker) return;
    auto member = platform::TcpStream::connect("127.0.0.1", listener_->port(),
                                               std::chrono::milliseconds(400));
    if (!member) return;
    // Each direction has its own thread, since both sides take turns speaking on one connection
    // and a single loop would block on the side that is waiting.
    std::thread up([&] {
      std::uint8_t room[4096];
      while (auto n = asker->read(room)) {
        // write_all gives back an error when it fails, so a true value ends the loop; bytes are
        // recorded only once they were passed on.
        if (*n == 0 || member->write_all(std::span(room, *n))) break;
        from_asker.insert(from_asker.end(), room, room + *n);
      }
      member->shut_writing();
    });
    std::uint8_t room[4096];
    while (auto n = member->read(room)) {
      if (*n == 0 || asker->write_all(std::span(room, *n))) break;
      from_member.insert(from_member.end(), room, room + *n);
    }
    // Passing on the end of the member's stream lets the asker finish and close, which in turn
    // ends the other thread's read and lets it be joined.
    asker->shut_writing();
    up.join();
  });
  auto items = ask_peer(relay, key_of_byte(1), std::vector{hash_of_byte(1)},
                        std::chrono::steady_clock::now() + std::chrono::seconds(20));
  relaying.join();
  ASSERT_TRUE(items) << items.error().to_string();
  ASSERT_TRUE((*items)[0]);
  EXPECT_EQ(Record::decode(hash_of_byte(1), *(*items)[0]), kept);
  // The relay saw every byte, so a record sent unsealed would show up here as one unbroken run.
  const std::vector<std::uint8_t> encoded = kept.encode();
  EXPECT_EQ(std::ranges::search(from_member, encoded).begin(), from_member.end())
      << "the record crossed in the clear";
  const auto asked = hash_of_byte(1).bytes;
  EXPECT_EQ(std::ranges::search(from_asker, asked).begin(), from_asker.end())
      << "the key asked crossed in the clear";

  auto again =
      platform::TcpStream::connect("127.0.0.1", listener_->port(), std::chrono::milliseconds(400));
  ASSERT_TRUE(again);
  // The member speaks first, with 16 bytes of nonce. The recording holds the asker's reply to the
  // nonce of an earlier connection, so playing it back should bring nothing more.
  const std::vector<std::uint8_t> nonce = read_up_to(*again, 16);
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_FALSE(again->write_all(from_asker));
  EXPECT_TRUE(relay_read_all(*again).empty())
      << "the member proved itself or answered a replayed question";

  // The flag must be set before the connection is made: the loop sits in accept, and the
  // connection wakes it to see the flag.
  stopping->store(true);
  (void)platform::TcpStream::connect("127.0.0.1", listener_->port(),
                                     std::chrono::milliseconds(400));
  loop.join();
}

// A stranger in a member's place sends a nonce and takes the asker's proof,
// but cannot prove the key itself: it hears no question and is a peer that
// gave no answer of the game.
TEST_F(DdcLanAsking, AStrangerThatCannotProveTheKeyHearsNoQuestion) {
  std::vector<std::uint8_t> after_proof;
  std::thread stranger([&] {
    auto connection = listener_->accept();
    if (!connection) return;
    (void)connection->write_all(std::vector<std::uint8_t>(16, 0x5A));
    (void)connection->set_read_timeout(std::chrono::milliseconds(3000));
    // Takes the 48 bytes the asker sends after the nonce, then sends 32 made-up bytes where a
    // proof belongs. Whatever the asker sends after that is collected, and must be nothing.
    read_up_to(*connection, 48);
    (void)connection->write_all(std::vector<std::uint8_t>(32, 0x33));
    after_proof = relay_read_all(*connection);
  });
  auto items = ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1)},
                        std::chrono::steady_clock::now() + std::chrono::seconds(20));
  stranger.join();
  ASSERT_FALSE(items);
  // Unlike a peer that hangs up, one that sends a false proof counts as having given a wrong
  // answer.
  EXPECT_EQ(items.error().code, std::errc::bad_message);
  EXPECT_EQ(items.error().to_string(), kNotAnAnswer);
  EXPECT_TRUE(after_proof.empty()) << after_proof.size() << " bytes sent to a stranger";
}

// Of forty instances one host announces and a teammate's one, only the
// teammate, whose peer server proves the key, is taken in: neither the
// ports where nothing listens nor a stranger that sends a nonce and a
// made-up proof.
TEST(DdcLanNewcomers, OnlyAPeerServerThatProvesTheKeyIsTakenIn) {
  ScratchFolder scratch;
  auto store = workspace::store::Store::open_without_sync(scratch.path() / "cas");
  ASSERT_TRUE(store);
  auto holder = std::make_shared<tarnel::lan::KeyHolder>(key_of_byte(1));
  auto teammate = tarnel::lan::PeerServer::start(
      *store, platform::SocketAddress::v4({127, 0, 0, 1}, 0), holder);
  ASSERT_TRUE(teammate);
  // Bound to another loopback address than the teammate's, so the two count as different hosts.
  auto stranger = platform::bind_to(platform::SocketAddress::v4({127, 0, 0, 9}, 0));
  ASSERT_TRUE(stranger);
  const platform::SocketAddress stranger_at = *platform::local_address(*stranger);
  std::thread lying([&] {
    for (;;) {
      // Accept fails once the listener is shut at the end of the test, which is the only way out
      // of this loop.
      auto connection = stranger->accept();
      if (!connection) return;
      (void)connection->write_all(std::vector<std::uint8_t>(16, 0x5A));
      (void)connection->set_read_timeout(std::chrono::milliseconds(2000));
      read_up_to(*connection, 48);
      (void)connection->write_all(std::vector<std::uint8_t>(32, 0x33));
    }
  });
  std::vector<tarnel::lan::mdns::Heard> heard;
  heard.push_back({"tarnel-stranger", stranger_at});
  // The stranger and these 39 ports, 1 to 39, make the forty instances of one host.
  for (std::uint16_t i = 0; i < 39; ++i) {
    heard.push_back({"tarnel-flood" + std::to_string(i),
                     stranger_at.with_port(static_cast<std::uint16_t>(1 + i))});
  }
  // Heard after the whole flood, so the teammate is found only if the forty before it do not use
  // up the search.
  heard.push_back({"tarnel-teammate", teammate->local()});
  // Bears the same name that is passed to take below, and must not end up in the list.
  heard.push_back({"tarnel-itself", teammate->local().with_port(2)});
  Peers peers(key_of_byte(1));
  Newcomers newcomers;
  std::atomic<bool> stopping{false};
  newcomers.take(heard, "tarnel-itself", peers, stopping);
  EXPECT_EQ(peers.size(), 1u);
  ASSERT_TRUE(peers.peer(teammate->local()));
  EXPECT_TRUE(peers.peer(teammate->local())->proven);
  // Without a key nobody is tried.
  Peers keyless;
  newcomers.take(heard, "tarnel-itself", keyless, stopping);
  EXPECT_EQ(keyless.size(), 0u);
  // Must come before the join, as the thread otherwise stays in accept.
  stranger->shut();
  lying.join();
}

TEST_F(DdcLanAsking, TheListenerAnswersEachQuestionWithTheKeyHeldThenAndStops) {
  keep(1);
  auto peers = std::make_shared<Peers>(key_of_byte(1));
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  std::thread loop([&] { answer_until_stopped(*listener_, cache_, peers, stopping); });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 3; ++i) {
    auto items = ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1)}, deadline);
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_TRUE((*items)[0]);
  }
  // The loop shares this peer list, so the new key counts from the next question without a
  // restart: the old key then gets no answer and the new one does.
  peers->set_key(key_of_byte(3));
  EXPECT_FALSE(ask_peer(address(), key_of_byte(1), std::vector{hash_of_byte(1)}, deadline));
  EXPECT_TRUE(ask_peer(address(), key_of_byte(3), std::vector{hash_of_byte(1)}, deadline));
  // As with the relay, the flag goes first and a last connection wakes the loop from accept.
  stopping->store(true);
  (void)platform::TcpStream::connect("127.0.0.1", listener_->port(),
                                     std::chrono::milliseconds(400));
  loop.join();
}

}  // namespace
}  // namespace tarnel::ddc::lan

namespace tarnel::ddc::lan {
namespace {

TEST(DdcLanSecret, TheKeptSecretIsReadWithBlankLinesAroundAndNothingElse) {
  ScratchFolder scratch;
  const tolva_client::Address game{"http://127.0.0.1:1", "team", "game", std::nullopt};
  Secret secret(game, scratch.path());
  EXPECT_FALSE(secret.kept());
  const cas::Hash32 value = hash_of_byte(0xAB);
  struct Case {
    std::string text;
    bool read;
  };
  // The secret is 64 hex digits. Spaces and line breaks around it are allowed, while 63 digits, 65
  // digits or an empty file give no key.
  for (const Case& c : std::vector<Case>{{value.to_hex() + "\n", true},
                                         {"\n  " + value.to_hex() + "\n\n\n", true},
                                         {value.to_hex().substr(1) + "\n", false},
                                         {value.to_hex() + "0\n", false},
                                         {"", false}}) {
    // Replaces the same file each time, so every case also shows that the file is read again and
    // not remembered.
    scratch.write("lan-secret", c.text);
    auto key = secret.kept();
    EXPECT_EQ(key.has_value(), c.read) << c.text;
    if (key) {
      EXPECT_EQ(*key, secret_of(game, value));
    }
  }
  // The key names the game: another game's computers hold another.
  EXPECT_NE(secret_of(game, value),
            secret_of({"http://127.0.0.1:1", "team", "other", std::nullopt}, value));
  // The same game with another secret has another key as well, so the key depends on both.
  EXPECT_NE(secret_of(game, value), secret_of(game, hash_of_byte(0xAC)));
}

}  // namespace
}  // namespace tarnel::ddc::lan

#include "support/tolva_server/tolva_server.h"
#include "tolva_client/tolva.h"

namespace tarnel::ddc::lan {
namespace {

TEST(DdcLanSecret, TheServersWordIsKeptAndARefusalForgetsIt) {
  using tarnel::testing::tolva_server::Fault;
  using tarnel::testing::tolva_server::TolvaServer;
  TolvaServer server;
  ASSERT_TRUE(server.listening());
  server.make_game("team", "game", "");
  auto address = *tolva_client::Address::parse(server.link("team", "game"));
  const tolva_client::Tolva client(address, server.game_key("team", "game"));
  ScratchFolder scratch;
  Secret secret(address, scratch / "ddc" / "game");
  // Asking brings the secret from the server and also writes it down, which is why the kept key
  // equals the one returned.
  auto key = secret.ask(client);
  ASSERT_TRUE(key);
  EXPECT_EQ(secret.kept(), key);
  // Out of reach, or a server that makes no sense: the kept one.
  Fault broken;
  broken.status = 500;
  broken.code = "broken";
  // Many times rather than once, so that an ask that tries again meets the same failure.
  broken.times = 20;
  server.fail_next(broken);
  EXPECT_EQ(secret.ask(client), key);
  server.clear_faults();
  Fault refused;
  refused.status = 403;
  refused.code = "forbidden";
  refused.times = 20;
  server.fail_next(refused);
  // A refusal differs from a broken server: no key is returned and the file is removed, so a
  // computer shut out of the game does not go on with the old key.
  EXPECT_FALSE(secret.ask(client));
  EXPECT_FALSE(std::filesystem::exists(secret.file()));
  server.clear_faults();
  // With the file gone, this key can only come from the server, whose secret has not changed.
  EXPECT_EQ(secret.ask(client), key);
}

}  // namespace
}  // namespace tarnel::ddc::lan
