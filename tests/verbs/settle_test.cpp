/*
 * Tests how a clash between two people's changes is made, reported and settled, using real git
 * repositories. The fixture builds one shared base and two clones, then commits opposing edits to
 * chosen files; clash() fetches and merges so that the merge stops halfway. From that open state
 * the tests call finish_merge, which either names the files that still clash or completes the
 * merge and commits. Called with no merge open, the same function acts as an ordinary save that
 * also brings in main, and the last two tests follow that path. The repositories on disk are the
 * shared state, so the order of pushes, fetches and merges matters.
 */
#include "verbs/settle.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "verbs/clash_note.h"
#include "verbs/guard.h"
#include "verbs/keep_side.h"
#include "verbs/merge_in.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Lines three and seven are the ones edited later. The three unchanged lines between them let git
// treat the two edits as separate hunks, so a clash on line three leaves Ana's change to line
// seven out of it.
constexpr char kBase[] = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";

// Ana works on ana/level while Ben ships to main the changes that clash
// with hers, one file of each kind of clash.
class Settling : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.write(ana_, "lines.txt", kBase);
    team_.write(ana_, "gone here.txt", "keep\n");
    team_.write(ana_, "gone there.txt", "keep\n");
    // The explicit length is needed because the content holds a NUL byte: built from the bare
    // literal, the string would end after "png". The NUL also makes git treat the file as binary,
    // so it cannot be merged by lines.
    team_.write(ana_, "hero.png", std::string("png\0one", 7));
    team_.write(ana_, "data.bin", std::string("a\0b", 3));
    team_.write(ana_, "whole.cfg", "x=1\n");
    team_.write(ana_, "art.psd", "layers\n");
    // whole.cfg is plain text that git could merge by lines, but merge=binary forbids that, so it
    // clashes as a whole file. The psd line marks art.psd for Git LFS. Both rules are in the base
    // commit, so they hold in both clones.
    team_.write(ana_, ".gitattributes", "*.cfg merge=binary\n*.psd filter=lfs diff=lfs merge=lfs -text\n");
    team_.commit_all(ana_, "Base");
    // The base has to reach origin before Ben clones, or the two sides would share no starting
    // point. Ana then leaves main, so her later commits stay on ana/level.
    team_.sh(ana_, "git push -q origin main && git checkout -q -b ana/level");
    ben_ = team_.clone("ben", "Ben");
  }
  // Both sides change `files`, each in their own words; Ben ships first.
  void clash_over(const std::vector<std::string>& files) {
    // Only Ben's commit is pushed here. Ana's stays local, so her clone learns of the clash when
    // it next fetches, which clash() does.
    for (const std::string& file : files) change(ben_, file, "ben");
    team_.sh(ben_, "git add -A && git commit -q -m 'Ben ships' && git push -q origin main");
    for (const std::string& file : files) change(ana_, file, "ana");
    team_.sh(ana_, "git add -A && git commit -q -m 'Ana saves'");
  }
  void change(const fs::path& repo, const std::string& file, const std::string& who) {
    if (file == "lines.txt") {
      team_.write(repo, file, who == "ben" ? "one\ntwo\nBEN\nfour\nfive\nsix\nseven\n"
                                           : "one\ntwo\nANA\nfour\nfive\nsix\nseven ana\n");
    } else if (file == "gone here.txt") {
      // Both arms of a conditional must have one type, so the result of sh is cast to void to
      // match write. Ana deletes this file while Ben edits it; the next branch is the mirror
      // image.
      who == "ana" ? (void)team_.sh(repo, "git rm -q 'gone here.txt'") : team_.write(repo, file, "changed\n");
    } else if (file == "gone there.txt") {
      who == "ben" ? (void)team_.sh(repo, "git rm -q 'gone there.txt'") : team_.write(repo, file, "changed\n");
    } else if (file == "both.txt") {
      // This file is not in the base commit, so both sides add it and git has no common ancestor
      // for a three-way merge.
      team_.write(repo, file, "added by " + who + "\n");
    } else if (file == "hero.png" || file == "data.bin") {
      team_.write(repo, file, std::string("bin\0", 4) + who);
    } else {
      // whole.cfg and art.psd end up here. Each side replaces the full content, for example
      // "x=ben" against "x=ana".
      team_.write(repo, file, "x=" + who + "\n");
    }
  }
  // Fetches first, so that main_ref already points at Ben's commit when the merge starts, and
  // leaves the merge open for the caller. An ASSERT cannot be used in a function that returns a
  // value, so a merge that unexpectedly succeeds is recorded by EXPECT_FALSE and a placeholder
  // error is returned.
  TarnelError clash(context::Context& context) {
    EXPECT_TRUE(fetch_remote(context).value());
    auto merged = merge_in(context, context.main_ref, "main");
    EXPECT_FALSE(merged);
    return merged ? TarnelError("no clash") : merged.error();
  }
  GameTeam team_;
  fs::path ana_, ben_;
};

