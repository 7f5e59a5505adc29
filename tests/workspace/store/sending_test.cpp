// Reading chunks to send them on: every way a chunk goes out gives its own
// bytes, a place is taken straight from its pack only once its bytes proved
// themselves there, and a place that does not prove gives nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/file_io.h"
#include "support/scratch_folder.h"
#include "workspace/store/store_helpers.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using StoreSending = StoreFixture;

struct OneChunkPack {
  HandMadePack pack;
  Bytes chunk;
};

OneChunkPack pack_of(std::size_t length, cas::packframe::Transform transform, SampleKind kind, bool outboards) {
  OneChunkPack made;
  made.chunk = sample_bytes(kind, length, length);
  cas::packframe::Writer writer;
  writer.set_outboards(outboards);
  EXPECT_TRUE(writer.add(made.chunk, transform).has_value());
  made.pack.entries = writer.entries();
  made.pack.chunks = {made.chunk};
  auto finished = std::move(writer).finish();
  made.pack.bytes = std::move(finished.bytes);
  made.pack.id = finished.id;
  return made;
}

void put_pack(const tarnel::testing::ScratchFolder& folder, Store& store, const HandMadePack& pack) {
  folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
  ASSERT_TRUE(store.add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
}

// The bytes one call of chunk_to_send gives: read into the room, or taken
// from the pack file it names.
std::optional<Bytes> sent(Store& store, const cas::Hash32& id, std::size_t length, bool* from_file = nullptr) {
  Bytes room(length, 0);
  auto from = store.chunk_to_send(id, room);
  EXPECT_TRUE(from.has_value());
  if (!from || !*from) return std::nullopt;
  if (from_file) *from_file = (*from)->file != nullptr;
  if (!(*from)->file) return room;
  Bytes taken(length, 0);
  EXPECT_FALSE(platform::read_exact_at((*from)->file->get(), (*from)->offset, taken));
  return taken;
}

TEST_F(StoreSending, EveryRecordGivesItsBytesAndOnlyRawOnesAreTakenFromThePackOnceProven) {
  struct Case {
    const char* name;
    std::size_t length;
    cas::packframe::Transform transform;
    SampleKind kind;
    bool outboards;
    bool from_pack;
  };
  const Case cases[] = {
      {"raw", 3000, cas::packframe::Transform::Raw, SampleKind::Random, false, true},
      {"raw after its outboard", 200000, cas::packframe::Transform::Raw, SampleKind::Random, true, true},
      {"lz4", 70000, cas::packframe::Transform::Lz4, SampleKind::Text, false, false},
      {"zstd", 5000, cas::packframe::Transform::Zstd, SampleKind::Text, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneChunkPack made = pack_of(c.length, c.transform, c.kind, c.outboards);
    put_pack(folder, *store, made.pack);
    const cas::Hash32 id = made.pack.entries[0].id;
    for (int time = 0; time < 3; ++time) {
      bool from_file = false;
      EXPECT_EQ(sent(*store, id, c.length, &from_file), made.chunk) << "time " << time;
      EXPECT_EQ(from_file, c.from_pack && time > 0) << "time " << time;
    }
    EXPECT_TRUE(store->has_chunk_to_send(id));
  }
}

TEST_F(StoreSending, APlaceThatDoesNotProveGivesNothingAndIsMarked) {
  OneChunkPack made = pack_of(3000, cas::packframe::Transform::Raw, SampleKind::Random, false);
  HandMadePack damaged = made.pack;
  damaged.bytes[damaged.entries[0].offset + 7] ^= 0x01;
  folder.write(fs::path("cas/packs") / (damaged.id.to_hex() + ".tpkf"), damaged.bytes);
  ASSERT_TRUE(store->add_segment(damaged.id, damaged.bytes.size(), damaged.entries).has_value());
  const cas::Hash32 id = damaged.entries[0].id;
  for (int time = 0; time < 2; ++time) EXPECT_EQ(sent(*store, id, 3000), std::nullopt) << "time " << time;
  EXPECT_FALSE(store->has_chunk_to_send(id));
  EXPECT_FALSE(store->has_chunk(id));
}

TEST_F(StoreSending, ADamagedFirstPlaceGivesWayToTheNextWhichIsThenRemembered) {
  OneChunkPack made = pack_of(3000, cas::packframe::Transform::Raw, SampleKind::Random, false);
  HandMadePack damaged = made.pack;
  damaged.bytes[damaged.entries[0].offset + 7] ^= 0x01;
  folder.write(fs::path("cas/packs") / (damaged.id.to_hex() + ".tpkf"), damaged.bytes);
  ASSERT_TRUE(store->add_segment(damaged.id, damaged.bytes.size(), damaged.entries).has_value());
  // The same chunk again, whole, in a pack of its own.
  cas::packframe::Writer writer;
  writer.set_outboards(true);
  ASSERT_TRUE(writer.add(made.chunk, cas::packframe::Transform::Raw).has_value());
  auto entries = writer.entries();
  auto good = std::move(writer).finish();
  folder.write(fs::path("cas/packs") / (good.id.to_hex() + ".tpkf"), good.bytes);
  ASSERT_TRUE(store->add_segment(good.id, good.bytes.size(), entries).has_value());

  const cas::Hash32 id = made.pack.entries[0].id;
  bool from_file = true;
  EXPECT_EQ(sent(*store, id, 3000, &from_file), made.chunk);
  EXPECT_FALSE(from_file);
  EXPECT_EQ(sent(*store, id, 3000, &from_file), made.chunk);
  EXPECT_TRUE(from_file) << "the place that proved itself is used again";
  EXPECT_EQ(sent(*store, id, 2999), std::nullopt) << "a length no place lists is never given";
}

TEST_F(StoreSending, AChunkNoSegmentListsIsNotGiven) {
  const cas::Hash32 id = cas::packframe::chunk_id(sample_bytes(SampleKind::Random, 100, 1));
  EXPECT_EQ(sent(*store, id, 100), std::nullopt);
  EXPECT_FALSE(store->has_chunk_to_send(id));
}

// The bytes proven_place says lie in a file, read from there.
std::optional<Bytes> at_proven_place(Store& store, const cas::Hash32& id, std::size_t length) {
  auto place = store.proven_place(id, length);
  if (!place) return std::nullopt;
  EXPECT_TRUE(place->file);
  if (!place->file) return std::nullopt;
  Bytes taken(length, 0);
  EXPECT_FALSE(platform::read_exact_at(place->file->get(), place->offset, taken));
  return taken;
}

TEST_F(StoreSending, AProvenPlaceIsNamedOnlyOnceItsRawBytesProvedThemselvesAtThatLength) {
  struct Case {
    const char* name;
    std::size_t length;
    cas::packframe::Transform transform;
    SampleKind kind;
    bool outboards;
    bool named_once_sent;
  };
  const Case cases[] = {
      {"raw", 3000, cas::packframe::Transform::Raw, SampleKind::Random, false, true},
      {"raw after its outboard", 200000, cas::packframe::Transform::Raw, SampleKind::Random, true, true},
      {"lz4", 70000, cas::packframe::Transform::Lz4, SampleKind::Text, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneChunkPack made = pack_of(c.length, c.transform, c.kind, c.outboards);
    put_pack(folder, *store, made.pack);
    const cas::Hash32 id = made.pack.entries[0].id;
    EXPECT_EQ(at_proven_place(*store, id, c.length), std::nullopt) << "nothing is named before it is read";
    EXPECT_EQ(sent(*store, id, c.length), made.chunk);
    if (c.named_once_sent) {
      EXPECT_EQ(at_proven_place(*store, id, c.length), made.chunk);
    } else {
      EXPECT_EQ(at_proven_place(*store, id, c.length), std::nullopt);
    }
    EXPECT_EQ(at_proven_place(*store, id, c.length - 1), std::nullopt) << "another length is never named";
  }
}

// A thread keeps the view of the last store it read from: another store
// opened after it, in another folder, must never answer from that view.
TEST_F(StoreSending, AStoreNeverAnswersFromWhatAnotherRemembered) {
  OneChunkPack made = pack_of(3000, cas::packframe::Transform::Raw, SampleKind::Random, false);
  put_pack(folder, *store, made.pack);
  const cas::Hash32 id = made.pack.entries[0].id;
  for (int time = 0; time < 2; ++time) EXPECT_EQ(sent(*store, id, 3000), made.chunk);
  ASSERT_TRUE(store->proven_place(id, 3000));

  tarnel::testing::ScratchFolder other_folder;
  auto other = open_store(other_folder / "cas");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_chunk_to_send(id));
  EXPECT_FALSE(other->proven_place(id, 3000));
  EXPECT_TRUE(store->has_chunk_to_send(id)) << "and the first store still knows its own";

  // The same once the first store is gone and a new one takes its place.
  store.reset();
  auto next = open_store(other_folder / "cas2");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->has_chunk_to_send(id));
  EXPECT_EQ(sent(*next, id, 3000), std::nullopt);
}

// Readers on many threads while the store opens more packs than it keeps
// open (every proof is lost with its file and made again) and a damaged
// place is found and forgotten: every answer is the chunk's own bytes.
TEST_F(StoreSending, ThreadsSendingWhilePacksComeAndGoGetOnlyTheChunksOwnBytes) {
  std::vector<HandMadePack> packs;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    packs.push_back(make_pack(seed, 4));
    put_pack(folder, *store, packs.back());
  }
  // A chunk whose only place is damaged, until it comes whole in a pack of
  // its own at the end.
  OneChunkPack made = pack_of(5000, cas::packframe::Transform::Raw, SampleKind::Random, false);
  HandMadePack damaged = made.pack;
  damaged.bytes[damaged.entries[0].offset + 11] ^= 0x40;
  put_pack(folder, *store, damaged);

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> missing{0};
  auto reader = [&](std::size_t first) {
    for (std::size_t turn = first; !done.load() || turn < first + 200; ++turn) {
      const HandMadePack& pack = packs[turn % packs.size()];
      const std::size_t n = turn % pack.chunks.size();
      const Bytes& expected = pack.chunks[n];
      Bytes room(expected.size(), 0);
      auto from = store->chunk_to_send(pack.entries[n].id, room);
      if (!from || !*from) {
        ++missing;
        continue;
      }
      if ((*from)->file) {
        Bytes taken(expected.size(), 0);
        if (platform::read_exact_at((*from)->file->get(), (*from)->offset, taken) || taken != expected) ++wrong;
      } else if (room != expected) {
        ++wrong;
      }
      if (sent(*store, made.pack.entries[0].id, 5000).value_or(made.chunk) != made.chunk) ++wrong;
    }
  };
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < 6; ++i) readers.emplace_back(reader, i * 7);
  // More packs than stay open at once: each opening publishes the open
  // packs anew, and the oldest files are dropped with their proofs.
  for (std::uint64_t seed = 100; seed < 100 + kMaxOpenPacks + 8; ++seed) {
    HandMadePack extra = make_pack(seed, 1);
    put_pack(folder, *store, extra);
    Bytes room(extra.chunks[0].size(), 0);
    EXPECT_TRUE(store->chunk_to_send(extra.entries[0].id, room).has_value());
  }
  cas::packframe::Writer writer;
  writer.set_outboards(true);
  ASSERT_TRUE(writer.add(made.chunk, cas::packframe::Transform::Raw).has_value());
  HandMadePack good;
  good.entries = writer.entries();
  auto finished = std::move(writer).finish();
  good.bytes = std::move(finished.bytes);
  good.id = finished.id;
  put_pack(folder, *store, good);
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(sent(*store, made.pack.entries[0].id, 5000), made.chunk);
}

}  // namespace
}  // namespace tarnel::workspace::store
