/*
 * Exercises the on-disk ledger through real files: choosing a log at open, conditional writes,
 * unsent marks, recovery after a torn write, rewriting, and two openers of one folder. The fixture
 * supplies a folder inside a scratch folder; a test opens a ledger there, keeps entries, then asks
 * that ledger, a reopened one or the files themselves. Damage is made by editing a log directly,
 * and entries from a foreign writer are copied out of a second ledger under "other". Tests that
 * expect an open to fail call Ledger::open themselves, because the fixture's helper turns a failed
 * open into a failed test.
 */
#include "ddc/ledger.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ddc/record.h"
#include "platform/file_lock.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc {
namespace {

using testing::ScratchFolder;

// The tail replaces the last byte even when it is left out, so key_n(1) is thirty-one bytes of 1
// and then a 0. Two keys with the same n and different tails differ in byte 31 alone.
cas::Hash32 key_n(std::uint8_t n, std::uint8_t tail = 0) {
  cas::Hash32 key;
  key.bytes.fill(n);
  key.bytes[31] = tail;
  return key;
}

// A record without parts encodes to 64 bytes, which the size arithmetic of the torn tail test
// relies on. Changing the time gives different bytes for the same key.
Bytes8 record_bytes(const cas::Hash32& key, std::uint64_t time) { return Record{key, time, {}}.encode(); }

// Expect::Any sets no condition, so the entry replaces whatever the key held before.
Keep keep_of(const cas::Hash32& key, Bytes8 bytes, bool send = false) {
  return Keep{std::move(bytes), Keep::Expect::Any, {}, key, send};
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void append(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

class LedgerTest : public ::testing::Test {
 protected:
  // Gives null after recording the failure, so a test that goes on to use the ledger should assert
  // on the pointer first. Ledger::open is qualified because the plain name means this helper
  // inside the fixture.
  std::unique_ptr<Ledger> open() {
    auto ledger = Ledger::open(folder());
    EXPECT_TRUE(ledger) << (ledger ? "" : ledger.error().to_string());
    return ledger ? std::move(*ledger) : nullptr;
  }
  // Neither level exists at the start of a test: opening a ledger has to create both, and a test
  // that plants files first must create them itself.
  std::filesystem::path folder() const { return scratch_ / "ddc" / "game"; }
  std::filesystem::path log(std::uint64_t n) const { return folder() / ("records-" + std::to_string(n) + ".log"); }
  void write_good_log(std::uint64_t n) const {
    std::filesystem::create_directories(folder());
    std::ofstream out(log(n), std::ios::binary);
    // The length is passed explicitly because the header contains zero bytes, at which a plain C
    // string would end. These 16 bytes are a complete log of version 1 without entries.
    out.write("TDDL\x01\0\0\0\0\0\0\0\0\0\0\0", 16);
  }
  ScratchFolder scratch_;
};

TEST_F(LedgerTest, AFreshFolderGetsLogOneWithItsHeaderOnly) {
  auto ledger = open();
  ASSERT_TRUE(ledger);
  EXPECT_TRUE(std::filesystem::exists(folder() / "lock"));
  EXPECT_EQ(read_all(log(1)), std::string("TDDL\x01\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(ledger->len(), 0u);
  EXPECT_TRUE(ledger->unsent().empty());
}

TEST_F(LedgerTest, OpenUsesTheNewestGoodLogAndRemovesTheOthers) {
  write_good_log(3);
  write_good_log(7);
  std::filesystem::create_directories(folder());
  // Each name misses the pattern in one way: no digits, an empty number, a capital letter. Open
  // may remove only files it recognises as its own logs, so these must stay.
  for (const char* name : {"records-x.log", "records-.log", "Records-1.log"}) std::ofstream(folder() / name) << "x";
  ASSERT_TRUE(open());
  EXPECT_TRUE(std::filesystem::exists(log(7)));
  EXPECT_FALSE(std::filesystem::exists(log(3)));
  for (const char* name : {"records-x.log", "records-.log", "Records-1.log"}) {
    EXPECT_TRUE(std::filesystem::exists(folder() / name)) << name;
  }
}

TEST_F(LedgerTest, ALogWithABrokenHeaderIsPassedOverAndRemoved) {
  write_good_log(3);
  // The text is 20 bytes long, more than the 16 of a header, so the log is passed over for what it
  // says and not for being short.
  std::ofstream(log(7), std::ios::binary) << "not a log at all, no";
  auto ledger = open();
  ASSERT_TRUE(ledger);
  EXPECT_EQ(ledger->log_number(), 3u);
  EXPECT_FALSE(std::filesystem::exists(log(7)));
}

// A newer Tarnel's log is neither used nor removed: its records and its
// unsent marks would be lost.
TEST_F(LedgerTest, ALogOfAnotherVersionEndsTheOpenAndKeepsEveryLog) {
  write_good_log(3);
  // Only the version byte differs from a good header. Falling back to log 3, as with a broken
  // header, would be wrong here.
  std::ofstream(log(7), std::ios::binary).write("TDDL\x02\0\0\0\0\0\0\0\0\0\0\0", 16);
  EXPECT_FALSE(Ledger::open(folder()));
  EXPECT_TRUE(std::filesystem::exists(log(3)));
  EXPECT_TRUE(std::filesystem::exists(log(7)));
}

TEST_F(LedgerTest, ALogThatCannotBeOpenedEndsTheOpenAndKeepsEveryLog) {
  // Permission bits do not stop root, so the open would succeed and the test would fail for no
  // reason of the ledger's.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
  write_good_log(3);
  write_good_log(7);
  std::filesystem::permissions(log(7), std::filesystem::perms::none);
  // Log 7 might hold newer records, so being unable to read it must not count as being broken:
  // open gives up instead of using log 3 and removing the rest.
  EXPECT_FALSE(Ledger::open(folder()));
  EXPECT_TRUE(std::filesystem::exists(log(3)));
}

TEST_F(LedgerTest, RecordsSurviveAReopen) {
  {
    auto ledger = open();
    ASSERT_TRUE(ledger->keep(std::vector{keep_of(key_n(1), record_bytes(key_n(1), 1))}));
  }
  auto again = open();
  EXPECT_EQ(again->get(key_n(1)), record_bytes(key_n(1), 1));
  EXPECT_EQ(again->len(), 1u);
}

TEST_F(LedgerTest, SentMarksOneVersionOnly) {
  auto ledger = open();
  const cas::Hash32 key = key_n(2);
  const Bytes8 first = record_bytes(key, 1), second = record_bytes(key, 2);
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(key, first, true)}));
  EXPECT_EQ(ledger->unsent(), std::vector{key});
  ASSERT_TRUE(ledger->sent(std::vector{std::pair{key, first}}));
  EXPECT_TRUE(ledger->unsent().empty());
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(key, second, true)}));
  EXPECT_EQ(ledger->unsent(), std::vector{key});
  // The key now holds the second version, so a late report about the first succeeds but clears
  // nothing. Matching by key alone would lose the send of the second.
  ASSERT_TRUE(ledger->sent(std::vector{std::pair{key, first}}));
  EXPECT_EQ(ledger->unsent(), std::vector{key});
  // The marks survive a reopen.
  ledger.reset();
  EXPECT_EQ(open()->unsent(), std::vector{key});
}

