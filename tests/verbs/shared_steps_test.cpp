/*
 * Checks small helpers that take plain values and return words, lists or an optional answer,
 * mostly without a repository. Each test feeds in ordinary and edge inputs and compares the full
 * result, so the wording, order and empty cases are all pinned. Only the last test opens a real
 * context, because its helpers need to know the main branch and to ask a question.
 */
#include "verbs/shared_steps.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/test_data.h"

namespace tarnel::verbs {
namespace {

using testing::GameTeam;

TEST(SharedSteps, ABuildForAnotherComputerNamesTheOnesThereAre) {
  release::Release release;
  // With no targets at all there is nothing to suggest, so the error carries no hint.
  EXPECT_EQ(play::no_target(nullptr, "Jar", release).error().hints(), std::vector<std::string>{});
  release.targets["windows"] = {};
  release.targets["linux-arm"] = {};
  TarnelError none = play::no_target(nullptr, "Jar", release).error();
  EXPECT_TRUE(none.message().starts_with("There is no build of Jar for "));
  // The names come out in alphabetical order, although windows was added first.
  EXPECT_EQ(none.hints(), std::vector<std::string>{"There is one for linux-arm and windows."});
  release::Target target{"", "game.x86_64", {}};
  EXPECT_EQ(play::no_target(&target, "Jar", release).value(), target);
}

TEST(SharedSteps, SmallWordsAndRules) {
  // The part from "#" on is cut off, so three of the four entries become a.tscn. Duplicates then
  // collapse into one.
  EXPECT_EQ(lock_paths({"a.tscn#Root/Door", "b.png", "a.tscn", "a.tscn#Root"}), (std::vector<std::string>{"a.tscn", "b.png"}));
  EXPECT_EQ(first_line("Title\nbody"), "Title");
  EXPECT_EQ(first_line("Title"), "Title");
  EXPECT_EQ(first_line("\nbody"), "");
  EXPECT_EQ(the_team_words("owls", "Jar"), "owls/Jar");
  EXPECT_EQ(the_team_words("owls", std::nullopt), "the team owls");
  EXPECT_EQ(made_with_words("Claude Code"), ", made with Claude Code");
  EXPECT_EQ(made_with_words(std::nullopt), std::nullopt);
  EXPECT_TRUE(is_unknown_keep_choice("Mine"));
  EXPECT_FALSE(is_unknown_keep_choice("mine"));
  EXPECT_FALSE(is_unknown_keep_choice("theirs"));
  EXPECT_FALSE(is_unknown_keep_choice(std::nullopt));
  EXPECT_TRUE(some_not_named({"a", "z"}, {"a", "b"}));
  EXPECT_FALSE(some_not_named({"a"}, {"a", "b"}));
  EXPECT_FALSE(some_not_named({}, {"a"}));
  // A key is returned only when it differs from the second argument and equals the third. So k2,
  // k1, k2 gives k2, while k2, k1, k3 gives nothing.
  EXPECT_EQ(key_to_remember("k2", "k1", "k2", true), "k2");
  EXPECT_EQ(key_to_remember("k1", "k1", "k1", true), std::nullopt);
  EXPECT_EQ(key_to_remember("k2", "k1", "k3", true), std::nullopt);
  EXPECT_EQ(key_to_remember("k2", std::nullopt, "k2", false), std::nullopt);
  EXPECT_EQ(key_to_remember(std::nullopt, std::nullopt, std::nullopt, true), std::nullopt);
}

TEST(SharedSteps, IndentedLinesAndWaitingWordsGoToTheSink) {
  std::vector<std::string> lines;
  auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  indented_lines("one\ntwo\n", sink);
  waiting_words("Jar", sink);
  // The text ends in a newline, so splitting it leaves an empty last piece, which still gets its
  // indent.
  EXPECT_EQ(lines, (std::vector<std::string>{"    one", "    two", "    ",
                                             "  Jar is being brought up to date already. Waiting for that."}));
}

TEST(SharedSteps, LocksAreFoundByTheirTargetsRefAndByWork) {
  std::vector<locks::Lock> held = {
      {"Art/Hero.png", "1", "1", "ana/art", "Ana", locks::lock_ref("Art/Hero.png"), 0, true},
      {"b.png", "2", "2", "ben/b", "Ben", locks::lock_ref("b.png"), 0, false},
      {"c.png", "3", "3", "ana/art", "Ana", locks::lock_ref("c.png"), 0, false},
  };
  // The lookup ignores case: the lock was taken as Art/Hero.png.
  EXPECT_EQ(lock_by_target(held, "art/hero.png")->id, "1");
  EXPECT_EQ(lock_by_target(held, "d.png"), std::nullopt);
  EXPECT_EQ(held_targets(held, "ana/art"), (std::vector<std::string>{"Art/Hero.png", "c.png"}));
}

TEST(SharedSteps, TheBranchOfMainIsNoPieceOfWorkAndBlankAnswersAreNone) {
  TARNEL_REQUIRE_TOOL("git");
  GameTeam team;
  auto repo = team.lone("game");
  context::ContextSetup setup;
  setup.folder = repo;
  setup.ask = [](std::string_view question) -> std::optional<std::string> {
    // Answers are trimmed before use, so one made only of spaces and tabs counts as no answer.
    return question == "blank?" ? "  \t" : " Jar ";
  };
  context::Context context = context::Context::open(std::move(setup)).value();
  EXPECT_EQ(unless_main(context, "main"), std::nullopt);
  EXPECT_EQ(unless_main(context, "ana/jar"), "ana/jar");
  EXPECT_EQ(unless_main(context, std::nullopt), std::nullopt);
  EXPECT_EQ(asked_text(context, "name?"), "Jar");
  EXPECT_EQ(asked_text(context, "blank?"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::verbs
