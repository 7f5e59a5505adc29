/*
 * Commits whole folders through commit_all_with and holds the result against what plain git shows
 * of the same repository: the message, the number of files, what is staged and the tree. The usual
 * path is a change made by the shell, a commit through a context, then a reset so that the next
 * case starts from the same HEAD. Several tests keep one context while the shell changes the
 * repository under it, so answers about git must not go stale between calls. Others cover the
 * steps around a commit: refusing private files, moving large files to Git LFS, asking who the
 * player is, signing and tidying.
 */
#include "verbs/commit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "git/memo.h"
#include "git/named_objects.h"
#include "platform/file_status.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "text/text.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Every tracked file's entry written well before the index, as the next
// save finds the files of the one before.
constexpr const char* kWrittenBefore =
    "git ls-files -z | xargs -0 touch -c -h -d @$(( $(date +%s) - 100 )) && git update-index -q "
    "--refresh";

// An entry refreshed with a time after the index's own, which git cannot
// trust to match its file, and the file then changed in size.
constexpr const char* kUntrustedChange =
    "touch -d @$(( $(date +%s) + 1000 )) a.txt && git update-index -q --refresh; echo more >> "
    "a.txt";

// Each test gets a repository whose first commit already holds readme.txt, which is why one test
// can remove that file and have it counted.
class Committing : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    repo_ = team_.lone("game");
  }

  // The single quotes keep the shell from reading the brackets of formats such as %(trailers). The
  // output is not trimmed, so expected values end in a newline.
  std::string log(const std::string& format) { return team_.sh(repo_, "git log -1 '--format=" + format + "'"); }

  GameTeam team_;
  fs::path repo_;
};

TEST_F(Committing, AutomaticMessagesNameTheVerbAndTheFirstTwoFiles) {
  team_.write(repo_, "a/x.txt", "x\n");
  team_.write(repo_, "b/x.txt", "x\n");
  team_.write(repo_, "c.txt", "c\n");
  team_.commit_all(repo_, "Three files");
  context::Context context = team_.open(repo_);
  struct Case {
    std::string change;
    std::string message;
  };
  // Names are the last part of the path, and after two of them the rest is a number: three removed
  // files read x.txt, x.txt and 1 more. A new file together with a changed one is worded as
  // Update.
  const Case cases[] = {
      {"mkdir -p assets && echo jar > assets/Jar.rbxm && git add -A", "Add Jar.rbxm"},
      {"git rm -q a/x.txt b/x.txt c.txt", "Remove x.txt, x.txt and 1 more"},
      {"echo new > n.txt && echo changed > c.txt && git add -A", "Update c.txt, n.txt"},
      {"mkdir -p d && git mv c.txt d/c.txt", "Update c.txt"},
      {"mkdir -p d && mv c.txt d/c.txt && git add -A --no-renames 2>/dev/null || git add -A", "Update c.txt"},
  };
  for (const Case& one : cases) {
    team_.sh(repo_, one.change);
    std::string message = auto_message(context.git).value();
    // A move may be listed as one file or as a removal and an addition with the same last part, so
    // c.txt moved to d/c.txt may read Update c.txt or Update c.txt, c.txt.
    EXPECT_TRUE(message == one.message || (one.message == "Update c.txt" && message == "Update c.txt, c.txt"))
        << one.change << ": " << message;
    // No clean is needed: the changes are all staged, and a hard reset also removes files that the
    // index has and HEAD lacks.
    team_.sh(repo_, "git reset -q --hard");
  }
  // Tests the wording alone. The first flag says the file is new and the second that it is gone; a
  // list where not all files share one of them becomes Update.
  EXPECT_EQ(desk::auto_message({{"a/Jar.rbxm", true, false}}), "Add Jar.rbxm");
  EXPECT_EQ(desk::auto_message({{"a", false, true}, {"b/b", false, true}, {"c", false, true}}), "Remove a, b and 1 more");
  EXPECT_EQ(desk::auto_message({{"a", true, false}, {"b", false, false}}), "Update a, b");
}

