// Opening the store, its repair of what interrupted writers left, and the
// list of index segments with its compaction.

#include "workspace/store/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "cas/blake3.h"
#include "support/mounted_volume.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "workspace/atomic_write.h"
#include "workspace/store/index_format.h"
#include "workspace/store/store_helpers.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tarnel::testing::ScratchFolder;
using StoreIndex = StoreFixture;
using StoreOpen = StoreFixture;

// A negative age puts the time in the future: minus 86400 seconds gives a modification time one
// day ahead.
void age_by(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// This is the name of a segment that covers one pack. A compacted segment is named by the hash of
// its own bytes instead, so the two kinds can be told apart by name.
std::string segment_name(const cas::Hash32& pack) {
  return pack.to_hex() + ".tidx";
}

TEST(TarnelHome, TakesTheVariableThenHome) {
  tarnel::testing::ScopedEnv env;
  struct Case {
    std::optional<std::string> tarnel_home, home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/data/t", "/home/me", fs::path("/data/t")},
      {"", "/home/me", fs::path("/home/me/.tarnel")},
      {std::nullopt, "/home/me", fs::path("/home/me/.tarnel")},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // An absent value unsets the variable instead of leaving it alone; otherwise the value set by
    // the case before would still be there and decide the result.
    c.tarnel_home ? env.set("TARNEL_HOME", *c.tarnel_home) : env.unset("TARNEL_HOME");
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    EXPECT_EQ(tarnel_home(), c.expected);
  }
}

TEST_F(StoreOpen, MakesItsFoldersButNoLockFileUntilHeld) {
  // The comparison is exact and names_in sorts, so a lock file left by opening would show up as a
  // sixth name.
  EXPECT_EQ(names_in(folder / "cas"),
            (std::vector<std::string>{"blocks", "files", "index", "packs", "roots"}));
  {
    // The inner block ends the holder's life before the second hold below, which could not tell a
    // released lock from a held one if both lived together.
    auto held = store->hold();
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(fs::is_regular_file(folder / "cas" / "lock"));
  }
  ASSERT_TRUE(store->hold().has_value()) << "the lock was let go with the holder";
}

TEST_F(StoreOpen, IndexesAPackframeThatWasNeverIndexed) {
  HandMadePack pack = make_pack(1, 5);
  folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);

  // The pack was written straight into the folder without add_segment, so a segment found after
  // this opening can only come from the opening itself.
  ASSERT_TRUE(store = open_store(root()));
  EXPECT_EQ(names_in(folder / "cas" / "index"), std::vector<std::string>{segment_name(pack.id)});
  for (const Bytes& chunk : pack.chunks) {
    auto read = store->chunk(cas::packframe::chunk_id(chunk));
    ASSERT_TRUE(read.has_value());
    // A chunk that is not found becomes empty bytes here, which can't equal a sample of 300 bytes
    // or more, so a miss fails the comparison instead of dereferencing nothing.
    EXPECT_EQ(read->value_or(Bytes{}), chunk);
  }
}

TEST_F(StoreOpen, APackframeWhoseNameIsNotItsIdStaysUnindexed) {
  HandMadePack pack = make_pack(2, 3);
  cas::Hash32 other = pack.id;
  // Flipping one bit keeps the name a well-formed hash of the right length, so the pack is passed
  // over for the mismatch and not for the shape of its name.
  other.bytes[0] ^= 1;
  folder.write(fs::path("cas/packs") / (other.to_hex() + ".tpkf"), pack.bytes);
  folder.write("cas/packs/notes.txt", "not a pack");

  ASSERT_TRUE(store = open_store(root()));
  EXPECT_TRUE(names_in(folder / "cas" / "index").empty());
  // Both files are still there: a pack that can't be indexed is left in place, not deleted.
  EXPECT_EQ(names_in(folder / "cas" / "packs").size(), 2u);
  EXPECT_FALSE(store->has_chunk(cas::packframe::chunk_id(pack.chunks[0])));
}

