// Reading chunks to send them on: every way a chunk goes out gives its own
// bytes, a place is taken straight from its pack only once its bytes proved
// themselves there, and a place that does not prove gives nothing.

#include <gtest/gtest.h>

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
    folder.write(fs::path("cas/packs") / (made.pack.id.to_hex() + ".tpkf"), made.pack.bytes);
    ASSERT_TRUE(store->add_segment(made.pack.id, made.pack.bytes.size(), made.pack.entries).has_value());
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

}  // namespace
}  // namespace tarnel::workspace::store
