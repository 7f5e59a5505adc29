// How teammates' overlapping work and clashing files are worded.
#include "app/window/overlap.h"

#include <gtest/gtest.h>

namespace tarnel::app::window {
namespace {

// The two flags are positional: the first says the two changes meet, the second that the file
// cannot be combined. These three builders name the combinations the tests need, so swapping the
// flags here would change what every test below means.
verbs::Overlap same_lines(std::string path) { return {std::move(path), true, false}; }
verbs::Overlap stuck(std::string path) { return {std::move(path), true, true}; }
// The changes do not meet here, yet the second flag can still be set, which lets a test check that
// it is then ignored.
verbs::Overlap gentle(std::string path, bool uncombinable = false) { return {std::move(path), false, uncombinable}; }

verbs::TeamWork work_of(std::string author, std::string title, std::vector<verbs::Overlap> overlaps) {
  verbs::TeamWork work;
  // The branch is built before `title` is moved from below; after the move its text could be gone.
  // The prefix stays "ben/" whoever the author is, which does no harm as the expected sentences
  // name the author and title, not the branch.
  work.branch = "ben/" + title;
  work.author = std::move(author);
  work.title = std::move(title);
  work.overlaps = std::move(overlaps);
  return work;
}

TEST(OverlapLines, GroupsByKindInAFixedOrderKeepingTheOverlapsOrder) {
  // The kinds are interleaved on purpose: a.txt and c.txt must end up in one sentence although
  // b.png stands between them.
  const auto work = work_of("Ben", "Castle", {same_lines("a.txt"), stuck("b.png"), same_lines("c.txt"), gentle("d.txt")});
  const std::vector<Worded> unnamed = overlap_lines(work, false);
  EXPECT_EQ(unnamed, (std::vector<Worded>{
                         {true, "You are both changing the same lines in a.txt, c.txt. Talk before going further."},
                         {true, "You are both changing b.png. It cannot be combined, so only one of you should change it "
                                "at a time."},
                         {false, "Also editing d.txt: different parts, so the two will combine."}}));
  // With true the sentences name the teammate and the work's title; with false they speak of "you
  // both". The grouping is the same either way.
  const std::vector<Worded> named = overlap_lines(work, true);
  // An assert, not an expect: with fewer sentences the indexing below would read past the end.
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].second,
            "Ben is changing the same lines in a.txt, c.txt, for \"Castle\". Talk before going further.");
  EXPECT_EQ(named[1].second,
            "Ben is changing b.png too, for \"Castle\". It cannot be combined, so only one of you should change it at a "
            "time.");
  EXPECT_EQ(named[2].second, "Ben is also editing d.txt, for \"Castle\": different parts, so the two will combine.");
}

TEST(OverlapLines, ListsFourPathsWholeThenCountsTheRest) {
  struct Case {
    int files;
    std::string listed;
  };
  // Four is the last count listed whole. With six, the first four are named and 6 - 4 = 2 are
  // counted.
  for (const Case& c : {Case{4, "a/1.txt, a/2.txt, a/3.txt, a/4.txt"},
                        Case{6, "a/1.txt, a/2.txt, a/3.txt, a/4.txt and 2 more"}}) {
    std::vector<verbs::Overlap> overlaps;
    // Every file is of the same kind, so they all fall into one sentence; counting from 1 matches
    // the names in `listed`.
    for (int i = 1; i <= c.files; ++i) overlaps.push_back(same_lines("a/" + std::to_string(i) + ".txt"));
    const auto lines = overlap_lines(work_of("Ben", "Castle", overlaps), false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "You are both changing the same lines in " + c.listed + ". Talk before going further.");
  }
}

TEST(OverlapLines, AnUncombinableFlagCountsOnlyWhenTheChangesMeet) {
  // The flags are false and true: a picture that cannot be combined, but whose changes do not
  // meet. It is worded like any gentle overlap and carries no warning.
  const auto lines = overlap_lines(work_of("Ben", "Castle", {gentle("hero.png", true)}), false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].first);
  EXPECT_EQ(lines[0].second, "Also editing hero.png: different parts, so the two will combine.");
  const auto rows = shared_with_theirs({gentle("hero.png", true)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].warn);
}

TEST(OverlapLines, NoOverlapsNoLines) {
  EXPECT_TRUE(overlap_lines(work_of("Ben", "Castle", {}), true).empty());
  EXPECT_TRUE(clash_lines({}).empty());
  EXPECT_TRUE(shared_with_theirs({}).empty());
}

TEST(ClashLines, OnlyFlaggedSentencesOfEveryWorkInTheWorksOrder) {
  // Ben's d.txt comes first but is not flagged, so it is dropped, and Cy's work adds nothing at
  // all.
  const std::vector<verbs::TeamWork> team = {work_of("Ben", "Castle", {gentle("d.txt"), same_lines("a.txt")}),
                                             work_of("Cy", "Moat", {gentle("e.txt")}),
                                             work_of("Di", "Keep", {stuck("b.png")})};
  EXPECT_EQ(clash_lines(team),
            (std::vector<std::string>{
                "Ben is changing the same lines in a.txt, for \"Castle\". Talk before going further.",
                "Di is changing b.png too, for \"Keep\". It cannot be combined, so only one of you should change it at "
                "a time."}));
}

TEST(SharedWithTheirs, OneRowPerOverlapWordedFromTheUsersSide) {
  // Rows keep the order given: b.png stays ahead of a.txt, where `overlap_lines` would put the
  // same-lines sentence first.
  const auto rows = shared_with_theirs({stuck("b.png"), same_lines("a.txt"), gentle("c.txt")});
  EXPECT_EQ(rows, (std::vector<Shared>{{"b.png", "You are changing it too, and it cannot be combined", true},
                                       {"a.txt", "You are changing the same lines", true},
                                       {"c.txt", "You are editing other parts of it: the two will combine", false}}));
}

TEST(ClashText, EachKindHasItsSentence) {
  const std::pair<ClashKind, std::string_view> cases[] = {
      {ClashKind::SameLines, "You both changed the same lines. Pick a side, or open the file, fix the lines between "
                             "<<<<<<< and >>>>>>>, and save."},
      {ClashKind::Uncombinable,
       "This kind of file cannot be combined. Pick a version, or put the file you want in its place and save."},
      {ClashKind::SameParts, "You both changed the same parts of it. Pick a version."},
      {ClashKind::DeletedHere, "You deleted it and your teammate changed it."},
      {ClashKind::DeletedThere, "You changed it and your teammate deleted it."},
  };
  for (const auto& [kind, sentence] : cases) {
    ConflictEntry entry;
    entry.path = "x";
    entry.kind = kind;
    // The kind's number is printed on failure, since the loop shares one check between all the
    // kinds.
    EXPECT_EQ(clash_text(entry), sentence) << static_cast<int>(kind);
  }
}

TEST(ClashPaths, AllPathsInOrderOnlyForMoreThanOneFile) {
  ConflictEntry a, b;
  // The paths run against the alphabet, so a sorted result would fail the last check.
  a.path = "b.txt";
  b.path = "a.txt";
  EXPECT_TRUE(all_clash_paths({a}).empty());
  EXPECT_EQ(all_clash_paths({a, b}), (std::vector<std::string>{"b.txt", "a.txt"}));
}

}  // namespace
}  // namespace tarnel::app::window
