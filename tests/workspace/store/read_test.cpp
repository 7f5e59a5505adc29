// Reading chunks and stored files back out of the store.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "cas/bao.h"
#include "cas/blake3.h"
#include "platform/unique_fd.h"
#include "support/mounted_volume.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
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

// Plants a hand-made pack under its id and lists its entries directly, without the store's own way
// of adding. That lets a test put down damaged bytes, since the id and entries can still be those
// of the whole pack. The file is written before the segment is added, so the listing never names a
// pack that is not there yet. A failed assertion here leaves only this helper; the calling test
// goes on.
void put_pack(const ScratchFolder& folder, Store& store, const HandMadePack& pack) {
  folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
  ASSERT_TRUE(store.add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
}

// Gives the mode bits of the entry itself, since lstat does not follow a symbolic link. The mask
// 07777 drops the file type. Callers test the result against 0222: 0444 gives 0, while 0644 gives
// 0200 and shows that the owner may write.
mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Two packs list the same chunk and one of them is damaged. A single good place is enough: the
// chunk reads whole, still counts as here, and is not reported missing.
TEST_F(StoreChunk, ADamagedFirstPlaceFallsBackToTheSecond) {
  HandMadePack first = make_pack(1, 2);
  // The same first chunk again, in a Packframe of its own.
  cas::packframe::Writer writer;
  ASSERT_TRUE(writer.add(first.chunks[0], cas::packframe::Transform::Raw).has_value());
  HandMadePack second;
  // The entries are taken first because finish consumes the writer.
  second.entries = writer.entries();
  auto finished = std::move(writer).finish();
  second.bytes = finished.bytes;
  second.id = finished.id;

  // The copy keeps the id and entries of the whole pack, so its listing looks sound and the damage
  // shows only when the chunk's bytes are read. XOR with 0xFF flips all eight bits, so the byte is
  // sure to change.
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
  // The file goes after it was listed, so the index still names it. The check below is still
  // answered yes: has_chunk goes by the listing and its marks, not by the pack file.
  fs::remove(store->pack_path(pack.id));

  const cas::Hash32 id = pack.entries[0].id;
  EXPECT_TRUE(store->has_chunk(id));
  auto read = store->chunk(id);
  // Two layers are checked: the outer result says the lookup itself worked, the inner one says no
  // bytes were found. A pack that is gone is therefore an absent chunk and not an error.
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  EXPECT_FALSE(store->has_chunk(id));
  EXPECT_TRUE(store->has_chunk(pack.entries[1].id)) << "only the place that failed is marked";
  // One id is asked twice and must come back once. The pack's other chunk is not reported, though
  // its file is gone too, because no read of it has failed yet.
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

// A Packframe of the given chunks under one transform, with or without
// outboards kept beside raw records.
HandMadePack pack_of(const std::vector<Bytes>& chunks, cas::packframe::Transform transform, bool outboards) {
  HandMadePack pack;
  cas::packframe::Writer writer;
  // Set before the first add, so that the choice holds for every record in the pack.
  writer.set_outboards(outboards);
  for (const Bytes& chunk : chunks) EXPECT_TRUE(writer.add(chunk, transform).has_value());
  pack.entries = writer.entries();
  auto finished = std::move(writer).finish();
  pack.bytes = std::move(finished.bytes);
  pack.id = finished.id;
  pack.chunks = chunks;
  return pack;
}

// However its record keeps a chunk, the chunk comes with the outboard made
// from its bytes: a kept outboard, damaged or not, is never what is handed
// out, and bytes that do not prove mark their place as any failed read does.
TEST_F(StoreChunk, WithOutboardGivesTheOutboardOfTheBytesWhateverTheRecordKeeps) {
  // Says which bytes of the record a case flips. Damage to the kept outboard must not show in the
  // result, while damage to the chunk's own bytes must make the read give nothing.
  enum Damage { None, KeptOutboard, ChunkBytes };
  struct Case {
    const char* name;
    cas::packframe::Transform transform;
    bool outboards;
    Damage damage;
  };
  const Case cases[] = {
      {"kept as it is", cas::packframe::Transform::Raw, false, None},
      {"beside its outboard", cas::packframe::Transform::Raw, true, None},
      {"beside a damaged outboard", cas::packframe::Transform::Raw, true, KeptOutboard},
      {"compressed", cas::packframe::Transform::Zstd, true, None},
      {"damaged, kept as it is", cas::packframe::Transform::Raw, false, ChunkBytes},
      {"damaged, beside its outboard", cas::packframe::Transform::Raw, true, ChunkBytes},
  };
  const Bytes chunk = sample_bytes(SampleKind::Mixed, 300000, 77);
  // The expected outboard is made from the chunk's bytes under the key derived from the chunk
  // context. Another hash mode would give another root, and the comparison of roots below would
  // fail.
  const cas::bao::Outboard made = cas::bao::outboard(
      cas::blake3::HashMode::derive_key(cas::blake3::context_key(cas::packframe::kChunkContext)), chunk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a store of its own. The chunk and so its id are the same in every case, and
    // in a shared store a whole copy from an earlier case could answer for a damaged one.
    ScratchFolder here;
    auto opened = open_store(here / "cas");
    ASSERT_TRUE(opened);
    HandMadePack pack = pack_of({chunk}, c.transform, c.outboards);
    const cas::packframe::Entry& entry = pack.entries[0];
    // Checks that the table builds the records it means to. Only a raw record with outboards
    // switched on has one, so the compressed case must show length 0 even though it asks for
    // outboards.
    ASSERT_EQ(cas::packframe::outboard_len(entry) > 0, c.outboards && c.transform == cas::packframe::Transform::Raw);
    // A kept outboard lies at the start of the record, with the chunk's bytes after it, so offset
    // + 100 falls in the outboard.
    if (c.damage == KeptOutboard) pack.bytes[entry.offset + 100] ^= 0x01;
    // Skipping the outboard's length reaches the chunk's own bytes. For a record without an
    // outboard that length is 0, and the flipped byte is simply at offset + 1000.
    if (c.damage == ChunkBytes) pack.bytes[entry.offset + cas::packframe::outboard_len(entry) + 1000] ^= 0x01;
    put_pack(here, *opened, pack);

    Bytes bytes;
    cas::bao::Outboard outboard;
    auto read = opened->chunk_with_outboard(entry.id, bytes, outboard);
    ASSERT_TRUE(read.has_value());
    // Bytes that do not prove give false rather than an error. The mark then counts for the other
    // ways of asking too: has_chunk says no and a plain read finds nothing.
    if (c.damage == ChunkBytes) {
      EXPECT_FALSE(*read);
      EXPECT_FALSE(opened->has_chunk(entry.id)) << "the place that failed is marked";
      EXPECT_FALSE(opened->chunk(entry.id)->has_value());
      continue;
    }
    ASSERT_TRUE(*read);
    EXPECT_TRUE(bytes == chunk);
    EXPECT_TRUE(outboard.bytes == made.bytes);
    EXPECT_EQ(outboard.root, made.root);
    EXPECT_TRUE(opened->chunk(entry.id)->value_or(Bytes{}) == chunk) << "read as a chunk alone";
  }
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
  // Every round uses a new seed and so a new chunk, which no listing from an earlier round can
  // answer for.
  for (int round = 0; round < 20; ++round) {
    HandMadePack pack = make_pack(500 + round, 1);
    folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
    ASSERT_TRUE(here->refresh().has_value());
    // Taken after this store's listing and before the other's change. Putting it back afterwards
    // makes the folder's time look untouched, so a store that went by that time alone would miss
    // the new segment.
    auto listed_at = fs::last_write_time(folder / "cas" / "index");
    ASSERT_TRUE(there->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
    fs::last_write_time(folder / "cas" / "index", listed_at);
    auto read = here->chunk(pack.entries[0].id);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value()) << "round " << round;
    EXPECT_EQ(**read, pack.chunks[0]);
  }
}

// Whether a chunk is here is answered from the published listing without
// the index lock: every change of the listing must reach it, and no reader
// may ever see a listing that lacks a chunk once added, compactions
// included.
TEST_F(StoreChunk, WhetherAChunkIsHereFollowsEveryChangeOfTheListing) {
  auto there = open_store(root());
  ASSERT_TRUE(there);
  HandMadePack elsewhere = make_pack(600, 1);
  folder.write(fs::path("cas/packs") / (elsewhere.id.to_hex() + ".tpkf"), elsewhere.bytes);
  ASSERT_TRUE(there->add_segment(elsewhere.id, elsewhere.bytes.size(), elsewhere.entries).has_value());
  EXPECT_TRUE(there->has_chunk(elsewhere.entries[0].id));
  ASSERT_TRUE(store->refresh().has_value());
  EXPECT_TRUE(store->has_chunk(elsewhere.entries[0].id)) << "after listing what another process wrote";

  // More segments than stay apart, so that compactions happen while the
  // readers ask.
  constexpr int kPacks = 40;
  std::vector<HandMadePack> packs;
  // All packs are made before a thread starts and the vector is not changed afterwards, so the
  // readers can walk it without a lock.
  for (int i = 0; i < kPacks; ++i) packs.push_back(make_pack(700 + static_cast<std::uint64_t>(i), 2));
  // Counts how many packs, from the front of the vector, are surely listed. It is raised only
  // after add_segment has succeeded, so a reader that sees 3 may insist on packs 0, 1 and 2.
  std::atomic<int> added{0};
  std::atomic<bool> lost{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!lost.load()) {
        // Loaded once for each pass, so that the pass and the test for the end below speak of the
        // same count.
        const int known = added.load();
        for (int i = 0; i < known; ++i) {
          for (const auto& entry : packs[static_cast<std::size_t>(i)].entries) {
            if (!store->has_chunk(entry.id)) lost.store(true);
          }
        }
        // A reader that has seen no loss ends only after a full pass with all 40 packs listed, so
        // the state after the last addition is checked as well.
        if (known == kPacks) return;
      }
    });
  }
  for (const HandMadePack& pack : packs) {
    folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
    ASSERT_TRUE(store->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
    added.fetch_add(1);
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(lost.load()) << "a chunk once listed was answered missing";
  // This index was given 41 segments, one by the other store and 40 here, so fewer than 40 names
  // left in the folder means that some were merged.
  EXPECT_LT(names_in(folder / "cas" / "index").size(), std::size_t{kPacks}) << "the listing was compacted meanwhile";
  // A chunk of a pack that was never added must still be answered no, or a store that says yes to
  // everything would pass.
  EXPECT_FALSE(store->has_chunk(make_pack(999, 1).entries[0].id));
}

// Starts from good specs and changes one field at a time, so that each refusal can be traced to
// that field. The stored bytes themselves stay whole throughout.
TEST_F(StoreFiles, EmptyShortAndDamagedFiles) {
  cas::FileSpec empty = add_bytes(*store, {});
  auto none = store->file_chunks(empty);
  // An empty file is a success with no chunks, not a failure. It still gets a real cache file, of
  // length 0 and without write bits.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto cached = store->whole_file(empty);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(fs::file_size(*cached), 0u);
  EXPECT_EQ(permissions(*cached) & 0222, 0u);

  auto data = sample_bytes(SampleKind::Text, 100);
  cas::FileSpec one = add_bytes(*store, data);
  cas::FileSpec longer = one;
  // The spec now claims 110 bytes while its chunk holds 100. The read must fail instead of giving
  // a short file.
  longer.size += 10;
  auto short_chunk = read_back(*store, longer);
  ASSERT_FALSE(short_chunk.has_value());
  EXPECT_EQ(short_chunk.error().to_string(),
            "Damaged data: a chunk is not as long as the file that holds it says.");

  cas::FileSpec huge = one;
  // 16777217 is 16 * 1048576 + 1. Only the claimed length changes, the stored chunk still has 100
  // bytes, and listing the chunks is already refused.
  huge.size = 16777217;
  EXPECT_EQ(store->file_chunks(huge).error().to_string(),
            "Damaged data: a file kept as one chunk is longer than a chunk can be.");

  cas::FileSpec unwrapped = one;
  // Any id set as the recipe marks the file as unwrapped, so the file's own id will do here.
  unwrapped.recipe = one.id;
  EXPECT_EQ(store->file_chunks(unwrapped).error().to_string(),
            "Tarnel cannot do this yet: putting back together a file that was unwrapped before it "
            "was stored.");

  cas::FileSpec nowhere = one;
  // One flipped bit gives an id that nothing was stored under. The error has a kind of its own, so
  // callers can tell an absent chunk from a damaged one.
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
  // The chunks still hold 600000 bytes while the spec says 599999. The sum must match exactly, so
  // even one byte is enough for a refusal.
  one_less.size -= 1;
  EXPECT_EQ(store->file_chunks(one_less).error().to_string(),
            "Damaged data: a file's chunks do not add up to its length.");
}

// A lay hands over each file's chunks as it read them to fetch what was
// missing; what it hands over must be the file, whole, or nothing is
// written.
TEST_F(StoreFiles, WritingFromChunksReadBeforeWritesTheFileOrNothing) {
  const Bytes data = sample_bytes(SampleKind::Random, 600000);
  const cas::FileSpec spec = add_bytes(*store, data);
  const std::vector<cas::ChunkRef> chunks = store->file_chunks(spec).value();
  // With a single chunk, the list that is one short would be empty and no different from the case
  // with no chunks.
  ASSERT_GE(chunks.size(), 2u);
  const std::vector<cas::ChunkRef> all_but_last(chunks.begin(), chunks.end() - 1);
  std::vector<cas::ChunkRef> one_more = chunks;
  // Repeats a chunk the store does hold, so the refusal can only come from the sum and not from a
  // chunk that is absent.
  one_more.push_back(chunks.front());
  cas::FileSpec unwrapped = spec;
  // Its chunks do add up, so this case is refused for the recipe alone.
  unwrapped.recipe = spec.id;
  struct Case {
    const char* what;
    cas::FileSpec spec;
    std::vector<cas::ChunkRef> chunks;
    const char* refusal;  // nothing: the file is written
  };
  const char* not_adding_up = "Damaged data: a file's chunks do not add up to its length.";
  const std::vector<Case> cases{
      {"the file's own chunks", spec, chunks, nullptr},
      {"a chunk short", spec, all_but_last, not_adding_up},
      {"a chunk over", spec, one_more, not_adding_up},
      {"none for a file that has bytes", spec, {}, not_adding_up},
      {"a file kept unwrapped", unwrapped, chunks,
       "Tarnel cannot do this yet: putting back together a file that was unwrapped before it "
       "was stored."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path out = folder / ("written" + std::to_string(i));
    // O_EXCL makes sure every case starts with a new, empty file. The size of 0 checked after a
    // refusal then speaks for this one call.
    platform::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid()) << c.what;
    Bytes buffer;
    auto written = store->write_chunks_into(c.spec, c.chunks, fd.get(), buffer);
    fd.reset();
    if (!c.refusal) {
      ASSERT_TRUE(written.has_value()) << c.what << ": " << written.error().to_string();
      EXPECT_EQ(tarnel::testing::read_file_bytes(out), data) << c.what;
    } else {
      ASSERT_FALSE(written.has_value()) << c.what;
      EXPECT_EQ(written.error().to_string(), c.refusal) << c.what;
      EXPECT_EQ(fs::file_size(out), 0u) << c.what << ": nothing is written before the check";
    }
  }
}

// Reading ahead is a hint for the system: on files it cannot find or that
// do not add up it does nothing, and every file then reads as before.
TEST_F(StoreFiles, ReadingAheadChangesNoReadAndRefusesNothing) {
  const Bytes data = sample_bytes(SampleKind::Random, 600000);
  const cas::FileSpec mapped = add_bytes(*store, data);
  const cas::FileSpec one = add_bytes(*store, sample_bytes(SampleKind::Text, 100));
  cas::FileSpec nowhere = one;
  nowhere.id.bytes[0] ^= 1;
  cas::FileSpec one_less = mapped;
  one_less.size -= 1;
  cas::FileSpec huge = one;
  huge.size = 16777217;
  cas::FileSpec unwrapped = one;
  unwrapped.recipe = one.id;
  const cas::FileSpec empty = add_bytes(*store, {});
  // Each spec is read once before the hint as a yardstick and once after it. One that could not be
  // read must fail again with the same words, and one that could must give the same bytes.
  for (const cas::FileSpec& spec : {mapped, one, nowhere, one_less, huge, unwrapped, empty}) {
    const auto before = read_back(*store, spec);
    store->read_ahead(spec);
    const auto after = read_back(*store, spec);
    ASSERT_EQ(after.has_value(), before.has_value()) << spec.size;
    if (before) {
      EXPECT_EQ(*after, *before);
    } else {
      EXPECT_EQ(after.error().to_string(), before.error().to_string());
    }
  }
  EXPECT_EQ(read_back(*store, mapped).value_or(Bytes{}), data);
}

TEST_F(StoreFiles, TheCacheIsRewrittenOnlyWhenItsSizeIsWrong) {
  auto data = sample_bytes(SampleKind::Mixed, 300000);
  cas::FileSpec spec = add_bytes(*store, data);
  auto cached = store->whole_file(spec);
  ASSERT_TRUE(cached.has_value());
  const std::string hex = spec.id.to_hex();
  // The first two hex digits name a folder and the rest the file: an id beginning ab12 is kept
  // under files/ab in a name beginning 12. A change to this layout has to be made here too.
  EXPECT_EQ(*cached, folder / "cas" / "files" / hex.substr(0, 2) / (hex.substr(2) + ".map"));
  EXPECT_EQ(tarnel::testing::read_file_bytes(*cached), data);
  EXPECT_EQ(permissions(*cached) & 0222, 0u);

  ::chmod(cached->c_str(), 0644);
  // Cut from 300000 bytes to 10, the cached file no longer has the length the spec gives, so the
  // next whole_file must make it again. The write bit is put back first because cache files are
  // read-only.
  fs::resize_file(*cached, 10);
  ASSERT_TRUE(store->whole_file(spec).has_value());
  EXPECT_EQ(tarnel::testing::read_file_bytes(*cached), data);

  // The right size is trusted as it is.
  ::chmod(cached->c_str(), 0644);
  // Same length, other bytes: whole_file compares only the size, so the x bytes come back
  // unchanged.
  folder.write(fs::relative(*cached, folder.path()), Bytes(data.size(), 'x'));
  ASSERT_TRUE(store->whole_file(spec).has_value());
  EXPECT_EQ(tarnel::testing::read_file_bytes(*cached), Bytes(data.size(), 'x'));
  // One name in the folder shows that the rewrite took the old file's place and left no second
  // file beside it.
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
  // The value is true when the file's bytes were written out and false when it was cloned. A clone
  // here means the system can do what this test needs it to lack.
  if (!*first) GTEST_SKIP() << "this scratch folder's file system clones";
  EXPECT_TRUE(store->clones_fail());
  EXPECT_EQ(folder.read("game/a.bin"), a);
  EXPECT_EQ(permissions(folder / "game" / "a.bin") & 0222, 0u);
  std::size_t cached = 0;
  // Counts regular files only, as folders may remain. The count must be 0: where clones fail, no
  // second copy of the content is left in the cache.
  for (const auto& entry : fs::recursive_directory_iterator(folder / "cas" / "files"))
    cached += entry.is_regular_file();
  EXPECT_EQ(cached, 0u);

  // clones_fail is already set by now, so this file goes straight to its destination and the cache
  // stays without files.
  auto second = store->lay_file(spec_b, folder / "game" / "b.bin");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);
  EXPECT_EQ(folder.read("game/b.bin"), b);
  EXPECT_EQ(permissions(folder / "game" / "b.bin") & 0222, 0u);
  for (const auto& entry : fs::recursive_directory_iterator(folder / "cas" / "files")) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }

  folder.write("game/taken", "mine");
  // A destination that exists is never overwritten: the call fails with file_exists and the old
  // content stays.
  auto onto_existing = store->lay_file(spec_b, folder / "game" / "taken");
  ASSERT_FALSE(onto_existing.has_value());
  EXPECT_EQ(onto_existing.error().io, std::errc::file_exists);
  EXPECT_EQ(tarnel::testing::read_file_text(folder / "game" / "taken"), "mine");
}

