/*
 * Runs lists of checks, and inspections on their own, and compares outcomes, texts and reporting
 * order with exact values. Versions of a game come from lists the test writes into ListedVersions,
 * which also counts the requests for them; the last test reads real git commits instead. The
 * Checks fixture points TMPDIR at a folder of its own, so a test can see whether a run left
 * something behind. Inspections builds on it to run one inspection without a list of checks around
 * it.
 */
#include "project/checks.h"

#include <gtest/gtest.h>

#include "project/tools.h"
#include "support/git_sandbox.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inspect::Inspection names_inspection() { return inspect::Inspection::file_names(); }

// The values go by position, so a change to the order of Check's fields has to be followed here.
Check inspection_check(const inspect::Inspection& inspection) {
  return Check{inspection.name(), "", {}, inspection, std::nullopt, true};
}

// A source whose versions are file lists given by the test, counting how
// often each is asked for.
struct ListedVersions {
  // An id that is absent makes files_of fail, while an id with an empty list is a version without
  // files.
  std::map<std::string, std::vector<std::string>> versions;
  std::map<std::string, int> asked;
  // The source keeps a pointer to this object, so the object must stay in place for as long as the
  // source is used.
  InspectSource source(std::string version, std::string main) {
    InspectSource s;
    s.version = std::move(version);
    s.main = std::move(main);
    s.files_of = [this](std::string_view id, bool) -> TarnelResult<inspect::Files> {
      // Counted before the lookup, so a request for an unknown version shows up too.
      ++asked[std::string(id)];
      auto found = versions.find(std::string(id));
      if (found == versions.end()) return std::unexpected(TarnelError("That version is no longer kept."));
      return inspect::Files::of_paths(found->second);
    };
    return s;
  }
};

class Checks : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_tools_found();
    // The folder must exist before a run makes its own inside it, and fs::is_empty throws on a
    // path that does not exist.
    fs::create_directories(tmp_);
    env_.set("TMPDIR", tmp_.string());
  }
  void TearDown() override { forget_tools_found(); }
  // A run that fails as a whole is recorded as a test failure and comes back as an empty list. A
  // test that expects such an error calls run_checks_but itself.
  std::vector<CheckResult> run(const std::vector<Check>& checks, const InspectSource& source,
                               const KnownPass& known = {}) {
    reported_.clear();
    auto results = run_checks_but(game_.path(), checks, source, known,
                                  [&](const CheckResult& r) { reported_.push_back(r.name); });
    EXPECT_TRUE(results.has_value()) << (results ? "" : results.error().message());
    return results.value_or(std::vector<CheckResult>{});
  }
  testing::ScratchFolder game_;
  testing::ScratchFolder scratch_;
  // Built from scratch_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  fs::path tmp_ = scratch_ / "tmp";
  testing::ScopedEnv env_;
  std::vector<std::string> reported_;
  ListedVersions listed_;
};

// No checks means no results, which is not an error, and nothing may stay behind under TMPDIR.
TEST_F(Checks, AnEmptyListMakesAndRemovesItsFolder) {
  EXPECT_TRUE(run({}, listed_.source("v", "m")).empty());
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(Checks, CommandsRunInTheGameFolderWithTheirTemporaryFolder) {
  // The first command uses {tmp} both bare and inside double quotes, and passes only if the shell
  // sees the same existing folder both ways.
  std::vector<Check> checks = {
      Check::command("Tmp", "test -d {tmp} && test {tmp} = \"{tmp}\" && pwd > where && echo {tmp} > seen", std::nullopt),
      Check::command("Fails", "echo broke >&2; exit 1", std::nullopt),
      Check::command("Quiet", "exit 1", std::nullopt),
  };
  auto results = run(checks, listed_.source("v", "m"));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].outcome, Outcome::Passed) << results[0].output;
  // The comparison is on exact text, so symbolic links in the scratch path, such as /tmp on macOS,
  // are resolved first.
  EXPECT_EQ(testing::read_file_text(game_ / "where"), fs::canonical(game_.path()).string() + "\n");
  std::string seen = testing::read_file_text(game_ / "seen");
  EXPECT_EQ(seen.find((tmp_ / "tarnel-check-").string()), 0u) << seen;
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the checks' folder outlived the run";
  // The time differs from run to run, so it is copied from the result to take it out of the
  // comparison. The output is what the command wrote to stderr, without the final newline.
  EXPECT_EQ(results[1], (CheckResult{.name = "Fails", .output = "broke", .took = results[1].took,
                                     .outcome = Outcome::Failed}));
  EXPECT_EQ(results[2].output, "");
  EXPECT_EQ(results[2].outcome, Outcome::Failed);
  // A failing command does not stop the list: "Quiet" still runs after "Fails".
  EXPECT_EQ(reported_, (std::vector<std::string>{"Tmp", "Fails", "Quiet"}));
}

