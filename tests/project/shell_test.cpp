/*
 * Checks quoting for the shell, running a command line with a time limit, and formatting many
 * paths in batches. The commands are real ones run in a scratch folder, and some leave files there
 * (process ids, argument counts) that the test reads afterwards to see what happened inside the
 * shell.
 */
#include "project/shell.h"

#include <gtest/gtest.h>

#include "support/git_sandbox.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShellQuote, SingleQuotesWithQuotesEscaped) {
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is added
  // and a new quote is opened: 'it' then \' then 's'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a b$c"), "'a b$c'");
}

TEST(RunShell, PassesByExitCodeAndSaysBothOutputs) {
  testing::ScratchFolder folder;
  struct Case {
    std::string line;
    bool passed;
    std::string text;
  };
  // The final newline is taken off the output, and a byte that is not UTF-8 becomes U+FFFD.
  // Writing to the error output is no failure, while a shell ended by a signal is one. The folder
  // is made canonical because pwd may print a path with its links resolved.
  const Case cases[] = {
      {"echo fine", true, "fine"},
      {"echo oops >&2", true, "oops"},
      {"echo out; echo err >&2; exit 2", false, "out\nerr"},
      {"exit 1", false, ""},
      {"printf '\\377 bad'", true, "\uFFFD bad"},
      {"pwd", true, fs::canonical(folder.path()).string()},
      {"kill -9 $$", false, ""},
  };
  for (const Case& c : cases) {
    ShellOutcome outcome = run_shell(c.line, folder.path(), 60s);
    EXPECT_EQ(outcome.passed, c.passed) << c.line;
    EXPECT_EQ(outcome.text, c.text) << c.line;
  }
}

TEST(RunShell, APipelinePastItsLimitIsEndedWithItsWholeGroup) {
  testing::ScratchFolder folder;
  // The first $! is the id of cat, the last process of the background pipeline, and the second is
  // that of "sleep 61". The last pipeline holds the shell in the foreground beyond the one second
  // allowed.
  ShellOutcome outcome = run_shell(
      "echo started; sleep 60 | cat & echo $! > pids; sleep 61 & echo $! >> pids; sleep 60 | sleep 62",
      folder.path(), 1s);
  EXPECT_FALSE(outcome.passed);
  // Output from before the limit is kept, with the notice on a line of its own.
  EXPECT_EQ(outcome.text, "started\nTimed out.");
  std::string pids = testing::read_file_text(folder / "pids");
  std::size_t feed = pids.find('\n');
  ASSERT_NE(feed, std::string::npos);
  for (int pid : {std::stoi(pids.substr(0, feed)), std::stoi(pids.substr(feed + 1))}) {
    EXPECT_FALSE(testing::process_still_running(pid)) << pid;
  }

  ShellOutcome silent = run_shell("sleep 60", folder.path(), 300ms);
  EXPECT_EQ(silent.text, "Timed out.");
}

TEST(FormatPaths, BatchesOfFortyAndFailuresJoined) {
  testing::ScratchFolder folder;
  std::vector<std::string> paths;
  for (int i = 0; i < 95; ++i) paths.push_back("src/f" + std::to_string(i) + " it's.lua");
  // The paths are added after the command, so f receives them as arguments and $# counts them: 95
  // paths make 40, 40 and 15. Each path holds a space and a quote, so bad quoting would break the
  // counts.
  Formatter counting{Format{"f() { echo $# >> runs; }; f", {}, std::nullopt}, std::nullopt};
  FormatOutcome outcome = format_paths(folder.path(), counting, paths);
  EXPECT_TRUE(outcome.ran);
  EXPECT_TRUE(outcome.clean);
  EXPECT_EQ(testing::read_file_text(folder / "runs"), "40\n40\n15\n");

  // The two batches of 40 fail without a word and only the last prints, so silent failures must
  // add no blank lines to the joined text.
  Formatter failing{Format{"f() { [ $# -gt 20 ] && exit 1; echo \"bad $#\"; exit 1; }; f", {}, std::nullopt},
                    std::nullopt};
  outcome = format_paths(folder.path(), failing, paths);
  EXPECT_FALSE(outcome.clean);
  EXPECT_EQ(outcome.failures, "bad 15");

  EXPECT_FALSE(format_paths(folder.path(), std::nullopt, paths).ran);
  EXPECT_FALSE(format_paths(folder.path(), counting, {}).ran);
  Formatter missing_tool{Format{"true", {}, std::nullopt}, "no-such-formatter-here"};
  FormatOutcome skipped = format_paths(folder.path(), missing_tool, paths);
  EXPECT_FALSE(skipped.ran);
  // A skipped run still reports clean, so a caller has to look at ran as well.
  EXPECT_TRUE(skipped.clean);
}

}  // namespace
}  // namespace tarnel::project