// Walks one merge through its whole life: the clash is reported and noted, other operations
// refuse, a save without a choice refuses too, and a choice of "theirs" finishes it. The steps
// share one open merge, so they cannot be reordered.
TEST_F(Settling, EveryKindOfClashIsNamedNotedAndLeftForASave) {
  clash_over(
      {"lines.txt", "gone here.txt", "gone there.txt", "both.txt", "hero.png", "data.bin", "whole.cfg", "art.psd"});
  context::Context ana = team_.open(ana_);
  TarnelError error = clash(ana);
  EXPECT_EQ(error.kind(), ErrorKind::Clashing);
  ASSERT_TRUE(error.data());
  // Collected into a map so that the comparison depends on each path's kind and not on the order
  // in which the entries were reported.
  std::map<std::string, ClashKind> kinds;
  for (const ConflictEntry& entry : std::get<error_data::Clashes>(*error.data()).entries) kinds[entry.path] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, ClashKind>{{"art.psd", ClashKind::Uncombinable},
                                                      {"both.txt", ClashKind::SameLines},
                                                      {"data.bin", ClashKind::Uncombinable},
                                                      {"gone here.txt", ClashKind::DeletedHere},
                                                      {"gone there.txt", ClashKind::DeletedThere},
                                                      {"hero.png", ClashKind::Uncombinable},
                                                      {"lines.txt", ClashKind::SameLines},
                                                      {"whole.cfg", ClashKind::Uncombinable}}));
  EXPECT_TRUE(error.message().starts_with("Your changes clash with a teammate's in 8 files:\n"));
  EXPECT_NE(error.message().find("    lines.txt: you both changed the same lines (their side: Ben)"), std::string::npos);
  // The failed merge is deliberately left open in the repository. Both git's own state and the
  // clash note must be there, since the later calls work from them.
  EXPECT_EQ(ana.git.busy().value(), std::optional<std::string>("merge"));
  auto note = read_clash_note(ana).value();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->files.size(), 8u);

  // Other operations refuse while the clash is open.
  EXPECT_EQ(refuse_if_busy(ana).error().hints(),
            (std::vector<std::string>{"Finish it: tarnel save", "Or back out of it: tarnel undo"}));
  // Nothing settled yet: a save names what still clashes.
  auto unsettled = finish_merge(ana, "ana/level", "", std::nullopt, {}, {}, false);
  ASSERT_FALSE(unsettled);
  EXPECT_TRUE(unsettled.error().message().starts_with("8 files are still clashing:"));

  // Theirs for everything: the line clash keeps Ana's separate change.
  auto settled = finish_merge(ana, "ana/level", "", "theirs", {}, {}, false);
  ASSERT_TRUE(settled) << settled.error().message();
  EXPECT_TRUE(settled->merge_finished);
  // Line three takes Ben's text, while line seven keeps Ana's, because the choice is applied to
  // the clashing hunk and not to the whole file.
  EXPECT_EQ(team_.sh(ana_, "cat lines.txt"), "one\ntwo\nBEN\nfour\nfive\nsix\nseven ana\n");
  // For a deletion, the chosen side decides whether the file exists. Ben deleted this one, so
  // "theirs" removes it; Ana deleted the other, so "theirs" brings it back with Ben's content.
  EXPECT_FALSE(fs::exists(ana_ / "gone there.txt"));
  EXPECT_EQ(team_.sh(ana_, "cat 'gone here.txt'"), "changed\n");
  // Finishing has to clear git's merge state and the note together, or later operations would
  // still see an open clash.
  EXPECT_FALSE(ana.git.busy().value());
  EXPECT_FALSE(fs::exists(ana.git.git_path(kClashNoteName).value()));
  EXPECT_NE(team_.said_text().find("✓ Clash sorted out: kept your teammate's lines where the two clashed in lines.txt, "
                                   "and everything else from both of you; kept your teammate's version of "),
            std::string::npos)
      << team_.said_text();
}

