/*
 * Runs real shell children and compares what the library reports about them with output worked out
 * here. Most tests go through run, which feeds input and applies limits and a watcher, or through
 * capture_apart, which takes just a command and a time limit; several put the same case to both.
 * Later tests use the handles directly: Child with wait_until, stop and wait, then Begun runs and
 * Alongside work, including what happens when one is dropped unfinished. Timing is real, so each
 * limit is set well apart from the sleeps in its script, and the descriptor and pid checks read
 * /proc.
 */
#include "process/process.h"

#include "process/alongside.h"
#include "process/begun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>

#include "support/sample_data.h"
#include "support/scoped_env.h"
#include "support/test_data.h"
#include "temp/temp.h"

namespace tarnel::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passes everything on to capture_watched, with defaults so that a test names just the parts it is
// about.
std::expected<Captured, std::error_code> run(const Command& command,
                                             std::optional<std::string_view> input = std::nullopt,
                                             Limits limits = {}, Watch watch = {}) {
  return capture_watched(command, input, limits, watch);
}

// Builds the text that "seq 1 last" prints: seq_output(3) gives "1\n2\n3\n". A last below 1 gives
// an empty string.
std::string seq_output(int last) {
  std::string text;
  for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\n";
  return text;
}

// The whole line stays one argument after -c, so the shell and not the library splits "a; b" into
// two commands.
TEST(Shell, BuildsTheShellCommandWithoutRunningIt) {
  Command command = shell("a; b");
  EXPECT_EQ(command.program, "/bin/sh");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-c", "a; b"}));
}

// Both ways of capturing report exit codes and signals alike.
TEST(Capture, ExitCodesSignalsAndSeparateStreams) {
  struct Case {
    const char* line;
    // Empty when a signal ended the child, as with kill -9 $$, where there is no exit code to
    // report.
    std::optional<std::int32_t> code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", 0, "out", "err"},
      {"echo partial; exit 3", 3, "partial\n", ""},
      {"kill -9 $$", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto watched = run(shell(c.line));
    auto apart = capture_apart(shell(c.line), 30s);
    // Pointers let one set of checks run on both results without copying them.
    for (auto* result : {&watched, &apart}) {
      ASSERT_TRUE(result->has_value()) << result->error().message();
      EXPECT_EQ((*result)->exit_code, c.code);
      EXPECT_FALSE((*result)->timed_out);
      EXPECT_EQ((*result)->stdout_bytes, c.out);
      EXPECT_EQ((*result)->stderr_bytes, c.err);
    }
  }
}

TEST(Capture, StartFailuresAreTheSystemsError) {
  Command missing;
  missing.program = "/nonexistent-tarnel/prog";
  EXPECT_EQ(run(missing).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(capture_apart(missing, 1s).error(), std::errc::no_such_file_or_directory);

  // A name without a slash is looked up on the PATH, a different route to the same error as the
  // full path above.
  Command bare;
  bare.program = "no-such-program-tarnel";
  EXPECT_EQ(run(bare).error(), std::errc::no_such_file_or_directory);

  // The program exists here and the folder does not, so the failure must come from changing
  // folder. Which error is reported is left open.
  Command elsewhere = shell("true");
  elsewhere.in_folder("/nonexistent-tarnel");
  EXPECT_FALSE(run(elsewhere).has_value());
}

TEST(Capture, FolderEnvironmentAndProgramSearch) {
  auto dir = temp::TempDir::create("tarnel-test-proc-");
  ASSERT_TRUE(dir.has_value());
  fs::path bin = dir->path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "hello") << "#!/bin/sh\necho hello from $0\n";
  fs::permissions(bin / "hello", fs::perms::owner_all);

  // Each command prints one line of the expected text. The grep counts entries for TARNEL_X, so a
  // variable passed twice would show as 2 even though the shell's own value looked right.
  Command command = shell(
      "pwd; echo \"$TARNEL_X\"; echo \"${TARNEL_GONE-unset}\"; env | grep -c ^TARNEL_X=; hello");
  // The order of these calls is what is tested: the last one for a name wins. TARNEL_X is set,
  // removed and set again, so it ends as "second"; TARNEL_GONE ends removed, so the shell falls
  // back to "unset".
  command.in_folder(dir->path())
      .set_env("TARNEL_X", "first")
      .remove_env("TARNEL_X")
      .set_env("TARNEL_X", "second")
      .set_env("TARNEL_GONE", "x")
      .remove_env("TARNEL_GONE")
      .set_env("PATH", bin.string() + ":/usr/bin:/bin");
  auto result = run(command);
  ASSERT_TRUE(result.has_value());
  // The path is resolved first, because pwd in the child reports the real folder even when the
  // temporary folder is reached through a symbolic link.
  EXPECT_EQ(result->stdout_bytes, fs::canonical(dir->path()).string() +
                                      "\nsecond\nunset\n1\nhello from " + (bin / "hello").string() +
                                      "\n");

  // Here no shell does the lookup: "hello" must be found on the PATH set for the command, not on
  // this process's own. That PATH holds just bin, which is enough because the script names /bin/sh
  // in full and echo is built in.
  Command direct;
  direct.program = "hello";
  direct.set_env("PATH", bin.string());
  auto found = run(direct);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->stdout_bytes, "hello from " + (bin / "hello").string() + "\n");
}

