/*
 * Covers the journal from its bytes to its rules for recording, comparing, forgetting and locking.
 * Good journals come from journal_at with a fixed clock and go through encode and decode or save
 * and load. Faulty ones come from Writer, which writes the fields as told and then seals them, so
 * the decoder gets past the check to the fault meant. The refusal table also fixes which fault is
 * named when there are several. The remaining tests call record, differs, forget and the lock
 * functions directly.
 */
#include "workspace/journal/journal.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/file_status.h"
#include "support/scratch_folder.h"
#include "support/sample_data.h"
#include "workspace/journal/journal_format.h"

namespace tarnel::workspace::journal {
namespace {

using Bytes = platform::Bytes;
namespace le = platform::le;

constexpr std::int64_t kSecond = 1000000000;
// A fixed "now" for the racy rule: 2024-01-01T00:00:00Z.
constexpr std::int64_t kNow = 1704067200 * kSecond;

// Seed 2 gives a first id byte of 2 and a size of 200. With a recipe, the spec's own id serves as
// the recipe hash, which makes the encoded spec longer.
cas::FileSpec spec_of(std::uint8_t seed, bool recipe = false) {
  cas::FileSpec spec;
  spec.id.bytes[0] = seed;
  spec.size = seed * 100u;
  if (recipe) spec.recipe = cas::Hash32(spec.id);
  return spec;
}

Journal journal_at(const std::filesystem::path& folder, std::int64_t now = kNow) {
  cas::Hash32 base;
  // A byte that is not zero shows whether the base really travels through the bytes.
  base.bytes[5] = 7;
  Journal journal(folder, base);
  // A fixed clock keeps the racy rule the same on each run.
  journal.set_clock([now] { return now; });
  return journal;
}

// Writes a new check over everything but the last 32 bytes. Those must already be there as room
// for it, so the input needs at least 32 bytes.
void reseal(Bytes& bytes) {
  auto check =
      cas::blake3::domain_hash(format::kJournalContext, std::span(bytes).first(bytes.size() - 32));
  std::copy(check.bytes.begin(), check.bytes.end(), bytes.end() - 32);
}

std::string decode_fault(std::span<const std::uint8_t> bytes) {
  auto decoded = Journal::decode("game", bytes);
  if (decoded) return "decodes";
  // Each refusal must also be of the kind Damaged, so callers need not read the text.
  EXPECT_EQ(decoded.error().kind, WorkspaceErrorKind::Damaged);
  return decoded.error().to_string();
}

// A journal body written field by field, sealed with a true check, so a
// test can put any fault after the check.
struct Writer {
  Bytes bytes{'T', 'J', 'N', 'L', 1, 0, 0, 0};
  // The counts are written as given and not taken from what is added later, so a test can let them
  // disagree. Growing to 40 leaves 32 zero bytes for the base.
  Writer(std::uint32_t locks, std::uint32_t files) {
    bytes.resize(40);
    le::append32(bytes, locks);
    le::append32(bytes, files);
  }
  // The text comes after its length in two bytes. Nothing checks it, so bad paths and lock targets
  // can be written as well.
  Writer& text(std::string_view text) {
    le::append16(bytes, static_cast<std::uint16_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // With the path "a" and a plain spec of 45 bytes a record takes 74 bytes: 2 + 1 for the path, 1
  // for the mark, 24 for the stamp, 1 + 45 for the spec.
  Writer& file(std::string_view path, std::uint8_t mark = 0, Bytes spec = spec_of(1).to_bytes()) {
    text(path);
    le::append8(bytes, mark);
    for (int i = 0; i < 3; ++i) le::append64(bytes, 5);
    le::append8(bytes, static_cast<std::uint8_t>(spec.size()));
    bytes.insert(bytes.end(), spec.begin(), spec.end());
    return *this;
  }
  // Adds bytes without a length or a meaning, for cut fields and leftovers.
  Writer& raw(Bytes more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // Works on a copy: 32 bytes are added as room and reseal fills them, so the writer itself stays
  // unsealed.
  Bytes sealed() const {
    Bytes out = bytes;
    out.resize(out.size() + 32);
    reseal(out);
    return out;
  }
};

TEST(JournalCodec, RoundTripKeepsEverythingButTheInMemorySets) {
  testing::ScratchFolder folder;
  Journal journal = journal_at(folder.path());
  journal.set_settings(1);
  ASSERT_TRUE(journal.add_lock("Assets/a.unity#Root/Door"));
  ASSERT_TRUE(journal.add_lock("Assets/b.png"));
  // 10 seconds old, with a recipe and a folder, so this entry carries the longer spec and no racy
  // mark.
  ASSERT_TRUE(journal.record("b/c.txt", spec_of(2, true), {11, kNow - 10 * kSecond, 200}));
  ASSERT_TRUE(journal.record("a.txt", spec_of(3), {12, kNow, 300}));  // racy
  // A time before 1970 and an empty size must survive, so the time has to be read as a signed
  // number.
  ASSERT_TRUE(journal.record("Z", spec_of(4), {13, -5, 0}));

  auto decoded = Journal::decode(folder.path(), journal.encode());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->base(), journal.base());
  EXPECT_EQ(decoded->settings(), 1);
  EXPECT_EQ(decoded->locks(), journal.locks());
  EXPECT_EQ(decoded->entries(), journal.entries());
  EXPECT_TRUE(decoded->files().at("a.txt").racy());
  // The record call filled both sets, but they belong to the journal in memory and start empty
  // after reading.
  EXPECT_TRUE(decoded->recorded().empty());
  EXPECT_TRUE(decoded->touched_folders().empty());
  // Encoding again must give the same bytes, so one state has one form on disk.
  EXPECT_EQ(decoded->encode(), journal.encode());
}

TEST(JournalCodec, AnEmptyJournalIsEightyBytes) {
  Journal journal = journal_at("game");
  Bytes bytes = journal.encode();
  // 8 bytes of head, 32 of base, two counts of 4 and 32 of check make 80.
  EXPECT_EQ(bytes.size(), 80u);
  auto decoded = Journal::decode("game", bytes);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->files().empty());
  EXPECT_EQ(decoded->base(), journal.base());
}

TEST(JournalCodec, TheCheckAgreesWithB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  Journal journal = journal_at("game");
  ASSERT_TRUE(journal.record("x/y", spec_of(9), {1, 2, 3}));
  Bytes bytes = journal.encode();
  testing::ScratchFolder folder;
  // The check covers everything before it, so the body leaves out the last 32 bytes.
  folder.write("body", std::span(bytes).first(bytes.size() - 32));
  std::string expected = testing::shell_output("b3sum --no-names --derive-key " +
                                               std::string(format::kJournalContext) + " " +
                                               testing::shell_quote((folder / "body").string()));
  // The tool ends its line with a newline, which the hex text lacks.
  EXPECT_EQ(expected, testing::hex(std::span(bytes).last(32)) + "\n");
}

TEST(JournalCodec, EveryRefusalNamesItsFault) {
  const Bytes good = Writer(0, 0).sealed();
  // Changes one byte and seals again, so the changed field is at fault and not the check.
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    reseal(bytes);
    return bytes;
  };
  Bytes bad_check = good;
  // Flips one bit of the check itself and does not seal again.
  bad_check.back() ^= 1;
  Bytes cut_79 = good;
  cut_79.pop_back();
  // One byte short of a plain spec of 45.
  Bytes spec44 = spec_of(1).to_bytes();
  spec44.pop_back();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* fault;
  };
  // The order of tests shows in the pairs: a count that does not fit the length is named even when
  // the check is wrong too. Records meant to fail later must therefore be long enough: the 74
  // bytes of 0xff equal a record with a one-letter path and then claim a path of 65535 bytes, and
  // the spec of 44 bytes gets one extra byte to reach 74. The cut spec claims 77 bytes where 45
  // follow.
  const Case cases[] = {
      {"35 bytes", Bytes(good.begin(), good.begin() + 35), "a journal is cut short"},
      {"not the magic", with(0, 'X'), "this is not a journal"},
      {"37 bytes", Bytes(good.begin(), good.begin() + 37), "a journal is cut short"},
      {"version 2", with(4, 2), "a journal is of a version this Tarnel cannot read"},
      {"39 bytes", Bytes(good.begin(), good.begin() + 39), "a journal is cut short"},
      {"settings 2", with(6, 2), "a journal has settings this Tarnel does not know"},
      {"79 bytes", cut_79, "a journal is cut short"},
      {"a file too many, with a wrong check too", [&] {
         Bytes b = Writer(0, 1).sealed();
         b.back() ^= 1;
         return b;
       }(), "a journal's counts do not match its length"},
      {"a lock too many", Writer(1, 0).sealed(), "a journal's counts do not match its length"},
      {"changed check", bad_check, "a journal's bytes do not match its check"},
      {"lock cut short", Writer(1, 0).raw({9, 0, 'a'}).sealed(), "a journal is cut short"},
      {"lock on ../x", Writer(1, 0).text("../x").sealed(),
       "a journal holds a lock on something that is not a path"},
      {"lock not UTF-8", Writer(1, 0).text("a\xff").sealed(),
       "a journal holds a lock on something that is not a path"},
      {"lock twice", Writer(2, 0).text("a#b").text("a#b").sealed(),
       "a journal holds the same lock twice"},
      {"path cut short", Writer(0, 1).raw(Bytes(74, 0xff)).sealed(), "a journal is cut short"},
      {"path .git/x", Writer(0, 1).file(".git/x").sealed(), "a journal lists a path no file can have"},
      {"path not UTF-8", Writer(0, 1).file("\xc3").sealed(), "a journal lists a path no file can have"},
      {"same path twice", Writer(0, 2).file("a").file("a").sealed(), "a journal's files are not in order"},
      {"descending paths", Writer(0, 2).file("b").file("a").sealed(), "a journal's files are not in order"},
      {"longer before its prefix", Writer(0, 2).file("ab").file("a").sealed(),
       "a journal's files are not in order"},
      {"mark 4", Writer(0, 1).file("a", 4).sealed(), "a journal marks a file in a way this Tarnel does not know"},
      {"spec cut short", Writer(0, 1).text("a").raw(Bytes(25, 0)).raw({77}).raw(Bytes(45, 0)).sealed(),
       "a journal is cut short"},
      {"spec of 44 bytes", Writer(0, 1).file("a", 0, spec44).raw({0}).sealed(),
       "a journal holds something that is not a file"},
      {"bytes after the last file", Writer(0, 1).file("a").raw({0}).sealed(),
       "a journal has bytes after its last file"},
  };
  for (const Case& c : cases) {
    // Decode adds the heading and the full stop, so the table holds the bare fault.
    EXPECT_EQ(decode_fault(c.bytes), "Damaged data: " + std::string(c.fault) + ".") << c.name;
  }
}

TEST(JournalCodec, AcceptsWhatTheRefusalsBorderOn) {
  // A lock may name a part behind "#", and its path need not be among the files listed.
  EXPECT_EQ(decode_fault(Writer(1, 2).text("a/b#Root/Door").file("a").file("b", 3).sealed()), "decodes");
  // The marks 0 to 3 are the values of two bits; 4 is refused in the table above.
  for (std::uint8_t mark = 0; mark <= 3; ++mark) {
    auto decoded = Journal::decode("game", Writer(0, 1).file("a", mark).sealed());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->files().at("a").mark, mark);
  }
}