TEST_F(Settling, EditsSettleAFileAndAChoiceLeavesBegunFilesAlone) {
  clash_over({"lines.txt", "hero.png"});
  context::Context ana = team_.open(ana_);
  clash(ana);
  // Ana edits the picture; her choice without names passes it over.
  team_.write(ana_, "hero.png", std::string("mine\0new", 8));
  // The leftover divider is the eighth line of this text, after the seven content lines. Without
  // it the file would count as settled.
  team_.write(ana_, "lines.txt", "one\ntwo\nBOTH\nfour\nfive\nsix\nseven ana\n=======\n");
  auto stray = finish_merge(ana, "ana/level", "", std::nullopt, {}, {}, false);
  ASSERT_FALSE(stray);
  const auto& entries = std::get<error_data::Clashes>(*stray.error().data()).entries;
  // The picture is absent from the list: its content changed since the clash, which is enough to
  // settle a binary file. Only lines.txt is still reported.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].dividers, std::vector<std::uint64_t>{8});
  EXPECT_NE(stray.error().message().find("the ======= line that sat between the two versions is still there, on line 8"),
            std::string::npos);

  // A name that matches no clashing file refuses the whole call, even though the side itself is
  // valid. The merge stays open, so the next call can still finish it.
  auto named = finish_merge(ana, "ana/level", "", "mine", {"nothing.txt"}, {}, false);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "nothing.txt is not one of the clashing files.");

  team_.write(ana_, "lines.txt", "one\ntwo\nBOTH\nfour\nfive\nsix\nseven ana\n");
  auto done = finish_merge(ana, "ana/level", "", std::nullopt, {}, {}, false);
  ASSERT_TRUE(done) << done.error().message();
  // The commit holds the bytes Ana wrote after the clash, not either of the two versions that
  // clashed.
  EXPECT_EQ(team_.sh(ana_, "git show HEAD:hero.png"), std::string("mine\0new", 8));
  EXPECT_NE(team_.said_text().find("✓ Clash sorted out: both sets of changes are in."), std::string::npos);
}

TEST_F(Settling, ChoicesOutsideAMergeAndUnknownSidesChangeNothing) {
  context::Context ana = team_.open(ana_);
  // With no merge open, a choice is an error and does not fall through to an ordinary save.
  auto stray = finish_merge(ana, "ana/level", "", "mine", {}, {}, false);
  EXPECT_EQ(stray.error().message(), "There is no clash to settle right now, so there is nothing to choose between.");
  clash_over({"lines.txt"});
  clash(ana);
  // The side is compared exactly, so a capital letter is enough to refuse it. The merge survives
  // the refusal, as the valid call below shows.
  auto odd = finish_merge(ana, "ana/level", "", "Mine", {}, {}, false);
  EXPECT_EQ(odd.error().message(), "Say which version to keep: \"mine\" or \"theirs\".");
  auto mine = finish_merge(ana, "ana/level", "Keep mine", "mine", {"./lines.txt"}, {}, false);
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(team_.sh(ana_, "cat lines.txt"), "one\ntwo\nANA\nfour\nfive\nsix\nseven ana\n");
}

TEST_F(Settling, ASideIsMergedOnlyForRegularFilesWithABase) {
  clash_over({"both.txt"});
  context::Context ana = team_.open(ana_);
  clash(ana);
  // With no base version there is nothing to merge the chosen side against, so the function
  // declines and must leave the file unmerged for another way of settling it.
  EXPECT_EQ(keep_side_merged(ana, "both.txt", "theirs").value(), KeptSide::Declined);
  EXPECT_EQ(ana.git.unmerged().value().files(), std::vector<std::string>{"both.txt"});
}

