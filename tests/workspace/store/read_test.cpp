// Reading chunks and stored files back out of the store.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/mounted_volume.h"
#include "support/scratch_folder.h"
#include "tree/file_map.h"
#include "workspace/store/store_helpers.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using tarnel::testing::ScratchFolder;
using StoreChunk = StoreFixture;
using StoreFiles = StoreFixture;
using StoreLay = StoreFixture;

void put_pack(const ScratchFolder& folder, Store& store, const HandMadePack& pack) {
  folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
  ASSERT_TRUE(store.add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
}

mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(StoreChunk, ADamagedFirstPlaceFallsBackToTheSecond) {
  HandMadePack first = make_pack(1, 2);
  // The same first chunk again, in a Packframe of its own.
  cas::packframe::Writer writer;
  ASSERT_TRUE(writer.add(first.chunks[0], cas::packframe::Transform::Raw).has_value());
  HandMadePack second;
  second.entries = writer.entries();
  auto finished = std::move(writer).finish();
  second.bytes = finished.bytes;
  second.id = finished.id;

  HandMadePack damaged = first;
  damaged.bytes[first.entries[0].offset + 3] ^= 0xFF;
  put_pack(folder, *store, damaged);
  put_pack(folder, *store, second);

  const cas::Hash32 id = first.entries[0].id;
  auto read = store->chunk(id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->value_or(Bytes{}), first.chunks[0]);
  EXPECT_TRUE(store->has_chunk(id));
  auto missing = store->missing(std::vector<cas::Hash32>{id});
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
}

TEST_F(StoreChunk, AChunkWhosePackIsGoneIsMarkedAndThenMissing) {
  HandMadePack pack = make_pack(2, 2);
  put_pack(folder, *store, pack);
  fs::remove(store->pack_path(pack.id));

  const cas::Hash32 id = pack.entries[0].id;
  EXPECT_TRUE(store->has_chunk(id));
  auto read = store->chunk(id);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  EXPECT_FALSE(store->has_chunk(id));
  EXPECT_TRUE(store->has_chunk(pack.entries[1].id)) << "only the place that failed is marked";
  const cas::Hash32 asked[] = {id, pack.entries[1].id, id};
  auto missing = store->missing(asked);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::vector<cas::Hash32>{id});

  // Writing the Packframe again clears its marks.
  Adding adding = store->adding();
  ASSERT_TRUE(adding.batch().add(std::nullopt, pack.chunks[0]).has_value());
  ASSERT_TRUE(adding.batch().add(std::nullopt, pack.chunks[1]).has_value());
  ASSERT_TRUE(std::move(adding).finish().has_value());
  EXPECT_TRUE(store->has_chunk(id));
  EXPECT_TRUE(store->chunk(id)->has_value());
}

// Another store on the same root stands for another process. It adds right
// after this one listed its segments, within the same tick of the folder's
// clock (file systems with coarse times keep one time for both changes,
// which the test makes sure of by setting the time back), and this one must
// still find the chunk.
TEST_F(StoreChunk, FindsWhatAnotherProcessAddedAfterTheLastListing) {
  Store* here = store.get();
  auto there = open_store(root());
  ASSERT_TRUE(there);
  for (int round = 0; round < 20; ++round) {
    HandMadePack pack = make_pack(500 + round, 1);
    folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
    ASSERT_TRUE(here->refresh().has_value());
    auto listed_at = fs::last_write_time(folder / "cas" / "index");
    ASSERT_TRUE(there->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
    fs::last_write_time(folder / "cas" / "index", listed_at);
    auto read = here->chunk(pack.entries[0].id);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value()) << "round " << round;
    EXPECT_EQ(**read, pack.chunks[0]);
  }
}

