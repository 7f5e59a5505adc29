/*
 * Checks how a file's versions are ordered, named and described, using hand-made Version values
 * that need no repository. The last test instead opens a real folder through git and expects the
 * calls on it to come back without a value. Expected times are built from the current clock, so
 * both sides of a comparison measure from the same moment in the past.
 */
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

Version at(std::string commit, std::int64_t when, VersionKind kind = VersionKind::Unsaved, std::string title = "",
           std::string author = "") {
  Version version;
  version.commit = std::move(commit);
  version.when = when;
  version.kind = kind;
  version.title = std::move(title);
  version.author = std::move(author);
  return version;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(Versions, NewestFirstKeepsTheOrderOfEqualTimes) {
  // s2 and m2 share time 300 and s2 is listed first, so it must stay first; a sort that is not
  // stable could swap them.
  std::vector<Version> listed = {at("s1", 100), at("s2", 300), at("m1", 200), at("m2", 300)};
  sort_newest_first(listed);
  std::vector<std::string> order;
  for (const Version& version : listed) order.push_back(version.commit);
  EXPECT_EQ(order, (std::vector<std::string>{"s2", "m2", "m1", "s1"}));
}

TEST(Versions, ShortIdsCountCharacters) {
  EXPECT_EQ(short_id("0123456789abcdef"), "0123456");
  EXPECT_EQ(short_id("abc"), "abc");
  // Each é takes two bytes in UTF-8, so a cut after seven bytes would keep three letters and split
  // the fourth.
  EXPECT_EQ(short_id("ééééééééé"), "ééééééé");
}

TEST(Versions, WhereAVersionCameFromInWords) {
  std::int64_t three_days_ago = now() - 3 * 86400;
  History history{"a.txt", {at("s", three_days_ago, VersionKind::Saved),
                            at("t", three_days_ago, VersionKind::Teammate, "Cookie jar", "Ana"),
                            at("m", three_days_ago, VersionKind::Shipped, "Add the jar", "Ana"),
                            at("", 0, VersionKind::Unsaved)}};
  auto phrase = [&](std::string_view commit) { return describe_version_time(listed_version(history, commit)); };
  EXPECT_EQ(phrase("s"), "when it was saved " + text::ago(three_days_ago));
  EXPECT_EQ(phrase("t"), "in Ana's \"Cookie jar\"");
  EXPECT_EQ(phrase("m"), "in \"Add the jar\", which Ana shipped " + text::ago(three_days_ago));
  EXPECT_EQ(phrase(""), "in this folder");
  // A commit the history does not list still gets a word that fits into a sentence.
  EXPECT_EQ(phrase("unknown"), "then");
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
