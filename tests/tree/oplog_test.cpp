/*
 * Tests the operation log, a folder with a head file that names the newest operation and an ops
 * folder with one file per record. Appending links the new operation to the current head and then
 * moves the head, so following previous from the head visits the whole history. The tests check
 * that layout, damage the head and the record files by hand, and let processes and threads append
 * at once to see that the chain neither forks nor loses a record.
 */
#include "tree/oplog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>

#include "support/scratch_folder.h"

namespace tarnel::tree::oplog {
namespace {

namespace fs = std::filesystem;

class OpLogTest : public ::testing::Test {
 protected:
  // Has to stay above dir_, whose initial value uses it; members are initialised in the order they
  // are declared.
  testing::ScratchFolder folder_;
  // A log in a folder that does not exist yet: opening makes its parents.
  fs::path dir_ = folder_.path() / "state" / "log";

  OpLog open_log() { return OpLog::open(dir_).value(); }


  // Replaces the head file directly, going round the log, to plant contents that the log itself
  // would not write.
  void write_head(const std::string& text) { std::ofstream(dir_ / "head", std::ios::binary) << text; }

};

View view_of(std::uint8_t main_fill) {
  cas::Hash32 main;
  main.bytes.fill(main_fill);
  return View::make(main, {{"main", main}});
}

TEST_F(OpLogTest, NewLogIsEmptyAndRecordsChain) {
  OpLog log = open_log();
  EXPECT_EQ(log.head().value(), std::nullopt);
  Op first = log.record("save", view_of(1)).value();
  EXPECT_EQ(first.previous, std::nullopt);
  Op second = log.record("ship", view_of(2)).value();
  EXPECT_EQ(second.previous, first.id);
  EXPECT_EQ(log.head().value()->id, second.id);
  std::ifstream in(dir_ / "head", std::ios::binary);
  std::string head((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(head, second.id.to_hex() + "\n");
  EXPECT_EQ(log.read(first.id).value(), first);
  // The first two hex digits of the id name a subfolder, the other 62 the file in it.
  EXPECT_TRUE(fs::exists(dir_ / "ops" / first.id.to_hex().substr(0, 2) / first.id.to_hex().substr(2)));
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(OpLogTest, HeadFileMustNameAnOperation) {
  OpLog log = open_log();
  Op op = log.record("save", view_of(1)).value();
  std::string hex = op.id.to_hex();
  // The log writes lower-case digits, but a head in upper case must be read as the same id.
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  write_head(upper + "\n");
  EXPECT_EQ(log.head_id().value(), op.id);
  // In turn: no newline at the end, one too many, a letter that is not a hex digit, and an empty
  // file. The last is damage too and must not pass for a new log without operations.
  for (const std::string& bad : {hex, hex + "\n\n", "g" + hex.substr(1) + "\n", std::string()}) {
    write_head(bad);
    auto id = log.head_id();
    ASSERT_FALSE(id.has_value()) << bad;
    EXPECT_EQ(id.error(), TreeError::corrupt("the log's head does not name an operation"));
  }
}

TEST_F(OpLogTest, MissingAndForeignRecordsAreReported) {
  OpLog log = open_log();
  Op op = log.record("save", view_of(1)).value();
  cas::Hash32 unknown;
  unknown.bytes.fill(0x42);
  EXPECT_EQ(log.read(unknown).error(), TreeError::missing(unknown));
  // A valid record stored under another record's name.
  Op other = Op::make(std::nullopt, 9, "other", 0, std::nullopt, view_of(3)).value();
  auto other_bytes = other.encode().value();
  fs::path file = dir_ / "ops" / op.id.to_hex().substr(0, 2) / op.id.to_hex().substr(2);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(other_bytes.data()), static_cast<std::streamsize>(other_bytes.size()));
  EXPECT_EQ(log.read(op.id).error(), TreeError::mismatch(op.id));
}

// Two processes append at once; every record lands and the chain holds.
TEST_F(OpLogTest, ConcurrentProcessesKeepOneChain) {
  constexpr int kPerProcess = 40;
  // Creates the log's folders before the fork, so the children compete over appending and not over
  // setting up.
  open_log();
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto log = OpLog::open(dir_);
      for (int i = 0; log && i < kPerProcess; ++i) {
        // The child leaves through _exit so that it does not run the rest of the test, or the exit
        // handlers inherited from its parent, a second time. Status 2 means an append failed, 1
        // that the log did not open.
        if (!log->record("save", view_of(static_cast<std::uint8_t>(i)))) _exit(2);
      }
      _exit(log ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  OpLog log = open_log();
  std::set<cas::Hash32> seen;
  std::optional<OpId> at = log.head_id().value();
  while (at) {
    Op op = log.read(*at).value();
    // An id that is already in the set would mean that the chain runs in a circle, and this loop
    // would not end by itself.
    EXPECT_TRUE(seen.insert(op.id).second);
    if (op.previous) {
      // Times may not go backwards along the chain, even where neighbouring records come from
      // different processes.
      EXPECT_GE(op.time, log.read(*op.previous)->time);
    }
    at = op.previous;
  }
  // Had two appends read the same head, one of their records would be on disk but off the chain,
  // and the walk would find fewer than 2 * 40 = 80.
  EXPECT_EQ(seen.size(), 2u * kPerProcess);
}

// Threads of one process exclude each other too: each append opens the
// lock file anew, and flock locks belong to the open file.
TEST_F(OpLogTest, ConcurrentThreadsKeepOneChain) {
  constexpr int kPerThread = 25;
  open_log();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      auto log = OpLog::open(dir_);
      // If the log does not open, the loop is skipped and nothing is added to failures; the
      // missing records then show in the length check at the end.
      for (int i = 0; log && i < kPerThread; ++i) {
        if (!log->record("save", view_of(static_cast<std::uint8_t>(i)))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  OpLog log = open_log();
  std::size_t length = 0;
  // Counts the chain from the newest record to the first, which has no previous; 4 threads with 25
  // appends each must give 100.
  for (std::optional<OpId> at = log.head_id().value(); at; at = log.read(*at)->previous) ++length;
  EXPECT_EQ(length, 4u * kPerThread);
}

}  // namespace
}  // namespace tarnel::tree::oplog