TEST_F(LedgerTest, ConditionsDecideWhatIsWritten) {
  auto ledger = open();
  const cas::Hash32 key = key_n(3);
  const Bytes8 a = record_bytes(key, 1), b = record_bytes(key, 2), c = record_bytes(key, 3);
  ASSERT_TRUE(ledger->keep(std::vector{Keep{a, Keep::Expect::Nothing, {}, key, false}}));
  // An unmet condition is not an error: the call succeeds and the entry is left out. That is why
  // each step is followed by a get, which shows what was really written.
  ASSERT_TRUE(ledger->keep(std::vector{Keep{b, Keep::Expect::Nothing, {}, key, false}}));
  EXPECT_EQ(ledger->get(key), a);
  // The key still holds a, since b was never written, so expecting b leaves it alone; the next
  // call expects a and gets c in.
  ASSERT_TRUE(ledger->keep(std::vector{Keep{c, Keep::Expect::Bytes, b, key, false}}));
  EXPECT_EQ(ledger->get(key), a);
  ASSERT_TRUE(ledger->keep(std::vector{Keep{c, Keep::Expect::Bytes, a, key, false}}));
  EXPECT_EQ(ledger->get(key), c);
}

TEST_F(LedgerTest, ARecordOverTheLimitRefusesTheWholeCall) {
  auto ledger = open();
  // 16384 bytes is the longest value taken and 16385 the first refused. The ledger accepts bytes
  // that are no valid record, so a plain fill will do.
  Bytes8 largest(16384, 7), over(16385, 7);
  EXPECT_TRUE(ledger->keep(std::vector{keep_of(key_n(4), largest)}));
  // The good entry comes first on purpose: it must not be written before the long one behind it is
  // noticed.
  auto refused = ledger->keep(std::vector{keep_of(key_n(5), largest), keep_of(key_n(6), over)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "a record is longer than any can be");
  EXPECT_FALSE(ledger->get(key_n(5)));
}

TEST_F(LedgerTest, ATornTailIsIgnoredAndCutOffByTheNextWrite) {
  {
    auto ledger = open();
    ASSERT_TRUE(ledger->keep(std::vector{keep_of(key_n(1), record_bytes(key_n(1), 1))}));
  }
  const auto good_size = std::filesystem::file_size(log(1));
  {
    auto writer = open();
    ASSERT_TRUE(writer->keep(std::vector{keep_of(key_n(2), record_bytes(key_n(2), 1))}));
  }
  // Losing one byte leaves the second entry incomplete, as a write cut short would, while the
  // first entry stays whole.
  std::filesystem::resize_file(log(1), std::filesystem::file_size(log(1)) - 1);
  auto ledger = open();
  EXPECT_EQ(ledger->get(key_n(1)), record_bytes(key_n(1), 1));
  EXPECT_FALSE(ledger->get(key_n(2)));
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(key_n(3), record_bytes(key_n(3), 1))}));
  // The new entry starts where the first one ended: its size is good_size plus one 64-byte record
  // and its overhead. Appending behind the torn bytes would make the file longer by what was left
  // of the second entry.
  EXPECT_EQ(std::filesystem::file_size(log(1)), good_size + 64 + kEntryOverhead);
  EXPECT_EQ(open()->get(key_n(3)), record_bytes(key_n(3), 1));
}

