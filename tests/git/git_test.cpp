/*
 * Checks how a Git handle turns arguments into a git process and the process's output into
 * results. One group of tests inspects the built command without starting it, another feeds fixed
 * text to the output and version readers, and the fixture's tests run git in a sandbox repository.
 * Many of those put a small shell script in git's place, to control what it prints and how it
 * ends. The outcome of the version check is remembered across handles, so the fixture clears it
 * around each test.
 */
#include "git/git.h"

#include <gtest/gtest.h>


#include "support/git_sandbox.h"
#include "support/test_data.h"
#include "tools/tools.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// The settings expected at the front of each command, in this order, shared by the tests that
// compare whole argument lists. Each setting needs its own "-c", and all of them must stand before
// the command word. A merge driver that exits with 1 reports a conflict to git.
std::vector<std::string> fixed_settings_args() {
  return {"-c", "core.quotepath=false",      "-c", "merge.ff=true",
          "-c", "rerere.enabled=false",      "-c", "merge.conflictStyle=merge",
          "-c", "merge.lfs.driver=exit 1"};
}

// Looks only at the pairs set on the command, not at this process's environment. The loop runs on
// after a match so that the last pair wins; stopping at the first would miss an override such as
// GIT_EDITOR=vi.
std::optional<std::string> env_of(const process::Command& command, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, set] : command.env) {
    if (key == name) value = set;
  }
  return value;
}

