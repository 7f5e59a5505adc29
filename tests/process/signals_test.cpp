// A program told to end by a signal ends every child group it started,
// removes its private temporary folders and ends by that signal. The
// program here is the signal probe, which cleans up as tarnel does.

#include "process/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::process {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProgram;

// The child shell says who it is; PROBE_FOLDER is the probe's private
// temporary folder.
constexpr std::string_view kSayWhoRuns =
    "test -d \"$PROBE_FOLDER\" && echo $$ > started.new && mv started.new started; ";

class EndingOnSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_folder());
    env_.set("TMPDIR", temp_folder().string());
  }

  fs::path temp_folder() const { return scratch_ / "tmp"; }

  Command probe(const std::string& line) const {
    Command command;
    command.program = TARNEL_SIGNAL_PROBE;
    command.args = {"run", line};
    command.in_folder(scratch_.path());
    return command;
  }

  // The group of the probe's child, once it has started.
  std::optional<int> started_group() const {
    if (!testing::wait_for_file(scratch_ / "started")) return std::nullopt;
    int shell = 0;
    std::ifstream(scratch_ / "started") >> shell;
    fs::remove(scratch_ / "started");
    return testing::group_of(shell);
  }

  std::string said() const {
    auto bytes = scratch_.read("said");
    return {bytes.begin(), bytes.end()};
  }

  testing::ScratchFolder scratch_;
  testing::ScopedEnv env_;
};

TEST_F(EndingOnSignals, EndsEveryChildGroupRemovesTheFoldersAndEndsByTheSignal) {
  struct Case {
    int signal;
    std::string_view before;  // what the child shell does before its background job
  };
  const Case cases[] = {
      {SIGINT, ""},
      {SIGTERM, ""},
      {SIGHUP, ""},
      // A group that ignores SIGTERM is killed after the grace.
      {SIGINT, "trap '' TERM; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << strsignal(c.signal) << ", " << c.before);
    const std::string line =
        std::string(c.before) + "sleep 60 & " + std::string(kSayWhoRuns) + "wait";
    BackgroundProgram program(probe(line), scratch_ / "said");
    auto group = started_group();
    ASSERT_TRUE(group.has_value()) << said();
    ASSERT_FALSE(fs::is_empty(temp_folder()));

    program.signal(c.signal);
    auto ended = program.wait();
    ASSERT_TRUE(ended.has_value()) << "the program did not end";
    EXPECT_EQ(ended->signal(), c.signal) << said();
    EXPECT_FALSE(testing::group_still_running(*group));
    EXPECT_TRUE(fs::is_empty(temp_folder()));
  }
}

// Under nohup, or as a background job of a script, a signal is ignored from
// the start; it must stay ignored.
TEST_F(EndingOnSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const std::string line =
      std::string(kSayWhoRuns) + "while [ ! -e go ]; do sleep 0.05; done; exit 0";
  Command command = shell("trap '' HUP; exec \"$0\" \"$@\"");
  command.arg(TARNEL_SIGNAL_PROBE).arg("run").arg(line).in_folder(scratch_.path());
  BackgroundProgram program(command, scratch_ / "said");
  ASSERT_TRUE(started_group().has_value()) << said();

  program.signal(SIGHUP);
  scratch_.write("go", "");
  auto ended = program.wait();
  ASSERT_TRUE(ended.has_value()) << "the program did not end";
  EXPECT_EQ(ended->code(), 0) << said();
  EXPECT_TRUE(fs::is_empty(temp_folder()));
}

}  // namespace
}  // namespace tarnel::process
