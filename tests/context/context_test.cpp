/*
 * Opens games through Context::open and checks what the opened context says about them: the
 * folders, the remote and main branch, the settings handed to git, the large files, and the
 * callbacks to the caller. The git tests build real repositories in a sandbox and often compare
 * the answer with git's own. Some put a fake git in its place to show a refusal, or that git was
 * not run at all. What the process remembers about git is dropped before and after each of these
 * tests, so one test's git cannot answer for another's. The hosted tests at the end use a scratch
 * folder and a PATH without git.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "git/git_paths.h"
#include "git/large_files.h"
#include "ossel/head.h"
#include "support/git_sandbox.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::context {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// Gives each test its own sandbox and a record of the lines the context says. GoogleTest builds a
// new fixture for each test, so neither carries over.
class OpenContext : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    // The git version and whether Git LFS is installed are remembered for the whole process. An
    // answer left by an earlier test would hide the git this one sets up.
    git::forget_version_check();
    git::forget_lfs_installed();
  }
  void TearDown() override {
    // Forgotten again on the way out, because a test may have ended with a fake git whose answers
    // must not reach tests of other fixtures.
    git::forget_version_check();
    git::forget_lfs_installed();
  }
  // Sets only the folder, the mode and the out callback. Tests that need ask, confirm, progress or
  // status_ahead fill in a ContextSetup themselves.
  TarnelResult<Context> open(std::optional<fs::path> folder, Mode mode = Mode::CommandLine) {
    ContextSetup setup;
    setup.folder = std::move(folder);
    // Copies each line, since a string_view need not outlive the call. The callback also points at
    // this fixture, so a context must not speak after its test has ended.
    setup.out = [this](std::string_view line) { said_.emplace_back(line); };
    setup.mode = mode;
    return Context::open(std::move(setup));
  }
  // A repository with one commit on `branch`.
  fs::path game(std::string_view branch = "main") {
    fs::path repo = sandbox_.init("game", branch);
    sandbox_.write(repo, "readme.txt", "hello\n");
    sandbox_.commit_all(repo, "first");
    return repo;
  }
  GitSandbox sandbox_;
  std::vector<std::string> said_;
};

TEST_F(OpenContext, ASubfolderOpensTheWholeGame) {
  fs::path repo = game();
  fs::create_directories(repo / "deep" / "er");
  Context context = open(repo / "deep" / "er").value();
  // Paths are compared in canonical form because the sandbox may be reached through a symbolic
  // link, as temporary folders are on macOS.
  EXPECT_EQ(context.folder, fs::canonical(repo));
  EXPECT_EQ(context.git.folder(), context.folder);
  EXPECT_EQ(context.git_folder, fs::canonical(repo / ".git"));
  EXPECT_EQ(context.remote, "origin");
  EXPECT_FALSE(context.has_remote);
  EXPECT_EQ(context.main, "main");
  // With no remote, main is a local branch. Once there is one, the ref lies under refs/remotes
  // instead, as the tests of the remote show.
  EXPECT_EQ(context.main_ref, "refs/heads/main");
  EXPECT_EQ(context.agent, std::nullopt);
  EXPECT_FALSE(context.fresh_checks);
  EXPECT_FALSE(context.git.skip_large_files());
}

// The run that finds the game also asks where git would keep a rebase's
// folders and the hooks; the answer is kept only where it is the one
// git_paths gives, and the refs' folder is the repository's own in a linked
// worktree as well.
TEST_F(OpenContext, GitsOwnPlacesAreTheOnesGitNames) {
  fs::path repo = fs::canonical(game());
  sandbox_.sh(repo, "git worktree add -q ../second -b second");
  fs::path second = fs::canonical(repo.parent_path() / "second");
  fs::create_directories(second / "deep");
  struct Case {
    std::string name;
    fs::path folder;
    std::string hooks;  // core.hooksPath, when set
    // Whether the opened context should hold git_paths at all. Where it should not, the loop skips
    // the comparison with git's own answer.
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the top", repo, "", true},
      {"a linked worktree's top", second, "", true},
      {"hooks named from the top", second, "team-hooks", true},
      {"hooks named whole", repo, "/opt/team-hooks", true},
      {"a folder inside, whose answers are relative to it", second / "deep", "team-hooks", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unsetting fails when nothing was set, as in the first case, hence "|| true". The value is
    // written to the settings the linked worktree shares, so running this in repo covers both
    // folders.
    sandbox_.sh(repo, c.hooks.empty() ? "git config --unset-all core.hooksPath || true"
                                      : "git config core.hooksPath " + c.hooks);
    Context context = open(c.folder).value();
    bool linked = context.folder == second;
    // A linked worktree has a git folder of its own under .git/worktrees, while the common folder
    // checked next is the same for both.
    EXPECT_EQ(context.git_folder, linked ? repo / ".git" / "worktrees" / "second" : repo / ".git");
    EXPECT_EQ(context.common_git_folder, repo / ".git");
    ASSERT_EQ(context.git_paths.has_value(), c.kept);
    if (!c.kept) continue;
    git::GitPaths asked = git::git_paths(context.git).value();
    EXPECT_EQ(context.git_paths->rebase_merge, asked.rebase_merge);
    EXPECT_EQ(context.git_paths->rebase_apply, asked.rebase_apply);
    EXPECT_EQ(context.git_paths->hooks, asked.hooks);
  }
}

TEST_F(OpenContext, NoFolderMeansTheCurrentOne) {
  fs::path repo = game();
  fs::path before = fs::current_path();
  fs::current_path(repo);
  auto context = open(std::nullopt);
  // Goes back before anything is checked, since a failing ASSERT returns at once and would leave
  // the whole test process inside a sandbox folder.
  fs::current_path(before);
  ASSERT_TRUE(context.has_value()) << context.error().message();
  EXPECT_EQ(context->folder, fs::canonical(repo));
}

TEST_F(OpenContext, TheSystemsIgnoreFileCarriesTheUsersOwnAndGitReadsIt) {
  fs::path repo = game();
  sandbox_.write(sandbox_.root(), "home/my-ignore", "*.private\n");
  // The sandbox's home folder is "home" under its root, so "~" leads to the my-ignore file just
  // written and not to the one of whoever runs the tests.
  sandbox_.sh(repo, "git config --global core.excludesFile '~/my-ignore'");
  sandbox_.write(repo, "secret.private", "x");
  sandbox_.write(repo, ".DS_Store", "x");
  sandbox_.write(repo, "kept.txt", "x");
  // What a move onto Tarnel Ossel cut short leaves is never a file of the game.
  sandbox_.write(repo, ".tarnel/migrating", "x");

  Context context = open(repo).value();
  fs::path ignore = context.git_folder / "tarnel-ignore";
  std::string text = testing::read_file_text(ignore);
  EXPECT_NE(text.find(".DS_Store\n"), std::string::npos);
  // Git takes one core.excludesFile, and Tarnel's setting displaces the user's. The user's own
  // rules therefore have to be copied into the file, or they would stop working.
  EXPECT_TRUE(text.ends_with("# From your own git settings:\n*.private\n")) << text;
  EXPECT_EQ(context.git.settings(), std::vector<std::string>{"core.excludesFile=" + ignore.string()});
  std::vector<git::StatusEntry> status = context.git.status_entries().value();
  // Four new files were written and one is left: .DS_Store and .tarnel/migrating go by the
  // system's rules, secret.private by the user's. The readme is committed and unchanged.
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].path, "kept.txt");

  // Opening again writes nothing.
  auto written = fs::last_write_time(ignore);
  // Sets the file's time back an hour so that a rewrite would show even on a file system with
  // coarse times: it would stamp the present hour.
  fs::last_write_time(ignore, written - std::chrono::hours(1));
  open(repo).value();
  EXPECT_EQ(fs::last_write_time(ignore), written - std::chrono::hours(1));
}

TEST_F(OpenContext, AUnityGameGetsTheAttributeFile) {
  fs::path repo = game();
  sandbox_.write(repo, "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.1f1\n");
  sandbox_.write(repo, "Assets/.keep", "");
  // This is where git looks for a user's attributes when core.attributesFile is not set. Setting
  // that option turns the default place off, so the contents must be carried over.
  sandbox_.write(sandbox_.root(), "home/.config/git/attributes", "*.psd binary\n");
  Context context = open(repo).value();
  fs::path attributes = context.git_folder / "tarnel-attributes";
  std::string text = testing::read_file_text(attributes);
  EXPECT_NE(text.find("*.unity merge=binary"), std::string::npos);
  // The user's lines come last because in an attributes file a later match overrides an earlier
  // one, so the user's choice wins over the system's.
  EXPECT_TRUE(text.ends_with("*.psd binary\n")) << text;
  ASSERT_EQ(context.git.settings().size(), 2u);
  EXPECT_EQ(context.git.settings()[1], "core.attributesFile=" + attributes.string());
  // Asks git itself, through the context's settings, so the file must be both written and in use.
  // check-attr goes by the path alone; Assets/a.unity does not exist.
  EXPECT_EQ(context.git.out_with({"check-attr", "merge", "--", "Assets/a.unity"}).value(),
            "Assets/a.unity: merge: binary");
  ASSERT_EQ(context.project.checks.size(), 2u);
  EXPECT_EQ(context.project.checks[1].name, "Unity files");
}

TEST_F(OpenContext, MainFollowsTheRemotesHead) {
  fs::path origin = sandbox_.init("origin", "trunk");
  sandbox_.write(origin, "a.txt", "a");
  sandbox_.commit_all(origin, "first");
  // Cloning records the remote's HEAD as refs/remotes/origin/HEAD, and that is how a branch with a
  // name as unusual as "trunk" is recognised as main.
  sandbox_.sh(sandbox_.root(), "git clone -q origin clone");
  Context context = open(sandbox_ / "clone").value();
  EXPECT_TRUE(context.has_remote);
  EXPECT_EQ(context.main, "trunk");
  EXPECT_EQ(context.main_ref, "refs/remotes/origin/trunk");

  // Without the remote's HEAD, its master is found before a local main.
  sandbox_.sh(sandbox_ / "clone", "git remote set-head origin -d && git push -q origin trunk:master "
                                  "&& git fetch -q && git branch -q main");
  EXPECT_EQ(open(sandbox_ / "clone")->main, "master");
}

// With no HEAD of the remote's to follow, main's usual names are looked
// for under the remote only when the remote is still there: copies of its
// branches left behind by a remote since removed do not count.
TEST_F(OpenContext, MainIsLookedForUnderTheRemoteOnlyWhileItExists) {
  struct Case {
    const char* name;
    const char* setup;  // run in a game on "master" with a bare "origin" holding main and master
    const char* main;
  } cases[] = {
      {"remote's main before a local master", "true", "main"},
      {"remote removed, its copies kept", "git remote remove origin && git update-ref refs/remotes/origin/main HEAD",
       "master"},
      {"remote's HEAD names its master", "git remote set-head origin master", "master"},
      {"remote's HEAD removed again", "git remote set-head origin master && git remote set-head origin -d", "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes remotes and refs, so both repositories are built anew under the same names
    // rather than put back by hand.
    fs::remove_all(sandbox_ / "game");
    fs::remove_all(sandbox_ / "origin.git");
    fs::path repo = game("master");
    sandbox_.add_bare_remote(repo, "origin.git", "origin");
    // The one commit is pushed under both names, so main and master differ in nothing but name. In
    // the removed-remote case update-ref puts back a tracking ref, because "git remote remove"
    // deletes them.
    sandbox_.sh(repo, "git push -q origin master master:main && git fetch -q origin && " + std::string(c.setup));
    auto context = open(repo);
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->main, c.main);
  }
}

TEST_F(OpenContext, TheProjectFileNamesRemoteAndMain) {
  fs::path repo = game("work");
  sandbox_.add_bare_remote(repo, "shared.git", "team");
  sandbox_.write(repo, "tarnel.json", R"({"remote": "team", "main": "release"})");
  Context context = open(repo).value();
  EXPECT_EQ(context.remote, "team");
  EXPECT_TRUE(context.has_remote);
  EXPECT_EQ(context.main, "release");
  // Put together from both settings, team and release, although the branch checked out is "work".
  EXPECT_EQ(context.main_ref, "refs/remotes/team/release");

  // The new file replaces the earlier one. A value outside the two allowed refuses the whole
  // opening instead of falling back to a default.
  sandbox_.write(repo, "tarnel.json", R"({"ship": "squash"})");
  auto refused = open(repo);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "In tarnel.json, \"ship\" must be \"merge\" or \"pr\".");
}

// The remote counts as set up exactly when "git remote" names it, wherever
// it is kept; opening asks git only where the settings cannot tell.
TEST_F(OpenContext, TheRemoteIsFoundAsGitFindsIt) {
  fs::path repo = game("work");
  sandbox_.write(repo, "tarnel.json", R"({"remote": "team", "main": "work"})");
  struct Case {
    const char* name;
    std::string setup;
    // Whether opening has to run "git remote". Only the two old kinds of file, which lie outside
    // git's settings, make that necessary.
    bool asks_git;
  };
  const std::vector<Case> cases = {
      {"none", "true", false},
      {"in the settings", "git config remote.team.url /srv/team.git", false},
      {"in an included file",
       "printf '[remote \"team\"]\\n\\turl = /srv/team.git\\n' > .git/more && git config include.path more", false},
      {"another one only", "git config remote.teams.url /srv/teams.git", false},
      {"in an old remotes file", "mkdir -p .git/remotes && echo 'URL: /srv/team.git' > .git/remotes/team", true},
      {"in an old branches file", "mkdir -p .git/branches && echo /srv/team.git > .git/branches/team", true},
  };
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    for (std::string_view line : text::split(text, '\n')) {
      if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
  };
  // Compares whole lines, so "teams" does not pass for "team", nor a longer command that begins
  // with "remote" for the bare one.
  auto holds = [](const std::vector<std::string>& lines, std::string_view wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  fs::path log = sandbox_.log_git_commands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clean-up commands are joined with semicolons because most of them fail when there is
    // nothing to remove. The status of the whole line is then that of the case's own setup.
    sandbox_.sh(repo, "git config --remove-section remote.team 2>/dev/null; git config --remove-section remote.teams "
                      "2>/dev/null; git config --unset-all include.path; rm -rf .git/remotes .git/branches .git/more; " +
                          c.setup);
    // The log is emptied after the setup, whose git commands would count otherwise, and read
    // before the "git remote" below, which would add the very line being looked for.
    fs::remove(log);
    auto context = open(repo);
    std::vector<std::string> runs = lines_of(testing::read_file_text(log));
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->has_remote, holds(lines_of(sandbox_.sh(repo, "git remote")), "team"));
    EXPECT_EQ(holds(runs, "remote"), c.asks_git);
    // Settings that hold paths must not cost a separate run of git either, whichever way the
    // remote is kept.
    EXPECT_TRUE(std::none_of(runs.begin(), runs.end(), [](const std::string& run) {
      return run.starts_with("config --type=path");
    }));
  }
}

TEST_F(OpenContext, TheDefaultBranchSettingNamesMainOfAnEmptyRepository) {
  sandbox_.init("fresh", "whatever");
  // The branch is called "whatever" but has no commit yet, so its name is not taken. With no
  // init.defaultBranch set, the answer is "main".
  EXPECT_EQ(open(sandbox_ / "fresh")->main, "main");
  sandbox_.sh(sandbox_.root(), "git config --global init.defaultBranch develop");
  EXPECT_EQ(open(sandbox_ / "fresh")->main, "develop");
  sandbox_.write(sandbox_ / "fresh", "a", "a");
  sandbox_.sh(sandbox_ / "fresh", "git add a && git commit -q -m a && git branch -q master");
  // Now that there are commits, a branch really named master beats both the "develop" of the
  // settings and the "whatever" that is checked out.
  EXPECT_EQ(open(sandbox_ / "fresh")->main, "master");
}

TEST_F(OpenContext, FoldersThatAreNoGame) {
  auto missing = open(sandbox_ / "nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "The folder " + (sandbox_ / "nowhere").string() + " does not exist.");
  // A folder that does not exist is an ordinary error, unlike one that exists but holds no game,
  // whose kind is NotAGame. A caller can tell the two apart without reading the message.
  EXPECT_EQ(missing.error().kind(), ErrorKind::Ordinary);
  EXPECT_EQ(open(sandbox_ / "nowhere", Mode::Window).error().message(), missing.error().message());

  fs::create_directories(sandbox_ / "plain");
  auto command_line = open(sandbox_ / "plain");
  ASSERT_FALSE(command_line.has_value());
  EXPECT_EQ(command_line.error().message(), "This folder is not a git project, so Tarnel has nothing to track here.");
  EXPECT_EQ(command_line.error().hints(), std::vector<std::string>{"Run Tarnel from inside your game's project folder."});
  EXPECT_EQ(command_line.error().kind(), ErrorKind::NotAGame);

  // The window refuses before any git runs.
  fs::path log = sandbox_ / "git-ran";
  // This git leaves a mark each time it runs and then fails. No file at the end means it was not
  // started even once.
  sandbox_.fake_git("echo ran >> '" + log.string() + "'; exit 1");
  auto window = open(sandbox_ / "plain", Mode::Window);
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().message(), "This folder is not a game yet.");
  EXPECT_EQ(window.error().hints(), std::vector<std::string>{"Make it one, or choose the folder your game is in."});
  EXPECT_EQ(window.error().kind(), ErrorKind::NotAGame);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(OpenContext, NoGitAtAllAndAGitTooOld) {
  fs::path repo = game();
  fs::create_directories(sandbox_ / "empty-bin");
  sandbox_.env().set("PATH", (sandbox_ / "empty-bin").string());
  // Git may still be found with an empty PATH, so the message about a missing git is checked only
  // on computers where it really is out of reach.
  if (!tools::find("git")) {
    auto none = open(repo);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "Git is not installed on this computer.");
  }
  sandbox_.env().set("PATH", "/usr/bin:/bin");
  // 2.37.1 falls just short of 2.38. The message keeps the first two numbers, and the vendor's
  // note in parentheses must not upset the reading.
  sandbox_.fake_git("echo 'git version 2.37.1 (Apple Git-136)'");
  auto old = open(repo, Mode::Window);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().message(), "Tarnel needs Git 2.38 or later. This computer has 2.37.");
  EXPECT_EQ(old.error().hints().size(), 1u);
}

TEST_F(OpenContext, LargeFilesNeedGitLfs) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  fs::path repo = game();
  sandbox_.write(repo, ".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  Context context = open(repo).value();
  EXPECT_TRUE(context.git.skip_large_files());

  // The opening above found Git LFS, and that answer is remembered. Unless it is forgotten, the
  // fake git below would never be asked.
  git::forget_lfs_installed();
  std::string real_git = testing::shell_output("command -v git");
  // Drops the newline after the path. The path has to be looked up before the fake is in place, or
  // the fake would end up calling itself.
  real_git.pop_back();
  // Fails for any command with the argument "lfs" and hands the rest unchanged to the real git, so
  // the game still opens normally up to the check for LFS.
  sandbox_.fake_git("for a; do [ \"$a\" = lfs ] && exit 1; done; exec '" + real_git + "' \"$@\"");
  auto refused = open(repo);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "This project keeps its large files with Git LFS, which is not installed on this computer.");
  EXPECT_EQ(refused.error().kind(), ErrorKind::NoGitLfs);
  EXPECT_EQ(refused.error().hints().back(), "Nothing else needs setting up. Then run this again.");
}

// A look's status is begun while the game is opened: it must be the one the
// opened game gives, with the system's own ignore rules and the user's,
// and it waits for the settings of large files where the top-level
// attributes mark them.
TEST_F(OpenContext, AStatusBegunAheadIsTheOneTheOpenedGameGives) {
  fs::path repo = game();
  sandbox_.write(sandbox_.root(), "home/my-ignore", "*.private\n");
  sandbox_.sh(repo, "git config --global core.excludesFile '~/my-ignore'");
  sandbox_.write(repo, "secret.private", "x");
  sandbox_.write(repo, ".tarnel/migrating", "x");
  sandbox_.write(repo, "kept.txt", "x");
  sandbox_.write(repo, "readme.txt", "changed\n");
  ContextSetup setup;
  setup.folder = repo;
  // The fixture's open() leaves this off, which the last check of this test relies on, so the
  // setup is filled in by hand.
  setup.status_ahead = true;
  Context context = Context::open(std::move(setup)).value();
  ASSERT_TRUE(context.status_ahead);
  std::vector<git::StatusEntry> ahead = context.status_ahead->take().value();
  EXPECT_EQ(ahead, context.git.status_entries().value());
  // The two are the new kept.txt and the changed readme.txt. Equal lists alone would not show that
  // the ignore rules were applied to both.
  EXPECT_EQ(ahead.size(), 2u);
  EXPECT_FALSE(open(repo)->status_ahead) << "only asked for";
}

// One begun before the settings of large files were known is dropped.
TEST_F(OpenContext, NoStatusBegunAheadOfTheLargeFilesSettingsIsKept) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  fs::path repo = game();
  // The nested file comes first, while the top-level attributes still say nothing about large
  // files. The repository is not reset, so the second round has both files.
  for (std::string_view attributes : {"Art/.gitattributes", ".gitattributes"}) {
    SCOPED_TRACE(attributes);
    sandbox_.write(repo, fs::path(attributes), "*.psd filter=lfs diff=lfs merge=lfs -text\n");
    sandbox_.commit_all(repo, "large files");
    ContextSetup setup;
    setup.folder = repo;
    setup.status_ahead = true;
    Context context = Context::open(std::move(setup)).value();
    EXPECT_TRUE(context.git.skip_large_files());
    EXPECT_FALSE(context.status_ahead);
  }
}

TEST_F(OpenContext, AgentsAreNamed) {
  fs::path repo = game();
  // The setup gives no name for the agent, so the general one stands in. In the other modes the
  // field stays empty.
  EXPECT_EQ(open(repo, Mode::Agent)->agent, "an agent");
  EXPECT_EQ(open(repo, Mode::Window)->agent, std::nullopt);
}

class Callbacks : public OpenContext {
 protected:
  void SetUp() override {
    // The base class goes first: it skips the test without git and clears what is remembered, and
    // game() needs git to be there.
    OpenContext::SetUp();
    repo_ = game();
  }
  fs::path repo_;
};

TEST_F(Callbacks, OutDropsControlCharacters) {
  Context context = open(repo_).value();
  // The literal is split because a hex escape takes in as many hex digits as follow, and "b" is
  // one. The bell is dropped, the tab is kept, and an empty line still reaches the caller.
  context.out("a\x07" "b\t");
  context.out("");
  EXPECT_EQ(said_, (std::vector<std::string>{"ab\t", ""}));
}

TEST_F(Callbacks, NobodyToAskWithoutCallbacks) {
  Context context = open(repo_).value();
  EXPECT_EQ(context.ask("Name?"), std::nullopt);
  // With no callback, confirm gives an answer of its own kind and not a plain no, so a command can
  // tell that there was nobody to ask.
  EXPECT_EQ(context.confirm("Sure?"), kNobodyToAsk);
  context.progress(Progress{});  // no callback: nothing happens

  ContextSetup setup;
  setup.folder = repo_;
  setup.out = [](std::string_view) {};
  setup.ask = [](std::string_view question) { return std::optional<std::string>(std::string(question) + "!"); };
  setup.confirm = [](std::string_view) { return kYes; };
  Context asking = Context::open(std::move(setup)).value();
  // The callback echoes its question with "!" added, which shows both that the answer comes back
  // and that the bell character is passed on, unlike in out.
  EXPECT_EQ(asking.ask("Name\x07?"), "Name\x07?!");
  EXPECT_EQ(asking.confirm("Sure?"), kYes);
}

TEST_F(Callbacks, RepeatedProgressReachesTheCallerOnce) {
  std::vector<std::optional<Progress>> shown;
  ContextSetup setup;
  setup.folder = repo_;
  setup.out = [](std::string_view) {};
  setup.progress = [&](const std::optional<Progress>& p) { shown.push_back(p); };
  Context context = Context::open(std::move(setup)).value();
  Progress a{100, 1, 2, 50, false};
  Progress b = a;
  // A change in a single field is enough to make it new progress, so b must be shown after a.
  b.bytes_done = 60;
  context.progress(std::nullopt);
  context.progress(a);
  context.progress(a);
  context.progress(b);
  context.progress(std::nullopt);
  context.progress(std::nullopt);
  Progress no_total = b;
  no_total.total = std::nullopt;
  context.progress(no_total);
  // Seven calls give four reports. The opening nullopt is dropped as nothing was on show, then the
  // second a and the second closing nullopt as repeats.
  EXPECT_EQ(shown, (std::vector<std::optional<Progress>>{a, b, std::nullopt, no_total}));
}

TEST_F(Callbacks, CommandsNamedAsEachCallerSaysThem) {
  struct Case {
    Mode mode;
    std::string_view verb, command_args, tool_args, said;
  };
  // The command line uses command_args, an agent tool_args, and the window neither. An empty one
  // adds nothing even when the other is filled in, and a verb without a button of its own, such as
  // "look", becomes "the window".
  const Case cases[] = {
      {Mode::CommandLine, "ship", "--unchecked", "unchecked: true", "tarnel ship --unchecked"},
      {Mode::Agent, "ship", "--unchecked", "unchecked: true", "the \"ship\" tool with unchecked: true"},
      {Mode::Window, "ship", "--unchecked", "unchecked: true", "Ship"},
      {Mode::CommandLine, "save", "", "x: 1", "tarnel save"},
      {Mode::Agent, "save", "--all", "", "the \"save\" tool"},
      {Mode::Window, "lock", "", "", "Hold a file"},
      {Mode::Window, "unlock", "", "", "Let go"},
      {Mode::Window, "start", "", "", "Start"},
      {Mode::Window, "undo", "", "", "Undo"},
      {Mode::Window, "save", "", "", "Save"},
      {Mode::Window, "look", "", "", "the window"},
  };
  Context context = open(repo_).value();
  for (const Case& c : cases) {
    // One context serves all the cases because cmd looks at the mode when it is called, not when
    // the game is opened.
    context.mode = c.mode;
    EXPECT_EQ(context.cmd(c.verb, c.command_args, c.tool_args), c.said) << c.said;
  }
}

// A game marked by a head file instead of a git repository. There is no .git folder in it, so the
// head is what opening has to go by.
class HostedContext : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TARNEL_HOME", (scratch_ / "home").string());
    // No git anywhere: a hosted game is opened without it.
    env_.set("PATH", (scratch_ / "no-tools").string());
    scratch_.make_folder("game/levels/forest");
    ASSERT_TRUE(ossel::write_head(scratch_ / "game", game_));
  }
  TarnelResult<Context> open(const fs::path& folder, Mode mode = Mode::CommandLine) {
    ContextSetup setup;
    setup.folder = folder;
    setup.mode = mode;
    return Context::open(std::move(setup));
  }
  testing::ScratchFolder scratch_;
  testing::ScopedEnv env_;
  // Dereferenced without a check, so the address must be one that parse accepts. Members are set
  // up before SetUp runs, which writes this address into the head.
  tolva_client::Address game_ = *tolva_client::Address::parse("tarnel://tolva.example/team/game");
};

TEST_F(HostedContext, AFolderInAHostedGameOpensItsHandleWithoutGit) {
  for (Mode mode : {Mode::CommandLine, Mode::Agent, Mode::Window}) {
    // The folder opened lies two levels below the game, so the search has to climb from
    // levels/forest to the folder with the head, in every mode.
    Context context = open(scratch_ / "game/levels/forest", mode).value();
    EXPECT_EQ(context.folder, scratch_ / "game");
    ASSERT_TRUE(context.ossel);
    EXPECT_EQ(context.ossel->folder(), scratch_ / "game");
    EXPECT_EQ(context.ossel->game(), game_);
    EXPECT_EQ(context.main, "main");
    EXPECT_EQ(context.agent.has_value(), mode == Mode::Agent);
  }
}

TEST_F(HostedContext, AHeadFromANewerTarnelIsRefused) {
  // Replaces the head from SetUp with one of format 2. The address is still the right one, so the
  // refusal comes from the format number.
  scratch_.write("game/.tarnel/head", "{\"format\":2,\"game\":\"" + game_.to_string() + "\"}\n");
  auto refused = open(scratch_ / "game");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This game was set up by a newer Tarnel than this one.");
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{"Update Tarnel, then try again."});
}

}  // namespace
}  // namespace tarnel::context