// Descriptors this process holds without close-on-exec, which any child
// inherits (some come from whoever started the test).
std::set<std::string> inheritable_descriptors() {
  std::set<std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    // Gives -1 for a descriptor that has been closed since it was listed; such an entry is
    // skipped.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(entry.path().filename().string());
  }
  return fds;
}

TEST(Capture, ChildGetsNoDescriptorOfOurs) {
  // Taken before any child starts, so a descriptor the library opens later and lets through is not
  // in the set.
  std::set<std::string> allowed = inheritable_descriptors();
  allowed.insert({"0", "1", "2"});
  for (bool apart : {false, true}) {
    // The shell's descriptors, listed by a program of its own so that the
    // lister's open folder is not among them.
    Command list = shell("ls /proc/$$/fd");
    // The watched run gets input so that its input pipe exists too and could leak.
    auto result = apart ? capture_apart(list, 30s) : run(list, "input");
    ASSERT_TRUE(result.has_value());
    std::istringstream lines(result->stdout_bytes);
    std::string fd;
    int count = 0;
    while (std::getline(lines, fd)) {
      EXPECT_TRUE(allowed.count(fd)) << "descriptor " << fd << " leaked into the child";
      ++count;
    }
    // Without this, an empty listing would pass, since the loop above would have checked nothing.
    EXPECT_GE(count, 3);
  }
}

// The child writes about 1.29 million bytes to stdout and only then 588,895 to stderr, far more
// than a pipe holds by default. If the streams were read only after the child ended, it would
// block on a full pipe and not end.
TEST(Watched, LargeOutputOnBothStreamsWhileTheChildRuns) {
  auto result = run(shell("seq 1 200000; seq 1 100000 >&2"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, seq_output(200000));
  EXPECT_EQ(result->stderr_bytes, seq_output(100000));
}

// cat copies as it reads, so three mebibytes pass only if writing and reading take turns; writing
// all the input first would leave both sides blocked. cat exits at end of input, so exit code 0
// also shows that the pipe was closed.
TEST(Watched, InputIsWrittenWholeAndThenClosed) {
  auto input = testing::sample_bytes(testing::SampleKind::Random, 3 << 20, 11);
  std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  for (Limits limits : {Limits{}, Limits{30s, std::nullopt}}) {
    auto result = run(Command{"cat", {}, {}, {}}, bytes, limits);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(result->stdout_bytes == bytes);
  }
}

// Without care, the unread input's write raises SIGPIPE and ends this
// process: the test binary keeps the default action for it.
TEST(Watched, ChildThatDoesNotReadItsInputDoesNoHarm) {
  // signal returns the previous handler, so this both sets the default action and asserts that it
  // was already in force.
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  // Eight mebibytes do not fit in a pipe's default buffer, so part of the input is still unwritten
  // when the child exits.
  std::string input(8 << 20, 'x');
  for (int i = 0; i < 4; ++i) {
    auto result = run(shell("exit 4"), input);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 4);
  }
  // This child reads a little and then exits, so the pipe breaks in the middle of the input; what
  // it printed must still arrive.
  auto partial = run(shell("head -c 5"), input, Limits{30s, std::nullopt});
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->stdout_bytes, "xxxxx");
}