TEST(JournalCodec, ALengthPastOneGibibyteIsRefusedBeforeAnythingIsRead) {
  const std::size_t size = format::kMaxJournalLen + 1;
  // Reserves address space without setting memory aside for it, so a length past the limit costs
  // next to nothing. The pages read as zeros, so a decoder that looked at the content first would
  // say that this is not a journal.
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_EQ(decode_fault(std::span(static_cast<const std::uint8_t*>(pages), size)),
            "Damaged data: a journal is longer than any can be.");
  ::munmap(pages, size);
}

TEST(JournalFile, SavesIntoANewStateFolderAndLoadsBack) {
  testing::ScratchFolder folder;
  // The folder "game" does not exist yet, so save has to create it along with the state folder
  // inside.
  Journal journal = journal_at(folder / "game");
  ASSERT_TRUE(journal.record("a", spec_of(1), {1, 2, 3}));
  ASSERT_TRUE(journal.save(true));
  EXPECT_EQ(journal_path(folder / "game"), folder / "game" / ".tarnel" / "journal");
  auto loaded = Journal::load(folder / "game");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->entries(), journal.entries());
  // The folder comes from the argument of load; the bytes do not hold it.
  EXPECT_EQ(loaded->folder(), folder / "game");
}

TEST(JournalFile, AMissingJournalIsNotFound) {
  testing::ScratchFolder folder;
  auto loaded = Journal::load(folder.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, WorkspaceErrorKind::Io);
  // The system's error code is kept, so a caller can tell a folder without a journal from one that
  // cannot be read.
  EXPECT_EQ(loaded.error().io, std::errc::no_such_file_or_directory);
}

