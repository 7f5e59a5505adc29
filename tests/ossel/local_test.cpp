/*
 * Checks how a Local, the record of where a game folder stands among its works, goes to and from
 * the files under the folder's .tarnel directory. The fixture gives each test its own scratch game
 * folder, and the tests either save through Local and look at the bytes on disk, or put text there
 * by hand and read it through Local. The state file is strict about what it can't do without and
 * refuses damage with an error. The seen file turns damage or absence into an empty state. The log
 * is written by record and read back through OpLog.
 */
#include "ossel/local.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "tree/oplog.h"

namespace tarnel::ossel {
namespace {

using tarnel::testing::ScratchFolder;

// Repeats one digit 64 times, so id('1') and hex('1') are the same hash as a value and as text.
// The result of from_hex is dereferenced at once, so the digit must be a hexadecimal one.
cas::Hash32 id(char digit) {
  return *cas::Hash32::from_hex(std::string(64, digit));
}
std::string hex(char digit) {
  return std::string(64, digit);
}

class LocalState : public ::testing::Test {
 protected:
  // Several tests write straight into this folder, so it has to stand before the test body runs.
  void SetUp() override { scratch_.make_folder("game/.tarnel"); }
  std::filesystem::path game() const { return scratch_ / "game"; }
  ScratchFolder scratch_;
};

TEST_F(LocalState, SavedStateReadsBackWithWorksInNameOrderAndTabs) {
  Local local;
  local.work = "me/boat";
  // After the title and agent the members are base, head, sent and shipped, so this work has base
  // 1 and head 2. The file writes head before base, which makes the two easy to swap. This work is
  // also added before ana/sails but must come second in the text, because works are written in
  // name order.
  local.works["me/boat"] = Work{"Boat", "an agent", id('1'), id('2'), std::nullopt, std::nullopt};
  local.works["ana/sails"] = Work{"Sails", std::nullopt, id('3'), std::nullopt, id('4'), id('5')};
  local.main = id('6');
  local.at = id('7');
  ASSERT_TRUE(local.save(game()));
  const std::string text = tarnel::testing::read_file_text(Local::path(game(), "state"));
  // Compares every byte: tabs for indenting, absent values written as null and not left out, and a
  // newline at the end.
  EXPECT_EQ(text,
            "{\n\t\"work\": \"me/boat\",\n\t\"works\": {\n"
            "\t\t\"ana/sails\": {\n\t\t\t\"title\": \"Sails\",\n\t\t\t\"agent\": "
            "null,\n\t\t\t\"head\": null,\n"
            "\t\t\t\"base\": \"" +
                hex('3') + "\",\n\t\t\t\"sent\": \"" + hex('4') + "\",\n\t\t\t\"shipped\": \"" +
                hex('5') +
                "\"\n\t\t},\n"
                "\t\t\"me/boat\": {\n\t\t\t\"title\": \"Boat\",\n\t\t\t\"agent\": \"an "
                "agent\",\n\t\t\t\"head\": \"" +
                hex('2') + "\",\n\t\t\t\"base\": \"" + hex('1') +
                "\",\n\t\t\t\"sent\": null,\n\t\t\t\"shipped\": null\n\t\t}\n\t},\n"
                "\t\"main\": \"" +
                hex('6') + "\",\n\t\"at\": \"" + hex('7') + "\"\n}\n");
  EXPECT_EQ(Local::read(game()).value(), local);
  // The work in progress decides the tip: its head 2 is given, not the folder's own at, which is
  // 7.
  EXPECT_EQ(local.tip(), id('2'));
}

// Walks through what tip() falls back on. With no work it is at (a); with a work that has no head
// yet it is the work's base (c); once there is a head it is that (d); and a work name missing from
// works leads back to at. The value of main (b) is not the answer in any of these.
TEST_F(LocalState, WhereTheFolderStands) {
  Local local;
  local.at = id('a');
  local.main = id('b');
  local.works["w/x"] = Work{"X", std::nullopt, id('c'), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(local.tip(), id('a'));
  local.work = "w/x";
  EXPECT_EQ(local.tip(), id('c'));
  local.works["w/x"].head = id('d');
  EXPECT_EQ(local.tip(), id('d'));
  local.work = "gone/away";
  EXPECT_EQ(local.tip(), id('a'));
}

TEST_F(LocalState, LenientMembersReadAsTheyCan) {
  // Only the base of this work is usable. The empty agent and the malformed head read as absent,
  // and the numeric title reads as an empty string.
  auto read = Local::from_text(
      "{\"work\": null, \"extra\": 1, \"works\": {\"w/a\": {\"base\": \"" + hex('1') +
      "\", \"agent\": \"\", \"title\": 7, \"head\": \"zz\", \"more\": true}}, \"main\": \"" +
      hex('2') + "\", \"at\": \"" + hex('3') + "\"}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->work);
  const Work& work = read->works.at("w/a");
  EXPECT_EQ(work, (Work{"", std::nullopt, id('1'), std::nullopt, std::nullopt, std::nullopt}));
  // Members that Local doesn't know are dropped on reading, so writing the state again loses them.
  EXPECT_EQ(read->to_text().find("extra"), std::string::npos);
  EXPECT_EQ(read->to_text().find("more"), std::string::npos);
  EXPECT_NE(read->to_text().find("\"agent\": null"), std::string::npos);

  // A works member of the wrong type counts as no works at all and is not damage.
  auto no_works = Local::from_text("{\"works\": [], \"main\": \"" + hex('2') + "\", \"at\": \"" +
                                   hex('3') + "\"}");
  ASSERT_TRUE(no_works);
  EXPECT_TRUE(no_works->works.empty());
}

TEST_F(LocalState, DamagedStateIsRefusedAndAMissingOneIsAnIoError) {
  // Holds a valid main and at, so that the cases using it are refused for their works or work
  // member alone.
  const std::string ok_main = "\"main\": \"" + hex('2') + "\", \"at\": \"" + hex('3') + "\"";
  // One work without a usable base spoils the whole state, even beside a good one. A current work
  // that is not listed in works is refused here too, although tip() copes with that in memory.
  // Both main and at are required, and the outermost value must be an object.
  const std::string damaged[] = {
      "{not json",
      "{\"works\": {\"w/a\": {\"title\": \"no base\"}}, " + ok_main + "}",
      "{\"works\": {\"w/a\": {\"base\": \"" + hex('1') + "\"}, \"w/b\": {\"base\": 5}}, " +
          ok_main + "}",
      "{\"work\": \"w/none\", \"works\": {}, " + ok_main + "}",
      "{\"at\": \"" + hex('3') + "\"}",
      "{\"main\": \"" + hex('2') + "\", \"at\": \"short\"}",
      "[]",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    scratch_.write("game/.tarnel/state", text);
    auto read = Local::read(game());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "What Tarnel knows of this folder is damaged.");
    EXPECT_EQ(read.error().hints(),
              std::vector<std::string>{
                  "Join the game again in another folder. What was saved is on the server."});
  }
  // A missing state file is an error and doesn't read as a fresh Local, unlike the seen file
  // further down.
  std::filesystem::remove(Local::path(game(), "state"));
  auto missing = Local::read(game());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Broken);
}

TEST_F(LocalState, SeenIsTheLastStateOrEmpty) {
  tolva_client::State state;
  state.main_commit = id('9');
  state.works["w/a"] = id('8');
  ASSERT_TRUE(Local::write_seen(game(), state));
  EXPECT_EQ(tarnel::testing::read_file_text(Local::path(game(), "seen")),
            state.to_json().to_string());
  EXPECT_EQ(Local::read_seen(game()), state);
  // The first and last of these are valid JSON of the wrong type, so parsing alone is not enough
  // to be accepted.
  for (const char* text : {"null", "{damaged", "[1, 2]"}) {
    scratch_.write("game/.tarnel/seen", text);
    EXPECT_EQ(Local::read_seen(game()), tolva_client::State()) << text;
  }
  std::filesystem::remove(Local::path(game(), "seen"));
  EXPECT_EQ(Local::read_seen(game()), tolva_client::State());
}

// A work may be named "main"; main's own head must still stand in the log.
TEST_F(LocalState, RecordsTheWorksHeadsAndMainInTheLog) {
  // The work named main has head 2 while main itself is at 1, and w/b has no head. The log must
  // list main once, at 1, and leave w/b out. The hash given to record, 5, becomes the base of the
  // logged view.
  Local local;
  local.main = id('1');
  local.at = id('1');
  local.works["main"] = Work{"Sneaky", std::nullopt, id('1'), id('2'), std::nullopt, std::nullopt};
  local.works["w/b"] = Work{"B", std::nullopt, id('1'), std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(local.record(game(), "save", id('5')));
  auto log = tree::oplog::OpLog::open(Local::path(game(), "log"));
  ASSERT_TRUE(log);
  auto head = log->head();
  // Both layers are checked before the entry is used: the call must have worked, and it must have
  // found an entry.
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->verb, "save");
  EXPECT_EQ((*head)->view.base, id('5'));
  const std::vector<std::pair<std::string, cas::Hash32>> branches = {{"main", id('1')}};
  EXPECT_EQ((*head)->view.branches, branches);
}

}  // namespace
}  // namespace tarnel::ossel
