// Packing chunks and tree blocks, sending packs and commits, asking what the
// server holds, and fetching back by ranges, against the loopback server.

#include <gtest/gtest.h>

#include <set>

#include "cas/blake3.h"
#include "dewrap/zstd.h"
#include "platform/byte_order.h"
#include "support/sample_data.h"
#include "tolva_client/fetch.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/packer.h"
#include "tolva_client/ranges.h"

namespace tarnel::tolva_client::testing {
namespace {

using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;

// Each test packs pieces, sends them and checks what comes back. A piece is hashed to an id, given
// to a Packer, and finished into a pack whose own id the server files it under; the client then
// finds where ids lie and fetches those ranges pack by pack. Bad answers are made by queueing a
// fault just before the call that should meet it, and request counts are taken by forgetting what
// the server saw before the call. The last tests make the same kind of fetches through curl, where
// several batches share one run.
Bytes text_bytes(std::size_t n, std::uint64_t seed) { return sample_bytes(SampleKind::Text, n, seed); }

cas::Hash32 chunk_id(const Bytes& data) { return cas::packframe::chunk_id(data); }
// Chunks and tree blocks are hashed under different domains, so the same bytes have two ids. The
// tests below rely on this: asking for a block under its chunk id must find nothing.
cas::Hash32 leaf_id(const Bytes& data) { return cas::blake3::domain_hash("tarnel.ossel.prolly.leaf.v1", data); }

TEST(Packer, ChoosesStoredFormsByContent) {
  // 63 and 64 equal bytes stand on either side of the smallest size worth encoding: both would
  // shrink well, yet the shorter one keeps form 0, the plain bytes.
  Bytes small(63, 'a');
  EXPECT_EQ(Packer::stored_form(chunk_id(small), small).first, 0);
  Bytes same(64, 'a');
  EXPECT_NE(Packer::stored_form(chunk_id(same), same).first, 0);
  // Random bytes do not shrink, so the megabyte must come back as form 0 and byte for byte the
  // same.
  Bytes random = sample_bytes(SampleKind::Random, 1 << 20, 3);
  auto [transform, stored] = Packer::stored_form(chunk_id(random), random);
  EXPECT_EQ(transform, 0);
  EXPECT_EQ(stored, random);
  // Two-byte samples group well, but a tree block is never grouped.
  Bytes pairs;
  // Makes 16384 bytes in which every second byte is zero: 0, 0, 37, 0, 74, 0 and so on.
  for (int i = 0; i < 8192; ++i) {
    pairs.push_back(static_cast<std::uint8_t>(i * 37 % 251));
    pairs.push_back(0);
  }
  // The form depends on the id as well as on the bytes: under a leaf id only forms 0 and 1 may be
  // chosen, however well grouping would do.
  EXPECT_EQ(Packer::stored_form(leaf_id(pairs), pairs).first, 1);
}

// Whatever the form chosen, as chunk or as tree block, and whether a probe
// took the whole piece or only its middle, the stored bytes are the piece's
// whole encoding under that form: a probe's encoding stands for the piece
// only where the probe is the piece.
TEST(Packer, StoresTheWholePieceUnderTheFormItChose) {
  for (const SampleKind kind :
       {SampleKind::Text, SampleKind::Binary, SampleKind::Runs, SampleKind::Mixed}) {
    // 64 is the smallest size that may be encoded at all; the others lie on and just around 4096
    // and 16384, with one well beyond.
    for (const std::size_t size : {64u, 4095u, 4096u, 4097u, 16384u, 16385u, 70000u}) {
      const Bytes piece = sample_bytes(kind, size, size);
      for (const bool chunk : {true, false}) {
        SCOPED_TRACE(sample_kind_name(kind) + " of " + std::to_string(size) +
                     (chunk ? " as a chunk" : " as a tree block"));
        const auto [transform, stored] =
            Packer::stored_form(chunk ? chunk_id(piece) : leaf_id(piece), piece);
        if (!chunk) {
          EXPECT_LE(transform, 1);
        }
        // Form 0 is the piece itself, so it is compared directly. Every other form is checked by
        // encoding the whole piece again, which catches stored bytes that cover only a probe.
        if (transform == 0) {
          EXPECT_EQ(stored, piece);
          continue;
        }
        auto whole =
            cas::packframe::encode(piece, static_cast<cas::packframe::Transform>(transform));
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(stored, *whole);
      }
    }
  }
}

TEST(Packer, FinishesAPackThatItsReaderAccepts) {
  Packer packer;
  Bytes a = text_bytes(5000, 1);
  Bytes b = sample_bytes(SampleKind::Random, 3000, 2);
  EXPECT_TRUE(packer.add(chunk_id(a), a));
  // A repeated id answers true but adds no entry. True means that no new pack is needed, not that
  // the piece was written.
  EXPECT_TRUE(packer.add(chunk_id(a), a));
  EXPECT_TRUE(packer.add(chunk_id(b), b));
  EXPECT_TRUE(packer.add(chunk_id(b), {}));
  // One byte over 16 MiB is more than a pack may hold as one piece. It also answers true and is
  // left out, so a caller that starts a new pack on false does not loop on it.
  EXPECT_TRUE(packer.add(cas::Hash32(), Bytes(16777217, 1)));
  // Five calls answered true, yet only the two distinct pieces are entries.
  EXPECT_EQ(packer.entries(), 2u);
  auto [id, pack] = std::move(packer).finish();
  // The whole pack is handed over as its own tail, so the directory is read without a second look
  // at the file.
  auto tail = cas::packframe::read_tail(pack, pack.size(), id);
  ASSERT_TRUE(tail) << tail.error();
  auto& directory = std::get<cas::packframe::PackDirectory>(*tail);
  ASSERT_EQ(directory.entries.size(), 2u);
  for (const auto& entry : directory.entries) {
    // Offsets in the directory count from the start of the pack, so they index the finished bytes
    // directly.
    auto stored = std::span(pack).subspan(entry.offset, entry.stored);
    auto decoded = cas::packframe::decode(entry, stored);
    ASSERT_TRUE(decoded) << decoded.error();
    // Entries are matched by id because the directory need not keep the order in which pieces were
    // added.
    EXPECT_EQ(*decoded, entry.id == chunk_id(a) ? a : b);
  }

  // A packer that was given nothing still finishes, into 68 bytes whose little-endian word at byte
  // 28 is zero.
  auto [empty_id, empty] = Packer().finish();
  EXPECT_EQ(empty.size(), 20u + 48u);
  EXPECT_EQ(platform::le::load32(empty.data() + 20 + 8), 0u);
}

TEST(Packer, StopsAtItsSizeButAlwaysTakesTheFirstPiece) {
  Packer packer;
  // Random data is used because it is stored plain, so each piece takes its full 16 MiB and the
  // sum can be known beforehand.
  Bytes big = sample_bytes(SampleKind::Random, 16777216, 5);
  EXPECT_TRUE(packer.add(chunk_id(big), big));
  for (int i = 0; i < 2; ++i) {
    Bytes more = sample_bytes(SampleKind::Random, 16777216, 6 + i);
    ASSERT_TRUE(packer.add(chunk_id(more), more));
  }
  // Three pieces take 48 MiB. A fourth would make the contents alone exactly 64 MiB, and the
  // pack's own framing then puts it over.
  Bytes last = sample_bytes(SampleKind::Random, 16777216, 9);
  EXPECT_FALSE(packer.add(chunk_id(last), last)) << "a fourth 16 MiB piece passes 64 MiB";
  // The refused piece leaves the pack as it was, with its three entries still ready to be
  // finished.
  EXPECT_EQ(packer.entries(), 3u);
  // The refusal was about room in that pack, not about the piece: an empty packer takes the same
  // bytes.
  Packer fresh;
  EXPECT_TRUE(fresh.add(chunk_id(last), last));
}

// Forms made beforehand, as a sender makes them on several threads, give
// the packs that adding piece by piece gives: the same bytes, the same cut
// between packs, a repeat taken again only by a new pack.
TEST(Packer, PiecesWithFormsMadeBeforehandPackAsAddingThemDoes) {
  const Bytes text = text_bytes(200000, 11);
  const Bytes big = sample_bytes(SampleKind::Random, 16777216, 12);
  // These cover a plain piece, a repeat, an empty piece and one that is a byte too large. The last
  // three must leave no trace in the packs and must not cause a cut.
  std::vector<std::pair<cas::Hash32, Bytes>> pieces = {{chunk_id(text), text},
                                                       {chunk_id(text), text},
                                                       {chunk_id(big), {}},
                                                       {cas::Hash32(), Bytes(16777217, 1)}};
  for (int i = 0; i < 4; ++i) {
    Bytes more = sample_bytes(SampleKind::Random, 16777216, 13 + i);
    // The id is computed before emplace_back moves the bytes away: std::move is only a cast, and
    // both arguments are evaluated before the pair is built.
    pieces.emplace_back(chunk_id(more), std::move(more));
  }
  // By now the first pack is closed, so the text is not a repeat in the second one and must be
  // written there again.
  pieces.emplace_back(chunk_id(text), text);
  auto packs_of = [&](bool beforehand) {
    std::vector<Bytes> packs;
    Packer packer;
    for (const auto& [id, data] : pieces) {
      const StoredForm form = Packer::stored_form(id, data);
      // The lambda refers to the packer by reference, so calling it again after the exchange adds
      // the same piece to the new packer.
      auto add = [&] {
        return beforehand ? packer.add_stored(id, data.size(), form) : packer.add(id, data);
      };
      if (add()) continue;
      // The exchange hands out the full packer as a temporary, which finish consumes, and leaves
      // an empty one in its place.
      packs.push_back(std::exchange(packer, Packer()).finish().second);
      // The piece that did not fit has not been stored yet. Without this second call it would be
      // missing from both packs.
      EXPECT_TRUE(add());
    }
    packs.push_back(std::move(packer).finish().second);
    return packs;
  };
  const std::vector<Bytes> added = packs_of(false);
  // The text and three pieces of 16 MiB fill the first pack; the fourth is refused and opens the
  // second, which also takes the text again.
  EXPECT_EQ(added.size(), 2u);
  EXPECT_EQ(packs_of(true), added);
  // The sizes a pack may hold run from 1 to 16777216, both included.
  EXPECT_FALSE(Packer::may_hold(0));
  EXPECT_FALSE(Packer::may_hold(16777217));
  EXPECT_TRUE(Packer::may_hold(16777216));
}

// GoogleTest builds a new fixture object for each test, so packs sent and faults queued in one
// test are not met by the next. A failed assertion in SetUp keeps the test body from running
// against a server that did not start.
class Packs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.ready()); }

  // Sends one pack of `pieces` and gives its id.
  cas::Hash32 send(const std::vector<std::pair<cas::Hash32, Bytes>>& pieces) {
    Packer packer;
    // The ids are taken as given and not checked against the bytes, which lets a test put a forged
    // piece on the server. EXPECT is used because ASSERT cannot return from a function that gives
    // a value.
    for (const auto& [id, data] : pieces) EXPECT_TRUE(packer.add(id, data));
    auto [id, pack] = std::move(packer).finish();
    auto put = client.put_pack(id, pack);
    EXPECT_TRUE(put) << put.error();
    return id;
  }

  // The server must be declared before the client: members are initialised in order of
  // declaration, and the client is made from the server.
  GameServer game;
  Tolva client = game.tolva();
};