TEST(JournalFile, ADamagedFileIsRefusedAsDamaged) {
  testing::ScratchFolder folder;
  // These 21 bytes begin with the right magic, so the length is what is at fault.
  folder.write(".tarnel/journal", "TJNL but nothing more");
  auto loaded = Journal::load(folder.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "Damaged data: a journal is cut short.");
}

TEST(JournalRecord, MarksRacyStampsByTheClock) {
  struct Case {
    const char* name;
    // A stamp is racy when the file could change again without its time moving on, so recent times
    // count and old ones do not.
    std::int64_t modified;
    bool racy;
  };
  // A time on a whole second may come from a coarse clock and gets a longer window, which ends
  // between 1 and 3 seconds. The added nanosecond makes the others sub-second times, whose window
  // ends between 40 and 60 milliseconds. A time in the future counts as racy too.
  const Case cases[] = {
      {"whole second 1 s ago", kNow - kSecond, true},
      {"whole second 3 s ago", kNow - 3 * kSecond, false},
      {"sub-second 40 ms ago", kNow - 40000000 + 1, true},
      {"sub-second 60 ms ago", kNow - 60000000 + 1, false},
      {"in the future", kNow + 5 * kSecond, true},
      {"long ago", kNow - 86400 * kSecond, false},
  };
  for (const Case& c : cases) {
    Journal journal = journal_at("game");
    ASSERT_TRUE(journal.record("a", spec_of(1), {1, c.modified, 0}));
    EXPECT_EQ(journal.files().at("a").racy(), c.racy) << c.name;
  }
}

