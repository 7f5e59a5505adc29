// The command line on a disk that is full or takes no writes: every command
// on a game says what ran out, naming the folder, and keeps the system's
// own words for the details.

#include <gtest/gtest.h>

#include <string>

#include "support/built_paths.h"
#include "support/mounted_volume.h"
#include "support/tarnel_program.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

TEST(FullDiskProgram, CommandsOnAGameSayTheDiskIsFullOrTakesNoChanges) {
  TARNEL_REQUIRE_TOOL("git");
  testing::TarnelGame game{testing::tarnel_program()};
  // first_line is matched as the start of the error output. The read-only text stops at the
  // opening quote because the path after it differs from run to run.
  struct Case {
    const char* name;
    bool read_only;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {"full", false, "There is not enough room on this computer's disk."},
      {"read-only", true, "Tarnel cannot write to \""},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"who"}, {"save", "-m", "Some notes"}, {"catch-up"}}) {
      SCOPED_TRACE(std::string(c.name) + ": tarnel " + args.front());
      // Each of the six pairs of case and command gets a volume of 8 MiB (8 * 1048576 bytes), so
      // one command's leftovers cannot change what the next one meets.
      TARNEL_REQUIRE_SMALL_TMPFS(volume, 8 * 1048576);
      const std::string mount = testing::shell_quote(volume->path().string());
      // The clone, the identity and the unsaved file have to be in place before the disk is filled
      // or remounted, since none of them could be written afterwards.
      game.sandbox().sh(volume->path(),
                        "git clone -q " + testing::shell_quote(game.remote().string()) +
                            " ana && cd ana && "
                            "git config user.name Ana && git config user.email ana@example.com && "
                            "echo notes > notes.txt");
      const fs::path ana = volume->path() / "ana";
      if (c.read_only) {
        game.sandbox().sh(volume->path(), "mount -o remount,ro " + mount);
      } else {
        volume->leave_room(0);
      }
      Ran ran = game.run(args, ana);
      EXPECT_NE(ran.status, std::optional<int>(0)) << ran.out << ran.err;
      EXPECT_TRUE(ran.err.starts_with(c.first_line)) << ran.err;
      EXPECT_NE(ran.err.find(ana.string()), std::string::npos) << ran.err;
      // Git failing on a disk must not be passed on as a network failure, so both streams are
      // searched for that message.
      EXPECT_EQ(ran.err.find("Could not reach GitHub"), std::string::npos) << ran.err;
      EXPECT_EQ(ran.out.find("Could not reach GitHub"), std::string::npos) << ran.out;
      // The expectations above do not end the test when they fail, so the volume is made writable
      // again after a failed check too.
      if (c.read_only) game.sandbox().sh(volume->path(), "mount -o remount,rw " + mount);
    }
  }
}

}  // namespace
}  // namespace tarnel::cli