TEST(Watched, TimeLimitStopsTheChild) {
  auto result = run(shell("echo started; sleep 30"), std::nullopt, Limits{300ms, std::nullopt});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->exit_code, std::nullopt);

  // The sleep runs in the background because a shell handles a trap during wait at once, but puts
  // it off until a foreground command ends. The child therefore exits by itself with 7, and the
  // result carries both that code and the timeout mark.
  auto caught = run(shell("trap 'exit 7' TERM; echo started; sleep 30 & wait"), std::nullopt,
                    Limits{300ms, std::nullopt});
  ASSERT_TRUE(caught.has_value());
  EXPECT_TRUE(caught->timed_out);
  EXPECT_EQ(caught->exit_code, 7);
}

// An ignored signal stays ignored in programs the shell starts, so sleep ignores SIGTERM as well
// and the run can end early only by SIGKILL. That leaves no exit code.
TEST(Watched, ChildIgnoringSigtermIsKilledAfterTheGracePeriod) {
  auto result =
      run(shell("trap '' TERM; echo started; sleep 30"), std::nullopt, Limits{200ms, std::nullopt});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->exit_code, std::nullopt);
}

TEST(Watched, QuietLimitStopsOnlyASilentChild) {
  // The gaps between lines are about 0.1 s, far below the 3 s of silence allowed.
  auto talking = run(shell("for i in 1 2 3 4 5; do echo $i; sleep 0.1; done"), std::nullopt,
                     Limits{std::nullopt, 3s});
  ASSERT_TRUE(talking.has_value());
  EXPECT_FALSE(talking->timed_out);
  EXPECT_EQ(talking->exit_code, 0);
  EXPECT_EQ(talking->stdout_bytes, "1\n2\n3\n4\n5\n");

  // One line and then silence: the 300 ms limit ends the run, and the line printed before it is
  // kept.
  auto silent = run(shell("echo once; sleep 30"), std::nullopt, Limits{std::nullopt, 300ms});
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(silent->timed_out);
  EXPECT_EQ(silent->stdout_bytes, "once\n");
}

TEST(Watched, WatcherSeesGrowingOutputAndTheCompleteOutputLast) {
  // Holds copies, because the views handed to the watcher need not stay valid after the call.
  std::vector<std::pair<std::string, std::string>> seen;
  // An interval of 20 ms against a new line every 100 ms leaves room for several calls with
  // partial output.
  Watch watch{[&](std::string_view out, std::string_view err) { seen.emplace_back(out, err); },
              20ms};
  auto result = run(shell("for i in 1 2 3 4 5 6; do echo $i; echo e$i >&2; sleep 0.1; done"),
                    std::nullopt, {}, watch);
  ASSERT_TRUE(result.has_value());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back().first, result->stdout_bytes);
  EXPECT_EQ(seen.back().second, result->stderr_bytes);
  bool saw_partial = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each view must be a prefix of the final text, so output may grow at its end but not change
    // or lose its start.
    EXPECT_TRUE(result->stdout_bytes.starts_with(seen[i].first));
    EXPECT_TRUE(result->stderr_bytes.starts_with(seen[i].second));
    if (i > 0) {
      EXPECT_GE(seen[i].first.size(), seen[i - 1].first.size());
    }
    // True once some call saw part of the output: not empty, yet shorter than the whole.
    saw_partial |= !seen[i].first.empty() && seen[i].first.size() < result->stdout_bytes.size();
  }
  EXPECT_TRUE(saw_partial);
}