TEST(JournalRecord, KeepsTheSpareMarkBitAndForgetsRacinessWhenRecordedAgain) {
  // Mark 3 has both bits set. Recording with a stamp 10 seconds old clears the racy bit and must
  // carry the other one over.
  auto decoded = Journal::decode("game", Writer(0, 1).file("d/a", 3).sealed());
  ASSERT_TRUE(decoded);
  decoded->set_clock([] { return kNow; });
  ASSERT_TRUE(decoded->record("d/a", spec_of(2), {1, kNow - 10 * kSecond, 0}));
  EXPECT_EQ(decoded->files().at("d/a").mark, kMarkKept);
  EXPECT_EQ(decoded->recorded(), std::set<std::string>{"d/a"});
  EXPECT_EQ(decoded->touched_folders(), std::set<std::string>{"d"});
}

TEST(JournalRecord, RefusesPathsNoFileCanHaveAndChangesNothing) {
  Journal journal = journal_at("game");
  // The list holds an empty path, steps upward, an empty part, the state folder, the short name
  // Windows can give .git, and a backslash.
  for (std::string_view path : {"", "../x", "a//b", ".tarnel/journal", "GIT~1/config", "a\\b"}) {
    auto recorded = journal.record(path, spec_of(1), {});
    ASSERT_FALSE(recorded) << path;
    EXPECT_EQ(recorded.error().kind, WorkspaceErrorKind::BadPath);
  }
  EXPECT_TRUE(journal.files().empty());
  // A refused path must leave no trace in the set of recorded paths either.
  EXPECT_TRUE(journal.recorded().empty());
}