// Committing everything words its own message from one listing of what is
// staged; it says what auto_message says of the same change, renames too.
TEST_F(Committing, ACommitsOwnMessageIsTheAutomaticOne) {
  team_.write(repo_, "a/x.txt", "x\n");
  team_.write(repo_, "c.txt", "c\n");
  team_.commit_all(repo_, "Two files");
  context::Context context = team_.open(repo_);
  const std::string changes[] = {
      "mkdir -p assets && echo jar > assets/Jar.rbxm && echo y > a/y.txt",
      "rm a/x.txt c.txt",
      "echo new > n.txt && echo changed > c.txt",
      "mkdir -p d && mv c.txt d/c.txt",
      "mv c.txt renamed.txt && echo more > more.txt",
  };
  for (const std::string& change : changes) {
    team_.sh(repo_, change + " && git add -A");
    // Has to be asked before the commit, while the change is still staged; afterwards there would
    // be nothing left to word.
    std::string expected = auto_message(context.git).value();
    Committed committed = commit_all_with(context, "", {}).value();
    EXPECT_EQ(committed.subject, expected) << change;
    EXPECT_EQ(log("%s"), expected + "\n") << change;
    // git diff finds renames by default, so c.txt moved to d/c.txt is one line here and has to be
    // one file in the result.
    EXPECT_EQ(committed.files,
              static_cast<std::size_t>(std::ranges::count(team_.sh(repo_, "git diff --name-only HEAD~1 HEAD"), '\n')))
        << change;
    team_.sh(repo_, "git reset -q --hard HEAD~1");
  }
}

// With a message given and HEAD's commit known, what is staged is listed
// while the commit runs: the files are counted as the listing before the
// commit counts them, renames too, and a change that stages to nothing
// (line ends git normalises) makes no commit and starts none.
TEST_F(Committing, AGivenMessageCountsTheFilesAndTriesNoCommitWhenNothingStages) {
  team_.write(repo_, ".gitattributes", "*.txt text eol=lf\n");
  team_.write(repo_, "a/x.txt", "x\n");
  team_.write(repo_, "c.txt", "c\n");
  team_.commit_all(repo_, "Two files");
  // Git runs pre-commit before it finds out whether there is anything to commit, so the file this
  // hook writes shows that a commit was tried even when none was made.
  team_.sh(repo_, "printf '#!/bin/sh\\necho run >> .git/commits-tried\\n' > .git/hooks/pre-commit && chmod +x "
                  ".git/hooks/pre-commit");
  context::Context context = team_.open(repo_);
  git::AnswersKept kept(context.git);
  struct Case {
    std::string change;
    std::size_t files;  // 0: nothing stages
  };
  // With eol=lf the bytes c\r\n are staged as c\n, the same content HEAD has, so the last case
  // counts 0 files although the file on disk differs.
  const Case cases[] = {
      {"mkdir -p assets && echo jar > assets/Jar.rbxm && echo y > a/y.txt", 2},
      {"rm a/x.txt c.txt", 2},
      {"echo changed > c.txt", 1},
      {"mkdir -p d && mv c.txt d/c.txt", 1},
      {"mv c.txt renamed.txt && echo more > more.txt", 2},
      {"printf 'c\\r\\n' > c.txt", 0},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.change);
    // The hook's file lies inside .git, where neither the reset nor the clean at the end of a
    // round reaches it, so it is removed by name.
    team_.sh(repo_, "rm -f .git/commits-tried && " + one.change);
    std::string before = team_.sh(repo_, "git rev-parse HEAD");
    // Looks up HEAD's commit anew in each round, since the commit and the reset of the round
    // before have both moved HEAD.
    ASSERT_TRUE(git::named_objects(context.git, {"HEAD^{commit}"}));
    Committed committed = commit_all_with(context, "Given", {}).value();
    if (one.files == 0) {
      EXPECT_FALSE(committed.committed);
      EXPECT_EQ(team_.sh(repo_, "git rev-parse HEAD"), before);
      EXPECT_FALSE(fs::exists(repo_ / ".git/commits-tried"));
    } else {
      EXPECT_EQ(committed, (Committed{"Given", {}, one.files, true}));
      EXPECT_EQ(log("%s"), "Given\n");
      team_.sh(repo_, "git reset -q --hard HEAD~1");
    }
    // Also needed after the case that commits nothing, where c.txt still has the other line ends
    // on disk.
    team_.sh(repo_, "git reset -q --hard && git clean -fdq");
  }
}

