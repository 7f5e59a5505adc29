#include "verbs/versions/version.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cas/types.h"
#include "support/game_team.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/versions/bring_back.h"

namespace tarnel::verbs::versions {
namespace {

Version at(std::string id, std::int64_t time, Origin origin = Origin::ThisFolder, std::string work = "",
           std::string person = "") {
  return Version{std::move(id), time, origin, std::move(work), std::move(person), ""};
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(Versions, ListingsAreNewestFirstAndKeepTheOrderOfEqualTimes) {
  std::vector<Version> listed = as_saves({at("s1", 100), at("s2", 300)});
  std::vector<Version> ships = as_ships({at("m1", 200), at("m2", 300)});
  listed.insert(listed.end(), ships.begin(), ships.end());
  sort_newest_first(listed);
  std::vector<std::string> order;
  for (const Version& version : listed) order.push_back(version.id);
  EXPECT_EQ(order, (std::vector<std::string>{"s2", "m2", "m1", "s1"}));
  EXPECT_EQ(listed[0].origin, Origin::Saved);
  EXPECT_EQ(listed[1].origin, Origin::Shipped);
}

TEST(Versions, ShortIdsCountCharacters) {
  EXPECT_EQ(short_id("0123456789abcdef"), "0123456");
  EXPECT_EQ(short_id("abc"), "abc");
  EXPECT_EQ(short_id("ééééééééé"), "ééééééé");
  EXPECT_EQ(as_ships({at("fedcba9876", 1)})[0].short_id, "fedcba9");
}

TEST(Versions, TheOriginInWords) {
  std::int64_t three_days_ago = now() - 3 * 86400;
  EXPECT_EQ(describe_version_time(std::nullopt), std::nullopt);
  EXPECT_EQ(describe_version_time(at("a", 0, Origin::ThisFolder)), "in this folder");
  EXPECT_EQ(describe_version_time(at("a", three_days_ago, Origin::Theirs, "cookie jar", "Ana")),
            "in Ana's \"cookie jar\"");
  EXPECT_EQ(describe_version_time(at("a", three_days_ago, Origin::Shipped, "cookie jar", "Ana")),
            "in \"cookie jar\", which Ana shipped " + text::ago(three_days_ago));
  EXPECT_EQ(describe_version_time(at("a", three_days_ago, Origin::Saved)),
            "when it was saved " + text::ago(three_days_ago));
}

TEST(Versions, BringingBackOnTheHostedBackendIsNotHereYet) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GameTeam team;
  context::Context context = team.open(team.lone("game"));
  EXPECT_FALSE(bring_back_file(context, "../outside", cas::FileSpec{}).has_value());
  EXPECT_FALSE(bring_back_file(context, "a.png", cas::FileSpec{}).has_value());
  EXPECT_FALSE(has_unsaved_changes(context, "a.png").has_value());
}

}  // namespace
}  // namespace tarnel::verbs::versions