TEST(Apart, KeepsTheLastFourMebibytesAndRemovesItsFolder) {
  auto base = temp::TempDir::create("tarnel-test-apart-");
  ASSERT_TRUE(base.has_value());
  testing::ScopedEnv env;
  // Set after base was made, so folders that capture_apart creates from here on land inside base,
  // where the last check can see whether any is left.
  env.set("TMPDIR", base->path().string());

  auto result = capture_apart(shell("seq 1 1500000; echo tail >&2"), 60s);
  ASSERT_TRUE(result.has_value());
  // The text is 10,888,896 bytes, of which the last 4,194,304 are kept, so the first 6,694,592
  // must be gone.
  std::string all = seq_output(1500000);
  ASSERT_GT(all.size(), 10u << 20);
  EXPECT_EQ(result->stdout_bytes.size(), 4u << 20);
  EXPECT_TRUE(result->stdout_bytes == all.substr(all.size() - (4u << 20)));
  EXPECT_EQ(result->stderr_bytes, "tail\n");

  auto stopped = capture_apart(shell("echo started; sleep 30"), 300ms);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->timed_out);
  EXPECT_EQ(stopped->stdout_bytes, "started\n");
  // Covers both runs above, the one that ended by itself and the one stopped at its limit.
  EXPECT_TRUE(fs::is_empty(base->path()));
}

// cat ends at once with nothing read. Had it inherited an open terminal or pipe, it could wait
// there until the limit.
TEST(Apart, StandardInputIsTheNullDevice) {
  auto result = capture_apart(Command{"cat", {}, {}, {}}, 30s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->stdout_bytes, "");
}

// Signal 0 delivers nothing and just asks whether the pid can be signalled.
bool process_is_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie nobody has reaped yet has ended too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold a ")", so the last one is searched
  // for; the state letter follows it after one space. In "123 (sh) Z 1" the parenthesis is at
  // index 7 and the Z at 9. If the entry vanished before it was read, the line is empty and the
  // answer is false.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls for about five seconds, since a killed process may take a moment to end and be reaped by
// whoever inherits it.
bool becomes_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_is_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A stop ends the whole tree: a grandchild in the background, even one that
// ignores SIGTERM, must not live on and act later.
TEST(ProcessTree, StopEndsGrandchildren) {
  auto dir = temp::TempDir::create("tarnel-test-tree-");
  ASSERT_TRUE(dir.has_value());
  struct Case {
    const char* name;
    const char* trap;
    bool apart;
  };
  const Case cases[] = {
      {"watched", "", false},
      {"apart", "", true},
      {"ignores-term", "trap '' TERM; ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path late_file = dir->path() / (std::string(c.name) + ".late");
    fs::path pid_file = dir->path() / (std::string(c.name) + ".pid");
    // The parentheses make a background subshell, the grandchild, whose pid $! gives. It would
    // create the .late file after one second, while wait keeps the shell alive until the 300 ms
    // limit stops it.
    std::string line = std::string("(") + c.trap + "sleep 1; touch '" + late_file.string() +
                       "') & echo $! > '" + pid_file.string() + "'; wait";
    auto result = c.apart ? capture_apart(shell(line), 300ms)
                          : run(shell(line), std::nullopt, Limits{300ms, std::nullopt});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timed_out);
    pid_t grandchild = static_cast<pid_t>(std::stol(testing::read_file_text(pid_file)));
    EXPECT_TRUE(becomes_gone(grandchild));
  }
  // Longer than the grandchildren's one second, so a survivor would have created its file by now.
  std::this_thread::sleep_for(1500ms);
  for (const Case& c : cases) {
    EXPECT_FALSE(fs::exists(dir->path() / (std::string(c.name) + ".late"))) << c.name;
  }
}

