/*
 * Checks how git attributes are looked up for many paths and how they sort files into large ones
 * and ones kept whole. The same answers come in two shapes: a map keyed by path and name, and a
 * table indexed by the positions of the path and the name in the lists asked for. The tests hold
 * the two against each other, then check the predicates that read the values. A .gitattributes
 * file in a lone repository supplies the rules.
 */
#include "verbs/large/attributes.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/test_data.h"

namespace tarnel::verbs::large {
namespace {

using testing::GameTeam;

class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = team_.lone("game");
    team_.write(repo_, ".gitattributes",
                "*.png filter=lfs diff=lfs merge=lfs -text\n*.bin merge=binary\n*.raw -merge\n*.txt merge=union\n");
  }
  GameTeam team_;
  std::filesystem::path repo_;
};

TEST_F(Attributes, EachPathGetsItsValueAsGitReportsIt) {
  context::Context context = team_.open(repo_);
  // The last path holds a tab, which git quotes in its plain output, so the name must come back
  // unchanged to be found.
  auto values = attribute(context.git, "merge", {"a.png", "b.bin", "c.raw", "d.txt", "e.md", "tab\there.bin"}).value();
  EXPECT_EQ(values.at("a.png"), "lfs");
  EXPECT_EQ(values.at("b.bin"), "binary");
  EXPECT_EQ(values.at("c.raw"), "unset");
  EXPECT_EQ(values.at("d.txt"), "union");
  EXPECT_EQ(values.at("e.md"), "unspecified");
  EXPECT_EQ(values.at("tab\there.bin"), "binary");
  EXPECT_TRUE(attribute(context.git, "merge", {}).value().empty());
}

// The table gives every path, in the order asked, what the map gives it,
// also for a path asked twice, a value that is empty, one with a blank, and
// a name git has never heard of.
TEST_F(Attributes, TheTableAgreesWithTheMapPathByPath) {
  // Replaces the fixture's rules so that lockable appears in four states: not mentioned for png,
  // set for bin, unset for raw and empty for txt.
  team_.write(repo_, ".gitattributes",
              "*.png filter=lfs diff=lfs merge=lfs -text\n*.bin merge=binary lockable\n*.raw -merge -lockable\n"
              "*.txt merge=union lockable=\n");
  context::Context context = team_.open(repo_);
  const std::vector<std::string> names = {"lockable", "filter", "merge", "never-heard-of"};
  std::vector<std::string> paths = {"a.png", "b.bin", "c.raw", "d.txt", "e.md", "tab\there.bin", "a.png",
                                    "deep/er/f.raw", "with blank.txt"};
  // Odd numbers become .png and even ones .md, so neighbouring rows differ and an answer shifted
  // by one path would show.
  for (int i = 0; i < 300; ++i) paths.push_back("many/" + std::to_string(i) + (i % 2 ? ".png" : ".md"));
  AttributeValues map = attributes(context.git, names, paths).value();
  AttributeTable table = attribute_table(context.git, names, paths).value();
  for (std::size_t p = 0; p < paths.size(); ++p) {
    for (std::size_t n = 0; n < names.size(); ++n) {
      SCOPED_TRACE(paths[p] + " " + names[n]);
      // Stays empty when the map has no entry, so the table must also give no value there rather
      // than an empty string.
      std::optional<std::string_view> expected;
      auto row = map.find(paths[p]);
      if (row != map.end() && row->second.contains(names[n])) expected = row->second.at(names[n]);
      EXPECT_EQ(table.value(p, n), expected);
    }
  }
  // The path index comes first, then the name index: (3, 0) is d.txt and lockable, whose value is
  // empty but present.
  EXPECT_EQ(table.value(3, 0), std::optional<std::string_view>(""));
  EXPECT_EQ(table.value(2, 0), std::optional<std::string_view>("unset"));
  EXPECT_TRUE(marked_large(table.value(0, 1)));
  EXPECT_TRUE(marked_whole(table.value(1, 2)) && marked_whole(table.value(2, 2)));
  EXPECT_FALSE(marked_whole(table.value(3, 2)) || marked_large(table.value(4, 1)));
  EXPECT_FALSE(marked_whole(std::nullopt) || marked_large(std::nullopt));
  EXPECT_TRUE(attribute_table(context.git, names, {}));
}

TEST_F(Attributes, LargeAndWholeFilesAreTheirOwnSets) {
  context::Context context = team_.open(repo_);
  std::vector<std::string> paths = {"a.png", "b.bin", "c.raw", "d.txt"};
  EXPECT_EQ(large_among(context.git, paths).value(), std::set<std::string>{"a.png"});
  // Both merge=binary and -merge keep a file whole. a.png is left out because its merge value is
  // lfs.
  EXPECT_EQ(whole_among(context.git, paths).value(), (std::set<std::string>{"b.bin", "c.raw"}));
  EXPECT_TRUE(is_kept_whole(context.git, "b.bin"));
  EXPECT_FALSE(is_kept_whole(context.git, "d.txt"));
}

TEST_F(Attributes, AFileIsLargeOnlyWhileTheProjectKeepsLargeFiles) {
  context::Context context = team_.open(repo_);
  // The attributes stay the same throughout; this switch on the git object alone changes the
  // answer for a.png.
  context.git.set_skip_large_files(false);
  EXPECT_FALSE(is_large_file(context.git, "a.png"));
  context.git.set_skip_large_files(true);
  EXPECT_TRUE(is_large_file(context.git, "a.png"));
  EXPECT_FALSE(is_large_file(context.git, "b.bin"));
}

}  // namespace
}  // namespace tarnel::verbs::large
