/*
 * Drives a local cache over a scratch folder: bytes written through a Putting come back as a Part,
 * keep binds parts to a key, and flush moves what waits in memory to disk. Dropping cache_ and
 * making it again over the same folder stands for a restart, so whatever is found afterwards was
 * read from disk. Some tests reach past the cache, opening its pack files to damage or measure
 * them, or holding the lock file that a flush needs. Ledger::set_patience acts on the whole
 * process, so the tests that shorten it put the default back.
 */
#include "ddc/cache.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "platform/file_lock.h"
#include "ddc/local_cache.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc {
namespace {

using testing::ScratchFolder;

// The same size and seed give the same bytes, so a test can make the expected content again
// instead of keeping it. Different seeds keep contents from sharing chunks.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

cas::Hash32 key_n(std::uint8_t n) {
  cas::Hash32 key;
  key.bytes.fill(n);
  return key;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_ = make(); }

  // Opens the same folder at each call. Tests that restart reset cache_ first, so that the old
  // cache's memory is gone before the new one is asked.
  std::shared_ptr<Cache> make() {
    return local_cache(scratch_.path());
  }

  // Writes in pieces of at most `piece` bytes, the last one shorter. Empty input makes no write at
  // all and goes straight to finish.
  Part put(std::span<const std::uint8_t> bytes, std::uint8_t kind = 0, std::size_t piece = 65536) {
    Putting putting = cache_->put();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      EXPECT_TRUE(putting.write(bytes.subspan(at, std::min(piece, bytes.size() - at))));
    }
    auto part = putting.finish(kind, "application/octet-stream");
    EXPECT_TRUE(part);
    return *part;
  }

  // Uses the file's own size as the limit, the smallest that read accepts. A failed read is
  // recorded and gives an empty vector, so the caller's comparison can still run.
  std::vector<std::uint8_t> read_back(const Part& part) {
    auto bytes = cache_->read(part.file, part.file.size);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>();
  }

  // Declared before cache_, so the cache is destroyed first, while its folder object still exists.
  ScratchFolder scratch_;
  std::shared_ptr<Cache> cache_;
};

TEST_F(CacheTest, NothingPutGivesTheEmptyPart) {
  Part part = put({});
  EXPECT_FALSE(part.file.mapped);
  EXPECT_EQ(part.file.size, 0u);
  EXPECT_EQ(part.file.id, empty_chunk_id());
  // The hash is that of zero bytes, not a blank value, so an empty part can be checked like
  // another.
  EXPECT_EQ(part.hash, cas::Hash32(cas::blake3::hash({})));
  EXPECT_TRUE(cache_->each_piece(part.file, [](auto) {}));
}