TEST_F(Packs, FetchesChunksAndBlocksBackAndChecksThem) {
  Bytes a = text_bytes(70000, 1);
  Bytes b = sample_bytes(SampleKind::Binary, 9000, 2);
  Bytes block = text_bytes(2000, 3);
  Bytes forged = text_bytes(100, 4);
  cas::Hash32 forged_id = leaf_id(Bytes(100, 'x'));  // not the id of its bytes
  // The pieces are split over two packs so that one fetch has to join ranges from both.
  send({{chunk_id(a), a}, {leaf_id(block), block}});
  send({{chunk_id(b), b}, {forged_id, forged}});

  // The block's bytes are on the server, but not under this chunk id. An id that is not held is
  // left out of the answer and does not fail the fetch.
  auto chunks = client.fetch_chunks({chunk_id(a), chunk_id(b), chunk_id(block)});
  ASSERT_TRUE(chunks) << chunks.error();
  std::map<cas::Hash32, Bytes> got(chunks->begin(), chunks->end());
  EXPECT_EQ(got.size(), 2u) << "the block is held under its own id only";
  EXPECT_EQ(got[chunk_id(a)], a);
  EXPECT_EQ(got[chunk_id(b)], b);

  // All three ids are held, so what is dropped here is dropped by the client's own check of the
  // bytes against their ids.
  auto blocks = client.fetch_blocks({leaf_id(block), forged_id, chunk_id(a)});
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 1u) << "the forged block and the chunk are dropped";
  EXPECT_EQ(blocks->at(0), std::pair(leaf_id(block), block));
}

