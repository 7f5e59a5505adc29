/*
 * Checks how a key becomes the text a user reads, and the rules the English table itself must
 * keep. look_up_text goes through the locales that locales_tried gives and returns nothing for an
 * unknown key, while word falls back to the key itself and then fills in the values. word_count
 * also chooses between singular and plural.
 */
#include "app/messages/messages.h"

#include <gtest/gtest.h>

#include <set>

#include "app/messages/table.h"

namespace tarnel::app::messages {
namespace {

TEST(Messages, LocalesTriedCutAtTheLastDash) {
  using L = std::vector<std::string>;
  EXPECT_EQ(locales_tried("en-GB"), (L{"en-GB", "en"}));
  EXPECT_EQ(locales_tried("zh-Hant-TW"), (L{"zh-Hant-TW", "zh-Hant", "zh", "en"}));
  // Cutting off "test" would leave "fr-x", but a single-letter part is dropped with what followed
  // it, so "fr" comes next.
  EXPECT_EQ(locales_tried("fr-x-test"), (L{"fr-x-test", "fr", "en"}));
  EXPECT_EQ(locales_tried("en"), (L{"en"}));
  EXPECT_EQ(look_up_text("en-GB", "crash.title"), "Tarnel has to close");
  EXPECT_EQ(look_up_text("fr-x-test", "nothing.here"), std::nullopt);
}

TEST(Messages, WordingFillsGivenPlaceholdersOnly) {
  struct Case {
    const char* key;
    Values values;
    const char* expected;
  };
  // A placeholder without a value stays visible, as %{name} does, and a value without a
  // placeholder is ignored. An unknown key is filled like any other text.
  const Case cases[] = {
      {"list.more", {{"names", "Ada, Bo"}, {"count", "3"}}, "Ada, Bo and 3 more"},
      {"tolva.taken", {{"team", "acme"}}, "acme already has a game called %{name}."},
      {"crash.written", {{"log", "/h/\"q\"\\x/crash.log"}}, "Something went wrong. What happened is written down in /h/\"q\"\\x/crash.log."},
      {"no.such_key", {}, "no.such_key"},
      {"no.such %{who}", {{"who", "Ada"}}, "no.such Ada"},
      {"time.just_now", {{"unused", "x"}}, "just now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(word(c.key, c.values), c.expected);
  }
  // The second "%{" runs to the next "}", so its name reads "b %{a", which has no value, and the
  // whole stretch stays. The last "%{" is never closed and stays too.
  EXPECT_EQ(fill("%{a}%{b %{a} %{", {{"a", "1"}}), "1%{b %{a} %{");
  EXPECT_EQ(fill("%{a}", {{"a", "%{a}"}}), "%{a}") << "a value is never filled again";
}

TEST(Messages, PluralsByExactlyOne) {
  EXPECT_EQ(word_count("time.days", 1), "1 day ago");
  EXPECT_EQ(word_count("time.days", 0), "0 days ago");
  EXPECT_EQ(word_count("work.unsaved", 12), "12 files have changes that are not saved.");
}

TEST(Messages, LeavingTextsFollowTheirActivities) {
  for (const auto& entry : english) {
    if (!entry.key.starts_with("doing.") || entry.key == "doing.line") continue;
    // 6 is the length of "doing.".
    const std::string activity(entry.key.substr(6));
    auto leaving = look_up_text("en", "leaving." + activity);
    // An activity need not have a leaving text; only the pairs that exist are compared.
    if (!leaving) continue;
    std::string doing(entry.text);
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold.
    doing[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(doing[0])));
    EXPECT_EQ(*leaving, "Still " + doing + "…") << activity;
  }
  EXPECT_EQ(word("leaving.connecting"), "Still connecting to GitHub…");
}

TEST(Messages, KeysAreUniqueAndWellFormed) {
  std::set<std::string_view> seen;
  for (const auto& entry : english) {
    EXPECT_TRUE(seen.insert(entry.key).second) << entry.key;
    // Digits, capitals and dashes are refused as well as spaces.
    EXPECT_EQ(entry.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_."), std::string_view::npos) << entry.key;
  }
}

}  // namespace
}  // namespace tarnel::app::messages