TEST_F(CacheTest, KeptIsFoundAtOnceAndAfterAFlushAndARestart) {
  const auto bytes = noise(3 << 20, 1);
  Part part = put(bytes);
  EXPECT_TRUE(part.file.mapped);
  ASSERT_TRUE(cache_->keep(key_n(1), {part}));
  // Nothing has been flushed yet, so this answer comes from memory.
  auto found = cache_->find(key_n(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Here);
  EXPECT_EQ(read_back(found->record.parts[0]), bytes);
  ASSERT_TRUE(cache_->flush());
  // The flush above must come first: the new cache can find just what reached the disk.
  cache_.reset();
  cache_ = make();
  found = cache_->find(key_n(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(read_back(found->record.parts[0]), bytes);
  EXPECT_EQ(cache_->stats_json().get("records_here")->as_i64(), 1);
}

// Readers skip the memory of what waits once a flush has emptied it: what
// is kept after that, and its chunks, must still be found at once, and what
// was flushed stays found beside it, in every round.
TEST_F(CacheTest, WhatIsKeptBetweenFlushesIsFoundAtOnce) {
  for (std::uint8_t round = 1; round <= 4; ++round) {
    const auto bytes = noise(std::size_t{65536} * round, round);
    Part part = put(bytes);
    ASSERT_TRUE(cache_->keep(key_n(round), {part})) << int{round};
    // Flushes follow rounds 2 and 4. In round 3, keys 1 and 2 are therefore on disk while key 3
    // still waits, and one loop has to find both sorts.
    for (std::uint8_t earlier = 1; earlier <= round; ++earlier) {
      auto found = cache_->find(key_n(earlier));
      ASSERT_TRUE(found) << int{round} << " " << int{earlier};
      EXPECT_EQ(read_back(found->record.parts[0]), noise(std::size_t{65536} * earlier, earlier));
      EXPECT_TRUE(cache_->known(key_n(earlier)));
    }
    if (round % 2 == 0) {
      ASSERT_TRUE(cache_->flush());
    }
  }
}

// Reads after the first take chunks from places proven before; a pack
// damaged on disk before this process proved it is never answered.
TEST_F(CacheTest, StoredContentReadsTheSameEachTimeAndDamagedContentNotAtAll) {
  const auto bytes = noise(1 << 20, 5);
  Part part = put(bytes);
  ASSERT_TRUE(cache_->keep(key_n(1), {part}));
  ASSERT_TRUE(cache_->flush());
  for (int time = 0; time < 3; ++time) EXPECT_EQ(read_back(part), bytes) << "time " << time;

  // Dropped before the damage, because a cache that has already read these chunks remembers them
  // as proven.
  cache_.reset();
  for (const auto& entry : std::filesystem::directory_iterator(scratch_ / "cas" / "packs")) {
    std::fstream pack(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    // Flips one bit in the middle of each pack; the xor guarantees that the byte changes. The
    // seekp before the write is needed, since a file stream must be repositioned between reading
    // and writing.
    pack.seekg(static_cast<std::streamoff>(entry.file_size() / 2));
    const char was = static_cast<char>(pack.get());
    pack.seekp(static_cast<std::streamoff>(entry.file_size() / 2));
    pack.put(static_cast<char>(was ^ 0x20));
  }
  cache_ = make();
  EXPECT_FALSE(cache_->read(part.file, part.file.size));
  // Asked twice to show that a failed read does not leave the place marked as proven.
  EXPECT_FALSE(cache_->read(part.file, part.file.size)) << "nor the second time";
}

TEST_F(CacheTest, TheSameContentTwiceIsKnownTheSecondTime) {
  const auto bytes = noise(1 << 20, 2);
  put(bytes);
  const auto after_first = cache_->counters().get(Count::ChunksNew);
  // More than one chunk, so the equal counts below speak for a whole series of chunks.
  EXPECT_GT(after_first, 1u);
  EXPECT_EQ(cache_->counters().get(Count::ChunksKnown), 0u);
  put(bytes);
  EXPECT_EQ(cache_->counters().get(Count::ChunksNew), after_first);
  // The second put finds each chunk of the first again and adds none, which also shows that equal
  // bytes are cut at the same places.
  EXPECT_EQ(cache_->counters().get(Count::ChunksKnown), after_first);
}

TEST_F(CacheTest, TwoGibibytesAreTakenAndOneByteMoreIsNot) {
  Putting putting = cache_->put();
  // Zeros cut into few distinct chunks, so this stays small in memory.
  std::vector<std::uint8_t> zeros(1 << 24, 0);
  // 128 writes of 16 MiB make 2147483648 bytes, exactly the limit, and the last of them must still
  // be accepted.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(putting.write(zeros));
  EXPECT_EQ(putting.total(), 2147483648ULL);
  auto over = putting.write(std::vector<std::uint8_t>{1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Refusal::Kind::TooLarge);
  // The refusal lasts: a Putting that went over the limit does not take a later write either.
  EXPECT_FALSE(putting.write(std::vector<std::uint8_t>{1}));
}

TEST_F(CacheTest, AKeyWithoutPartsIsAMissAndUnknown) {
  ASSERT_TRUE(cache_->keep(key_n(2), {put(noise(100, 3))}));
  // An empty list replaces the record kept just before, and the key then answers as if it had
  // none.
  ASSERT_TRUE(cache_->keep(key_n(2), {}));
  EXPECT_FALSE(cache_->find(key_n(2)));
  EXPECT_FALSE(cache_->known(key_n(2)));
  // Both find and known were asked, yet one miss is counted.
  EXPECT_EQ(cache_->counters().get(Count::Misses), 1u);
}

TEST_F(CacheTest, ADisownedRecordIsAbsentUntilKeptAgain) {
  Part part = put(noise(100, 4));
  ASSERT_TRUE(cache_->keep(key_n(3), {part}));
  auto found = cache_->find(key_n(3));
  ASSERT_TRUE(found);
  // Takes the record that was found, not the key. Keeping the same part under the key again lifts
  // the effect.
  cache_->disown(found->record);
  EXPECT_FALSE(cache_->find(key_n(3)));
  ASSERT_TRUE(cache_->keep(key_n(3), {part}));
  EXPECT_TRUE(cache_->find(key_n(3)));
}

TEST_F(CacheTest, KeepingBesideKeepsTheOtherKinds) {
  Part one = put(noise(10, 5), 1), two = put(noise(10, 6), 2), new_two = put(noise(10, 7), 2);
  ASSERT_TRUE(cache_->keep(key_n(4), {one, two}));
  // Replaces parts by kind: kinds 1 and 2 are there, a new 2 comes in, the old 2 goes and the 1
  // stays. The new part stands first in the result, so the order is checked too.
  ASSERT_TRUE(cache_->keep_beside(key_n(4), {new_two}));
  auto record = cache_->record_here(key_n(4));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->parts.size(), 2u);
  EXPECT_EQ(record->parts[0], new_two);
  EXPECT_EQ(record->parts[1], one);
}

TEST_F(CacheTest, AClosedCacheRefusesRecordsButStillAnswers) {
  Part part = put(noise(1000, 8));
  ASSERT_TRUE(cache_->keep(key_n(5), {part}));
  // Closing stops new records, but the one kept before it was never flushed and must still be
  // found and read.
  cache_->close();
  auto refused = cache_->keep(key_n(6), {part});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Refusal::Kind::Closed);
  EXPECT_TRUE(cache_->find(key_n(5)));
  EXPECT_EQ(read_back(part).size(), 1000u);
}

TEST_F(CacheTest, ReadingWithASmallerLimitGivesNothing) {
  Part part = put(noise(1000, 9));
  // The limit includes its own value: 1000 bytes pass at 1000, and at 999 the read fails rather
  // than returning a shortened copy.
  EXPECT_FALSE(cache_->read(part.file, 999));
  EXPECT_TRUE(cache_->read(part.file, 1000));
}

TEST_F(CacheTest, EightMebibytesPendingAreFlushedByTheWriter) {
  // 9 MiB in pieces of 1 MiB, with no call to flush anywhere in the test.
  put(noise(9 << 20, 10), 0, 1 << 20);
  // The hand-over that passed the threshold flushed: the store holds them.
  auto store = workspace::store::Store::open_without_sync(scratch_ / "cas");
  ASSERT_TRUE(store);
  std::uint64_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_ / "cas" / "packs")) {
    stored += std::filesystem::file_size(entry.path());
  }
  // Noise does not compress, so the size of the packs tells how much content was written.
  EXPECT_GT(stored, 8u << 20);
}

TEST_F(CacheTest, RecordsWaitWhileTheLedgerIsLockedElsewhereAndAreNotCalledKept) {
  // Shortened so that a flush facing the held lock gives up quickly instead of slowing the test.
  Ledger::set_patience({std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::milliseconds(5000)});
  Part part = put(noise(100, 11));
  ASSERT_TRUE(cache_->keep(key_n(7), {part}));
  {
    auto held = platform::FileLock::take(scratch_ / "ddc" / "no-game" / "lock", platform::LockMode::Exclusive);
    ASSERT_TRUE(held);
    auto flushed = cache_->flush();
    ASSERT_TRUE(flushed);
    // Being kept waiting is not an error for flush: it succeeds and says that records were left
    // pending. flush_kept, asked in the same state, fails with a timeout.
    EXPECT_EQ(*flushed, Cache::Flushed::LeftPending);
    EXPECT_TRUE(cache_->find(key_n(7)));
    // The record is only in memory: whoever asks whether it is kept is told no.
    auto kept = cache_->flush_kept();
    ASSERT_FALSE(kept);
    EXPECT_TRUE(kept.error().timed_out());
  }
  // Runs after the block above has released the lock, so the next flush_kept can write the waiting
  // record.
  Ledger::set_patience({});
  EXPECT_TRUE(cache_->flush_kept());
  cache_.reset();
  cache_ = make();
  EXPECT_TRUE(cache_->find(key_n(7)));
  EXPECT_EQ(cache_->counters().get(Count::LostToTheDisk), 0u);
}

// Puts on two threads start flushes behind them, several writing at once:
// every record kept before the answer is written, whole, after its chunks.
TEST_F(CacheTest, PutsThatFlushBehindThemselvesAreAllKeptWhole) {
  // The threads take keys 0 to 2 and 3 to 5, so none is kept twice. Two contents of 6 MiB already
  // pass the 8 MiB at which puts start a flush by themselves.
  constexpr std::uint8_t kEach = 3;
  auto content = [](std::uint8_t n) { return noise(std::size_t{6} << 20, 100 + n); };
  auto puts = [&](std::uint8_t first) {
    for (std::uint8_t n = first; n < first + kEach; ++n) {
      Part part = put(content(n), 0, 1 << 20);
      EXPECT_TRUE(cache_->keep(key_n(n), {part}));
    }
  };
  std::thread other(puts, kEach);
  puts(0);
  other.join();
  // Asked after both threads are done, so a success covers all six records.
  ASSERT_TRUE(cache_->flush_kept());
  cache_.reset();
  cache_ = make();
  for (std::uint8_t n = 0; n < 2 * kEach; ++n) {
    auto found = cache_->find(key_n(n));
    ASSERT_TRUE(found) << int{n};
    EXPECT_EQ(read_back(found->record.parts[0]), content(n)) << int{n};
  }
}

// A flush that the ledger kept waiting puts its records back; one for the
// same key taken meanwhile by a later flush is newer and must stay.
TEST_F(CacheTest, ARecordPutBackGivesWayToANewerOneOfALaterFlush) {
  Ledger::set_patience({std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::milliseconds(5000)});
  // Different sizes and seeds give different hashes, which is how the end of the test tells the
  // two apart.
  Part older = put(noise(100, 13));
  Part newer = put(noise(200, 14));
  ASSERT_TRUE(cache_->keep(key_n(10), {older}));
  {
    auto held = platform::FileLock::take(scratch_ / "ddc" / "no-game" / "lock", platform::LockMode::Exclusive);
    ASSERT_TRUE(held);
    // Takes the older record out of memory and then waits up to its patience for the lock held
    // above. The 30 ms pause below is shorter than that wait.
    std::thread first([&] { EXPECT_TRUE(cache_->flush()); });
    // Most often the first flush waits for the ledger by now, and the next
    // takes the newer record while it does.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(cache_->keep(key_n(10), {newer}));
    // Checks just that there is no error; with the lock still held, this flush can leave its
    // record pending too. Both flushes may then put back a record for key 10, in either order.
    EXPECT_TRUE(cache_->flush());
    first.join();
  }
  Ledger::set_patience({});
  // The lock is free now, so whichever record survived in memory is written, and the restart below
  // reads that one.
  ASSERT_TRUE(cache_->flush_kept());
  cache_.reset();
  cache_ = make();
  auto found = cache_->find(key_n(10));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->record.parts[0].hash, newer.hash);
}