TEST_F(Packs, AsksWhatTheServerHoldsInBatches) {
  Bytes a = text_bytes(500, 1);
  cas::Hash32 pack = send({{chunk_id(a), a}});
  // One more than 8192, so the question must be split and the second part holds a single id.
  std::vector<cas::Hash32> ids(8193);
  // Writing i + 1 into the first four bytes gives every id a different value, none of which was
  // sent to the server.
  for (std::size_t i = 0; i < ids.size(); ++i) platform::le::store32(ids[i].bytes.data(), static_cast<std::uint32_t>(i + 1));
  // The only held id goes last, so it can be found only if the second question is sent and its
  // answer is merged in.
  ids.back() = chunk_id(a);
  // Drops the upload made by send, so that the count below covers the questions alone.
  game.server->forget_seen();
  auto found = client.find_at("/packs/check", ids);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(chunk_id(a)).pack_id, pack);
  auto seen = game.server->seen();
  ASSERT_EQ(seen.size(), 2u);
  // A question's body is the raw ids end to end: one id is 32 bytes, with nothing around it.
  EXPECT_EQ(seen[1].body.size(), 32u);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
}

TEST_F(Packs, SkipsHeldEntriesThatDoNotRead) {
  cas::Hash32 one, two, three, four, stray;
  one.bytes[0] = 1;
  two.bytes[0] = 2;
  three.bytes[0] = 3;
  four.bytes[0] = 4;
  stray.bytes[0] = 9;
  std::string pack = std::string(64, 'f');
  auto entry = [&](const cas::Hash32& id, std::string fields) {
    return "\"" + id.to_hex() + "\":{" + fields + "}";
  };
  // Each entry but the fourth breaks one rule: a negative offset, an offset of 2^32 that is one
  // past 32 bits, a pack id that is not hex, and an id nobody asked about. The fourth has the
  // largest offset that fits, 4294967295.
  std::string body = "{\"chunks\":{" +
                     entry(one, "\"pack_id\":\"" + pack + "\",\"offset\":-1,\"stored_len\":1,\"raw_len\":1") + "," +
                     entry(two, "\"pack_id\":\"" + pack + "\",\"offset\":4294967296,\"stored_len\":1,\"raw_len\":1") + "," +
                     entry(three, "\"pack_id\":\"xyz\",\"offset\":0,\"stored_len\":1,\"raw_len\":1") + "," +
                     entry(four, "\"pack_id\":\"" + pack + "\",\"offset\":4294967295,\"stored_len\":1,\"raw_len\":1,\"transform\":300") + "," +
                     entry(stray, "\"pack_id\":\"" + pack + "\",\"offset\":0,\"stored_len\":1,\"raw_len\":1") + "}}";
  Fault odd;
  odd.path_contains = "/packs/check";
  odd.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  game.server->fail_next(odd);
  auto found = client.find_at("/packs/check", {one, two, three, four});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  // 300 does not fit in a byte. It is held at 255 and not wrapped to 44, so a form that is not
  // known cannot turn into some other number by accident.
  EXPECT_EQ(found->at(four).transform, 255);

  // An answer without its outer "chunks" member fails the whole question, while a bad entry inside
  // it is only skipped. Otherwise every id would seem not to be held.
  odd.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  game.server->fail_next(odd);
  auto none = client.find_at("/packs/check", {one});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), TolvaError::nonsense("it does not say which chunks it has"));
}

