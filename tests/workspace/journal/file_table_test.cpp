/*
 * Tests the file table of a journal as a sorted map from path to entry. The table is changed
 * through Journal's record and forget and read through files(). Most tests start from
 * read_journal, which sends a journal through its bytes, because paths read from bytes and paths
 * added later are held in different parts of the table. Order, lookups, references and copies must
 * come out the same for both, and a random run compares the table with a std::map. The last test
 * holds the decoder's path rule against is_game_path.
 */
#include "workspace/journal/file_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/journal_format.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

using Model = std::map<std::string, Entry>;
namespace le = platform::le;

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kNow = 1704067200 * kSecond;

// The id keeps just the low byte of the seed, but stamp and size tell seeds apart: 1 and 257 share
// an id, with sizes 3 and 771. Seeds here stay below 1000, so the times lie in the first 1000
// seconds of 1970, far behind kNow.
Entry entry_of(std::uint64_t seed) {
  Entry entry;
  entry.stamp = {seed, static_cast<std::int64_t>(seed) * kSecond, seed * 3};
  entry.spec.id.bytes[0] = static_cast<std::uint8_t>(seed);
  entry.spec.size = seed * 3;
  return entry;
}

// A journal whose files were read from bytes, so that its table holds them
// in the form read, with a clock under which no stamp is racy.
Journal read_journal(const Model& files) {
  // Recording needs a clock to judge whether a stamp is racy, so it is set before the first
  // record.
  Journal written("game", cas::Hash32());
  written.set_clock([] { return kNow; });
  for (const auto& [path, entry] : files) EXPECT_TRUE(written.record(path, entry.spec, entry.stamp)) << path;
  auto read = Journal::decode("game", written.encode());
  EXPECT_TRUE(read) << read.error();
  // The clock is not part of the bytes, so the journal read back needs it set again before a test
  // records more.
  read->set_clock([] { return kNow; });
  return std::move(*read);
}

// A std::map sorts by itself, so this tells what the table holds but not the order of its walk;
// paths_of tells that.
Model model_of(const FileTable& table) {
  Model out;
  for (const auto& [path, entry] : table) out.emplace(path, entry);
  return out;
}

std::vector<std::string> paths_of(const FileTable& table) {
  std::vector<std::string> out;
  // Steps by hand with begin and end, so the order is the table's own.
  for (auto at = table.begin(); at != table.end(); ++at) out.push_back(at->first);
  return out;
}

TEST(FileTable, WalksReadAddedAndBroughtBackPathsInByteOrder) {
  Journal journal = read_journal({{"b", entry_of(1)}, {"d/x", entry_of(2)}, {"f", entry_of(3)}});
  ASSERT_TRUE(journal.record("a", entry_of(4).spec, entry_of(4).stamp));
  ASSERT_TRUE(journal.record("d.txt", entry_of(5).spec, entry_of(5).stamp));  // "." sorts before "/"
  ASSERT_TRUE(journal.record("z", entry_of(6).spec, entry_of(6).stamp));
  // One forgotten path was read from bytes and the other was added later, which covers both parts
  // of the table.
  ASSERT_TRUE(journal.forget("d/x"));
  ASSERT_TRUE(journal.forget("z"));
  EXPECT_EQ(paths_of(journal.files()), (std::vector<std::string>{"a", "b", "d.txt", "f"}));
  EXPECT_EQ(journal.files().size(), 4u);
  EXPECT_FALSE(journal.files().contains("d/x"));
  EXPECT_FALSE(journal.forget("d/x")) << "a path forgotten once is not there to forget again";

  // The path comes back with another entry, seed 7 in place of 2, so a stale one from before would
  // be seen.
  ASSERT_TRUE(journal.record("d/x", entry_of(7).spec, entry_of(7).stamp));
  EXPECT_EQ(paths_of(journal.files()), (std::vector<std::string>{"a", "b", "d.txt", "d/x", "f"}));
  EXPECT_EQ(journal.files().at("d/x").stamp, entry_of(7).stamp);
  // "d/" sorts after "d.txt", so the search lands on the first path inside the folder d.
  EXPECT_EQ(journal.files().lower_bound("d/")->first, "d/x");
  EXPECT_EQ(journal.files().lower_bound("c")->first, "d.txt");
  EXPECT_EQ(journal.files().lower_bound("g"), journal.files().end());
  // "d" is the start of two paths but no path itself, and at() throws for it as a map's would.
  EXPECT_THROW((void)journal.files().at("d"), std::out_of_range);
}