TEST(JournalRecord, RecordsFromDiskWithoutFollowingALink) {
  testing::ScratchFolder folder;
  folder.write("a.txt", "hello");
  ASSERT_EQ(::symlink("a.txt", (folder / "link").c_str()), 0);
  Journal journal = journal_at(folder.path());
  ASSERT_TRUE(journal.record_from_disk("link", spec_of(1)));
  // The link has its own inode, time and size, so a stamp taken from a.txt behind it would not
  // match.
  auto link = platform::status_no_follow(folder / "link");
  ASSERT_TRUE(link);
  EXPECT_EQ(journal.files().at("link").stamp, Stamp::of(*link));
  auto missing = journal.record_from_disk("gone", spec_of(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WorkspaceErrorKind::Io);
  // The status is read before the table is touched, so a missing file adds no entry.
  EXPECT_FALSE(journal.files().contains("gone"));
}

TEST(JournalDiffers, TellsEveryKindOfChange) {
  // The stamp's size is 10 while the spec's is 100, so the file on disk is compared with the
  // stamp.
  Entry entry{{7, 5 * kSecond, 10}, spec_of(1), 0};
  platform::FileStatus same{platform::EntryKind::File, 7, 5 * kSecond, 10, 0644};
  // Starts from a pair that matches and changes one thing, so each expectation below rests on a
  // single field.
  auto changed = [&](auto edit, std::uint16_t mode = cas::kModePlain, std::uint8_t mark = 0) {
    Entry e = entry;
    e.spec.mode = mode;
    e.mark = mark;
    platform::FileStatus status = same;
    edit(status);
    return Journal::differs(e, status);
  };
  auto none = [](platform::FileStatus&) {};
  EXPECT_FALSE(changed(none));
  // The kept mark has no say in the comparison.
  EXPECT_FALSE(changed(none, cas::kModePlain, kMarkKept));
  // A racy entry counts as changed even with an equal stamp, because an equal stamp proves nothing
  // for it.
  EXPECT_TRUE(changed(none, cas::kModePlain, kMarkRacy));
  EXPECT_TRUE(changed([](auto& s) { s.kind = platform::EntryKind::Folder; }));
  EXPECT_TRUE(changed([](auto& s) { s.kind = platform::EntryKind::Link; }));
  EXPECT_TRUE(changed([](auto& s) { s.inode = 8; }));
  EXPECT_TRUE(changed([](auto& s) { s.modified_ns += 1; }));
  EXPECT_TRUE(changed([](auto& s) { s.size = 11; }));
  // 0744 lets the owner run the file, which a plain file's mode does not; 0755 below agrees with
  // the executable mode.
  EXPECT_TRUE(changed([](auto& s) { s.permissions = 0744; }));
  EXPECT_FALSE(changed([](auto& s) { s.permissions = 0755; }, cas::kModeExecutable));
  EXPECT_TRUE(changed(none, cas::kModeExecutable));
}

TEST(JournalForget, GivesBackThePresentEntryOnly) {
  Journal journal = journal_at("game");
  ASSERT_TRUE(journal.record("d/e/a", spec_of(1), {1, 2, 3}));
  // The copy holds the state before the miss, so the lines below can show that forgetting an
  // absent path changes nothing.
  Journal before = journal;
  EXPECT_FALSE(journal.forget("d/e/b"));
  EXPECT_EQ(journal.entries(), before.entries());
  EXPECT_EQ(journal.touched_folders(), before.touched_folders());
  auto forgotten = journal.forget("d/e/a");
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->spec, spec_of(1));
  EXPECT_TRUE(journal.files().empty());
  EXPECT_TRUE(journal.touched_folders().contains("d/e"));
}

TEST(JournalLocks, TakesOnlyTargetsTheFileCanHold) {
  Journal journal = journal_at("game");
  EXPECT_TRUE(journal.add_lock("a.unity#Root/Door#x"));
  EXPECT_FALSE(journal.add_lock("../x#part"));
  // The target is 2 + 65535 = 65537 bytes, more than the two-byte length in the file can tell.
  EXPECT_FALSE(journal.add_lock("a#" + std::string(65535, 'p')));
  EXPECT_EQ(journal.locks(), std::set<std::string>{"a.unity#Root/Door#x"});
  EXPECT_TRUE(journal.remove_lock("a.unity#Root/Door#x"));
  // The second removal finds nothing and says so with false.
  EXPECT_FALSE(journal.remove_lock("a.unity#Root/Door#x"));
}

}  // namespace
}  // namespace tarnel::workspace::journal