TEST(RangeBatches, CutByBytesAndCount) {
  // The result lists where each batch ends, one past its last range: 1025 small ranges give [0,
  // 1024) and [1024, 1025).
  std::vector<Stored> list(1025);
  for (auto& stored : list) stored.stored_len = 10;
  EXPECT_EQ(range_batches(list), (std::vector<std::size_t>{1024, 1025}));
  std::vector<Stored> large(3);
  // 20 MiB and 8 MiB together are too much for one batch, so the cut falls after the first range;
  // the two of 8 MiB make 16 MiB and stay together.
  large[0].stored_len = 20 << 20;
  large[1].stored_len = 8 << 20;
  large[2].stored_len = 8 << 20;
  EXPECT_EQ(range_batches(large), (std::vector<std::size_t>{1, 3}));
}

TEST_F(Packs, KeepsPartsThatCameBeforeABreak) {
  Bytes a = text_bytes(3000, 1);
  Bytes b = text_bytes(3000, 2);
  send({{chunk_id(a), a}, {chunk_id(b), b}});
  // The sizes for the cut are taken from this list, since the ids decide nothing about which piece
  // the server sends first.
  auto list = client.in_order({chunk_id(a), chunk_id(b)});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  Fault cut;
  cut.path_contains = "/packs/ranges";
  // Lets through the count (4 bytes), the first part's header (32 of pack id, 8 of offset, 4 of
  // length) and its bytes, then 10 bytes of the second header.
  cut.delivery.cut_after = 4 + 44 + (*list)[0].stored_len + 10;
  game.server->fail_next(cut);
  std::vector<cas::Hash32> handed;
  auto done = client.each_stored(*list, [&](const Stored& s, std::span<const std::uint8_t>) { handed.push_back(s.id); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, TolvaErrorKind::Unreachable) << done.error();
  // The part that came whole was handed over before the break was noticed, so a caller can keep it
  // and ask again only for the rest.
  EXPECT_EQ(handed, std::vector<cas::Hash32>{(*list)[0].id});
}

TEST_F(Packs, RefusesRangesAnswersThatAreNotWhatWasAsked) {
  Bytes a = text_bytes(300, 1);
  Bytes b = text_bytes(300, 2);
  send({{chunk_id(a), a}, {chunk_id(b), b}});
  auto list = client.in_order({chunk_id(a), chunk_id(b)});
  ASSERT_TRUE(list);
  Bytes answer;
  platform::le::append32(answer, 2);
  // Builds the answer by hand in the order the reader expects: pack id, offset, length, bytes. The
  // second part's offset is one too high, so it is a well-formed part that was not asked for.
  for (std::size_t i = 0; i < 2; ++i) {
    const Stored& s = (*list)[i];
    answer.insert(answer.end(), s.pack_id.bytes.begin(), s.pack_id.bytes.end());
    platform::le::append64(answer, s.offset + (i == 1 ? 1 : 0));
    platform::le::append32(answer, s.stored_len);
    // The contents are zeros, not the stored bytes. The first part is still handed over, because
    // each_stored compares pack, offset and length and leaves checking the content against the id
    // to its caller.
    answer.insert(answer.end(), s.stored_len, 0);
  }
  Fault wrong;
  wrong.path_contains = "/packs/ranges";
  wrong.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
                       std::string(answer.begin(), answer.end());
  game.server->fail_next(wrong);
  std::size_t handed = 0;
  auto done = client.each_stored(*list, [&](const Stored&, std::span<const std::uint8_t>) { ++handed; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), TolvaError::nonsense("a batch does not have the parts that were asked for"));
  EXPECT_EQ(handed, 1u);

  // Keeps the count of two but only the first part. Content-Length is made to match, so the
  // connection ends properly and the fault lies in the answer: this is nonsense, where a cut
  // connection is Unreachable.
  answer.resize(4 + 44 + (*list)[0].stored_len);
  wrong.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
                       std::string(answer.begin(), answer.end());
  game.server->fail_next(wrong);
  done = client.each_stored(*list, [&](const Stored&, std::span<const std::uint8_t>) {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), TolvaError::nonsense("a batch of parts ends early"));
}

TEST_F(Packs, ContentClearedOutIsGone) {
  Bytes a = text_bytes(300, 1);
  send({{chunk_id(a), a}});
  // The places must be asked for while the server still holds the pack; the fetch below then uses
  // a list that has gone stale.
  auto list = client.in_order({chunk_id(a)});
  ASSERT_TRUE(list);
  game.server->clear_out("team", "game");
  auto done = client.each_stored(*list, [&](const Stored&, std::span<const std::uint8_t>) {});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is_gone()) << done.error();
}