TEST_F(LedgerTest, GarbageBetweenEntriesIsSkipped) {
  { ASSERT_TRUE(open()->keep(std::vector{keep_of(key_n(1), record_bytes(key_n(1), 1))})); }
  append(log(1), "garbage, DDC and DDCE bits");
  {
    // Written by hand past the garbage, as another writer would have.
    auto other = Ledger::open(scratch_ / "other");
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->keep(std::vector{keep_of(key_n(2), record_bytes(key_n(2), 1))}));
    // Dropping the first 16 bytes leaves out the other log's header, so only its entry lands
    // behind the garbage.
    append(log(1), read_all(scratch_ / "other" / "records-1.log").substr(16));
  }
  auto ledger = open();
  EXPECT_TRUE(ledger->get(key_n(1)));
  EXPECT_TRUE(ledger->get(key_n(2)));
}

TEST_F(LedgerTest, KeysSharingTheirFirstSixteenBytesShareAPlace) {
  auto ledger = open();
  const cas::Hash32 first = key_n(8, 1), second = key_n(8, 2);
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(first, record_bytes(first, 1))}));
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(second, record_bytes(second, 1))}));
  // The later key has taken the place, and asking for the earlier one must miss rather than return
  // bytes that belong to the other key.
  EXPECT_FALSE(ledger->get(first));
  EXPECT_TRUE(ledger->get(second));
}