TEST_F(StoreOpen, RemovesOnlyTemporaryFilesOlderThanAnHour) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool stays;
  };
  // The limit is 3600 seconds, so 3700 is just past it and 1800 well within. A file dated ahead
  // has a negative age and stays, and the last case is old enough but lacks the leading dot.
  const Case cases[] = {
      {".old.1.0.0000abcd.tmp", std::chrono::seconds(3700), false},
      {".tmp", std::chrono::seconds(3700), false},
      {".recent.1.1.0000abcd.tmp", std::chrono::seconds(1800), true},
      {".future.1.2.0000abcd.tmp", std::chrono::seconds(-3600 * 24), true},
      {"old-but-not-hidden.tmp", std::chrono::seconds(7200), true},
  };
  // Every folder the store writes into, the fanned-out ones one level down.
  const char* const folders[] = {"packs", "index", "roots", "blocks/ab", "files/cd"};
  for (const char* kind : folders) {
    for (const Case& c : cases) {
      folder.write(fs::path("cas") / kind / c.name, "partial");
      age_by(root() / kind / c.name, c.age);
    }
  }
  // The fanned-out folders are walked at most once an hour.
  for (const char* fanned_out : {"blocks", "files"})
    age_by(root() / fanned_out, std::chrono::hours(2));
  // The dates of blocks and files had to be set back after the loop above, because creating ab and
  // cd inside them renews their modification times and would put off the walk.
  ASSERT_TRUE(open_store(root()));
  for (const char* kind : folders) {
    for (const Case& c : cases)
      EXPECT_EQ(fs::exists(root() / kind / c.name), c.stays) << kind << "/" << c.name;
  }
}

// A store on a disk with no room left: one Packframe indexed, and one that a
// writer put in place but stopped before indexing.
class StoreOnAFullDisk : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can use the
  // volume unchecked. The store opened here closes at the end of SetUp, and each test opens its
  // own.
  void SetUp() override {
    std::string why_not;
    volume = tarnel::testing::MountedVolume::tmpfs(4 * 1048576, why_not);
    if (!volume) GTEST_SKIP() << "no small volume to fill up: " << why_not;
    root = volume->path() / "cas";
    auto store = open_store(root);
    ASSERT_TRUE(store);
    // Both packs reach the disk, but just the first gets a segment below; the second is then in
    // the state of a writer stopped between the two steps.
    for (const HandMadePack* pack : {&indexed, &unindexed}) {
      ASSERT_TRUE(write_file_atomically(store->pack_path(pack->id), pack->bytes, false));
    }
    ASSERT_TRUE(store->add_segment(indexed.id, indexed.bytes.size(), indexed.entries).has_value());
  }

  // An error, a chunk that is not found and wrong bytes all give false, so a false result does not
  // tell which of them happened.
  static bool reads(Store& store, const HandMadePack& pack) {
    auto chunk = store.chunk(cas::packframe::chunk_id(pack.chunks[0]));
    return chunk && *chunk && **chunk == pack.chunks[0];
  }

  std::unique_ptr<tarnel::testing::MountedVolume> volume;
  fs::path root;
  // The seeds keep the packs apart: chunks come from sample seeds 1000 to 1002 here and 2000 to
  // 2002 below, so a chunk of one pack can't be found through the other's segment.
  HandMadePack indexed = make_pack(1, 3);
  HandMadePack unindexed = make_pack(2, 3);
};