// A typed name may be the full path, with or without a leading "./", or just its ending, as long
// as it fits a single path. "two.txt" fits two and is refused, and "ne.txt" fits none, because an
// ending has to start at a folder boundary.
TEST(MatchName, TypedNamesFindTheirClashingPath) {
  std::vector<std::string> clashing = {"Levels/one.txt", "Levels/two.txt", "Other/two.txt"};
  EXPECT_EQ(match_name(clashing, "./Levels/one.txt").value(), "Levels/one.txt");
  EXPECT_EQ(match_name(clashing, "one.txt").value(), "Levels/one.txt");
  auto ambiguous = match_name(clashing, "two.txt");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().hints(),
            std::vector<std::string>{"The clashing files are: Levels/one.txt, Levels/two.txt, Other/two.txt"});
  EXPECT_FALSE(match_name(clashing, "ne.txt"));
}

// A teammate ships while Ana saves: the save brings it in and the work
// carries both.
TEST_F(Settling, ATeammateShippingInBetweenIsBroughtInBySaving) {
  context::Context ana = team_.open(ana_);
  team_.write(ben_, "ben.txt", "ben\n");
  team_.sh(ben_, "git add -A && git commit -q -m 'Ben adds a file' && git push -q origin main");
  team_.write(ana_, "ana.txt", "ana\n");
  auto saved = finish_merge(ana, "ana/level", "Ana adds a file", std::nullopt, {}, {}, false);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->committed.committed);
  // Ben's commit is listed by author and subject, which are also what the closing message prints.
  EXPECT_EQ(saved->brought.pulled, (std::vector<Pulled>{{"Ben", "Ben adds a file"}}));
  EXPECT_TRUE(fs::exists(ana_ / "ben.txt"));
  // The fixture's art.psd was committed whole though marked large: the
  // save moves it over along with Ana's file.
  EXPECT_NE(team_.said_text().find("• art.psd was in the project whole, though marked as a large file."),
            std::string::npos);
  // The two files are ana.txt and art.psd, which is why the count is higher than what Ana wrote.
  EXPECT_NE(team_.said_text().find("✓ Saved \"Ana adds a file\" (2 files)"), std::string::npos) << team_.said_text();
  EXPECT_NE(team_.said_text().find("✓ Brought in 1 update from main:\n    Ben: Ben adds a file"), std::string::npos);
}

// A teammate without Git LFS ships a file the attributes mark as large:
// after bringing it in, the save moves it over in a commit of its own.
TEST_F(Settling, AWholeLargeFileBroughtInIsMovedOverInACommitOfItsOwn) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  context::Context ana = team_.open(ana_);
  team_.write(ben_, "cover.psd", "cover layers\n");
  team_.sh(ben_, "git add -A && git commit -q -m 'Ben adds a cover' && git push -q origin main");
  team_.write(ana_, "ana.txt", "ana\n");
  auto saved = finish_merge(ana, "ana/level", "Ana adds a file", std::nullopt, {}, {}, false);
  ASSERT_TRUE(saved) << saved.error().message();
  // The newest commit is the move itself, on top of the save and the merge. It counts cover.psd
  // alone, as art.psd was already moved with the save.
  EXPECT_EQ(team_.sh(ana_, "git log -1 --format=%s"), "Keep 1 file as large files\n");
  // The commit stores a small LFS pointer, while the working copy keeps the real content. The
  // clean status below shows that git sees the two as equal.
  EXPECT_TRUE(team_.sh(ana_, "git cat-file -p HEAD:cover.psd").starts_with("version https://git-lfs"));
  EXPECT_EQ(team_.sh(ana_, "cat cover.psd"), "cover layers\n");
  EXPECT_TRUE(ana.git.status_entries().value().empty());
  EXPECT_NE(team_.said_text().find("• cover.psd was in the project whole, though marked as a large file."),
            std::string::npos)
      << team_.said_text();
}

}  // namespace
}  // namespace tarnel::verbs