TEST_F(LedgerTest, AMostlyDeadLogIsRewrittenIntoTheNextNumber) {
  auto ledger = open();
  const Bytes8 big(16000, 1);
  // The rounds write 80 x 2 x 16000 = 2,560,000 bytes of values, of which only the last 32,000 are
  // live. Key 1 asks to be sent in even rounds only, so the last round, 79, leaves it without a
  // mark.
  for (int round = 0; round < 80; ++round) {
    ASSERT_TRUE(ledger->keep(std::vector{keep_of(key_n(1), big, round % 2 == 0), keep_of(key_n(2), big)}));
  }
  EXPECT_GT(ledger->log_number(), 1u);
  EXPECT_FALSE(std::filesystem::exists(log(1)));
  EXPECT_LT(std::filesystem::file_size(log(ledger->log_number())), 1048576u);
  EXPECT_EQ(ledger->get(key_n(2)), big);
  EXPECT_TRUE(ledger->unsent().empty());
  // This mark goes into the rewritten log, so the reopen below shows that marks are found there as
  // well as in a first log.
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(key_n(1), big, true)}));
  ledger.reset();
  auto again = open();
  EXPECT_EQ(again->get(key_n(1)), big);
  EXPECT_EQ(again->unsent(), std::vector{key_n(1)});
}

// Each thread keeps its last reads of a ledger: none may answer once the
// key was written again, the log rewritten, or for another ledger.
TEST_F(LedgerTest, AReadKeptByTheThreadNeverOutlivesAChange) {
  auto ledger = open();
  const cas::Hash32 key = key_n(5), later = key_n(6);
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(key, record_bytes(key, 1))}));
  EXPECT_EQ(ledger->get(key), record_bytes(key, 1));
  // The miss is asked for on purpose: a thread that remembered "absent" would give the wrong
  // answer after the next write.
  EXPECT_FALSE(ledger->get(later));
  ASSERT_TRUE(ledger->keep(std::vector{keep_of(later, record_bytes(later, 1))}));
  EXPECT_EQ(ledger->get(later), record_bytes(later, 1)) << "a miss read before the key was written";
  const Bytes8 big(16000, 1);
  // The time changes each round, so a stale read shows up as different bytes. The large second
  // value is there to fill the log until it is rewritten between two reads.
  for (std::uint64_t round = 2; round < 80; ++round) {
    ASSERT_TRUE(ledger->keep(std::vector{keep_of(key, record_bytes(key, round)), keep_of(key_n(7), big)}));
    ASSERT_EQ(ledger->get(key), record_bytes(key, round)) << "round " << round;
  }
  EXPECT_GT(ledger->log_number(), 1u) << "the log was rewritten meanwhile";

  auto elsewhere = Ledger::open(scratch_ / "other");
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE((*elsewhere)->get(key)) << "another ledger's read of the same key";
  ASSERT_TRUE((*elsewhere)->keep(std::vector{keep_of(key, record_bytes(key, 500))}));
  EXPECT_EQ((*elsewhere)->get(key), record_bytes(key, 500));
  // 79 is the time of the last round above. The write of 500 under the same key went to the other
  // folder and must not show here.
  EXPECT_EQ(ledger->get(key), record_bytes(key, 79));
}

TEST_F(LedgerTest, TwoOpenersOfOneFolderSeeEachOthersWrites) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first->keep(std::vector{keep_of(key_n(1), record_bytes(key_n(1), 1))}));
  EXPECT_TRUE(second->get(key_n(1)));
  // A compaction by one switches the other's view to the new number.
  const Bytes8 big(16000, 1);
  // 80 x 16000 = 1,280,000 bytes under one key, nearly all of them dead, push the first opener
  // into a rewrite while the second still has the old log in view.
  for (int round = 0; round < 80; ++round) ASSERT_TRUE(first->keep(std::vector{keep_of(key_n(2), big)}));
  EXPECT_EQ(second->get(key_n(2)), big);
  EXPECT_EQ(second->log_number(), first->log_number());
}

