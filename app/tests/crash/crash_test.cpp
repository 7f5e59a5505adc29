/*
 * Exercises crash handling at two levels. The plain tests call the time formatter, the log writer,
 * the alert's wording and the exception catcher inside the test process. The fixture instead
 * starts a probe program through the shell and judges it by what it leaves behind: exit status,
 * log, alert text and standard output. Paths reach the probe through environment variables, so
 * they have to be set before it is run. Each fixture test has a scratch folder of its own.
 */
#include "app/crash/crash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "text/text.h"

#include "platform/file_io.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::app::crash {
namespace {

namespace fs = std::filesystem;

TEST(CrashLog, TimesInUtc) {
  // The last second of a leap day: one second more would be 1 March. The last case lies above
  // 2147483647, so a signed 32-bit count of seconds could not hold it.
  EXPECT_EQ(utc_time(1709251199), "2024-02-29 23:59:59 UTC");
  EXPECT_EQ(utc_time(0), "1970-01-01 00:00:00 UTC");
  // Times before 1970 are held at zero rather than counted backwards.
  EXPECT_EQ(utc_time(-5), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_time(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(utc_time(4102444800), "2100-01-01 00:00:00 UTC");
}

TEST(CrashLog, AppendsUntilAboveOneMebibyte) {
  testing::ScratchFolder scratch;
  // Nothing here makes the cfg folder, so the first write has to create it along with the file.
  const fs::path log = scratch / "cfg" / "crash.log";
  EXPECT_EQ(write_crash_log(std::nullopt, "x"), std::nullopt);
  EXPECT_EQ(write_crash_log(log, "first\n"), log);
  EXPECT_EQ(*platform::read_file(log), "first\n");

  // The size is tested before writing and the limit itself still counts as small enough: 1048576
  // bytes grow by the five of "kept\n". One byte more, and the old log is replaced instead.
  scratch.write("cfg/crash.log", std::string(1'048'576, 'a'));
  write_crash_log(log, "kept\n");
  EXPECT_EQ(fs::file_size(log), 1'048'576u + 5) << "exactly 1 MiB is appended to";
  scratch.write("cfg/crash.log", std::string(1'048'577, 'a'));
  write_crash_log(log, "fresh\n");
  EXPECT_EQ(*platform::read_file(log), "fresh\n");

  // A plain file stands where the parent folder belongs, so the folder cannot be made. The failure
  // comes back as nothing, not as an exception.
  scratch.write("blocked", "a file where the folder should be");
  EXPECT_EQ(write_crash_log(scratch / "blocked" / "crash.log", "x"), std::nullopt);
}

TEST(CrashAlert, NamesTheLogWhenWritten) {
  // Streaming a path would wrap it in quotes and escape the inner ones; the alert must show it
  // exactly as it is.
  auto [title, text] = alert_words(fs::path("/h/\"q\"\\/crash.log"));
  EXPECT_EQ(title, "Tarnel has to close");
  EXPECT_EQ(text, "Something went wrong. What happened is written down in /h/\"q\"\\/crash.log.");
  EXPECT_EQ(alert_words(std::nullopt).second, "Something went wrong.");
}

TEST(Caught, NestsAndAnswersNothingForAThrow) {
  int ran = 0;
  auto outer = caught([&] {
    auto inner = caught([]() -> int { throw std::runtime_error("inner"); });
    EXPECT_FALSE(inner);
    ++ran;
    return 5;
  });
  EXPECT_EQ(outer, 5);
  // What is thrown need not derive from std::exception. A callable that returns void has no value
  // to hand back, so its success is reported as true.
  EXPECT_FALSE(caught([] { throw 3; }));
  EXPECT_EQ(caught([] {}), true);
  EXPECT_EQ(ran, 1);
}

// The probe crashes for real, in a process of its own: the log, the exit
// status and the alert's two arguments are what a user would get.
class Crashes : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;
  testing::ScopedEnv env;

  void SetUp() override {
    env.set("XDG_CONFIG_HOME", (scratch / "config").string());
    // The script puts its two arguments on a line each, in alert.txt beside itself. It finds that
    // place from its own path, so it needs no further setting.
    scratch.write("alert.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" > \"$(dirname \"$0\")/alert.txt\"\n");
    fs::permissions(scratch / "alert.sh", fs::perms::owner_all);
    env.set("TARNEL_CRASH_ALERT", (scratch / "alert.sh").string());
    // The sanitizers would report these failures themselves and end the
    // process their own way; the crash hook is what is under test.
    env.set("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0:allow_user_segv_handler=1");
  }

  // Both words enter a shell line unquoted, so they must be plain words. Standard output is kept
  // in out.txt for the tests to read.
  int run(const std::string& how, const std::string& where) {
    const std::string line = std::string(TARNEL_CRASH_PROBE) + " " + how + " " + where + " 2>/dev/null >" +
                             (scratch / "out.txt").string();
    const int status = std::system(line.c_str());
    // Death by a signal becomes 128 plus its number, as shells report it: signal 11 gives 139. The
    // tests' expected 1 therefore means that the process exited by itself after the crash was
    // handled.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  fs::path log() const { return scratch / "config" / "tarnel.game" / "crash.log"; }
};

// A signal sent with kill names who sent it, not a fault's address, which
// such a signal does not have.
TEST_F(Crashes, ASignalSentByAnotherProcessNamesTheSender) {
  EXPECT_EQ(run("sent", "main"), 1);
  const std::string entry = platform::read_file(log()).value_or("");
  EXPECT_NE(entry.find("\npanicked at a signal sent by process "), std::string::npos) << entry;
  EXPECT_NE(entry.find(":\nSegmentation fault (signal 11)\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("address"), std::string::npos) << entry;
}

TEST_F(Crashes, EachFailureOnEachThreadLogsOnceAndAlerts) {
  struct Case {
    const char* how;
    const char* report;
  };
  const Case hows[] = {
      {"throw", "panicked at an uncaught std::runtime_error:\nthe probe threw"},
      {"abort", "panicked at abort:\nAborted (signal 6)"},
      {"null", "panicked at address 0x0:\nSegmentation fault (signal 11)"},
  };
  const std::pair<const char*, const char*> wheres[] = {{"main", "main"}, {"named", "tarnel-line"}, {"unnamed", "unnamed"}};
  for (const auto& how : hows) {
    for (const auto& [where, thread] : wheres) {
      SCOPED_TRACE(std::string(how.how) + " on " + where);
      // The log is appended to, so an entry left from the previous round would spoil the check for
      // a single entry, and an old alert.txt would hide an alert that never ran.
      fs::remove(log());
      fs::remove(scratch / "alert.txt");
      EXPECT_EQ(run(how.how, where), 1);
      const std::string entry = platform::read_file(log()).value_or("");
      const auto header_end = entry.find('\n');
      ASSERT_NE(header_end, std::string::npos) << entry;
      const std::string header = entry.substr(0, header_end);
      const std::string marker = " \u00b7 ";
      std::vector<std::string> parts;
      // Splits the header at each marker. At the last part find gives npos, and substr cuts the
      // huge count down to the end of the string, so that part is stored before the loop ends.
      for (std::size_t at = 0;;) {
        auto next = header.find(marker, at);
        parts.push_back(header.substr(at, next - at));
        if (next == std::string::npos) break;
        at = next + marker.size();
      }
      ASSERT_EQ(parts.size(), 4u) << header;
      EXPECT_TRUE(parts[0].starts_with("Tarnel ")) << header;
      // "2024-02-29 23:59:59 UTC" has 19 characters of date and time and 4 for the zone, 23 in
      // all.
      EXPECT_EQ(parts[1].size(), 23u) << header;
      EXPECT_TRUE(parts[1].ends_with(" UTC")) << header;
      EXPECT_TRUE(parts[2].starts_with("linux ")) << header;
      EXPECT_EQ(parts[3], std::string("thread ") + thread);
      const std::string rest = entry.substr(header_end + 1);
      EXPECT_TRUE(rest.starts_with(std::string(how.report) + "\n")) << entry;
      // The report's own line feed and the two that close the entry account for 3 bytes; anything
      // beyond that lies between them.
      EXPECT_GT(rest.size(), std::string(how.report).size() + 3) << "a backtrace follows";
      EXPECT_TRUE(entry.ends_with("\n\n"));
      // The search starts at 1 to pass over the header's own "Tarnel ", which a second entry would
      // repeat.
      EXPECT_EQ(entry.find("Tarnel ", 1), std::string::npos) << "one entry";
      EXPECT_EQ(platform::read_file(scratch / "alert.txt").value_or(""),
                "Tarnel has to close\nSomething went wrong. What happened is written down in " + log().string() + ".\n");
    }
  }
}

TEST_F(Crashes, CaughtFailuresLogNothingAndTheProgramGoesOn) {
  EXPECT_EQ(run("caught", "named"), 0);
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_FALSE(fs::exists(scratch / "alert.txt"));
  EXPECT_EQ(platform::read_file(scratch / "out.txt").value_or(""), "nothing caught escaped\n");
}

}  // namespace
}  // namespace tarnel::app::crash