// What a map promises and callers lean on: an entry stays where it is, and a
// walk meets what was added ahead of it, whichever part of the table holds it.
TEST(FileTable, EntriesAndWalksSurviveChangesToOtherPaths) {
  Journal journal = read_journal({{"a", entry_of(1)}, {"c", entry_of(2)}, {"e", entry_of(3)}});
  ASSERT_TRUE(journal.record("d", entry_of(4).spec, entry_of(4).stamp));
  // Both references and the walk are taken before the changes below and used after them.
  const Entry& read = journal.files().at("a");
  const Entry& added = journal.files().at("d");
  auto walk = journal.files().find("a");
  // 200 additions with every second one forgotten again leave 100 more entries, enough to make the
  // table grow and drop storage while the references are held.
  for (int i = 0; i < 200; ++i) {
    const std::string path = "m/" + std::to_string(i);
    ASSERT_TRUE(journal.record(path, entry_of(i).spec, entry_of(i).stamp));
    if (i % 2 == 0) {
      ASSERT_TRUE(journal.forget(path));
    }
  }
  ASSERT_TRUE(journal.record("b", entry_of(5).spec, entry_of(5).stamp));
  ASSERT_TRUE(journal.forget("c"));
  EXPECT_EQ(read, entry_of(1));
  EXPECT_EQ(added.stamp, entry_of(4).stamp);
  // The walk stood on "a" while "b" was added and "c" forgotten, so it must find its next path now
  // and not from a plan made earlier.
  ++walk;
  EXPECT_EQ(walk->first, "b") << "added after the walk began, just ahead of it";
  ++walk;
  EXPECT_EQ(walk->first, "d") << "c was forgotten";
  EXPECT_EQ(walk, journal.files().find("d"));
}

TEST(FileTable, ACopyOwnsWhatItHoldsAndChangesAlone) {
  auto original = std::make_unique<Journal>(read_journal({{"read", entry_of(1)}}));
  // A path of 46 characters is too long for a string's usual inline buffer, so a copy that merely
  // viewed it would be left with freed memory once the original goes.
  ASSERT_TRUE(original->record("added/" + std::string(40, 'x'), entry_of(2).spec, entry_of(2).stamp));
  Journal copy = *original;
  ASSERT_TRUE(copy.forget("read"));
  ASSERT_TRUE(copy.record("more", entry_of(3).spec, entry_of(3).stamp));
  EXPECT_EQ(original->files().size(), 2u);
  EXPECT_TRUE(original->files().contains("read"));
  EXPECT_FALSE(original->files().contains("more"));
  const Model before = model_of(copy.files());
  original.reset();  // the copy's paths must not be views of the original's
  EXPECT_EQ(model_of(copy.files()), before);
  Journal assigned("elsewhere", cas::Hash32());
  // Assigning replaces what was held before. Overwriting the source afterwards shows that the
  // assigned journal has its own paths too.
  assigned = copy;
  copy = Journal("gone", cas::Hash32());
  EXPECT_EQ(model_of(assigned.files()), before);
  EXPECT_EQ(assigned.files(), assigned.files());
}

// A caller may name the path to forget by the table's own text of it.
TEST(FileTable, ForgettingByTheTablesOwnPathIsSafe) {
  // The text passed to forget lies in the very entry being dropped, so forget has to be done with
  // it before it lets the entry go. It also needs the folder name for touched_folders, checked at
  // the end.
  Journal journal = read_journal({{"read/" + std::string(30, 'r'), entry_of(1)}});
  ASSERT_TRUE(journal.record("added/" + std::string(30, 'a'), entry_of(2).spec, entry_of(2).stamp));
  while (!journal.files().empty()) ASSERT_TRUE(journal.forget(journal.files().begin()->first));
  EXPECT_EQ(journal.touched_folders(), (std::set<std::string>{"added", "read"}));
}