// A process of another session is out of the stop's reach and may hold the
// output open long after: the run still ends at its limit, with what was
// written before it.
TEST(ProcessTree, TimeLimitDoesNotWaitForAnOutsiderHoldingTheOutput) {
  auto dir = temp::TempDir::create("tarnel-test-outsider-");
  ASSERT_TRUE(dir.has_value());
  fs::path pid_file = dir->path() / "outsider.pid";
  // The single quotes leave $$ to the inner shell, and exec keeps its pid, so the file names the
  // very sleep that holds both output pipes.
  std::string line = "setsid sh -c 'echo $$ > \"" + pid_file.string() +
                     "\"; exec sleep 30' & echo started; echo said >&2; sleep 30";
  auto begun = Clock::now();
  auto result = run(shell(line), std::nullopt, Limits{300ms, std::nullopt});
  auto took = Clock::now() - begun;
  std::string outsider;
  // The redirection creates the file before echo fills it, so the loop waits for the newline that
  // shows the pid is complete.
  for (int i = 0; i < 500 && outsider.find('\n') == std::string::npos; ++i) {
    if (fs::exists(pid_file)) outsider = testing::read_file_text(pid_file);
    if (outsider.find('\n') == std::string::npos) std::this_thread::sleep_for(10ms);
  }
  // Done before the assertions, because a failed ASSERT returns from the test and would leave the
  // outsider running.
  if (outsider.find('\n') != std::string::npos) ::kill(static_cast<pid_t>(std::stol(outsider)), SIGKILL);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->stdout_bytes, "started\n");
  EXPECT_EQ(result->stderr_bytes, "said\n");
  // Far above the 300 ms limit and far below the 30 s the outsider would hold the pipes.
  EXPECT_LT(took, 10s);
}

TEST(ChildHandle, WaitUntilAnswersStillRunningThenStopEndsIt) {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  auto child = Child::start(shell("sleep 30"), null_fd, null_fd, null_fd);
  ::close(null_fd);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(child->running());

  // The result has two layers: the outer says whether waiting worked, the inner is empty while the
  // child still runs.
  auto early = wait_until(*child, Clock::now() + 50ms);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());

  auto stopped = stop(*child);
  ASSERT_TRUE(stopped.has_value());
  // sleep has no handler for SIGTERM, so the polite signal is enough and is what the status
  // reports.
  EXPECT_EQ(stopped->signal(), SIGTERM);
  EXPECT_EQ(stopped->code(), std::nullopt);
  EXPECT_FALSE(child->running());
  // Asking again gives the same status without touching the reaped pid.
  EXPECT_EQ(wait(*child)->raw, stopped->raw);
}

TEST(ChildHandle, DroppedChildIsKilledAndReaped) {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Declared outside the block so that the pid outlives the handle whose destructor is tested.
  pid_t pid;
  {
    auto child = Child::start(shell("sleep 30"), null_fd, null_fd, null_fd);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  ::close(null_fd);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, so not even a zombie is left
}

// Begun runs go on side by side: the first waits for a file that only the
// second writes, so a begin that waited for its child would never return.
// Each is finished in any order, its input and output whole.
TEST(BegunRuns, GoOnSideBySideAndEndWhenFinishedOrDropped) {
  auto scratch = temp::TempDir::create("tarnel-begun-").value();
  const std::string flag = (scratch.path() / "flag").string();
  const std::string pid_file = (scratch.path() / "pid").string();
  // Bounds a failure: if the flag file did not appear, the first run would be stopped and fail the
  // timed_out check instead of hanging.
  const Limits limits{60s, std::nullopt};
  auto waiting = Begun::begin(shell("while [ ! -e '" + flag + "' ]; do sleep 0.01; done; cat"), "in", limits);
  ASSERT_TRUE(waiting.has_value()) << waiting.error().message();
  auto writing = Begun::begin(shell("touch '" + flag + "'; seq 1 100000"), std::nullopt, limits);
  ASSERT_TRUE(writing.has_value()) << writing.error().message();
  // Finished first although the second run may have ended long before; that one's 588,895 bytes
  // must survive until its own finish.
  auto first = waiting->finish();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->timed_out);
  EXPECT_EQ(first->stdout_bytes, "in");
  auto second = writing->finish();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->stdout_bytes, seq_output(100000));
  EXPECT_EQ(second->exit_code, 0);

  // One dropped unfinished ends its child, which is then reaped.
  std::optional<Begun> dropped =
      Begun::begin(shell("echo $$ > '" + pid_file + ".new' && mv '" + pid_file + ".new' '" + pid_file + "'; exec sleep 30"),
                   std::nullopt)
          .value();
  while (!fs::exists(pid_file)) std::this_thread::sleep_for(5ms);
  // The script writes the pid under another name and then renames it, so a file that exists is
  // complete. Its exec keeps the pid, which is therefore the sleep's.
  const pid_t pid = std::stoi(testing::read_file_text(pid_file));
  // The check follows at once without polling, so the destructor must kill and reap before it
  // returns.
  dropped.reset();
  EXPECT_NE(::kill(pid, 0), 0);
}

