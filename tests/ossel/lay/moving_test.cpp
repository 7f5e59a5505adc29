/*
 * Checks the record of a lay in progress, first as text and then as a file in a hosted folder. One
 * test fixes the exact JSON that a record turns into and reads it back, and the next feeds the
 * reader whole and damaged texts. The last takes the state file from absent, through written and
 * read, to cleared.
 */
#include "ossel/lay/moving.h"

#include <gtest/gtest.h>

#include "ossel/lay/laying.h"
#include "workspace/atomic_write.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;

cas::Hash32 id_of(std::uint8_t first) {
  cas::Hash32 id;
  id.bytes[0] = first;
  return id;
}

// The recipe takes the id after the spec's own, so spec_of(5, true) uses up 5 and 6 and the next
// distinct spec starts at 7.
cas::FileSpec spec_of(std::uint8_t first, bool with_recipe) {
  cas::FileSpec spec;
  spec.id = id_of(first);
  spec.size = 1234;
  spec.mode = cas::kModeExecutable;
  if (with_recipe) spec.recipe = id_of(first + 1);
  return spec;
}

TEST(MovingRecord, IsWrittenCompactWithItsKeysInOrderAndReadBack) {
  Moving record;
  record.from = id_of(1);
  record.to = {id_of(2), id_of(3)};
  // b.txt goes in before a.unity, yet the text must list a.unity first: keys come out sorted, not
  // in order of insertion.
  record.laid["b.txt"] = {spec_of(4, false), spec_of(5, true)};
  record.laid["a.unity"] = {spec_of(7, false)};
  const std::string text = record.to_text();
  EXPECT_TRUE(text.starts_with(R"({"from":")" + id_of(1).to_hex() + R"(","to":[")" +
                               id_of(2).to_hex() + R"(",")" + id_of(3).to_hex() +
                               R"("],"laid":{"a.unity":[")"))
      << text;
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(Moving::read(text), record);

  const Moving empty{id_of(9), {}, {}};
  EXPECT_EQ(empty.to_text(), R"({"from":")" + id_of(9).to_hex() + R"(","to":[],"laid":{}})");
}

TEST(MovingRecord, ReadsOnlyWholeRecords) {
  const std::string from = std::string(64, 'A');  // either case
  const std::string spec = cas::filespec_to_hex(spec_of(4, false));
  struct Case {
    std::string text;
    bool reads;
    std::size_t laid;
  };
  // A "laid" that is absent or not an object reads as empty, but one bad entry inside it rejects
  // the whole record. Lengths are exact: 63 digits for "from" or one digit too many on a spec
  // fail.
  const std::vector<Case> cases = {
      {R"({"from":")" + from + R"(","to":[]})", true, 0},
      {R"({"from":")" + from + R"(","to":[],"laid":7})", true, 0},
      {R"({"from":")" + from + R"(","to":[],"laid":{"a":[")" + spec + R"("]}})", true, 1},
      {"not json", false, 0},
      {R"({"to":[]})", false, 0},
      {R"({"from":")" + from.substr(1) + R"(","to":[]})", false, 0},
      {R"({"from":")" + from + R"(","to":"x"})", false, 0},
      {R"({"from":")" + from + R"(","to":["xyz"]})", false, 0},
      {R"({"from":")" + from + R"(","to":[],"laid":{"a":"x"}})", false, 0},
      {R"({"from":")" + from + R"(","to":[],"laid":{"a":["abc"]}})", false, 0},
      {R"({"from":")" + from + R"(","to":[],"laid":{"a":[")" + spec + R"(0"]}})", false, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Moving> record = Moving::read(c.text);
    EXPECT_EQ(record.has_value(), c.reads) << c.text;
    if (record) {
      EXPECT_EQ(record->laid.size(), c.laid) << c.text;
    }
  }
}

TEST(MovingRecord, TheStateFileIsReadAndClearedWithoutFailing) {
  testing::HostedFolder hosted;
  Ossel& handle = hosted.handle();
  EXPECT_FALSE(read_state_file(handle));
  Moving::clear(handle);  // nothing there is fine

  const Moving record{id_of(1), {id_of(2)}, {}};
  ASSERT_TRUE(record.write(handle));
  // Clearing must remove the journal's copy along with the record, so one is planted here.
  ASSERT_TRUE(workspace::write_file_atomically(journal_before_path(handle), "copy", false));
  EXPECT_EQ(read_state_file(handle), record);
  Moving::clear(handle);
  EXPECT_FALSE(fs::exists(Moving::path(handle)));
  EXPECT_FALSE(fs::exists(journal_before_path(handle)));
}

}  // namespace
}  // namespace tarnel::ossel