// Each opener trusts its view until the shared count of changes moves: a
// write by one must be seen by the other on the very next question, through
// appends, replacements and rewrites (two in a row leave the number after
// the reader's own gone as well).
TEST_F(LedgerTest, EveryWriteOfOneOpenerIsSeenAtOnceByTheOther) {
  auto first = open();
  auto second = open();
  const Bytes8 big(16000, 1);
  std::uint64_t rewrites = 0;
  // The writer changes every round, so each opener must pick up the other's entries before adding
  // its own. The round serves as the record's time, which makes every value distinct; 200 still
  // fits the 8-bit counter.
  for (std::uint8_t round = 0; round < 200; ++round) {
    Ledger& writer = round % 2 == 0 ? *first : *second;
    Ledger& reader = round % 2 == 0 ? *second : *first;
    const Bytes8 value = record_bytes(key_n(1), round);
    ASSERT_TRUE(writer.keep(std::vector{keep_of(key_n(1), value), keep_of(key_n(2), big)}));
    ASSERT_EQ(reader.get(key_n(1)), value) << "round " << int(round);
    ASSERT_EQ(reader.get(key_n(2)), big);
    // Logs start at number 1 and a rewrite takes the next number, so the number less one is how
    // many rewrites there were.
    rewrites = writer.log_number() - 1;
  }
  EXPECT_GT(rewrites, 2u);
  const std::uint64_t before = first->log_number();
  // The second opener is asked nothing during this loop, so its view falls two logs behind. The
  // limit of 200 rounds turns a ledger that never rewrites into a failed assertion below instead
  // of an endless loop.
  for (int round = 0; round < 200 && first->log_number() < before + 2; ++round) {
    ASSERT_TRUE(first->keep(std::vector{keep_of(key_n(2), big)}));
  }
  ASSERT_GE(first->log_number(), before + 2);
  ASSERT_TRUE(first->keep(std::vector{keep_of(key_n(3), record_bytes(key_n(3), 1))}));
  EXPECT_EQ(second->get(key_n(3)), record_bytes(key_n(3), 1));
  EXPECT_EQ(second->log_number(), first->log_number());
}

// A writer that does not bump the count (an older program) is seen too,
// once a second has passed; and without a usable count every question asks
// the disk.
TEST_F(LedgerTest, WritersThatDoNotCountAreSeenAllTheSame) {
  auto reader = open();
  // Asking first gives the reader a view of the empty log, which the entry appended behind its
  // back must later replace.
  ASSERT_FALSE(reader->get(key_n(1)));
  auto other = Ledger::open(scratch_ / "other");
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->keep(std::vector{keep_of(key_n(1), record_bytes(key_n(1), 1))}));
  append(log(1), read_all(scratch_ / "other" / "records-1.log").substr(16));
  // A little over the second after which the reader looks at the disk without being told of a
  // change; a shorter wait could let it answer from its old view.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(reader->get(key_n(1)), record_bytes(key_n(1), 1));
}

TEST_F(LedgerTest, WithoutAUsableCountWritesAreStillSeenAtOnce) {
  // A folder sitting at the name of the count makes it unusable for both openers, which must still
  // open and work.
  std::filesystem::create_directories(folder() / "changes");
  auto first = open();
  auto second = open();
  ASSERT_FALSE(second->get(key_n(1)));
  ASSERT_TRUE(first->keep(std::vector{keep_of(key_n(1), record_bytes(key_n(1), 1))}));
  EXPECT_EQ(second->get(key_n(1)), record_bytes(key_n(1), 1));
}

TEST_F(LedgerTest, AStuckHolderTimesTheOpenOut) {
  Ledger::set_patience({std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::milliseconds(5000)});
  std::filesystem::create_directories(folder());
  auto held = platform::FileLock::take(folder() / "lock", platform::LockMode::Exclusive);
  ASSERT_TRUE(held);
  auto opened = Ledger::open(folder());
  // The patience is shared by all ledgers of the process, so the default is put back before the
  // assertions: a failing one returns early and would leave the short waits to later tests.
  Ledger::set_patience({});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().timed_out());
}

TEST(LedgerGameId, IsThirtyTwoHexDigitsOfTheAddress) {
  const std::string id = game_id("https://tarnel.example", "team", "game");
  EXPECT_EQ(id.size(), 32u);
  // Only the last argument differs, so it must be part of what the id is made from.
  EXPECT_NE(id, game_id("https://tarnel.example", "team", "other"));
}

}  // namespace
}  // namespace tarnel::ddc