// Work alongside gives its result when taken, and work never taken has
// ended once it is dropped.
TEST(AlongsideWork, IsTakenOrAwaitedWhenDropped) {
  Alongside<std::expected<Captured, std::error_code>> echoed([] { return run(shell("printf side")); });
  std::atomic<bool> ended = false;
  {
    // ended is declared outside this block, so it is still there when the work writes to it. The
    // 20 ms sleep makes it likely that the drop comes while the work is running.
    Alongside<int> untaken([&ended] {
      std::this_thread::sleep_for(20ms);
      ended = true;
      return 0;
    });
  }
  EXPECT_TRUE(ended);
  auto result = echoed.take();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "side");
}

// Work begun while the others still run gets a thread of its own, so that
// work waiting on other work never waits for a worker; what a work captured
// is let go before its result can be taken.
TEST(AlongsideWork, RunsSideBySideAndLetsGoOfWhatItCaptured) {
  std::atomic<bool> second_ran = false;
  Alongside<bool> first([&second_ran] {
    // Gives up after 10,000 sleeps of 1 ms, at least ten seconds. If the second work were queued
    // behind this one, first would return false rather than hang.
    for (int i = 0; i < 10'000 && !second_ran; ++i) std::this_thread::sleep_for(1ms);
    return second_ran.load();
  });
  Alongside<void> second([&second_ran] { second_ran = true; });
  EXPECT_TRUE(first.take());
  second.take();

  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watched = held;
  // Moving held into the capture leaves the work as the sole owner, and watched does not own. If
  // the work were let go only with the handle, watched would not have expired right after take.
  Alongside<int> holding([held = std::move(held)] { return *held; });
  EXPECT_EQ(holding.take(), 7);
  EXPECT_TRUE(watched.expired());
}

// A worker whose work has ended takes the next work instead of a new
// thread starting for it.
TEST(AlongsideWork, FinishedWorkersTakeTheNextWork) {
  int most_runs = 0;
  for (int i = 0; i < 20 && most_runs < 2; ++i) {
    Alongside<int> counted([] {
      // Each thread has its own count, so a result of 2 proves that one thread ran two of these
      // works.
      thread_local int runs = 0;
      return ++runs;
    });
    // Timing may still bring in a new thread in some round, so up to 20 rounds are tried and a
    // single reuse is enough.
    most_runs = std::max(most_runs, counted.take());
    // Time for the worker to come back and wait for more.
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(most_runs, 2);
}

// Many children at once from several threads: no pipe is held open by a
// sibling and every output arrives whole.
TEST(Stress, ManyChildrenFromSeveralThreads) {
  // Eight threads with twelve rounds of two children each make 192 children.
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRunsPerThread; ++r) {
        // The seed differs for each run, as r stays below 100: t = 3 and r = 5 give 305. Sizes go
        // from 40,000 to 50,967 bytes, so input that reached the wrong child would show.
        auto data = testing::sample_bytes(testing::SampleKind::Mixed, 40000 + 997 * r,
                                          static_cast<std::uint64_t>(t * 100 + r));
        std::string input(data.begin(), data.end());
        Limits limits;
        // Odd rounds have a time limit and even ones none, so both ways of waiting run side by
        // side.
        if (r % 2) limits.total = 60s;
        auto echoed = capture_watched(shell("cat; echo done-" + std::to_string(r) + " >&2"), input,
                                      limits, {});
        bool ok = echoed && echoed->exit_code == 0 && echoed->stdout_bytes == input &&
                  echoed->stderr_bytes == "done-" + std::to_string(r) + "\n";
        auto apart = capture_apart(shell("seq 1 " + std::to_string(5000 + r)), 60s);
        ok = ok && apart && apart->stdout_bytes == seq_output(5000 + r);
        // The threads just count failures; the one check follows after all have been joined.
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tarnel::process