TEST_F(Packs, OrdersWhatToFetchByPackAndOffset) {
  Bytes a = text_bytes(300, 1), b = text_bytes(300, 2), c = text_bytes(300, 3);
  // The pieces are asked for in an order that differs from the one in the packs, and split so that
  // both pack and offset matter.
  send({{chunk_id(c), c}, {chunk_id(a), a}});
  send({{chunk_id(b), b}});
  auto list = client.in_order({chunk_id(a), chunk_id(b), chunk_id(c)});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // Pack ids are hashes, so which pack comes first is not known beforehand. Only the ordering rule
  // is checked, not a fixed sequence.
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const Stored& x, const Stored& y) {
    return x.pack_id != y.pack_id ? x.pack_id < y.pack_id : x.offset < y.offset;
  }));
}

// Ids of three questions, with chunks of two packs in each of them and
// most ids held nowhere.
TEST_F(Packs, AskedAtOnceTheListIsWhatAskingInTurnGives) {
  std::vector<std::pair<cas::Hash32, Bytes>> first, second;
  for (std::uint64_t i = 0; i < 6; ++i) {
    Bytes piece = text_bytes(200 + i, 10 + i);
    (i % 2 ? first : second).emplace_back(chunk_id(piece), piece);
  }
  send(first);
  send(second);
  // Two full questions and one of five ids.
  std::vector<cas::Hash32> ids(2 * kIdsAQuestion + 5);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    platform::le::store32(ids[i].bytes.data(), static_cast<std::uint32_t>(i + 1));
  }
  // The places include both sides of the first cut and the very last id, where an error of one in
  // splitting would lose or repeat an id.
  const std::size_t places[] = {
      0, 7, kIdsAQuestion - 1, kIdsAQuestion, 2 * kIdsAQuestion + 1, ids.size() - 1};
  for (std::size_t i = 0; i < 6; ++i) ids[places[i]] = (i < 3 ? first : second)[i % 3].first;

  // The server's record is emptied before each way of asking, so the two sets of requests can be
  // compared.
  game.server->forget_seen();
  auto in_turn = client.in_order(ids);
  ASSERT_TRUE(in_turn) << in_turn.error();
  ASSERT_EQ(in_turn->size(), 6u);
  auto asked_in_turn = game.server->seen();
  game.server->forget_seen();
  auto at_once = in_order_at_once(client, ids);
  ASSERT_TRUE(at_once) << at_once.error();
  EXPECT_EQ(*at_once, *in_turn);
  auto asked_at_once = game.server->seen();
  ASSERT_EQ(asked_at_once.size(), 3u);
  // Questions asked at once may arrive in any order, so the bodies are compared as a multiset,
  // which still notices one that was sent twice.
  auto bodies = [](const auto& seen) {
    std::multiset<std::string> out;
    for (const auto& request : seen) out.insert(request.body_text());
    return out;
  };
  EXPECT_EQ(bodies(asked_at_once), bodies(asked_in_turn))
      << "the same questions, whatever their order";

  // Skipping 0, 1 and 2 requests puts the refusal on each of the three in turn. Any single one
  // must fail the whole list, since a partial list would pass held ids off as missing.
  for (int skip = 0; skip < 3; ++skip) {
    Fault busy;
    busy.method = "POST";
    busy.path_contains = "/packs/check";
    busy.status = 503;
    busy.code = "busy";
    busy.skip = skip;
    game.server->fail_next(busy);
    auto refused = in_order_at_once(client, ids);
    EXPECT_FALSE(refused) << "the question let through " << skip << " others";
    // A fault that was not used up would otherwise meet a question of the next round.
    game.server->clear_faults();
  }
}

TEST_F(Packs, CommitsComeBackCheckedAgainstTheirIds) {
  Bytes record = {'{', '}'};
  cas::Hash32 id = cas::blake3::domain_hash("tarnel.ossel.commit.v1", record);
  ASSERT_TRUE(client.put_commit(id, record));
  auto back = client.commit(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
  // An id the server does not hold is a successful answer with nothing in it, so a caller can tell
  // a missing commit from a failed request.
  cas::Hash32 unknown;
  auto none = client.commit(unknown);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  Fault forged;
  forged.path_contains = "/commits/";
  // The same JSON value with a space added. The id covers the exact bytes, so an equal meaning is
  // not enough.
  forged.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{ }";
  game.server->fail_next(forged);
  auto wrong = client.commit(id);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), TolvaError::nonsense("a commit is not the one that was asked for"));
}

