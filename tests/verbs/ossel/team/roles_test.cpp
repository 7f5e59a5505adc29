// The words of roles and of the time an invitation has left.

#include <gtest/gtest.h>

#include <chrono>

#include "verbs/ossel/team/roles.h"
#include "verbs/ossel/team/time_left.h"

namespace tarnel::verbs::ossel::team {
namespace {

// Capitals, outer spaces, a leading article and a plural "s" are all passed over, and the result
// is the plain role word: "A Player" gives "player".
TEST(TeamRoles, ReadsARoleHoweverAPersonWritesIt) {
  struct Case {
    std::string_view typed;
    std::string_view role;
  };
  const Case cases[] = {{"owner", "owner"},   {"Owners", "owner"},   {"  OWNER ", "owner"},
                        {"an owner", "owner"}, {"a maker", "maker"},  {"Makers", "maker"},
                        {"A Player", "player"}, {"players", "player"}};
  for (const Case& c : cases) {
    auto role = read_role(c.typed, kTeamRoles);
    ASSERT_TRUE(role) << c.typed;
    EXPECT_EQ(*role, c.role) << c.typed;
  }
}

TEST(TeamRoles, AWordNobodyCanBeIsRefusedWithTheRolesAllowed) {
  struct Case {
    std::string_view typed;
    std::span<const std::string_view> allowed;
    std::string_view message;
    std::string_view hint;
  };
  // The message quotes the word without its outer spaces, and the hint lists the roles of the set
  // passed in, so "owner" is refused where only guest roles are allowed. One plural "s" is taken
  // off at most: "ownerss" would leave "owners", which is no role.
  const Case cases[] = {
      {" wizard ", kTeamRoles, "\"wizard\" is not something somebody can be here.", "It is one of: owner, maker, player."},
      {"owner", kGuestRoles, "\"owner\" is not something somebody can be here.", "It is one of: maker, player."},
      {"", kTeamRoles, "\"\" is not something somebody can be here.", "It is one of: owner, maker, player."},
      {"ownerss", kTeamRoles, "\"ownerss\" is not something somebody can be here.", "It is one of: owner, maker, player."},
  };
  for (const Case& c : cases) {
    auto role = read_role(c.typed, c.allowed);
    ASSERT_FALSE(role) << c.typed;
    EXPECT_EQ(role.error().message(), c.message);
    EXPECT_EQ(role.error().hints(), std::vector<std::string>{std::string(c.hint)});
  }
}

TEST(TeamRoles, AnArticleFitsTheRole) {
  EXPECT_EQ(a_role("owner"), "an owner");
  EXPECT_EQ(a_role("maker"), "a maker");
  EXPECT_EQ(a_role("player"), "a player");
}

TEST(TeamTimeLeft, RoundsUpToDaysHoursOrMinutes) {
  struct Case {
    std::uint64_t left;
    std::string_view words;
  };
  // The unit changes at 36 hours and at 90 minutes, and the count is rounded up within it. 129600
  // seconds are 1.5 days, so "2 days"; one second less is told in hours, as "36 hours". 5400
  // seconds give "2 hours", 5399 give "90 minutes". 9001 seconds are just over 2.5 hours, so "3
  // hours". Zero still gives "1 minute".
  const Case cases[] = {
      {36 * 3600, "2 days"},        // 1.5 days
      {7 * 86400, "7 days"},       {36 * 3600 - 1, "36 hours"}, {90 * 60, "2 hours"},
      {89 * 60, "89 minutes"},     {90 * 60 - 1, "90 minutes"}, {30, "1 minute"},
      {0, "1 minute"},             {61, "2 minutes"},           {3601 + 90 * 60, "3 hours"},
  };
  for (const Case& c : cases) EXPECT_EQ(words_for_left(c.left), c.words) << c.left;
}

TEST(TeamTimeLeft, AMomentPassedHasAMinuteLeft) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The moment is in unsigned seconds since the epoch. For one already passed, a plain subtraction
  // of now would wrap to a huge number, so the expected minute also guards against that.
  EXPECT_EQ(time_left(static_cast<std::uint64_t>(now) - 3600), "1 minute");
  EXPECT_EQ(time_left(0), "1 minute");
  // The clock may move on between the two readings; rounding up still gives 10 days when a little
  // less is left.
  EXPECT_EQ(time_left(static_cast<std::uint64_t>(now) + 10 * 86400), "10 days");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::team