TEST_F(Checks, MissingToolsSkipEvenAKeptPassAndKeptPassesDoNotRun) {
  std::vector<Check> checks = {
      Check::command("Build", "rojo build", "no-such-tool-anywhere"),
      Check::command("Tests", "touch ran", std::nullopt),
      Check::command("Other", "true", std::nullopt),
  };
  std::vector<std::size_t> asked;
  // A text means the check at that index has a kept pass and need not run; nullopt lets it run, as
  // "Other" does here.
  auto results = run(checks, listed_.source("v", "m"), [&](std::size_t i) -> std::optional<std::string> {
    asked.push_back(i);
    if (i == 2) return std::nullopt;
    return "Already passed on this: Ada, 2 hours ago.";
  });
  // Index 0 is not asked for: its tool is not installed, so the check is skipped before a kept
  // pass could count.
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(results[0].outcome, Outcome::Skipped);
  EXPECT_EQ(results[0].tool, "no-such-tool-anywhere");
  EXPECT_TRUE(results[1].known);
  EXPECT_EQ(results[1].outcome, Outcome::Passed);
  EXPECT_EQ(results[1].took, 0ns);
  EXPECT_FALSE(fs::exists(game_ / "ran"));
  EXPECT_EQ(result_lines(results[0]),
            std::vector<std::string>{"! Build check skipped: no-such-tool-anywhere is not installed on this computer."});
  EXPECT_EQ(result_lines(results[1]), (std::vector<std::string>{"\u2713 Tests check passed (0.0s)",
                                                                "  ! Already passed on this: Ada, 2 hours ago."}));
  // One passed command is enough to have verified something. In the second call the command was
  // skipped, and the inspection's pass does not count.
  EXPECT_FALSE(nothing_verified(checks, results));
  EXPECT_TRUE(nothing_verified({checks[0], inspection_check(names_inspection())},
                               {results[0], CheckResult{.name = "File names"}}));
}

// No version is listed, so the inspection cannot get its files. That is an error of the whole run,
// unlike a command that fails: later checks do not start, yet the temporary folder is still
// removed.
TEST_F(Checks, AFailingInspectionEndsTheRun) {
  std::vector<Check> checks = {Check::command("First", "true", std::nullopt), inspection_check(names_inspection()),
                               Check::command("Never", "touch never", std::nullopt)};
  auto results = run_checks_but(game_.path(), checks, listed_.source("gone", "m"), {},
                                [&](const CheckResult& r) { reported_.push_back(r.name); });
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message(), "That version is no longer kept.");
  EXPECT_EQ(reported_, std::vector<std::string>{"First"});
  EXPECT_FALSE(fs::exists(game_ / "never"));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(Checks, TimesShownRoundedHalfUpToATenth) {
  struct Case {
    int ms;
    std::string shown;
  };
  // The cases sit on both sides of a half: 949 ms is 9.49 tenths and shows 0.9, 950 ms is 9.5
  // tenths and shows 1.0. Printing 0.95 as a double with one decimal would give 0.9, because the
  // nearest double lies just below it.
  for (const Case& c : {Case{0, "0.0"}, {49, "0.0"}, {50, "0.1"}, {949, "0.9"}, {950, "1.0"}, {1049, "1.0"},
                        {1050, "1.1"}, {61234, "61.2"}}) {
    CheckResult result{.name = "Build", .took = std::chrono::milliseconds(c.ms)};
    EXPECT_EQ(result_lines(result).at(0), "\u2713 Build check passed (" + c.shown + "s)") << c.ms;
  }
  // A failed check shows no time, while a pass shows one even at 0 ms.
  EXPECT_EQ(result_lines(CheckResult{.name = "Build", .outcome = Outcome::Failed}),
            std::vector<std::string>{"\u2717 Build check failed"});
}

class Inspections : public Checks {
 protected:
  // The run holds a pointer to the source, so a temporary source is fine here: it lives until the
  // call that was given it has ended.
  TarnelResult<CheckResult> inspect_once(const inspect::Inspection& inspection, const InspectSource& source) {
    InspectionRun run{.inspections = {inspection}, .source = &source};
    return run_inspection(inspection.name(), inspection, run);
  }
};

// The map must match exactly, so one request for "m" would fail the test.
TEST_F(Inspections, WithoutProblemsMainIsNeverListed) {
  listed_.versions["v"] = {"a.txt"};
  auto result = inspect_once(names_inspection(), listed_.source("v", "m")).value();
  EXPECT_EQ(result.outcome, Outcome::Passed);
  EXPECT_EQ(result.note, std::nullopt);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(listed_.asked, (std::map<std::string, int>{{"v", 1}}));
}

