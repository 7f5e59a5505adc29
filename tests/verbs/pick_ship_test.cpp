/*
 * Checks how the text a user types selects one ship from a list, and what is said when it selects
 * none. Each row of the table gives either the expected place or the exact refusal. Further calls
 * cover the hint, an empty list and the wording used in window mode.
 */
#include "verbs/pick_ship.h"

#include <gtest/gtest.h>

#include "support/game_team.h"

namespace tarnel::verbs {
namespace {

struct Pick {
  std::string which;
  std::optional<std::size_t> picked;  // the ship's place in the list, or the refusal below
  std::string refusal;
};

std::vector<Ship> ships(const std::vector<std::string>& ids) {
  std::vector<Ship> list;
  for (const std::string& id : ids) {
    Ship ship;
    ship.id = id;
    // Numbers start at 1 while places start at 0, so "2" picks place 1.
    ship.number = list.size() + 1;
    list.push_back(std::move(ship));
  }
  return list;
}

TEST(PickShip, ByNumberOrByTheStartOfItsId) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GameTeam team;
  context::Context context = team.open(team.lone("lone"));
  // Twelve ships; the 1st and 2nd share the start "abcd".
  std::vector<std::string> ids = {"abcd1111", "abcd2222", "77ee3333"};
  // Adds nine ids, aaaaaaaa0 to iiiiiiii0, so no id starts with "zzzz".
  for (char c = 'a'; ids.size() < 12; ++c) ids.push_back(std::string(8, c) + "0");
  // Empty text picks the first ship. "77e" fits only one id but is refused, while the four
  // characters of "77EE" are enough, in either case. "13" is refused as a number, but "123" as an
  // unclear id.
  const Pick cases[] = {
      {"", 0, {}},
      {"2", 1, {}},
      {"07", 6, {}},
      {"12", 11, {}},
      {"0", {}, "There is no ship number 0. tarnel who lists the recent ones."},
      {"13", {}, "There is no ship number 13. tarnel who lists the recent ones."},
      {"77EE", 2, {}},
      {"abcd2", 1, {}},
      {"abcd", {}, "Could not tell which ship \"abcd\" means."},
      {"77e", {}, "Could not tell which ship \"77e\" means."},
      {"123", {}, "Could not tell which ship \"123\" means."},
      {"zzzz", {}, "Could not tell which ship \"zzzz\" means."},
  };
  for (const Pick& one : cases) {
    auto picked = pick_ship(context, ships(ids), one.which);
    if (one.picked) {
      ASSERT_TRUE(picked) << one.which << ": " << picked.error().message();
      EXPECT_EQ(picked->id, ids[*one.picked]) << one.which;
    } else {
      ASSERT_FALSE(picked) << one.which;
      EXPECT_EQ(picked.error().message(), one.refusal);
      EXPECT_EQ(picked.error().kind(), ErrorKind::Ordinary);
    }
  }
  EXPECT_EQ(pick_ship(context, ships(ids), "abcd").error().hints(),
            std::vector<std::string>{"Use its number from tarnel who (1 is the most recent)."});
  EXPECT_EQ(pick_ship(context, {}, "1").error().message(), "Nothing has been shipped to main yet.");

  // The same list opened in window mode must name the window, not the command, in the refusal.
  context::Context window = team.open(team.sandbox().root() / "lone", context::Mode::Window);
  EXPECT_EQ(pick_ship(window, ships(ids), "40").error().message(),
            "There is no ship number 40. the window lists the recent ones.");
}

}  // namespace
}  // namespace tarnel::verbs