TEST_F(StoreOnAFullDisk, OpensToReadWhatItsSegmentsIndexAndRepairsOnceThereIsRoom) {
  const fs::path filler = volume->fill();
  {
    // Opening succeeds although the missing segment can't be written. The failure is kept in
    // repair_waiting, and the chunks of the unindexed pack stay unreadable meanwhile.
    auto full = Store::open_at(root, false);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_TRUE(reads(**full, indexed));
    EXPECT_FALSE(reads(**full, unindexed));
    ASSERT_TRUE((*full)->repair_waiting().has_value());
    EXPECT_EQ((*full)->repair_waiting()->io, std::errc::no_space_on_device);
  }
  // The failed repair must leave the pack itself alone, since the next opening builds the segment
  // from it.
  EXPECT_TRUE(fs::exists(root / "packs" / (unindexed.id.to_hex() + ".tpkf")));

  // Room alone repairs nothing in this test: the full store is already closed, and the opening
  // that follows does the work.
  fs::remove(filler);
  auto roomy = open_store(root);
  ASSERT_TRUE(roomy);
  EXPECT_FALSE(roomy->repair_waiting().has_value());
  EXPECT_TRUE(fs::exists(root / "index" / segment_name(unindexed.id)));
  EXPECT_TRUE(reads(*roomy, unindexed));
}

// A writer killed while it compacted can leave a temporary as large as the
// whole index: the room it holds goes to the repair.
TEST_F(StoreOnAFullDisk, AStaleTemporaryHoldingTheRoomIsRemovedBeforeTheRepair) {
  // The filler itself takes the name of a temporary, with its leading dot and .tmp ending, and two
  // hours put it past the limit of one. Were the repair tried first, it would find no room and be
  // left waiting.
  const fs::path left = volume->fill("cas/index/.compacted.1.0.0000abcd.tmp");
  age_by(left, std::chrono::hours(2));
  auto store = open_store(root);
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(store->repair_waiting().has_value());
  EXPECT_TRUE(reads(*store, unindexed));
}

