/*
 * Runs bring_back, which puts an earlier version of one file back into a game folder, against real
 * git repositories. The tests build commits in a clone, open a context on it and pass a path, a
 * revision and a flag that agrees to replace unsaved content. They then check the returned result,
 * the file on disk and the lines told to the user. Those lines pile up in the shared team object,
 * so a test clears them before a step whose wording it checks from a clean start.
 */
#include "verbs/versions/bring_back.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/commit.h"
#include "verbs/push.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class BringingBack : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  // The line feed git prints is cut off, so the result can be compared with an id in a result, or
  // shortened with substr, as it stands.
  std::string id_of(const std::string& revision) {
    return team_.sh(ana_, "git rev-parse " + revision + " | tr -d '\\n'");
  }
  std::string file(const std::string& path) { return team_.sh(ana_, "cat " + testing::shell_quote(path)); }
  // Ana ships "v1" and "v2" of `path` to main.
  void ship_two_versions(const std::string& path) {
    // Both commits get this fixed time. The first test computes its expected "ago" wording from
    // the same number, so the two must stay equal.
    team_.at_time(1'700'000'000);
    for (const char* content : {"v1\n", "v2\n"}) {
      team_.write(ana_, path, content);
      team_.commit_all(ana_, std::string("Make it ") + content);
      team_.sh(ana_, "git push -q origin HEAD:main");
    }
  }

  GameTeam team_;
  fs::path ana_ = team_.clone("ana", "Ana");
};

TEST_F(BringingBack, AnOldVersionComesBackAsAnUnsavedChange) {
  // The space, brackets and star mean something to a shell or a git pathspec. The path must reach
  // git and the disk literally, and the messages must show it unchanged.
  const std::string path = "levels/cave [1]*.txt";
  ship_two_versions(path);
  team_.write(ana_, "levels/cave [1]a.txt", "look-alike\n");
  team_.commit_all(ana_, "Look-alike");
  team_.sh(ana_, "git push -q origin HEAD:main");
  // HEAD is the look-alike commit and HEAD~1 is "v2", so "v1" is two steps back.
  const std::string first = id_of("HEAD~2");
  context::Context context = team_.open(ana_);

  // A ten-character abbreviation goes in, and the result carries the full id it stands for.
  BroughtBack back = bring_back(context, {path, first.substr(0, 10), false}).value();
  EXPECT_EQ(back, (BroughtBack{path, first, true}));
  EXPECT_EQ(file(path), "v1\n");
  EXPECT_EQ(file("levels/cave [1]a.txt"), "look-alike\n");
  // The old content lands in the folder alone. Had it been staged as well, the path would be
  // listed here.
  EXPECT_EQ(team_.sh(ana_, "git diff --cached --name-only"), "");
  const std::string ago = text::ago(1'700'000'000);
  EXPECT_EQ(team_.said(),
            (std::vector<std::string>{"✓ " + path + " is back as it was in \"Make it v1\", which Ana shipped " + ago + ".",
                                      "  It is a change like any other: begin a piece of work with tarnel start "
                                      "\"a name\" to save it."}));

  // Now unsaved: refused unless replacing is agreed, and then done even
  // when the saved content is the version's.
  team_.said().clear();
  // HEAD still holds "v2" for this path while the folder holds "v1", so the folder now differs
  // from what is saved and the call without agreement is turned down.
  auto refused = bring_back(context, {path, "HEAD", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::UnsavedInTheWay);
  EXPECT_EQ(refused.error().message(),
            path + " has changes that are not saved, and bringing another version back would replace them.");
  EXPECT_EQ(refused.error().hints(),
            std::vector<std::string>{
                "To keep them, tarnel save first: then they are a version of their own, to bring back in turn."});
  EXPECT_EQ(file(path), "v1\n");
  // The same request with the flag set goes through. Afterwards the folder equals HEAD again,
  // which is why the next call can pass false without being refused.
  EXPECT_TRUE(bring_back(context, {path, "HEAD", true}).value().changed);
  EXPECT_EQ(file(path), "v2\n");

  team_.said().clear();
  // HEAD~1 is the "v2" commit itself and the folder already holds that content, so nothing changes
  // and one line says so, without the hint about saving.
  EXPECT_FALSE(bring_back(context, {path, "HEAD~1", false}).value().changed);
  EXPECT_EQ(team_.said(), std::vector<std::string>{"• " + path + " is already as it was in \"Make it v2\", which Ana "
                                                   "shipped " + ago + "."});
}

TEST_F(BringingBack, OnAPieceOfWorkTheHintSaysSave) {
  ship_two_versions("a.txt");
  team_.sh(ana_, "git checkout -q -b cave");
  team_.write(ana_, "a.txt", "v3\n");
  // This commit is not pushed, so it exists on the branch alone: HEAD is "v3" and HEAD~1 is "v2".
  team_.commit_all(ana_, "Make it v3");
  struct Case {
    context::Mode mode;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {context::Mode::CommandLine, "  It is a change like any other: tarnel save to keep it."},
      {context::Mode::Agent, "  It is a change like any other: the \"save\" tool to keep it."},
      {context::Mode::Window, "  It is a change like any other: Save to keep it."},
  };
  for (const Case& c : cases) {
    // The round before left "v2" in the folder as an unsaved change. Without this reset the next
    // call, which does not agree to replace anything, would be refused.
    team_.sh(ana_, "git checkout -q -- a.txt");
    team_.said().clear();
    context::Context context = team_.open(ana_, c.mode);
    ASSERT_FALSE(bring_back(context, {"a.txt", "HEAD", false}).value().changed);
    ASSERT_TRUE(bring_back(context, {"a.txt", "HEAD~1", false}).value().changed);
    // The call on HEAD says one line, as "v3" is already there, and the call on HEAD~1 says two,
    // the news and the hint. That makes three, with the hint at index 2.
    ASSERT_EQ(team_.said().size(), 3u);
    EXPECT_EQ(team_.said()[2], c.hint);
  }
  // A start worded for an agent names the tool plainly.
  team_.sh(ana_, "git checkout -q -- a.txt && git checkout -q main");
  team_.said().clear();
  // Back on main there is no piece of work to save into, so the hint asks for a start first.
  // HEAD~1 is "v1" here, since "v3" stayed on the other branch.
  context::Context agent = team_.open(ana_, context::Mode::Agent);
  ASSERT_TRUE(bring_back(agent, {"a.txt", "HEAD~1", false}).value().changed);
  EXPECT_EQ(team_.said().back(),
            "  It is a change like any other: begin a piece of work with the \"start\" tool with a name to save it.");
}

TEST_F(BringingBack, RefusalsLeaveTheFolderAsItWas) {
  ship_two_versions("a.txt");
  team_.sh(ana_, "git rm -q a.txt && git commit -q -m 'Remove a'");
  // The file was removed in HEAD, so this one is untracked. Its content exists nowhere else, and a
  // refused call must not touch it.
  team_.write(ana_, "a.txt", "typed\n");
  context::Context context = team_.open(ana_);
  struct Case {
    std::string version;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "Tarnel does not know that version."},
      {"no-such-thing", "Tarnel does not know that version."},
      {"HEAD", "That version has no a.txt: the file was deleted in it, or not made yet."},
  };
  for (const Case& c : cases) {
    // Replacing is agreed to in each case, so the refusal must come from the version asked for and
    // not from the unsaved content.
    auto refused = bring_back(context, {"a.txt", c.version, true});
    ASSERT_FALSE(refused) << c.version;
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_EQ(file("a.txt"), "typed\n");
  }
  EXPECT_EQ(bring_back(context, {"a.txt", "", true}).error().hints(),
            std::vector<std::string>{"It may be older than what this computer has downloaded."});

  // git in the middle of its own operation.
  team_.sh(ana_, "rm a.txt && git checkout -q -b side HEAD~1 && echo side > a.txt && git commit -q -am side");
  // Both branches start at the "v2" commit and give a.txt different content, so picking one onto
  // the other must conflict. The untracked a.txt was deleted first because git refuses a checkout
  // that would overwrite it.
  team_.sh(ana_, "git checkout -q main && git checkout -q -b other HEAD~1 && echo other > a.txt && git commit -q -am o");
  EXPECT_FALSE(team_.try_sh(ana_, "git cherry-pick side"));
  // HEAD~1 does hold a.txt and replacing is agreed, so the unfinished cherry-pick is what stands
  // in the way.
  auto busy = bring_back(context, {"a.txt", "HEAD~1", true});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "Git is in the middle of a cherry-pick here that Tarnel did not start.");
}