// Without a hook that would run first, a change that stages nothing is
// found out by the commit itself: still no commit and no error. With one,
// in git's folder or where core.hooksPath points, no commit is tried, so
// the hook does not run; a change that stages something runs it once.
TEST_F(Committing, AChangeThatStagesNothingRunsNoHookWhereverTheHookIs) {
  team_.write(repo_, ".gitattributes", "*.txt text eol=lf\n");
  team_.write(repo_, "c.txt", "c\n");
  team_.commit_all(repo_, "One file");
  // This file and the second hooks folder lie outside the repository; inside it they would be
  // changes of their own for commit_all_with to stage.
  fs::path tried = team_.sandbox().root() / "commits-tried";
  fs::path own_hooks = team_.sandbox().root() / "own-hooks";
  // Builds the shell line that writes an executable hook. printf puts the path of the file to
  // append to in place of %s, inside double quotes, so a path with spaces stays whole.
  auto hook_at = [&](const fs::path& file) {
    return "mkdir -p '" + file.parent_path().string() + "' && printf '#!/bin/sh\\necho run >> \"%s\"\\n' '" +
           tried.string() + "' > '" + file.string() + "' && chmod +x '" + file.string() + "'";
  };
  struct Case {
    std::string name;
    std::string set_up;
  };
  const Case cases[] = {
      {"no hook", "true"},
      {"a hook in git's folder", hook_at(repo_ / ".git/hooks/pre-commit")},
      {"a hook where core.hooksPath points",
       hook_at(own_hooks / "pre-commit") + " && git config core.hooksPath '" + own_hooks.string() + "'"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    team_.sh(repo_, one.set_up);
    // Opened after the set-up, so the hook and core.hooksPath are in place before this handle asks
    // git anything.
    context::Context context = team_.open(repo_);
    git::AnswersKept kept(context.git);
    ASSERT_TRUE(git::named_objects(context.git, {"HEAD^{commit}"}));
    std::string before = team_.sh(repo_, "git rev-parse HEAD");
    team_.sh(repo_, "printf 'c\\r\\n' > c.txt");
    auto nothing = commit_all_with(context, "Given", {});
    ASSERT_TRUE(nothing) << nothing.error().message();
    EXPECT_FALSE(nothing->committed);
    EXPECT_EQ(team_.sh(repo_, "git rev-parse HEAD"), before);
    EXPECT_FALSE(fs::exists(tried));

    team_.sh(repo_, "echo changed > c.txt");
    ASSERT_TRUE(git::named_objects(context.git, {"HEAD^{commit}"}));
    EXPECT_EQ(commit_all_with(context, "Given", {}).value(), (Committed{"Given", {}, 1, true}));
    EXPECT_EQ(fs::exists(tried), one.name != "no hook");
    // Undoes the set-up for the next case. Unsetting core.hooksPath fails where it was never set,
    // and the final true keeps that from failing the line.
    team_.sh(repo_, "git reset -q --hard HEAD~1 && rm -f .git/hooks/pre-commit '" + tried.string() +
                        "' && git config --unset-all core.hooksPath || true");
  }
}

TEST_F(Committing, EveryChangeIsCommittedWithTheGivenOrAnAutomaticMessage) {
  context::Context context = team_.open(repo_);
  team_.write(repo_, "level.txt", "one\n");
  // A message of nothing but white space counts as none given, so the automatic wording is used.
  Committed first = commit_all_with(context, "  \t ", {}).value();
  EXPECT_EQ(first, (Committed{"Add level.txt", {}, 1, true}));
  EXPECT_EQ(log("%s"), "Add level.txt\n");

  team_.write(repo_, "level.txt", "two\n");
  team_.sh(repo_, "rm readme.txt");
  // The subject is the first line alone, while the commit keeps the whole text. The changed
  // level.txt and the removed readme.txt make two files.
  Committed second = commit_all_with(context, "Better level\n\nWith a longer story.", {}).value();
  EXPECT_EQ(second.subject, "Better level");
  EXPECT_EQ(second.files, 2u);
  EXPECT_EQ(log("%B"), "Better level\n\nWith a longer story.\n\n");

  // With no change at all the result is an empty Committed: even the subject given is not carried
  // over.
  EXPECT_EQ(commit_all_with(context, "Nothing", {}).value(), Committed{});
  EXPECT_TRUE(team_.said().empty());
}

TEST_F(Committing, ChangesThatStageToNothingMakeNoCommit) {
  team_.write(repo_, ".gitattributes", "*.txt text eol=lf\n");
  team_.write(repo_, "a.txt", "line\n");
  team_.commit_all(repo_, "Text");
  team_.write(repo_, "a.txt", "line\r\n");
  context::Context context = team_.open(repo_);
  std::string head = team_.sh(repo_, "git rev-parse HEAD");
  // Here no AnswersKept surrounds the call and HEAD is not looked up first, yet the outcome has to
  // be the same: no commit and no error.
  EXPECT_FALSE(commit_all_with(context, "x", {}).value().committed);
  EXPECT_EQ(team_.sh(repo_, "git rev-parse HEAD"), head);
}

TEST_F(Committing, AnAgentsCommitCarriesItsTrailer) {
  context::Context context = team_.open(repo_, context::Mode::Agent);
  team_.write(repo_, "a.txt", "a\n");
  ASSERT_TRUE(commit_all_with(context, "By the agent", {}).value().committed);
  // The first newline ends the trailer's value and the second is the one git log adds.
  EXPECT_EQ(log("%(trailers:key=Tarnel-Agent,valueonly)"), "an agent\n\n");
}

TEST_F(Committing, ARiskyRefusalStagesNothing) {
  context::Context context = team_.open(repo_);
  team_.write(repo_, ".env", "TOKEN=1\n");
  team_.write(repo_, "fine.txt", "fine\n");
  auto refused = commit_all_with(context, "", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::PrivateFiles);
  // The check comes before staging, so fine.txt is not staged either, though only .env is at
  // fault.
  EXPECT_EQ(team_.sh(repo_, "git diff --cached --name-only"), "");
  // Accepting .env by name lets the same folder through. The second option, false here, is the one
  // that turns tidying on.
  EXPECT_TRUE(commit_all_with(context, "", {RiskyMode::accepting({".env"}), false}).value().committed);
}

TEST_F(Committing, AFailedCommitKeepsTheChangesStaged) {
  team_.sh(repo_, "printf '#!/bin/sh\\necho no commits today >&2\\nexit 1\\n' > .git/hooks/pre-commit && chmod +x "
                  ".git/hooks/pre-commit");
  context::Context context = team_.open(repo_);
  team_.write(repo_, "a.txt", "a\n");
  // The hook fails after staging is done, so the change stays in the index for another try, and
  // what the hook wrote to its error output comes back as the details.
  auto failed = commit_all_with(context, "", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Could not save your changes.");
  EXPECT_EQ(failed.error().details(), "no commits today");
  EXPECT_EQ(team_.sh(repo_, "git diff --cached --name-only"), "a.txt\n");
}

TEST_F(Committing, ANewBigPictureBecomesALargeFileInTheSameCommit) {
  context::Context context = team_.open(repo_);
  // One byte over 1 MiB is already enough to be kept as a large file, and the player is told 1 MB.
  std::string picture = testing::binary_bytes(1024 * 1024 + 1, 'p');
  team_.write(repo_, "art/hero.png", picture);
  Committed committed = commit_all_with(context, "", {}).value();
  ASSERT_EQ(committed.adding.size(), 1u);
  // The picture and the .gitattributes that the commit wrote itself, so both are in the count and
  // in the automatic subject.
  EXPECT_EQ(committed.files, 2u);
  EXPECT_EQ(committed.subject, "Add .gitattributes, hero.png");
  EXPECT_EQ(team_.sh(repo_, "git cat-file blob HEAD:art/hero.png"), testing::lfs_pointer_of(picture));
  // Through the handle, which runs git with the large-file filters: a bare
  // `git status` in this sandbox has none, and re-hashes the picture whole
  // whenever its time stamp is too fresh to trust.
  EXPECT_TRUE(context.git.status_entries().value().empty());
  EXPECT_EQ(team_.said(), (std::vector<std::string>{
                              "• art/hero.png is 1 MB, so every .png file is kept as a large file from now on.",
                              "  .gitattributes says so, and is saved along with it.",
                              "  Large files are kept with Git LFS, so from here on everyone who works on this "
                              "project needs it installed."}));

  // The next picture is covered by the line already written.
  team_.said().clear();
  // Larger than the first, but the .png line already covers it, so no type is added and nothing is
  // said.
  team_.write(repo_, "art/villain.png", testing::binary_bytes(2 * 1024 * 1024, 'v'));
  EXPECT_TRUE(commit_all_with(context, "", {}).value().adding.empty());
  EXPECT_TRUE(team_.said().empty());
}

TEST_F(Committing, FilesCommittedWholeBeforeTheirLineMoveOverWithTheNextSave) {
  team_.write(repo_, "a.bin", testing::binary_bytes(100, 'a'));
  team_.commit_all(repo_, "Whole");
  team_.write(repo_, ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  team_.commit_all(repo_, "Marked");
  context::Context context = team_.open(repo_);
  // Only the note is changed here. That a.bin is in the commit too comes from its line in
  // .gitattributes, which asks for a large file while HEAD still holds the bytes whole.
  team_.write(repo_, "note.txt", "n\n");
  ASSERT_TRUE(commit_all_with(context, "A note", {}).value().committed);
  EXPECT_EQ(team_.sh(repo_, "git show --name-only --format= HEAD"), "a.bin\nnote.txt\n");
  EXPECT_EQ(team_.said(), std::vector<std::string>{"• a.bin was in the project whole, though marked as a large file. "
                                                   "It is kept as a large file from this save on."});
}

TEST_F(Committing, TheIdentityIsAskedForWhatIsMissingAndWrittenToTheRepository) {
  // The name stays set, so the email is the one question asked.
  team_.sh(repo_, "git config --unset user.email");
  std::vector<std::string> asked;
  context::ContextSetup setup;
  setup.folder = repo_;
  setup.ask = [&](std::string_view question) -> std::optional<std::string> {
    asked.emplace_back(question);
    // The spaces around the answer must be gone by the time it is written to the repository's
    // settings.
    return "  ada@example.org ";
  };
  context::Context context = context::Context::open(std::move(setup)).value();
  EXPECT_EQ(ensure_git_identity(context).value(), "ada");
  EXPECT_EQ(asked, std::vector<std::string>{"And your email (the one on your GitHub account)? "});
  EXPECT_EQ(team_.sh(repo_, "git config --local user.email"), "ada@example.org\n");
  EXPECT_EQ(team_.sh(repo_, "git config --local user.name"), "Ada\n");

  team_.sh(repo_, "git config --unset user.name");
  // This context is opened without the ask callback above, so a missing name ends in a refusal
  // whose hints give the git commands to run.
  context::Context nobody = team_.open(repo_);
  auto refused = ensure_git_identity(nobody);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Git does not know who you are yet, so it cannot sign your changes.");
  EXPECT_EQ(refused.error().hints().size(), 3u);
  EXPECT_EQ(refused.error().hints()[1], "  git config --global user.name \"Your Name\"");
}

TEST_F(Committing, SigningFlagsFollowGitsSetting) {
  context::Context context = team_.open(repo_);
  EXPECT_TRUE(signing_flags(context.git).value().empty());
  // Git takes yes as true, so the setting has to be read as git reads it and not compared with one
  // word. The same context is used throughout, so each change must be seen at once.
  team_.sh(repo_, "git config commit.gpgsign yes");
  EXPECT_EQ(signing_flags(context.git).value(), std::vector<std::string>{"-S"});
  team_.sh(repo_, "git config commit.gpgsign false");
  EXPECT_TRUE(signing_flags(context.git).value().empty());
}

TEST_F(Committing, TidyingRunsTheFormatterOverChangedFilesItTakes) {
  team_.write(repo_, "up.sh", "for f in $(find \"$@\" -type f -name '*.lua'); do tr a-z A-Z < \"$f\" > \"$f.up\" && mv \"$f.up\" \"$f\"; done\n");
  team_.write(repo_, "tarnel.json",
              "{\"format\": {\"run\": \"sh up.sh\", \"extensions\": [\".lua\"], \"paths\": [\"src\"]}}");
  team_.commit_all(repo_, "Formatter");
  team_.write(repo_, "src/a.lua", "print\n");
  team_.write(repo_, "src/b.txt", "left\n");
  context::Context context = team_.open(repo_);
  ASSERT_TRUE(commit_all_with(context, "", {RiskyMode::check(), true}).value().committed);
  EXPECT_EQ(team_.sh(repo_, "cat src/a.lua src/b.txt"), "PRINT\nleft\n");

  // Committed with plain git, so c.lua has not been through the formatter; tidy_before_ship has to
  // find it in a commit and save the result in one of its own.
  team_.sh(repo_, "printf 'lower\\n' > src/c.lua && git add src/c.lua && git commit -qm c");
  ASSERT_TRUE(tidy_before_ship(context).has_value());
  EXPECT_EQ(log("%s"), "Tidy formatting\n");
  EXPECT_EQ(team_.sh(repo_, "cat src/c.lua"), "LOWER\n");
  EXPECT_EQ(team_.said().back(), "✓ Tidied the code formatting.");
}

// Outside an operation that keeps git's answers, a commit of everything
// keeps its own: the changes the status named are staged by path, and what
// is staged is listed beside the commit. The tree committed is the one
// "git add -A" makes of the same folder.
TEST_F(Committing, ACommitOfEverythingOnItsOwnStagesByPathWhatAddAllWould) {
  team_.write(repo_, "a/x.txt", "x\n");
  team_.write(repo_, "b/y.txt", "y\n");
  team_.write(repo_, "c.txt", "c\n");
  team_.commit_all(repo_, "Three files");
  team_.sh(repo_, kWrittenBefore);
  context::Context context = team_.open(repo_);
  const fs::path log = team_.sandbox().log_git_commands();
  // One changed, one removed, one new with a space in its name and one link: the four files
  // counted below, each a different kind of path to stage.
  team_.sh(repo_, "echo changed > a/x.txt && rm b/y.txt && mkdir -p d && echo new > 'd/new file.txt' && "
                  "ln -s c.txt link.txt");
  // The copy is taken before the commit and has an index of its own, so git add -A can show the
  // expected tree without staging anything in the repository under test.
  const fs::path copy = team_.sandbox().root() / "copy";
  team_.sh(repo_, "cp -a . '" + copy.string() + "'");
  const std::string added_all = team_.sh(copy, "git add -A && git write-tree");
  // Empties the log of what came before. It is read again straight after the commit, before the
  // shell runs git for the checks, so the counts cover the commit alone.
  fs::remove(log);

  Committed committed = commit_all_with(context, "Given", {}).value();
  std::vector<std::string> commands;
  const std::string logged = testing::read_file_text(log);
  for (std::string_view line : text::split(logged, '\n')) {
    if (!line.empty()) commands.emplace_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(committed, (Committed{"Given", {}, 4, true}));
  EXPECT_EQ(team_.sh(repo_, "git rev-parse 'HEAD^{tree}'"), added_all);
  EXPECT_EQ(team_.sh(repo_, "git status --porcelain"), "");
  EXPECT_EQ(std::ranges::count(commands, "add"), 0);
  EXPECT_EQ(std::ranges::count(commands, "update-index"), 1);
  // The status of the tracked files is read from the index.
  EXPECT_EQ(std::ranges::count(commands, "status"), 0);
  EXPECT_EQ(std::ranges::count(commands, "diff"), 1);
  EXPECT_EQ(std::ranges::count(commands, "commit"), 1);
  // The handle keeps no answers once the commit is made.
  EXPECT_EQ(context.git.memo(), nullptr);
}

// Where git's own status would have written the index (an entry it cannot
// trust), the status read from the index leaves that write to git: a
// refusal leaves the index as git's status leaves it, and a commit leaves
// the index that it leaves after git's status.
TEST_F(Committing, TheIndexEndsAsAfterGitsOwnStatus) {
  team_.write(repo_, "a.txt", "a\n");
  team_.write(repo_, "b/b.txt", "b\n");
  team_.commit_all(repo_, "Two files");
  team_.sh(repo_, kWrittenBefore);
  team_.sh(repo_, kUntrustedChange);
  const std::string head = team_.sh(repo_, "git rev-parse HEAD");
  // The time stamp is kept with -p because git compares an entry's time with that of the index
  // file to decide whether the entry can be trusted.
  team_.sh(repo_, "cp -p .git/index ../index-before");
  auto index = [&] { return testing::read_file_text(repo_ / ".git" / "index"); };
  // Puts the saved index back before git's status runs, so it overwrites the index in place;
  // anything to be compared must be read before this is called.
  auto after_gits_status = [&] {
    team_.sh(repo_, "cp -p ../index-before .git/index && git status --porcelain >/dev/null");
    return index();
  };
  context::Context context = team_.open(repo_);
  const fs::path log = team_.sandbox().log_git_runs();

  team_.write(repo_, ".env", "TOKEN=1\n");
  ASSERT_FALSE(commit_all_with(context, "", {}).has_value());
  const std::string refused = index();
  const std::int64_t refused_at =
      platform::status_no_follow(repo_ / ".git" / "index").value().modified_ns;
  const std::string runs = testing::read_file_text(log);
  // Shows that the status was in fact read from the index, without which the comparison below
  // would prove little.
  EXPECT_NE(runs.find("ls-files"), std::string::npos) << runs;
  EXPECT_EQ(refused, after_gits_status());
  // Written anew, as git's status writes it, though its entries are the same.
  EXPECT_NE(
      refused_at,
      platform::status_no_follow(team_.sandbox().root() / "index-before").value().modified_ns);

  fs::remove(repo_ / ".env");
  team_.sh(repo_, "cp -p ../index-before .git/index");
  ASSERT_TRUE(commit_all_with(context, "Given", {}).value().committed);
  const std::string committed = index();
  // A soft reset moves HEAD back but leaves the files alone, so their times still match for the
  // second commit. The first 40 characters are the hash without the newline after it.
  team_.sh(repo_, "git reset -q --soft " + head.substr(0, 40));
  after_gits_status();
  ASSERT_TRUE(commit_all_with(context, "Given", {}).value().committed);
  // Compares the two index files byte for byte: one from a commit straight on the saved index, one
  // from a commit made after git's own status.
  EXPECT_EQ(committed, index());
}

}  // namespace
}  // namespace tarnel::verbs