TEST_F(StoreIndex, The33rdSegmentCompactsAndTheFirstPackOfAChunkWins) {
  std::vector<HandMadePack> packs;
  for (int i = 0; i < 33; ++i) packs.push_back(make_pack(100 + i, 2));
  // A chunk kept twice: in the first pack and again in the last.
  cas::packframe::Writer writer;
  ASSERT_TRUE(writer.add(packs[0].chunks[0], cas::packframe::Transform::Raw).has_value());
  ASSERT_TRUE(writer.add(packs[32].chunks[0], cas::packframe::Transform::Raw).has_value());
  auto twice = std::move(writer).finish();
  // The entries are read back from the finished bytes, so they describe the rebuilt pack. All
  // three fields of packs[32] are replaced together, as its old id and entries would not match the
  // new bytes.
  auto twice_tail = cas::packframe::read_tail(twice.bytes, twice.bytes.size());
  auto twice_entries = std::get<cas::packframe::PackDirectory>(*twice_tail).entries;
  packs[32].bytes = twice.bytes;
  packs[32].id = twice.id;
  packs[32].entries = twice_entries;

  for (int i = 0; i < 33; ++i) {
    const HandMadePack& pack = packs[i];
    folder.write(fs::path("cas/packs") / (pack.id.to_hex() + ".tpkf"), pack.bytes);
    ASSERT_TRUE(store->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
    // After the additions for i = 0 to 31 the folder holds 1 to 32 segments; the addition for i =
    // 32 merges them all and leaves one.
    EXPECT_EQ(names_in(folder / "cas" / "index").size(), i < 32 ? std::size_t(i + 1) : 1u);
  }
  auto names = names_in(folder / "cas" / "index");
  ASSERT_EQ(names.size(), 1u);
  auto bytes = tarnel::testing::read_file_bytes(folder / "cas" / "index" / names[0]);
  EXPECT_EQ(names[0],
            cas::blake3::domain_hash(index_format::kIndexContext, bytes).to_hex() + ".tidx");

  auto fresh = open_store(folder / "cas");
  ASSERT_TRUE(fresh);
  // The first store has lived through the compaction and the second knows just what is on disk;
  // both must still find every chunk.
  for (Store* s : {store.get(), fresh.get()}) {
    for (const HandMadePack& pack : packs) {
      for (const auto& entry : pack.entries) EXPECT_TRUE(s->has_chunk(entry.id));
    }
  }
  auto segment = IndexSegment::decode(bytes);
  ASSERT_TRUE(segment.has_value());
  // Chunk 0 of the first pack is listed by packs 0 and 32. The merged segment keeps one place for
  // it, that of pack 0, which was added first.
  EXPECT_EQ(segment->find(cas::packframe::chunk_id(packs[0].chunks[0]))->pack, packs[0].id);
}

TEST_F(StoreIndex, CompactedNamesAgreeWithB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  // Two segments are needed, because compacting a single one leaves it as it is under its pack's
  // name.
  for (int i = 0; i < 2; ++i) {
    HandMadePack pack = make_pack(200 + i, 2);
    ASSERT_TRUE(store->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
  }
  ASSERT_TRUE(store->compact().has_value());
  auto names = names_in(folder / "cas" / "index");
  ASSERT_EQ(names.size(), 1u);
  auto sum = tarnel::testing::shell_output(
      "b3sum --no-names --derive-key " + std::string(index_format::kIndexContext) + " " +
      tarnel::testing::shell_quote((folder / "cas" / "index" / names[0]).string()));
  // The first 64 characters are the 32-byte hash in hex, without the .tidx ending; the tool ends
  // its line with a newline.
  EXPECT_EQ(sum, names[0].substr(0, 64) + "\n");
}

TEST_F(StoreIndex, CompactingOneSegmentWritesNothing) {
  HandMadePack pack = make_pack(3, 2);
  ASSERT_TRUE(store->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
  ASSERT_TRUE(store->compact().has_value());
  // The name is still the pack's id. A rewrite would have given the file a name taken from its
  // content.
  EXPECT_EQ(names_in(folder / "cas" / "index"), std::vector<std::string>{segment_name(pack.id)});
}

TEST_F(StoreIndex, ASegmentCutByAByteIsRemovedAndItsPackIndexedAtTheNextOpening) {
  HandMadePack kept = make_pack(4, 3);
  HandMadePack lost = make_pack(6, 3);
  folder.write(fs::path("cas/packs") / (kept.id.to_hex() + ".tpkf"), kept.bytes);
  // Both segments lose their last byte, but just kept has its pack in the packs folder. The
  // opening can therefore rebuild that segment, while lost has nothing to be indexed from.
  for (const HandMadePack* pack : {&kept, &lost}) {
    ASSERT_TRUE(store->add_segment(pack->id, pack->bytes.size(), pack->entries).has_value());
    const fs::path segment = folder / "cas" / "index" / segment_name(pack->id);
    fs::resize_file(segment, fs::file_size(segment) - 1);
  }

  // A second store is opened because the first took in both segments while they were whole.
  auto other = open_store(folder / "cas");
  ASSERT_TRUE(other);
  EXPECT_EQ(names_in(folder / "cas" / "index"), std::vector<std::string>{segment_name(kept.id)});
  auto rewritten =
      tarnel::testing::read_file_bytes(folder / "cas" / "index" / segment_name(kept.id));
  EXPECT_TRUE(IndexSegment::decode(rewritten).has_value());
  EXPECT_TRUE(other->has_chunk(kept.entries[0].id));
  EXPECT_FALSE(other->has_chunk(lost.entries[0].id));
}

TEST_F(StoreIndex, ASegmentThatVanishesWhileListedMakesAnotherPass) {
  HandMadePack pack = make_pack(5, 1);
  ASSERT_TRUE(store->add_segment(pack.id, pack.bytes.size(), pack.entries).has_value());
  // A name that is listed but cannot be read, as a file removed between the
  // two steps would be: a link to nothing.
  cas::Hash32 gone;
  // The fill gives a well-formed segment name, so the link is not passed over as a stray file.
  gone.bytes.fill(0x77);
  fs::create_symlink("nowhere", folder / "cas" / "index" / segment_name(gone));
  // The test never takes the link away, so success also shows that a name which stays unreadable
  // does not keep refresh going for ever.
  ASSERT_TRUE(store->refresh().has_value());
  EXPECT_TRUE(store->has_chunk(pack.entries[0].id));
}

}  // namespace
}  // namespace tarnel::workspace::store