// For a key that holds one value git uses the last one given, so placing the handle's settings
// after the fixed ones lets them override.
TEST(GitCommand, FixedSettingsThenTheHandlesOwnThenTheArguments) {
  Git git("/repo", false);
  git.add_setting("core.excludesFile=/repo/.git/tarnel-ignore");
  process::Command command = git.command({"status"});
  std::vector<std::string> expected = fixed_settings_args();
  expected.insert(expected.end(), {"-c", "core.excludesFile=/repo/.git/tarnel-ignore", "status"});
  EXPECT_EQ(command.args, expected);
  EXPECT_EQ(command.folder, fs::path("/repo"));
  EXPECT_EQ(env_of(command, "GIT_EDITOR"), "true");
  EXPECT_EQ(env_of(command, "GIT_SEQUENCE_EDITOR"), "true");
  EXPECT_EQ(env_of(command, "GIT_MERGE_AUTOEDIT"), "no");
  EXPECT_EQ(env_of(command, "GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(env_of(command, "GIT_LFS_SKIP_PUSH"), std::nullopt);
  // The value depends on the machine, so only its presence on the command is checked.
  EXPECT_TRUE(env_of(command, "PATH").has_value());
}

// The large-file settings come after the handle's own, so they win over a setting of the same key.
// GIT_LFS_SKIP_PUSH appears only in this mode; the test above expects it to be unset.
TEST(GitCommand, SkippingLargeFilesAddsTheLfsSettingsBeforeTheCommandWord) {
  Git git("/repo", true);
  git.add_setting("a.b=c");
  git.set_skip_large_files(true);
  process::Command command = git.command({"checkout", "x"}, RunOptions{.env = {{"GIT_EDITOR", "vi"}}});
  std::vector<std::string> expected = fixed_settings_args();
  expected.insert(expected.end(),
                  {"-c", "a.b=c", "-c", "filter.lfs.clean=git-lfs clean -- %f", "-c",
                   "filter.lfs.smudge=git-lfs smudge --skip -- %f", "-c",
                   "filter.lfs.process=git-lfs filter-process --skip", "-c",
                   "filter.lfs.required=true", "-c", "lfs.setlockablereadonly=false", "checkout",
                   "x"});
  EXPECT_EQ(command.args, expected);
  EXPECT_EQ(env_of(command, "GIT_LFS_SKIP_PUSH"), "1");
  // Prompting allowed: no prompt switch; the caller's pairs come last and win.
  EXPECT_EQ(env_of(command, "GIT_TERMINAL_PROMPT"), std::nullopt);
  EXPECT_EQ(env_of(command, "GIT_EDITOR"), "vi");

  // A handle made with at() starts with the settings, skipping and prompting of the one it came
  // from; only the folder differs.
  Git other = git.at("/elsewhere");
  EXPECT_EQ(other.folder(), fs::path("/elsewhere"));
  EXPECT_EQ(other.settings(), git.settings());
  EXPECT_TRUE(other.skip_large_files());
  EXPECT_TRUE(other.prompting());
}

// The choice is made before trimming: two spaces and a line end count as error output, so the
// complaint is empty and does not fall back to "x". Whichever text is chosen is then trimmed.
TEST(GitOutput, ComplaintPrefersAnyErrorOutput) {
  Output blanks{.stdout_text = "x", .stderr_text = "  \n"};
  EXPECT_EQ(blanks.complaint(), "");
  Output no_errors{.stdout_text = " x\n", .stderr_text = ""};
  EXPECT_EQ(no_errors.complaint(), "x");
  Output both{.stdout_text = "out", .stderr_text = "\tfatal: no\n"};
  EXPECT_EQ(both.complaint(), "fatal: no");
}

// A pair is digits, a dot and digits with nothing between. In "build 12 of git 2.40.1" the 12 is
// passed over because no dot follows, and in "7. then 2.41" the 7 is, because a space follows its
// dot. Without a pair the result is 0.0, and a number too big for 32 bits stops at the largest
// value.
TEST(GitVersion, ReadsTheFirstPairOfNumbers) {
  struct Case {
    std::string_view text;
    Version version;
  };
  const Case cases[] = {
      {"git version 2.39.3", {2, 39}},
      {"git version 2.37.1 (Apple Git-136)", {2, 37}},
      {"git version 3.0", {3, 0}},
      {"build 12 of git 2.40.1", {2, 40}},
      {"7. then 2.41", {2, 41}},
      {"no numbers", {0, 0}},
      {"2.", {0, 0}},
      {"99999999999.5", {4294967295u, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_version(c.text), c.version) << c.text;
}

class GitRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    forget_version_check();
    repo_ = sandbox_.init("repo");
  }
  void TearDown() override { forget_version_check(); }
  GitSandbox sandbox_;
  fs::path repo_;
};

// Two layers are checked: the outer value() says git could be run, the inner optional whether it
// gave a result. In a repository with no files ls-files succeeds and prints nothing, which try_
// returns as an empty string and try_some as nothing. The last line also shows that the final line
// end is removed.
TEST_F(GitRuns, TryGivesNothingOnFailureAndTrySomeAlsoOnEmptyOutput) {
  Git git(repo_, false);
  EXPECT_EQ(git.try_({"rev-parse", "--verify", "nothing-here"}).value(), std::nullopt);
  EXPECT_EQ(git.try_({"config", "--get-regexp", "^no\\.such$"}).value(), std::nullopt);
  EXPECT_EQ(git.try_({"ls-files"}).value(), std::optional<std::string>(""));
  EXPECT_EQ(git.try_some({"ls-files"}).value(), std::nullopt);
  EXPECT_EQ(git.try_some({"rev-parse", "--is-inside-work-tree"}).value(), "true");
}

// The repository has no commit yet, so HEAD names nothing and these reads fail. The message names
// just the command word, not its arguments, and git's own words go into the details. bytes() gives
// only nullopt, without a reason.
TEST_F(GitRuns, FailuresOfReadingRunsNameTheCommandAndCarryGitsWords) {
  Git git(repo_, false);
  auto failed = git.out_with({"rev-parse", "--verify", "no-such-name"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Something went wrong running \"git rev-parse\".");
  EXPECT_NE(failed.error().details().find("Needed a single revision"), std::string::npos)
      << failed.error().details();
  EXPECT_EQ(failed.error().kind(), ErrorKind::Ordinary);
  EXPECT_TRUE(failed.error().hints().empty());
  EXPECT_FALSE(git.lines({"cat-file", "-p", "HEAD"}).has_value());
  EXPECT_FALSE(git.zlist({"ls-tree", "-z", "HEAD"}).has_value());
  EXPECT_EQ(git.bytes({"cat-file", "-p", "HEAD"}), std::nullopt);
}

TEST_F(GitRuns, LinesAndNulListsAndBytes) {
  Git git(repo_, false);
  sandbox_.write(repo_, "a.txt", "one\ntwo\n");
  // Git quotes a name with a tab, line end or quotation mark even when core.quotepath is off, so
  // only -z output gives it back unchanged.
  sandbox_.write(repo_, "odd\tname\n\"q\".txt", "\xff\xfe binary\n");
  sandbox_.commit_all(repo_, "first");
  EXPECT_EQ(git.lines({"show", "HEAD:a.txt"}).value(), (std::vector<std::string>{"one", "two"}));
  // No output means an empty list, not a list holding one empty line.
  EXPECT_EQ(git.lines({"ls-files", "--", "none"}).value(), std::vector<std::string>{});
  EXPECT_EQ(git.zlist({"ls-files", "-z"}).value(),
            (std::vector<std::string>{"a.txt", "odd\tname\n\"q\".txt"}));
  // Bytes come as written; text is decoded with replacement characters.
  EXPECT_EQ(git.bytes({"show", "HEAD:odd\tname\n\"q\".txt"}), "\xff\xfe binary\n");
  auto run = git.run({"show", "HEAD:odd\tname\n\"q\".txt"});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_text, "\uFFFD\uFFFD binary\n");
  EXPECT_TRUE(run->ok);
  EXPECT_EQ(run->code, 0);
}

TEST_F(GitRuns, InputGoesToStandardInput) {
  Git git(repo_, false);
  auto id = git.out_with({"hash-object", "--stdin"}, RunOptions{.input = std::string("hello\n")});
  // This is the SHA-1 name of a blob holding the six bytes of "hello" and a line end, so input
  // that lost or gained a byte would give another id.
  EXPECT_EQ(id.value(), "ce013625030ba8dba906f756967f9e9ca394464a");
}

// Split at NUL, the output is "a", nothing, "b" and nothing after the last NUL; both empty pieces
// go.
TEST_F(GitRuns, NulSeparatedOutputDropsEmptyPieces) {
  sandbox_.fake_git("printf 'a\\0\\0b\\0'");
  Git git(repo_, false);
  EXPECT_EQ(git.zlist({"anything"}).value(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(GitRuns, EveryRunSeesTheFixedEnvironmentAndArguments) {
  // Prints each argument on its own line, then the variables, then the folder. The form
  // ${NAME-unset} prints "unset" only if the variable is absent, so an empty value would still be
  // told apart.
  sandbox_.fake_git(
      "printf '%s\\n' \"$@\"; printf 'editor=%s seq=%s auto=%s prompt=%s skip=%s\\n' "
      "\"$GIT_EDITOR\" \"$GIT_SEQUENCE_EDITOR\" \"$GIT_MERGE_AUTOEDIT\" "
      "\"${GIT_TERMINAL_PROMPT-unset}\" \"${GIT_LFS_SKIP_PUSH-unset}\"; pwd");
  Git git(repo_, false);
  git.add_setting("core.excludesFile=/x");
  auto lines = git.lines({"status"});
  ASSERT_TRUE(lines.has_value());
  std::vector<std::string> expected = fixed_settings_args();
  expected.insert(expected.end(), {"-c", "core.excludesFile=/x", "status",
                                   "editor=true seq=true auto=no prompt=0 skip=unset",
                                   fs::canonical(repo_).string()});
  EXPECT_EQ(*lines, expected);
}

TEST_F(GitRuns, ARunStoppedAtItsLimitEndsItsWholeProcessGroup) {
  // A git that leaves a helper running in the background, as a hung
  // credential helper or ssh would.
  fs::path pid_file = sandbox_ / "helper.pid";
  // The closing wait keeps the script itself alive; without it the script would end at once and
  // the limit would never be reached. Output printed before the stop is kept, there is no exit
  // code, and the complaint is "Timed out." although standard output holds text.
  sandbox_.fake_git("sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; wait");
  Git git(repo_, false);
  auto run = git.run_watched({"fetch"}, RunOptions{.time_limit = std::chrono::milliseconds(500)}, nullptr);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->ok);
  EXPECT_EQ(run->code, std::nullopt);
  EXPECT_EQ(run->stdout_text, "started\n");
  EXPECT_EQ(run->complaint(), "Timed out.");
  pid_t helper = std::stoi(testing::read_file_text(pid_file));
  EXPECT_FALSE(testing::process_still_running(helper)) << "the helper outlived the time-out";
}

// The script takes about a second, so a shorter limit would show up as timed_out.
TEST_F(GitRuns, NetworkRunsWithPromptingAllowedHaveNoLimit) {
  sandbox_.fake_git("sleep 1; echo done");
  Git git(repo_, true);
  auto run = git.run_net({"fetch"});
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->ok);
  EXPECT_FALSE(run->timed_out);
}

// The watcher is handed all the text so far, not just the new part: "one" was printed 0.3 seconds
// before "two", yet the last call holds both. The number of calls depends on timing, so only a
// lower bound is checked. The views are copied into strings because seen outlives each call.
TEST_F(GitRuns, AWatcherSeesTheOutputWhileGitRunsAndOnceAtTheEnd) {
  sandbox_.fake_git("echo one; sleep 0.3; echo two >&2");
  Git git(repo_, false);
  std::vector<std::pair<std::string, std::string>> seen;
  Watcher watcher{[&](std::string_view out, std::string_view err) { seen.emplace_back(out, err); },
                  std::chrono::milliseconds(50)};
  auto run = git.run_watched({"lfs", "push"}, {}, &watcher);
  ASSERT_TRUE(run.has_value());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"one\n", "two\n"}));
}