// Records that name their first parent, as commits do.
Bytes record_after(const std::optional<cas::Hash32>& parent, int n) {
  // With no parent and n = 7 this gives {"n":7,"parents":[]}. A record contains its parent's id,
  // so a line has to be made from the oldest on.
  std::string text = "{\"n\":" + std::to_string(n) + ",\"parents\":[";
  if (parent) text += "\"" + parent->to_hex() + "\"";
  text += "]}";
  return Bytes(text.begin(), text.end());
}

TEST_F(Packs, CommitsAlongFirstParentsComeInOneAnswerCheckedAgainstTheirIds) {
  std::vector<cas::Hash32> line;
  std::optional<cas::Hash32> parent;
  for (int n = 0; n < 5; ++n) {
    Bytes record = record_after(parent, n);
    parent = cas::blake3::domain_hash("tarnel.ossel.commit.v1", record);
    ASSERT_TRUE(client.put_commit(*parent, record));
    // Inserting at the front leaves the newest commit at line[0] and the one without a parent at
    // line[4].
    line.insert(line.begin(), *parent);
  }
  game.server->forget_seen();
  // The limit of 3 counts for each starting commit: line[0] gives three, and line[3] gives itself
  // and line[4], where the line ends.
  auto along = client.commits_along({line[0], line[3]}, 3);
  ASSERT_TRUE(along) << along.error();
  std::vector<cas::Hash32> ids;
  for (const auto& [id, bytes] : *along) {
    EXPECT_EQ(cas::blake3::domain_hash("tarnel.ossel.commit.v1", bytes), id);
    ids.push_back(id);
  }
  // Three from the newest, then the two the line still has from the fourth.
  EXPECT_EQ(ids, (std::vector<cas::Hash32>{line[0], line[1], line[2], line[3], line[4]}));
  EXPECT_EQ(game.server->seen().size(), 1u);

  // A well-formed answer of one record: the count, the id that was asked for, the length 2 and the
  // bytes {}. Only hashing the bytes shows that they do not belong to that id.
  Bytes forged;
  platform::le::append32(forged, 1);
  forged.insert(forged.end(), line[0].bytes.begin(), line[0].bytes.end());
  platform::le::append32(forged, 2);
  forged.push_back('{');
  forged.push_back('}');
  Fault lying;
  lying.path_contains = "/commits/along";
  lying.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(forged.size()) + "\r\n\r\n" +
                       std::string(forged.begin(), forged.end());
  game.server->fail_next(lying);
  auto wrong = client.commits_along({line[0]}, 3);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), TolvaError::nonsense("a commit is not the one that was asked for"));

  // A server without the route answers none, and the caller reads one by one.
  Fault older;
  older.path_contains = "/commits/along";
  older.status = 404;
  older.code = "not_found";
  game.server->fail_next(older);
  auto none = client.commits_along({line[0]}, 3);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