TEST_F(CacheTest, ALostFlushIsToldToTheNextWhoAsksWhatIsKept) {
  Part part = put(noise(100, 12));
  ASSERT_TRUE(cache_->keep(key_n(8), {part}));
  // No record can be this long: the ledger refuses the whole flush.
  ASSERT_TRUE(cache_->keep(key_n(9), std::vector<Part>(200, Part{0, std::string(120, 'n'), part.hash, part.file})));
  // The records of a flush fail together: key 8 was sound but shared the flush with key 9, hence 2
  // lost.
  EXPECT_FALSE(cache_->flush());
  EXPECT_EQ(cache_->counters().get(Count::LostToTheDisk), 2u);
  // The loss is told here once more, although flush already failed, and then counts as told: the
  // next call has nothing waiting and succeeds.
  EXPECT_FALSE(cache_->flush_kept());
  EXPECT_TRUE(cache_->flush_kept());
  // The lost record was not put back, so it has to be kept again to reach the disk.
  ASSERT_TRUE(cache_->keep(key_n(8), {part}));
  EXPECT_TRUE(cache_->flush_kept());
  cache_.reset();
  cache_ = make();
  EXPECT_TRUE(cache_->find(key_n(8)));
  EXPECT_FALSE(cache_->find(key_n(9)));
}

TEST_F(CacheTest, AFreshCachesStatisticsAreZero) {
  Json stats = cache_->stats_json();
  // Walks kCountNames, so a counter added to that list is covered without a change here.
  for (std::string_view name : kCountNames) EXPECT_EQ(stats.get(name)->as_i64(), 0) << name;
  EXPECT_EQ(stats.get("records_here")->as_i64(), 0);
  // A flush with nothing waiting succeeds.
  EXPECT_TRUE(cache_->flush());
}

}  // namespace
}  // namespace tarnel::ddc