TEST_F(GitRuns, AMissingGitIsWordedForThePerson) {
  fs::path empty = sandbox_ / "empty-bin";
  fs::create_directories(empty);
  sandbox_.env().set("PATH", empty.string());
  Git git(repo_, false);
  // The search can look beyond PATH, so an empty PATH folder does not guarantee that git is
  // missing.
  if (tools::find("git")) GTEST_SKIP() << "git is in a folder every search adds";
  auto run = git.run({"status"});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "Git is not installed on this computer.");
  ASSERT_EQ(run.error().hints().size(), 1u);
  EXPECT_EQ(git.bytes({"status"}), std::nullopt);
}

// The script is found but lacks the execute permission, so starting it fails. That gives a Broken
// error with the system's reason, not the wording for a missing git.
TEST_F(GitRuns, AGitThatCannotBeExecutedIsAnOperatingSystemError) {
  fs::path bin = sandbox_.fake_git("exit 0");
  fs::permissions(bin / "git", fs::perms::owner_read);
  auto run = Git(repo_, false).run({"status"});
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().message().starts_with("Could not run git: ")) << run.error().message();
  EXPECT_EQ(run.error().kind(), ErrorKind::Broken);
}

TEST_F(GitRuns, RealGitIsNewEnoughAndIsNotAskedAgain) {
  Git git(repo_, false);
  ASSERT_TRUE(git.require_new_enough().has_value());
  // A git this old would be refused if asked, so passing again proves that the first success was
  // remembered.
  sandbox_.fake_git("echo 'git version 1.0'");
  EXPECT_TRUE(git.require_new_enough().has_value());
}