// Random records and forgets on a journal read from bytes, checked at every
// step against a map doing the same, then written and read back.
TEST(FileTable, AgreesWithAMapUnderRandomChanges) {
  // Fixed seeds let a failing run be repeated from the seed in its message.
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 random(seed);
    const auto path_at = [&](std::uint32_t n) {
      // 7 and 40 have no common factor, so there are 280 paths, few enough to be hit again often:
      // 45 gives "f3/5".
      return "f" + std::to_string(n % 7) + "/" + std::to_string(n % 40);
    };
    Model model;
    for (int i = 0; i < 25; ++i) model.insert_or_assign(path_at(random()), entry_of(random() % 1000));
    Journal journal = read_journal(model);
    for (int step = 0; step < 300; ++step) {
      const std::string path = path_at(random());
      // About one step in three forgets, so the table tends to grow while paths still go and come
      // back.
      if (random() % 3 == 0) {
        const bool had = model.erase(path) > 0;
        // forget must give an entry exactly when the map had the path.
        ASSERT_EQ(journal.forget(path).has_value(), had) << "seed " << seed << " step " << step;
      } else {
        const Entry entry = entry_of(random() % 1000);
        ASSERT_TRUE(journal.record(path, entry.spec, entry.stamp));
        model.insert_or_assign(path, entry);
      }
      const FileTable& files = journal.files();
      ASSERT_EQ(model_of(files), model) << "seed " << seed << " step " << step;
      ASSERT_EQ(files.size(), model.size());
      const std::string probe = path_at(random());
      const auto expected = model.lower_bound(probe);
      const auto found = files.lower_bound(probe);
      // The ends are compared first, since an end has no entry to look into.
      ASSERT_EQ(found == files.end(), expected == model.end()) << probe;
      if (expected != model.end()) {
        ASSERT_EQ(found->first, expected->first);
      }
      ASSERT_EQ(files.contains(probe), model.contains(probe));
    }
    // By now the table mixes read, added and forgotten paths, and encoding has to merge them into
    // one ordered list.
    auto again = Journal::decode("game", journal.encode());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(model_of(again->files()), model) << "seed " << seed;
  }
}

// Builds a journal with one record and a true check around whatever path is given. Journal::record
// would refuse a bad path, so this is the way to put one before the decoder.
platform::Bytes journal_listing(std::string_view path) {
  platform::Bytes bytes{'T', 'J', 'N', 'L', 1, 0, 0, 0};
  bytes.resize(40);
  le::append32(bytes, 0);
  le::append32(bytes, 1);
  le::append16(bytes, static_cast<std::uint16_t>(path.size()));
  bytes.insert(bytes.end(), path.begin(), path.end());
  le::append8(bytes, 0);
  for (int i = 0; i < 3; ++i) le::append64(bytes, 5);
  const platform::Bytes spec = cas::FileSpec().to_bytes();
  le::append8(bytes, static_cast<std::uint8_t>(spec.size()));
  bytes.insert(bytes.end(), spec.begin(), spec.end());
  const cas::Hash32 check = cas::blake3::domain_hash(format::kJournalContext, bytes);
  bytes.insert(bytes.end(), check.bytes.begin(), check.bytes.end());
  return bytes;
}

// Reading takes a quicker way with plain paths; whatever it takes, a journal
// listing a path is read exactly when the path is a game path.
TEST(FileTable, ReadingAcceptsExactlyTheGamePaths) {
  // The text with a zero byte carries its length, or it would end at "a". The two long ones differ
  // by a single byte, 4096 and 4097.
  const std::string paths[] = {
      "a",          "Assets/x.meta", "a/b/c",         "a b/c-d_e+f",     "caf\xc3\xa9/x", ".hidden",
      "a/.b",       "a/./b",         "a/../b",        "..",              "a//b",          "/a",
      "a/",         "a\\b",          std::string("a\0b", 3), "GIT~1/x",  "a/tarnel~2",    "x~y",
      "a/.GIT/b",   "\xff",          "a/\xc3",        std::string(4096, 'p'), std::string(4097, 'p'),
      "\x7f/x",     "a/\x01",
  };
  for (const std::string& path : paths) {
    auto read = Journal::decode("game", journal_listing(path));
    // is_game_path gives the expected answer, so the list needs none of its own and follows the
    // rule if that changes.
    EXPECT_EQ(read.has_value(), is_game_path(path)) << path;
    if (read) {
      EXPECT_TRUE(read->files().contains(path)) << path;
    }
  }
}

}  // namespace
}  // namespace tarnel::workspace::journal