TEST_F(Inspections, ProblemsMainHasDoNotStopTheShip) {
  listed_.versions["v"] = {"con.txt", "aux.txt", "fine.txt"};
  listed_.versions["m"] = {"con.txt", "aux.txt"};
  auto two = inspect_once(names_inspection(), listed_.source("v", "m")).value();
  EXPECT_EQ(two.outcome, Outcome::Passed);
  EXPECT_EQ(two.note,
            "Main has 2 such problems already, so they do not stop the ship. One: aux.txt is named aux, a name "
            "Windows keeps for itself.");
  // A single old problem is worded differently: no count, just the problem itself.
  listed_.versions["m1"] = {"con.txt"};
  listed_.versions["v1"] = {"con.txt"};
  EXPECT_EQ(inspect_once(names_inspection(), listed_.source("v1", "m1"))->note,
            "Main has this already, so it does not stop the ship: con.txt is named con, a name Windows keeps for "
            "itself.");
  // The same id for both: one list, every problem an old one.
  listed_.asked.clear();
  auto same = inspect_once(names_inspection(), listed_.source("v1", "v1")).value();
  EXPECT_EQ(same.outcome, Outcome::Passed);
  EXPECT_EQ(listed_.asked, (std::map<std::string, int>{{"v1", 1}}));
}

// Main already has the clash of Art/ and art/, and a further file in Art/ does not make it new.
// Only the "?" is reported, and a failed result carries no note about the old problem.
TEST_F(Inspections, AnotherKindOfProblemWithTheSameFileIsNew) {
  listed_.versions["m"] = {"Art/x.png", "art/y.png"};
  listed_.versions["v"] = {"Art/x.png", "art/y.png", "Art/a?.png"};
  auto result = inspect_once(names_inspection(), listed_.source("v", "m")).value();
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_EQ(result.output,
            "Art/a?.png has \"?\" in its name, which Windows does not allow.\n\n"
            "Windows cannot make these files, so the game would not open there. Rename them, or shorten the "
            "folders they are in.");
  EXPECT_EQ(result.note, std::nullopt);
}

TEST_F(Inspections, TwelveNewProblemsShownAndEachHintOnce) {
  std::vector<std::string> paths;
  // Counting from 10 gives every name two digits, so the order of the texts is the order of the
  // numbers.
  for (int i = 0; i < 13; ++i) paths.push_back("x" + std::to_string(i + 10) + "?");
  paths.push_back("Art/a.png");
  paths.push_back("art/b.png");
  listed_.versions["v"] = paths;
  // An empty list rather than an absent id, which would be an error; so all problems in "v" are
  // new.
  listed_.versions["m"] = {};
  auto result = inspect_once(names_inspection(), listed_.source("v", "m")).value();
  EXPECT_EQ(result.outcome, Outcome::Failed);
  std::string expected = "Art/ and art/ differ only in capitals.\n";
  // There are 14 problems: 13 names with "?" and one clash of capitals. Twelve are shown, the
  // clash and x10? to x20?, which leaves x21? and x22? for "And 2 more."
  for (int i = 0; i < 11; ++i) expected += "x" + std::to_string(i + 10) + "? has \"?\" in its name, which Windows does not allow.\n";
  expected +=
      "And 2 more.\n\n"
      "Windows and macOS take names that differ only in capitals as one, so one of them is lost there. Rename one.\n"
      "Windows cannot make these files, so the game would not open there. Rename them, or shorten the folders "
      "they are in.";
  EXPECT_EQ(result.output, expected);
}

TEST_F(Inspections, FromGitCommitsOfARealRepository) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  fs::path repo = sandbox.init("game");
  sandbox.write(repo, "Assets/con.txt", "old problem");
  // This file is named con as well, which makes the second of main's two old problems, and it
  // gives con.txt its .meta file.
  sandbox.write(repo, "Assets/con.txt.meta", "guid: 1\n");
  sandbox.write(repo, "Assets.meta", "guid: 2\n");
  sandbox.write(repo, "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.1f1\n");
  sandbox.commit_all(repo, "main");
  // Cuts the newline off the output, leaving the 40 hex digits of the commit id.
  std::string main_id = sandbox.sh(repo, "git rev-parse HEAD").substr(0, 40);
  sandbox.sh(repo, "git checkout -q -b work");
  sandbox.write(repo, "Assets/new.png", "no meta");
  sandbox.commit_all(repo, "work");
  std::string work_id = sandbox.sh(repo, "git rev-parse HEAD").substr(0, 40);

  git::Git git(repo, false);
  // With files_of empty, the files come from git, which must outlive the source that points to it.
  InspectSource source{.git = &git, .version = work_id, .main = main_id, .files_of = {}};
  std::vector<Check> checks;
  for (const inspect::Inspection& i : inspect::project_inspections(repo)) checks.push_back(inspection_check(i));
  ASSERT_EQ(checks.size(), 2u);
  auto results = run_checks_but(repo, checks, source, {}, {}).value();
  EXPECT_EQ(results[0].outcome, Outcome::Passed);
  EXPECT_EQ(results[0].note,
            "Main has 2 such problems already, so they do not stop the ship. One: Assets/con.txt is named con, a "
            "name Windows keeps for itself.");
  EXPECT_EQ(results[1].outcome, Outcome::Failed);
  // Compares only the start, which shows that new.png is the sole file listed; the hint follows
  // the blank line.
  EXPECT_TRUE(results[1].output.starts_with("Assets/new.png has no .meta file.\n\n")) << results[1].output;
}

}  // namespace
}  // namespace tarnel::project
