#include "git/config_entries.h"

#include <gtest/gtest.h>

#include "support/git_sandbox.h"
#include "support/test_data.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

using testing::GitSandbox;

TEST(ReadingConfigEntries, KeysValuesAndBareKeys) {
  using namespace std::literals;
  std::string_view listing = "user.name\nAda Lovelace\0user.name\0branch.a.b.note\nline one\nline two\0\0"sv;
  std::vector<ConfigEntry> entries = read_config_entries(listing);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key, "user.name");
  EXPECT_EQ(entries[0].value, "Ada Lovelace");
  EXPECT_EQ(entries[1].key, "user.name");
  EXPECT_EQ(entries[1].value, std::nullopt);
  EXPECT_EQ(entries[2].key, "branch.a.b.note");
  EXPECT_EQ(entries[2].value, "line one\nline two");
  EXPECT_TRUE(read_config_entries("").empty());
}

// A pattern made from a work's name finds that work's keys and no look-alike,
// whatever the name holds that a pattern would read otherwise.
TEST(ConfigEntries, ALiteralPatternMatchesItsOwnKeyOnly) {
  TARNEL_REQUIRE_TOOL("git");
  GitSandbox sandbox;
  auto repo = sandbox.init("repo");
  const std::vector<std::string> works{"ana/le(v)el.v2+x", "a|b", "x{1}$", "dots.and*stars?", "br]ack[et"};
  for (const std::string& work : works) {
    sandbox.sh(repo, "git config " + testing::shell_quote("branch." + work + ".note") + " " +
                         testing::shell_quote(work));
  }
  sandbox.sh(repo, "git config branch.anaXle.note decoy && git config branch.a.note decoy");
  Git git(repo, false);
  for (const std::string& work : works) {
    SCOPED_TRACE(work);
    auto entries = config_entries(git, "^" + literal_pattern("branch." + work + ".note") + "$");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].value, work);
  }
  // No key matching is no entry, not a failure.
  EXPECT_TRUE(config_entries(git, "^nothing[.]here$").value().empty());
}

}  // namespace
}  // namespace tarnel::git
