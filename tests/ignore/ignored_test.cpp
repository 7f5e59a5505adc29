/*
 * Asks Ignored values about paths in scratch game folders and checks the answers against the
 * .gitignore files written there. Apart from the scan test, the files asked about are never
 * created: the verdict comes from the path text, the folder flag and the rules. leaves_out gives
 * the verdict of the rules alone; has agrees with it except for files handed to keep and the
 * folders above them, so true from has means the path is out of the game. What a value has read
 * stays fixed for its life, so changed rules show only in a value built afterwards.
 */
#include "ignore/ignored.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"
#include "workspace/journal/journal.h"

namespace tarnel::ignore {
namespace {

namespace fs = std::filesystem;

// A game folder with the given `.gitignore` files (folder -> text; the empty
// folder is the game folder itself).
class IgnoredTest : public ::testing::Test {
 protected:
  // The empty key works because an empty path joined with .gitignore is just .gitignore, at the
  // top of the game folder.
  void write_ignore_files(const std::map<std::string, std::string>& files) const {
    for (const auto& [folder, text] : files) game_.write(fs::path(folder) / ".gitignore", text);
  }
  fs::path folder() const { return game_.path(); }

  // GoogleTest builds a new fixture for each test, so rules written by one test never reach
  // another.
  testing::ScratchFolder game_;
};

struct PrecedenceCase {
  std::map<std::string, std::string> files;
  std::string path;
  bool left_out;
};

// Within one file the last matching line wins: keep.log matches both *.log and !keep.log, so
// swapping the two lines swaps the answer. Between files the deeper one wins, as long as no folder
// above the path stays left out: !deep/ in sub puts the folder sub/deep back, and a.png below it
// then comes through.
TEST_F(IgnoredTest, LaterLinesAndDeeperFilesDecide) {
  const PrecedenceCase cases[] = {
      {{{"", "*.log\n!keep.log\n"}}, "keep.log", false},
      {{{"", "!keep.log\n*.log\n"}}, "keep.log", true},
      {{{"", "*.log\n!keep.log\n"}}, "a/b/keep.log", false},
      // A folder left out cannot have anything put back below it.
      {{{"", "cache/\n!cache/keep.txt\n"}}, "cache/keep.txt", true},
      {{{"", "cache/\n"}, {"cache", "!keep.txt\n"}}, "cache/keep.txt", true},
      // A folder put back lets what is below it be decided on its own.
      {{{"", "cache/\n!cache/\n"}}, "cache/keep.txt", false},
      {{{"", "*\n!*/\n!*.cs\n"}}, "Scripts/Enemy.cs", false},
      {{{"", "*\n!*/\n!*.cs\n"}}, "Scripts/Enemy.txt", true},
      // A deeper file beats the game folder's, in both directions.
      {{{"", "*.tmp\n"}, {"sub", "!*.tmp\n"}}, "sub/a.tmp", false},
      {{{"", "*.tmp\n"}, {"sub", "!*.tmp\n"}}, "a.tmp", true},
      {{{"", "!*.png\n"}, {"sub", "*.png\n"}}, "sub/deep/a.png", true},
      {{{"", "/sub/deep/\n"}, {"sub", "!deep/\n"}}, "sub/deep/a.png", false},
      // Anchored rules are relative to their own file's folder.
      {{{"sub", "/out\n"}}, "sub/out", true},
      {{{"sub", "/out\n"}}, "sub/x/out", false},
      {{{"sub", "x/out\n"}}, "sub/x/out", true},
      {{{"sub", "x/out\n"}}, "x/out", false},
  };
  for (const PrecedenceCase& c : cases) {
    // Each case gets its own folder, since a .gitignore left from an earlier case would add its
    // rules to this one.
    testing::ScratchFolder game;
    for (const auto& [at, text] : c.files) game.write(fs::path(at) / ".gitignore", text);
    const Ignored ignored(game.path());
    EXPECT_EQ(ignored.leaves_out(c.path, false), c.left_out)
        << c.path << ", case #" << (&c - cases);
  }
}

TEST_F(IgnoredTest, EachFileIsReadOnceForTheValuesLife) {
  write_ignore_files({{"", "*.log\n"}});
  const Ignored before(folder());
  // These questions come before the files change, so even a value that reads a file only when
  // first asked has by now met the top file and the lack of one in sub. That lack must be
  // remembered too: sub/a.bak stays in the game after sub/.gitignore appears.
  ASSERT_FALSE(before.leaves_out("a.tmp", false));
  ASSERT_FALSE(before.leaves_out("sub/a.bak", false));
  write_ignore_files({{"", "*.tmp\n"}, {"sub", "*.bak\n"}});
  EXPECT_FALSE(before.leaves_out("a.tmp", false));
  EXPECT_FALSE(before.leaves_out("sub/a.bak", false));
  EXPECT_TRUE(before.leaves_out("a.log", false));

  const Ignored after(folder());
  EXPECT_TRUE(after.leaves_out("a.tmp", false));
  EXPECT_TRUE(after.leaves_out("sub/a.bak", false));
  EXPECT_FALSE(after.leaves_out("a.log", false));
}

// Lines given in memory stand in for the game folder's own file, and only
// for it: deeper files still count, and nothing is written.
TEST_F(IgnoredTest, LinesInMemoryStandInForTheTopFile) {
  write_ignore_files({{"", "*.log\n"}, {"sub", "!keep.tmp\n"}});
  const Ignored ignored(folder(), ".godot/\n*.tmp\n");
  EXPECT_TRUE(ignored.leaves_out(".godot", true));
  EXPECT_TRUE(ignored.leaves_out(".godot/editor/cache.bin", false));
  EXPECT_TRUE(ignored.leaves_out("a.tmp", false));
  EXPECT_FALSE(ignored.leaves_out("sub/keep.tmp", false));
  EXPECT_FALSE(ignored.leaves_out("a.log", false));
  EXPECT_FALSE(fs::exists(folder() / ".godot"));
  // Empty text still replaces the top file, so the *.log line on disk does not count and a.log
  // stays in.
  const Ignored none(folder(), "");
  EXPECT_FALSE(none.leaves_out("a.log", false));
}

// A path that steps out of the game folder must not bring in the rules of a
// folder outside it.
TEST(Ignored, NoRulesAreReadOutsideTheGameFolder) {
  // The scratch folder itself plays the outside: its * rule would leave out every path below if it
  // were read.
  testing::ScratchFolder outside;
  outside.write(".gitignore", "*\n");
  outside.write("game/x/.gitignore", "*\n");
  const Ignored ignored(outside / "game");
  // The last path goes down before it climbs out, so looking only for a leading .. would not catch
  // it.
  for (const char* path : {"../a", "../../a", "sub/../../a"}) {
    EXPECT_FALSE(ignored.leaves_out(path, false)) << path;
  }
  // Shows that rules inside the game folder are still read, so the answers above do not come from
  // reading nothing.
  EXPECT_TRUE(ignored.leaves_out("x/a", false));
}

TEST_F(IgnoredTest, KeptFilesAndTheirFoldersStayInTheGame) {
  write_ignore_files({{"", "Library/\n*.bak\n"}});
  Ignored ignored(folder());
  const std::vector<std::string> recorded = {"Library/Sub/keep.asset", "Assets/a.png",
                                             "Assets/old.bak"};
  ignored.keep(recorded);
  // The field has is the expected answer of Ignored::has: true means the path counts as ignored.
  struct Case {
    const char* path;
    bool is_folder;
    bool has;
  };
  // Keeping Library/Sub/keep.asset also brings back Library and Library/Sub as folders, or a walk
  // would never get down to the file. Nothing else in them comes back: Library/Sub/other and
  // Library/Other stay ignored.
  for (const Case& c :
       {Case{"Library", true, false}, Case{"Library/Sub", true, false},
        Case{"Library/Sub/keep.asset", false, false}, Case{"Library/Sub/other", false, true},
        Case{"Library/Other", true, true}, Case{"Assets/old.bak", false, false},
        Case{"Assets/new.bak", false, true}, Case{"Assets/a.png", false, false}}) {
    EXPECT_EQ(ignored.has(c.path, c.is_folder), c.has) << c.path;
  }
  // The rules themselves still leave them out.
  EXPECT_TRUE(ignored.leaves_out("Library", true));
  EXPECT_TRUE(ignored.leaves_out("Assets/old.bak", false));
}

// The journal's scan with the rules as its filter: without the recorded
// files kept, a recorded file in a left-out folder would be reported gone.
TEST_F(IgnoredTest, ScanReportsRecordedFilesThatRulesLeaveOut) {
  write_ignore_files({{"", "Library/\n*.log\n"}});
  for (const char* path :
       {"Assets/a.txt", "Library/keep.asset", "Library/junk", "debug.log", "old.log"}) {
    game_.write(path, "first");
  }
  workspace::journal::Journal journal(folder(), cas::Hash32());
  // The clock runs 60 seconds ahead, so files written just now look about a minute old to the
  // journal.
  journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
  // Library/junk and debug.log are left unrecorded on purpose: rules match both, so neither may
  // turn up in a scan.
  for (const char* path : {"Assets/a.txt", "Library/keep.asset", "old.log"}) {
    ASSERT_TRUE(journal.record_from_disk(path, cas::FileSpec()));
  }
  game_.write("Library/keep.asset", "changed since");

  Ignored unkept(folder());
  // The filter holds a reference, so the Ignored value must live for as long as the journal may
  // call it.
  journal.set_ignore(
      [&](std::string_view path, bool is_folder) { return unkept.has(path, is_folder); });
  auto lost = journal.scan();
  ASSERT_TRUE(lost);
  // Both files are still on disk; the filter hides them, and a recorded file that the scan does
  // not meet counts as deleted.
  EXPECT_EQ(lost->deleted, (std::vector<std::string>{"Library/keep.asset", "old.log"}));

  Ignored ignored(folder());
  ignored.keep(std::views::keys(journal.files()));
  journal.set_ignore(
      [&](std::string_view path, bool is_folder) { return ignored.has(path, is_folder); });
  auto scanned = journal.scan();
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->changed, (std::vector<std::string>{"Library/keep.asset"}));
  // old.log is kept and unchanged, so it is in no list, while .gitignore is on disk but was never
  // recorded.
  EXPECT_EQ(scanned->added, (std::vector<std::string>{".gitignore"}));
  EXPECT_TRUE(scanned->deleted.empty());
}

TEST_F(IgnoredTest, ThreadsSharingOneValueGetTheSameAnswers) {
  write_ignore_files(
      {{"", "*.tmp\n/Library/\n"}, {"Assets", "!keep.tmp\nGen*/\n"}, {"Assets/Deep", "*.png\n"}});
  std::vector<std::string> paths;
  // With i = 0 the first path ends in .tmp and is left out; with i = 1 it ends in .png and stays,
  // as the *.png rule holds only below Assets/Deep.
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    paths.push_back("Assets/Folder" + n + "/file" + n + (i % 3 == 0 ? ".tmp" : ".png"));
    paths.push_back("Assets/Deep/Gen" + n + "/x.txt");
    paths.push_back("Library/" + n);
    paths.push_back("Assets/Deep/" + n + ".png");
  }
  std::vector<bool> alone;
  {
    const Ignored ignored(folder());
    for (const std::string& path : paths) alone.push_back(ignored.leaves_out(path, false));
  }
  // A new value, so the threads start on one that has not been asked anything yet.
  const Ignored shared(folder());
  // Sized before the threads start and not resized after, so each thread appends to its own inner
  // vector without a lock.
  std::vector<std::vector<bool>> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < answers.size(); ++t) {
    // t is copied because the loop goes on changing it; the rest is shared by reference and
    // outlives the joins.
    threads.emplace_back([&, t] {
      // Nothing was kept, so has must agree with the leaves_out answers collected above.
      for (const std::string& path : paths) answers[t].push_back(shared.has(path, false));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<bool>& answer : answers) EXPECT_EQ(answer, alone);
}

}  // namespace
}  // namespace tarnel::ignore