TEST_F(BringingBack, AVersionOlderThanTheListingIsWordedThen) {
  team_.write(ana_, "a.txt", "0\n");
  team_.commit_all(ana_, "Start");
  const std::string oldest = id_of("HEAD");
  // Sixty-one later commits change the same file, which puts the first one beyond the versions
  // that are listed. The message then has no title, author or age to give and says "then" instead.
  team_.sh(ana_, "for i in $(seq 1 61); do echo $i > a.txt; git commit -q -am \"Step $i\"; done");
  team_.sh(ana_, "git push -q origin HEAD:main");
  context::Context context = team_.open(ana_);
  ASSERT_TRUE(bring_back(context, {"a.txt", oldest, false}).value().changed);
  EXPECT_EQ(team_.said()[0], "✓ a.txt is back as it was then.");
  EXPECT_EQ(file("a.txt"), "0\n");
}

TEST_F(BringingBack, ALargeFileIsFetchedAndItsContentPutInPlace) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  const std::string first = testing::binary_bytes(1'500'000, 'a');
  // Saving and pushing go through the program's own verbs rather than plain git. The order
  // matters: HEAD~1 ends up as the 1,500,000-byte picture and HEAD as the 1,200,000-byte one.
  for (const std::string& content : {first, testing::binary_bytes(1'200'000, 'b')}) {
    team_.write(ana_, "art/hero.png", content);
    context::Context context = team_.open(ana_);
    ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);
    ASSERT_TRUE(push_work(context, "main").value().pushed);
  }
  fs::path ben = team_.clone("ben", "Ben");
  // With smudging skipped the pull leaves small pointer files in Ben's folder, so the old picture
  // has to be downloaded when it is asked for.
  team_.sh(ben, "GIT_LFS_SKIP_SMUDGE=1 git pull -q origin main");
  team_.said().clear();
  context::Context context = team_.open(ben);
  ASSERT_TRUE(bring_back(context, {"art/hero.png", "HEAD~1", false}).value().changed);
  // The download is announced before anything else, and the size is that of the picture, 1,500,000
  // bytes, not that of its pointer.
  EXPECT_EQ(team_.said()[0], "• Downloading that version (" + text::file_size(first.size()) + ").");
  EXPECT_EQ(team_.sh(ben, "cat art/hero.png"), first);
}

}  // namespace
}  // namespace tarnel::verbs::versions