TEST_F(StoreFiles, EmptyShortAndDamagedFiles) {
  cas::FileSpec empty = add_bytes(*store, {});
  auto none = store->file_chunks(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto cached = store->whole_file(empty);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(fs::file_size(*cached), 0u);
  EXPECT_EQ(permissions(*cached) & 0222, 0u);

  auto data = sample_bytes(SampleKind::Text, 100);
  cas::FileSpec one = add_bytes(*store, data);
  cas::FileSpec longer = one;
  longer.size += 10;
  auto short_chunk = read_back(*store, longer);
  ASSERT_FALSE(short_chunk.has_value());
  EXPECT_EQ(short_chunk.error().to_string(),
            "Damaged data: a chunk is not as long as the file that holds it says.");

  cas::FileSpec huge = one;
  huge.size = 16777217;
  EXPECT_EQ(store->file_chunks(huge).error().to_string(),
            "Damaged data: a file kept as one chunk is longer than a chunk can be.");

  cas::FileSpec unwrapped = one;
  unwrapped.recipe = one.id;
  EXPECT_EQ(store->file_chunks(unwrapped).error().to_string(),
            "Tarnel cannot do this yet: putting back together a file that was unwrapped before it "
            "was stored.");

  cas::FileSpec nowhere = one;
  nowhere.id.bytes[0] ^= 1;
  EXPECT_EQ(read_back(*store, nowhere).error().kind, WorkspaceErrorKind::ChunkNowhere);
}

TEST_F(StoreFiles, AMapWhoseChunksDoNotAddUpIsRefused) {
  auto data = sample_bytes(SampleKind::Random, 600000);
  cas::FileSpec spec = add_bytes(*store, data);
  ASSERT_TRUE(spec.mapped);
  EXPECT_EQ(read_back(*store, spec).value_or(Bytes{}), data);
  auto chunks = store->file_chunks(spec);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_GE(chunks->size(), 2u);

  cas::FileSpec one_less = spec;
  one_less.size -= 1;
  EXPECT_EQ(store->file_chunks(one_less).error().to_string(),
            "Damaged data: a file's chunks do not add up to its length.");
}

TEST_F(StoreFiles, TheCacheIsRewrittenOnlyWhenItsSizeIsWrong) {
  auto data = sample_bytes(SampleKind::Mixed, 300000);
  cas::FileSpec spec = add_bytes(*store, data);
  auto cached = store->whole_file(spec);
  ASSERT_TRUE(cached.has_value());
  const std::string hex = spec.id.to_hex();
  EXPECT_EQ(*cached, folder / "cas" / "files" / hex.substr(0, 2) / (hex.substr(2) + ".map"));
  EXPECT_EQ(tarnel::testing::read_file_bytes(*cached), data);
  EXPECT_EQ(permissions(*cached) & 0222, 0u);

  ::chmod(cached->c_str(), 0644);
  fs::resize_file(*cached, 10);
  ASSERT_TRUE(store->whole_file(spec).has_value());
  EXPECT_EQ(tarnel::testing::read_file_bytes(*cached), data);

  // The right size is trusted as it is.
  ::chmod(cached->c_str(), 0644);
  folder.write(fs::relative(*cached, folder.path()), Bytes(data.size(), 'x'));
  ASSERT_TRUE(store->whole_file(spec).has_value());
  EXPECT_EQ(tarnel::testing::read_file_bytes(*cached), Bytes(data.size(), 'x'));
  EXPECT_EQ(names_in(cached->parent_path()).size(), 1u);
}

TEST_F(StoreLay, WithoutClonesTheFirstFileCopiesAndLaterOnesAreWrittenDirectly) {
  auto a = sample_bytes(SampleKind::Mixed, 200000, 1);
  auto b = sample_bytes(SampleKind::Mixed, 1000, 2);
  cas::FileSpec spec_a = add_bytes(*store, a);
  cas::FileSpec spec_b = add_bytes(*store, b);
  folder.make_folder("game");

  auto first = store->lay_file(spec_a, folder / "game" / "a.bin");
  ASSERT_TRUE(first.has_value()) << first.error();
  if (!*first) GTEST_SKIP() << "this scratch folder's file system clones";
  EXPECT_TRUE(store->clones_fail());
  EXPECT_EQ(folder.read("game/a.bin"), a);
  EXPECT_EQ(permissions(folder / "game" / "a.bin") & 0222, 0u);
  std::size_t cached = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "cas" / "files"))
    cached += entry.is_regular_file();
  EXPECT_EQ(cached, 0u);

  auto second = store->lay_file(spec_b, folder / "game" / "b.bin");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);
  EXPECT_EQ(folder.read("game/b.bin"), b);
  EXPECT_EQ(permissions(folder / "game" / "b.bin") & 0222, 0u);
  for (const auto& entry : fs::recursive_directory_iterator(folder / "cas" / "files")) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }

  folder.write("game/taken", "mine");
  auto onto_existing = store->lay_file(spec_b, folder / "game" / "taken");
  ASSERT_FALSE(onto_existing.has_value());
  EXPECT_EQ(onto_existing.error().io, std::errc::file_exists);
  EXPECT_EQ(tarnel::testing::read_file_text(folder / "game" / "taken"), "mine");
}

TEST_F(StoreLay, OnAVolumeThatClonesFilesShareTheCachesBlocks) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  store = open_store(volume->path() / "cas");
  ASSERT_TRUE(store);
  auto data = sample_bytes(SampleKind::Random, 1048576 + 4096);
  cas::FileSpec spec = add_bytes(*store, data);
  fs::create_directories(volume->path() / "game");

  auto laid = store->lay_file(spec, volume->path() / "game" / "a.bin");
  ASSERT_TRUE(laid.has_value()) << laid.error();
  EXPECT_FALSE(*laid);
  EXPECT_FALSE(store->clones_fail());
  EXPECT_EQ(tarnel::testing::read_file_bytes(volume->path() / "game" / "a.bin"), data);
  EXPECT_EQ(permissions(volume->path() / "game" / "a.bin") & 0222, 0u);
  EXPECT_TRUE(tarnel::testing::extents_are_shared(volume->path() / "game" / "a.bin"));
  auto cached = store->whole_file(spec);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(fs::exists(*cached));

  auto onto_existing = store->lay_file(spec, volume->path() / "game" / "a.bin");
  ASSERT_FALSE(onto_existing.has_value());
  EXPECT_EQ(onto_existing.error().io, std::errc::file_exists);
  EXPECT_FALSE(store->clones_fail());
}

}  // namespace
}  // namespace tarnel::workspace::store