// Thousands of records go up in a few requests; a server without the route
// is given them one at a time, from the first of the refused batch.
TEST_F(Packs, ManyCommitsGoUpInAFewRequestsOrOneByOneToAServerWithoutTheRoute) {
  std::vector<std::pair<cas::Hash32, Bytes>> records;
  std::optional<cas::Hash32> parent;
  for (int n = 0; n < 5000; ++n) {
    Bytes record = record_after(parent, n);
    parent = cas::blake3::domain_hash("tarnel.ossel.commit.v1", record);
    records.emplace_back(*parent, std::move(record));
  }
  game.server->forget_seen();
  ASSERT_TRUE(client.put_commits(records));
  // 5000 records go up as 4096 and 904.
  EXPECT_EQ(game.server->seen().size(), 2u);
  // The first and last record, and those on either side of the cut at 4096.
  for (std::size_t i : {0ul, 4095ul, 4096ul, 4999ul}) {
    auto back = client.commit(records[i].first);
    // The first test is for a failed request, the second for a commit the server does not have.
    ASSERT_TRUE(back && *back) << i;
    EXPECT_EQ(**back, records[i].second) << i;
  }

  std::vector<std::pair<cas::Hash32, Bytes>> few;
  for (int n = 0; n < 3; ++n) {
    // Numbers from 100000 on make records that the upload above did not already send.
    Bytes record = record_after(std::nullopt, 100000 + n);
    few.emplace_back(cas::blake3::domain_hash("tarnel.ossel.commit.v1", record), std::move(record));
  }
  Fault older;
  // Naming the method keeps the fault to the batch upload; the single uploads that follow use PUT
  // and must get through.
  older.method = "POST";
  older.path_contains = "/commits";
  older.status = 404;
  older.code = "not_found";
  game.server->fail_next(older);
  game.server->forget_seen();
  ASSERT_TRUE(client.put_commits(few));
  const auto seen = game.server->seen();
  // One refused POST and then a PUT for each of the three records.
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < few.size(); ++i) {
    EXPECT_EQ(seen[i + 1].method, "PUT");
    auto back = client.commit(few[i].first);
    ASSERT_TRUE(back && *back) << i;
  }

  // A record that is not the one named refuses the whole upload.
  std::vector<std::pair<cas::Hash32, Bytes>> forged = {few[0], {few[1].first, few[2].second}};
  // The first record is replaced by a correct one that the server has never seen. Had few[0]
  // stayed, it would be found below whether or not the upload was refused.
  forged[0].first = cas::blake3::domain_hash("tarnel.ossel.commit.v1", record_after(std::nullopt, 200000));
  forged[0].second = record_after(std::nullopt, 200000);
  auto refused = client.put_commits(forged);
  ASSERT_FALSE(refused);
  auto absent = client.commit(forged[0].first);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(UnpackBlock, TakesOnlyPlainOrZstdBlocksOfTheirOwnId) {
  Bytes block = text_bytes(4000, 7);
  cas::Hash32 id = leaf_id(block);
  auto entry = [&](std::uint32_t raw, std::uint8_t transform) { return cas::packframe::Entry{id, 0, 0, raw, transform}; };
  EXPECT_EQ(unpack_block(entry(4000, 0), block), block);
  Bytes zstd = dewrap::zstd::compress_with_options(block, {});
  EXPECT_EQ(unpack_block(entry(4000, 1), zstd), block);
  // The bytes unpack well, but to 4000 and not the 3999 that the entry states.
  EXPECT_EQ(unpack_block(entry(3999, 1), zstd), std::nullopt);
  // The plain bytes match the id, yet form 2 is refused by its number alone, before it matters
  // what they hold.
  EXPECT_EQ(unpack_block(entry(4000, 2), block), std::nullopt);
  // A tree block may be 1 MiB, that is 1048576 bytes, and not one byte more, even when its id is
  // right.
  Bytes mib(1048576, 'm');
  EXPECT_TRUE(unpack_block({leaf_id(mib), 0, 0, 1048576, 0}, mib));
  Bytes over(1048577, 'm');
  EXPECT_FALSE(unpack_block({leaf_id(over), 0, 0, 1048577, 0}, over));
  // A block may be hashed under more than one tree domain, and any of those tried here is
  // accepted; the chunk domain is not.
  EXPECT_TRUE(is_node(cas::blake3::domain_hash("tarnel.ossel.filemap.v1", block), block));
  EXPECT_FALSE(is_node(cas::packframe::chunk_id(block), block));
}

}  // namespace
}  // namespace tarnel::tolva_client::testing

namespace tarnel::tolva_client::testing {
namespace {

// `count` random chunks of `size` bytes in one pack sent to the server;
// their ids, none when the pack was refused.
std::vector<cas::Hash32> send_random_chunks(const Tolva& client, std::uint64_t count,
                                            std::size_t size) {
  Packer packer;
  std::vector<cas::Hash32> ids;
  // The seeds are fixed, so each run gives the same chunks and ids, and every chunk in the pack
  // differs.
  for (std::uint64_t seed = 1; seed <= count; ++seed) {
    Bytes chunk = sample_bytes(SampleKind::Random, size, seed);
    ids.push_back(chunk_id(chunk));
    if (!packer.add(ids.back(), chunk)) return {};
  }
  auto [pack_id, pack] = std::move(packer).finish();
  if (!client.put_pack(pack_id, pack)) return {};
  return ids;
}

// The same fetch through curl, whose body file is read while it grows.
TEST(PacksOverCurl, FetchesChunksBackByRanges) {
  TARNEL_REQUIRE_TOOL("curl");
  GameServer game(true);
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  std::vector<cas::Hash32> ids = send_random_chunks(client, 3, 300000);
  ASSERT_EQ(ids.size(), 3u);
  Fault drip;  // parts arrive over several looks at curl's body file
  drip.path_contains = "/packs/ranges";
  // A piece is a third of a chunk's 300000 bytes, so no part can arrive in one go and the reader
  // must carry a half-read part from one look to the next.
  drip.delivery.drip_piece = 100000;
  drip.delivery.drip_pause = std::chrono::milliseconds(150);
  game.server->fail_next(drip);
  auto chunks = client.fetch_chunks(ids);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(chunks->size(), 3u);
}

// The batches of one fetch go through one run of curl: a bad answer to one
// of them still fails the fetch, after the parts that came before it. The
// bad answer is the last batch's: curl goes on to later requests after a
// failed one, and such a late request would meet the next case's fault.
TEST(PacksOverCurl, RefusesABadAnswerOfOneBatchAmongSeveral) {
  TARNEL_REQUIRE_TOOL("curl");
  GameServer game(true);
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  // 2048 ranges make exactly two batches of 1024.
  std::vector<cas::Hash32> ids = send_random_chunks(client, 2 * 1024, 40);
  ASSERT_EQ(ids.size(), 2u * 1024);
  auto list = client.in_order(ids);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), ids.size());
  std::vector<cas::Hash32> handed;
  auto note = [&](const Stored& stored, std::span<const std::uint8_t>) { handed.push_back(stored.id); };
  // A run without faults comes first, to show that parts are handed over in the order of the list
  // across the two batches. The counts below depend on that.
  auto whole = client.each_stored(*list, note);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(handed.size(), list->size());
  for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i], (*list)[i].id);

  struct Case {
    const char* what;
    Fault fault;
    std::size_t handed;
  };
  Fault refused;
  refused.status = 503;
  Fault cut;
  // Index 1024 is the first range of the second batch. The cut lets that part through whole and
  // five bytes of the next header, so 1025 parts are handed over.
  cut.delivery.cut_after = 4 + 44 + (*list)[1024].stored_len + 5;
  Fault miscounted;
  // A count of zero where 1024 parts were asked for. The string is built from a length because a
  // literal would end at its first zero byte.
  miscounted.delivery.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n") + std::string(4, '\0');
  for (Case& c : std::vector<Case>{{"refused", refused, 1024}, {"cut", cut, 1025}, {"miscounted", miscounted, 1024}}) {
    SCOPED_TRACE(c.what);
    c.fault.path_contains = "/packs/ranges";
    // Lets the first batch through, so its 1024 parts are handed over in every case.
    c.fault.skip = 1;
    game.server->fail_next(c.fault);
    handed.clear();
    auto done = client.each_stored(*list, note);
    ASSERT_FALSE(done);
    EXPECT_EQ(handed.size(), c.handed);
    if (c.fault.delivery.cut_after) {
      EXPECT_EQ(done.error().kind, TolvaErrorKind::Unreachable) << done.error();
    }
    if (c.fault.delivery.raw) {
      EXPECT_EQ(done.error(), TolvaError::nonsense("a batch does not have the parts that were asked for"));
    }
  }
}