TEST_F(StoreLay, OnAVolumeThatClonesFilesShareTheCachesBlocks) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  // Replaces the fixture's store with one on the volume, because blocks can be shared only within
  // one file system.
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
  // Equal bytes would also come from a plain copy; shared extents are what show that the file was
  // cloned.
  EXPECT_TRUE(tarnel::testing::extents_are_shared(volume->path() / "game" / "a.bin"));
  auto cached = store->whole_file(spec);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(fs::exists(*cached));

  auto onto_existing = store->lay_file(spec, volume->path() / "game" / "a.bin");
  ASSERT_FALSE(onto_existing.has_value());
  EXPECT_EQ(onto_existing.error().io, std::errc::file_exists);
  // A taken destination says nothing about the volume. Were it counted as a failed clone, later
  // files would no longer share their blocks.
  EXPECT_FALSE(store->clones_fail());
}

// Lays a table of files into `game` through lay_files on several threads
// and checks each outcome, in the order given: the bytes, no write bits, the
// same content laid twice; a taken destination and a chunk the store does
// not hold fail on their own. Gives the paths of the files laid.
std::vector<fs::path> lay_many(Store& store, const fs::path& game) {
  enum class Expect { Laid, Taken, NotStored };
  struct Case {
    const char* name;
    Bytes content;
    Expect expect;
  };
  // The order matters, since outcomes are matched to cases by index. The length 3 * kLayBufferLen
  // + 777 needs more than three full buffers and ends in a partial one. The last case repeats that
  // kind, length and seed, so two destinations get the same content.
  const Case cases[] = {
      {"empty", {}, Expect::Laid},
      {"one chunk", sample_bytes(SampleKind::Text, 3000, 1), Expect::Laid},
      {"over the buffer", sample_bytes(SampleKind::Mixed, 3 * kLayBufferLen + 777, 2),
       Expect::Laid},
      {"taken", sample_bytes(SampleKind::Binary, 5000, 3), Expect::Taken},
      {"not stored", sample_bytes(SampleKind::Random, 5000, 4), Expect::NotStored},
      {"the same again", sample_bytes(SampleKind::Mixed, 3 * kLayBufferLen + 777, 2), Expect::Laid},
  };
  fs::create_directories(game);
  ScratchFolder::write_file(game / "taken", "mine");
  std::vector<Laying> laying;
  for (const Case& c : cases) {
    // Filled in by hand with the true id and length, which is all the case that is not stored ever
    // gets. For the others add_bytes stores the content and gives the spec.
    cas::FileSpec spec;
    spec.id = cas::packframe::chunk_id(c.content);
    spec.size = c.content.size();
    if (c.expect != Expect::NotStored) spec = add_bytes(store, c.content);
    laying.push_back({spec, game / c.name});
  }
  const auto outcomes = store.lay_files(laying, 4);
  // EXPECT rather than ASSERT, since an ASSERT returns without a value and cannot be used in a
  // function that gives one back.
  EXPECT_EQ(outcomes.size(), std::size(cases));
  std::vector<fs::path> laid;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Case& c = cases[i];
    const fs::path path = game / c.name;
    if (c.expect == Expect::Laid) {
      EXPECT_TRUE(outcomes[i].has_value()) << c.name << ": " << outcomes[i].error();
      EXPECT_EQ(tarnel::testing::read_file_bytes(path), c.content) << c.name;
      EXPECT_EQ(permissions(path) & 0222, 0u) << c.name;
      // Only files that were laid are handed back, so a caller can check their blocks without
      // meeting the taken one.
      laid.push_back(path);
    } else if (outcomes[i].has_value()) {
      ADD_FAILURE() << c.name << " was laid";
    } else if (c.expect == Expect::NotStored) {
      EXPECT_EQ(outcomes[i].error(), WorkspaceError::chunk_nowhere(laying[i].spec.id)) << c.name;
      EXPECT_FALSE(fs::exists(path)) << "a failed file is removed";
    } else {
      EXPECT_EQ(outcomes[i].error().io, std::errc::file_exists) << c.name;
      EXPECT_EQ(tarnel::testing::read_file_text(path), "mine");
    }
  }
  return laid;
}

TEST_F(StoreLay, ManyFilesOnSeveralThreadsEachAsLayFileLaysIt) {
  // The paths are not used: this folder's file system may or may not clone, so nothing can be
  // asked about shared blocks.
  lay_many(*store, folder / "game");
}

TEST_F(StoreLay, ManyFilesOnAVolumeThatClonesShareTheCachesBlocks) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  store = open_store(volume->path() / "cas");
  ASSERT_TRUE(store);
  for (const fs::path& laid : lay_many(*store, volume->path() / "game")) {
    // An empty file has no blocks to share, so the check would mean nothing for it.
    if (fs::file_size(laid) == 0) continue;
    EXPECT_TRUE(tarnel::testing::extents_are_shared(laid)) << laid;
  }
  // The batch held a taken destination and a chunk that was not stored, and neither may be counted
  // as a failed clone.
  EXPECT_FALSE(store->clones_fail());
}

}  // namespace
}  // namespace tarnel::workspace::store