// The major number decides first: 1.99 is refused although 99 is above 38, and 3.0 passes although
// 0 is below it. When git fails, no version is known and the message leaves out its second
// sentence.
TEST_F(GitRuns, AnOldGitIsRefusedWithTheVersionFound) {
  struct Case {
    std::string script;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"echo 'git version 2.37.1 (Apple Git-136)'",
       "Tarnel needs Git 2.38 or later. This computer has 2.37."},
      {"echo 'git version 1.99.0'", "Tarnel needs Git 2.38 or later. This computer has 1.99."},
      {"exit 1", "Tarnel needs Git 2.38 or later."},
      {"echo 'git version 2.38.0'", std::nullopt},
      {"echo 'git version 3.0'", std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this, the pass for 2.38.0 would be reused and the script for 3.0 never asked.
    forget_version_check();
    sandbox_.fake_git(c.script);
    auto checked = Git(repo_, false).require_new_enough();
    if (!c.refusal) {
      // An accepted version has no error to read, so the checks below must be skipped.
      EXPECT_TRUE(checked.has_value()) << c.script;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.script;
    EXPECT_EQ(checked.error().message(), *c.refusal);
    EXPECT_EQ(checked.error().hints().size(), 1u);
  }
}

}  // namespace
}  // namespace tarnel::git
