/*
 * Checks the sentences people are shown, and that the same advice is worded for whoever asks:
 * commands for the command line, buttons for the window, tools for an agent. The mode given when a
 * context is opened decides the wording, so the tests open one folder in several modes and compare
 * the hints. File names put into commands must also come out quoted in a way the shell takes
 * literally.
 */
#include "verbs/wording.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "verbs/clash_error.h"
#include "verbs/guard.h"

namespace tarnel::verbs {
namespace {

using testing::GameTeam;

TEST(QuoteIfSpaced, FileNamesWithWhiteSpaceAreQuotedForCommands) {
  // Each expected value includes the quotes themselves, so a name that needs none must come back
  // unchanged. The ideographic space is three bytes in UTF-8, which a check for ASCII blanks would
  // miss.
  EXPECT_EQ(quote_if_spaced("my level.tscn"), "\"my level.tscn\"");
  EXPECT_EQ(quote_if_spaced("level\xe3\x80\x80two"), "\"level\xe3\x80\x80two\"");  // an ideographic space
  EXPECT_EQ(quote_if_spaced("level.tscn"), "level.tscn");
  // Names from outside that the shell would read are quoted even without a
  // blank, and a blank beside such a character never leaves it in double
  // quotes, where the shell still expands it.
  EXPECT_EQ(quote_if_spaced("a;reboot"), "\"a;reboot\"");
  // A semicolon is plain text inside double quotes, but "$(" still runs a command there, so this
  // name needs single quotes.
  EXPECT_EQ(quote_if_spaced("$(reboot) x"), "'$(reboot) x'");
}

class Sayings : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }
  GameTeam team_;
};

TEST_F(Sayings, BroughtInUpdatesAndCheckTimes) {
  context::Context context = team_.open(team_.lone("lone"));
  std::vector<Pulled> ten;
  // Ten updates make ten lines: the heading, eight updates and "and 2 more" for the rest.
  for (int i = 0; i < 10; ++i) ten.push_back({"Ben", "Ship " + std::to_string(i)});
  say_brought_in(context, ten);
  ASSERT_EQ(team_.said().size(), 10u);
  EXPECT_EQ(team_.said().front(), "✓ Brought in 10 updates from main:");
  EXPECT_EQ(team_.said().back(), "    and 2 more");
  team_.said().clear();
  // With nothing brought in there is no heading either.
  say_brought_in(context, {});
  EXPECT_TRUE(team_.said().empty());

  // Times round to the nearest tenth, halves upward. 1950 ms is the case to watch: 1.95 as a
  // double lies slightly below its written value, so printing it to one decimal would give 1.9 and
  // not 2.0.
  for (auto [ms, words] : {std::pair{1949, "1.9s"}, {1950, "2.0s"}, {49, "0.0s"}}) {
    project::CheckResult result;
    result.name = "Lint";
    result.took = std::chrono::milliseconds(ms);
    say_check_result(context, result);
    EXPECT_EQ(team_.said().back(), "✓ Lint check passed (" + std::string(words) + ")");
  }
}

TEST_F(Sayings, TheGuardNamesGitsOperationOrTheClashCommandsByMode) {
  std::filesystem::path lone = team_.lone("lone");
  context::Context line = team_.open(lone);
  // The operation is passed in by name; no cherry-pick or merge is really under way in this
  // folder. That is why refuse_if_busy() at the end lets the same context through.
  TarnelError rebase = refuse_git_in_progress(line, "cherry-pick");
  EXPECT_EQ(rebase.message(), "Git is in the middle of a cherry-pick here that Tarnel did not start.");
  EXPECT_EQ(rebase.hints(), std::vector<std::string>{"Finish or cancel it (git cherry-pick --abort), then try again."});
  context::Context window = team_.open(lone, context::Mode::Window);
  // A merge is answered with Tarnel's own ways on, while the cherry-pick above is answered with
  // git's command to cancel it.
  EXPECT_EQ(refuse_git_in_progress(window, "merge").hints(),
            (std::vector<std::string>{"Finish it: Save", "Or back out of it: Undo"}));
  context::Context agent = team_.open(lone, context::Mode::Agent);
  EXPECT_EQ(refuse_git_in_progress(agent, "merge").hints().front(), "Finish it: the \"save\" tool");
  EXPECT_TRUE(refuse_if_busy(line));
}

// A git game's clash told to the window names the clash section's buttons,
// never a command or its options; the command line keeps its commands.
TEST_F(Sayings, AClashsWaysOnAreWordedForTheCaller) {
  const std::filesystem::path lone = team_.lone("lone");
  // One clash of lines and one file that cannot be combined, so the hints have to cover both kinds
  // at once.
  const std::vector<ConflictEntry> entries = {
      {.path = "levels/town.tscn", .lines = {}, .kind = ClashKind::SameLines},
      {.path = "art/door.png", .lines = {}, .kind = ClashKind::Uncombinable}};
  context::Context window = team_.open(lone, context::Mode::Window);
  const auto hints = conflict_error(window, entries, false, std::nullopt).hints();
  ASSERT_FALSE(hints.empty());
  EXPECT_NE(std::ranges::find(
                hints, std::string(
                           "  2. Let one side win the clashing lines: Keep mine (or Keep theirs)")),
            hints.end())
      << ::testing::PrintToString(hints);
  // Looks through all the hints, since an option or a command could slip into one that is not
  // compared word for word.
  for (const auto& hint : hints) {
    EXPECT_EQ(hint.find("--"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("tarnel "), std::string::npos) << hint;
  }
  context::Context line = team_.open(lone);
  const auto typed = conflict_error(line, entries, false, std::nullopt).hints();
  // Hints are compared as whole strings, so the indent and the run of spaces before the bracket
  // count too.
  EXPECT_NE(std::ranges::find(
                typed,
                std::string("  2. Let one side win the clashing lines: tarnel save --keep mine     "
                            "(or --keep theirs)")),
            typed.end());
}

// How to let one side win a hosted clash, in the words of whoever is
// asking: the window names its buttons, never a command-line option.
TEST_F(Sayings, AHostedClashsWayToKeepASideIsWordedForTheCaller) {
  const std::filesystem::path lone = team_.lone("lone");
  const std::vector<ConflictEntry> entries = {{.path = "levels/town.tscn", .lines = {"the door"}}};
  const struct {
    context::Mode mode;
    const char* keep;
  } cases[] = {
      {context::Mode::Window,
       "Or let one side win where the two clash: Keep mine (or Keep theirs)"},
      {context::Mode::CommandLine,
       "Or let one side win where the two clash: tarnel save --keep mine  (or --keep theirs)"},
  };
  for (const auto& c : cases) {
    context::Context context = team_.open(lone, c.mode);
    const auto hints = hosted_clash_hints(context, entries);
    EXPECT_NE(std::ranges::find(hints, std::string(c.keep)), hints.end())
        << ::testing::PrintToString(hints);
    // The command line's hint contains "--keep" itself, so the search for options applies to the
    // window alone.
    if (c.mode == context::Mode::Window) {
      for (const auto& hint : hints) EXPECT_EQ(hint.find("--"), std::string::npos) << hint;
    }
  }
}

}  // namespace
}  // namespace tarnel::verbs