// Ranges of several groups go in one series, cut group by group: no request
// spans two, and each group is told of once its last answer is judged. A
// group told of that says stop ends the series, as does a failure, which is
// told of for the group it falls in.
TEST(PacksOverCurl, GroupsAreCutApartAndToldOfInOrder) {
  TARNEL_REQUIRE_TOOL("curl");
  GameServer game(true);
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  std::vector<cas::Hash32> ids = send_random_chunks(client, 1030, 40);
  auto list = client.in_order(ids);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1030u);
  const std::span<const Stored> all = *list;
  // The spans point into the list, which must therefore outlive every fetch below. The groups have
  // 3, 1025 and 2 ranges.
  const std::vector<std::span<const Stored>> groups = {all.first(3), all.subspan(3, 1025),
                                                       all.subspan(1028)};

  struct Told {
    std::size_t group;
    bool ok;
    bool operator==(const Told&) const = default;
  };
  std::vector<cas::Hash32> handed;
  std::vector<Told> told;
  auto note = [&](const Stored& stored, std::span<const std::uint8_t>) { handed.push_back(stored.id); };
  auto fetch = [&](std::optional<std::size_t> stop_after) {
    handed.clear();
    told.clear();
    return each_stored_in_groups(
        client, groups, note,
        [&](std::size_t group, TolvaResult<void> outcome) {
          told.push_back({group, outcome.has_value()});
          // An empty optional is unequal to every number, so a fetch called with nullopt never
          // stops early.
          return group != stop_after;
        },
        nullptr);
  };

  game.server->forget_seen();
  auto whole = fetch(std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(told, (std::vector<Told>{{0, true}, {1, true}, {2, true}}));
  ASSERT_EQ(handed.size(), list->size());
  for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i], (*list)[i].id);
  std::vector<std::size_t> ranges_per_request;
  for (const auto& request : game.server->seen()) {
    if (!request.path.ends_with("/packs/ranges")) continue;
    const std::string body = request.body_text();
    std::size_t count = 0;
    // Each range in the request names its pack once, so counting that word counts the ranges.
    for (std::size_t at = body.find("pack_id"); at != std::string::npos; at = body.find("pack_id", at + 1))
      ++count;
    ranges_per_request.push_back(count);
  }
  // Group 1 is one over the limit and is cut into 1024 and 1. Its leftover range is not joined
  // with the two of group 2, though they would fit.
  EXPECT_EQ(ranges_per_request, (std::vector<std::size_t>{3, 1024, 1, 2}));

  Fault refused;  // the second request, the first of group 1
  refused.path_contains = "/packs/ranges";
  refused.status = 503;
  refused.skip = 1;
  game.server->fail_next(refused);
  auto failed = fetch(std::nullopt);
  EXPECT_FALSE(failed);
  // Group 1 is told of once, as failed, and group 2 not at all, because the series ended before
  // it.
  EXPECT_EQ(told, (std::vector<Told>{{0, true}, {1, false}}));
  EXPECT_EQ(handed.size(), 3u);

  // Last: curl may have begun the request after the one that stopped the
  // series, which the server then sees after whatever is set up next.
  auto stopped = fetch(0);
  // Stopping on request counts as success: the caller has what it wanted, and nothing went wrong.
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(told, (std::vector<Told>{{0, true}}));
  EXPECT_EQ(handed.size(), 3u);
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
