/*
 * Pins down, by tables of cases, three rules for names: the slug taken from a text's first word,
 * what looks like a branch name, and which branch names are accepted. The last two differ on
 * purpose: "x" has no slash and so does not look like a branch, yet it is accepted as one.
 */
#include "verbs/names.h"

#include <gtest/gtest.h>

namespace tarnel::verbs {
namespace {

TEST(FirstWordSlug, TakesTheFirstWordUpToWhiteSpaceAsTheSlugSeesIt) {
  const struct {
    std::string_view text;
    std::optional<std::string> slug;
  } cases[] = {
      {"Razo Doe", "razo"},
      {"Ana", "ana"},
      {" Ana Lee", std::nullopt},          // the first word is empty
      {"!!! Ana", std::nullopt},           // nothing the slug keeps
      {"Zoë\u00a0Smith", "zoe"},           // a no-break space ends the word
      {"Mei\u3000Ling", "mei"},            // so does an ideographic space
      {"Abe\u0085Lin", "abe-lin"},         // U+0085 does not
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_word_slug(c.text), c.slug) << c.text;
}

// An empty part fails wherever it stands: before the first slash, after the last, or between two.
// A space or a letter outside ASCII fails too.
TEST(LooksLikeBranch, NeedsASlashAndPlainPartsOnly) {
  const struct {
    std::string_view name;
    bool branch;
  } cases[] = {
      {"ana/cookie-jar", true}, {"a.b/c_d-9", true},   {"cookie-jar", false}, {"/ana/x", false},
      {"ana/x/", false},        {"ana//x", false},     {"ana/cookie jar", false}, {"ana/crème", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_branch(c.name), c.branch) << c.name;
}

TEST(CheckedBranch, RefusesWhatGitOrThePathRulesWouldNot) {
  for (std::string_view good : {"ana/cookie-jar", "me/level-2", "x"}) {
    EXPECT_TRUE(checked_branch(good).has_value()) << good;
  }
  // The last name is written as two literals because a hex escape takes in all the hex digits that
  // follow: "\x01b" would be one character, not a control character and a "b".
  for (std::string_view bad : {"ana/..", "ana/.hidden", "ana/x.lock", "a..b", "ana/x.", "-ana/x", "HEAD", "@",
                               "ana/x@{1}", "ana/a b", "ana/a:b", "ana/a~1", "a\\b", "ana//x", "ana/x/", "ana/.git",
                               "ana/.GIT", "ana/.tarnel", "a\x01" "b"}) {
    auto checked = checked_branch(bad);
    ASSERT_FALSE(checked.has_value()) << bad;
    // The hint is the same whatever rule the name broke.
    EXPECT_EQ(checked.error().hints(), std::vector<std::string>{"Try a few plain words."});
  }
}

}  // namespace
}  // namespace tarnel::verbs
