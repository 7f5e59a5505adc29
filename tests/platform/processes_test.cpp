/*
 * Checks two lookups over running processes: whether another process has a given file open, and
 * whether a program of a given name is working in or below a given folder. Both tests start a real
 * child through one helper, which returns once the child has the file open, so the first lookup
 * needs no polling. The second lookup goes by the program's name, which changes a moment later
 * when the shell turns into sleep, so that test polls until then.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/unique_fd.h"
#include "process/process.h"
#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that has `file` open for reading once this returns, then sleeps
// in `folder` until it is dropped.
process::Child holding_open(const fs::path& file, const fs::path& folder) {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // The path reaches the script as $0 and so needs no quoting of its own. Descriptor 3 stays open
  // across the exec, so sleep goes on holding the file.
  process::Command command = process::shell("exec 3<\"$0\"; echo ready; exec sleep 600");
  command.arg(file.string()).in_folder(folder);
  auto child = process::Child::start(command, nothing.get(), write_end.get(), nothing.get());
  EXPECT_TRUE(child.has_value());
  // With this process's copy of the write end gone, a child that dies early makes the read below
  // end with 0 instead of blocking for good.
  write_end.reset();
  char said[6] = {};
  EXPECT_EQ(::read(read_end.get(), said, sizeof said), 6);  // "ready\n": the file is open
  return std::move(*child);
}

TEST(Processes, AFileIsOpenElsewhereOnlyWhileAnotherProcessHasItOpen) {
  testing::ScratchFolder folder;
  const fs::path file = folder / "index.lock";
  folder.write("index.lock", "");
  EXPECT_FALSE(open_elsewhere(file));
  {
    UniqueFd own(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(open_elsewhere(file)) << "this process's own descriptors do not count";
  }
  {
    process::Child child = holding_open(file, folder.path());
    EXPECT_TRUE(open_elsewhere(file));
    // Another name of the same file counts as well.
    fs::create_hard_link(file, folder / "other name");
    EXPECT_TRUE(open_elsewhere(folder / "other name"));
    EXPECT_FALSE(open_elsewhere(folder / "missing"));
  }
}

TEST(Processes, AProgramRunsInAFolderWhenItsWorkingFolderIsThereOrBelow) {
  testing::ScratchFolder folder;
  fs::create_directories(folder / "game" / "levels");
  folder.write("file", "");
  process::Child child = holding_open(folder / "file", folder / "game" / "levels");
  // The child becomes "sleep" once its shell has replaced itself.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!running_in("sleep", folder / "game") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(running_in("sleep", folder / "game"));
  EXPECT_TRUE(running_in("sleep", folder / "game" / "levels"));
  EXPECT_TRUE(running_in("sleep", (folder / "game").string() + "/"));
  EXPECT_FALSE(running_in("sleep", folder / "game" / "levels" / "deeper"));
  EXPECT_FALSE(running_in("sleep", (folder / "game").string() + "s"));
  // The child is in this folder, but under another program's name.
  EXPECT_FALSE(running_in("git", folder / "game"));
}

}  // namespace
}  // namespace tarnel::platform
