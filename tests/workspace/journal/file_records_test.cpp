/*
 * Reads journals of 70000 files, large enough to be shared among threads, and checks that the
 * result does not depend on the sharing. The bytes are written field by field here and not by
 * Journal, so that faults can be planted in chosen records. Each journal is sealed after its
 * faults are in, which makes the decoder get past the check and report the record itself. One test
 * reads a whole journal in order; the other plants faults and compares the one named.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/journal_format.h"

namespace tarnel::workspace::journal {
namespace {

namespace le = platform::le;
using Bytes = platform::Bytes;

// Enough records that a journal is read on several threads wherever more
// than one processor is to be had.
constexpr int kRecords = 70000;

// Leading zeros make byte order the same as number order, which the journal requires: 35001 gives
// "d07/f035001.asset", since 35001 / 5000 is 7.
std::string path_of(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "d%02d/f%06d.asset", i / 5000, i);
  return name;
}

struct Record {
  std::string path;
  std::uint8_t mark = 0;
  Bytes spec = cas::FileSpec().to_bytes();
};

// A journal of kRecords files, each record open to a change, then cut to
// `keep` bytes of records (all when negative) with `tail` after them, and
// sealed with a true check.
Bytes journal_of(const std::function<void(int, Record&)>& change, long keep = -1, Bytes tail = {}) {
  Bytes records;
  for (int i = 0; i < kRecords; ++i) {
    Record record{path_of(i)};
    change(i, record);
    // The length is taken after the change has run, so a record with a longer or shorter path or
    // spec still has true bounds and the records behind it stay readable.
    le::append16(records, static_cast<std::uint16_t>(record.path.size()));
    records.insert(records.end(), record.path.begin(), record.path.end());
    le::append8(records, record.mark);
    // The three stamp numbers are 3i, 3i + 1 and 3i + 2, so no two in the journal are equal and a
    // swapped field or record shows.
    for (int k = 0; k < 3; ++k) le::append64(records, static_cast<std::uint64_t>(i) * 3 + k);
    le::append8(records, static_cast<std::uint8_t>(record.spec.size()));
    records.insert(records.end(), record.spec.begin(), record.spec.end());
  }
  if (keep >= 0) records.resize(static_cast<std::size_t>(keep));
  records.insert(records.end(), tail.begin(), tail.end());
  Bytes bytes{'T', 'J', 'N', 'L', 1, 0, 0, 0};
  // Growing the 8 bytes of the head to 40 leaves a base hash of 32 zero bytes.
  bytes.resize(40);
  le::append32(bytes, 0);
  // The count stays at kRecords even when the records were cut, so the reader expects more than is
  // there.
  le::append32(bytes, kRecords);
  bytes.insert(bytes.end(), records.begin(), records.end());
  // Computed last, over everything before it, so that the check holds whatever fault was planted.
  const cas::Hash32 check = cas::blake3::domain_hash(format::kJournalContext, bytes);
  bytes.insert(bytes.end(), check.bytes.begin(), check.bytes.end());
  return bytes;
}

std::string fault_of(const Bytes& bytes) {
  auto read = Journal::decode("game", bytes);
  return read ? "reads" : read.error().to_string();
}

const std::string kNotAPath = "Damaged data: a journal lists a path no file can have.";
const std::string kNotInOrder = "Damaged data: a journal's files are not in order.";
const std::string kUnknownMark = "Damaged data: a journal marks a file in a way this Tarnel does not know.";
const std::string kNotAFile = "Damaged data: a journal holds something that is not a file.";
const std::string kCutShort = "Damaged data: a journal is cut short.";

TEST(JournalRecords, ALargeJournalReadsWhole) {
  auto read = Journal::decode("game", journal_of([](int, Record&) {}));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->files().size(), static_cast<std::size_t>(kRecords));
  int i = 0;
  for (const auto& [path, entry] : read->files()) {
    ASSERT_EQ(path, path_of(i)) << i;
    // The stamp shows that each entry stayed with its own path when the parts were put together.
    ASSERT_EQ(entry.stamp, (Stamp{std::uint64_t(i) * 3, i * 3 + 1, std::uint64_t(i) * 3 + 2})) << i;
    ++i;
  }
}

// However the records are shared among threads, the fault named is the one
// a reading from the front meets first.
TEST(JournalRecords, TheFirstFaultInFileOrderIsNamed) {
  // Turns a list of record numbers and faults into a change for journal_of. Copying an
  // initializer_list does not copy its elements, so the change must be used within the same full
  // expression, as journal_of(at(...)) does.
  const auto at = [](std::initializer_list<std::pair<int, std::function<void(Record&)>>> faults) {
    return [faults](int i, Record& record) {
      for (const auto& [where, fault] : faults)
        if (where == i) fault(record);
    };
  };
  // Keeping 4 characters turns "d07/f035001.asset" into "d07/../x". That also sorts before its
  // neighbour "d07/f035000.asset", so the cases show that a bad path is named ahead of a wrong
  // order.
  const auto bad_path = [](Record& r) { r.path = r.path.substr(0, 4) + "../x"; };
  const auto bad_mark = [](Record& r) { r.mark = 4; };
  // One byte less, with a length byte that agrees, is well framed but no valid spec.
  const auto bad_spec = [](Record& r) { r.spec.pop_back(); };
  const auto before_last = [](Record& r) { r.path = path_of(0); };  // behind its neighbour
  struct Case {
    const char* name;
    Bytes bytes;
    std::string fault;
  };
  // An empty journal takes 80 bytes, so this is the length of the records less 20, which ends
  // inside the last record's spec.
  const long whole_but_one = static_cast<long>(journal_of([](int, Record&) {}).size()) - 80 - 20;
  // Most cases hold two faults far apart, and the one nearer the front must win even if another
  // thread meets its own sooner. In "cut after a bad path" both sit in the last record: its path
  // is 9 bytes shorter, so the cut takes 11 bytes, and the path is still read before the spec.
  const Case cases[] = {
      {"a path late, a mark early", journal_of(at({{66000, bad_path}, {20000, bad_mark}})), kUnknownMark},
      {"a mark late, a path early", journal_of(at({{66000, bad_mark}, {35001, bad_path}})), kNotAPath},
      {"out of order in the middle, a spec at the end",
       journal_of(at({{kRecords - 1, bad_spec}, {kRecords / 2, before_last}})), kNotInOrder},
      {"the very first record", journal_of(at({{0, bad_spec}, {1, bad_mark}})), kNotAFile},
      {"cut in the last record", journal_of([](int, Record&) {}, whole_but_one), kCutShort},
      {"cut, with a mark before", journal_of(at({{40000, bad_mark}}), whole_but_one), kUnknownMark},
      {"cut after a bad path", journal_of(at({{kRecords - 1, bad_path}}), whole_but_one), kNotAPath},
      {"a byte more", journal_of([](int, Record&) {}, -1, {0}),
       "Damaged data: a journal has bytes after its last file."},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.bytes), c.fault) << c.name;
}

}  // namespace
}  // namespace tarnel::workspace::journal
