// Combining one path that both sides changed: what combines is stored as a
// new file, what does not becomes a clash of the right kind.
#include "ossel/combine/combine_entry.h"

#include <gtest/gtest.h>

#include "ossel/combine/combining.h"
#include "ossel/combine/text_sides.h"

namespace tarnel::ossel::combine {
namespace {

using combination::Clashed;
using combination::Taken;
using testing::Combining;
using testing::replaced;

// Runs combine_entry on one path with a base and two sides, and checks whether it gives a taken
// version or a clash of a certain kind. Most tests put literal texts into the store with stored,
// pass the resulting specs to combined or text_of, and compare the outcome. Specs from
// never_stored have no content behind them, so they show which outcomes are settled without
// reading and which need the bytes. The store comes from the base fixture's SetUp.
class CombineEntry : public Combining {
 protected:
  Combination combined(std::string_view path, const Version& base, const Version& mine,
                       const Version& theirs) {
    auto result = combine_entry(handle(), path, base, mine, theirs);
    // An ASSERT can't be used in a function that returns a value, so an error is recorded here and
    // the test goes on with a default clash.
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Combination(Clashed{}));
  }
  // The combined text, or a note of the clash.
  std::string text_of(std::string_view path, std::string_view base, std::string_view mine,
                      std::string_view theirs) {
    Combination c = combined(path, stored(path, base), stored(path, mine), stored(path, theirs));
    if (const auto* taken = std::get_if<Taken>(&c)) return read(taken->version);
    // The digit is the enumerator's underlying value, so reordering ClashKind changes the "clash
    // 1" that tests below expect.
    return "clash " + std::to_string(static_cast<int>(std::get<Clashed>(c).kind));
  }
  // Leaves the part list empty. The scene tests, whose clashes do list parts, check kind and parts
  // separately instead.
  static Combination clash(ClashKind kind) { return Clashed{kind, {}}; }
};

// These are settled by the versions alone: none is read, so versions that no
// store holds are enough.
TEST_F(CombineEntry, SettledWithoutReadingAnyVersion) {
  // Size and id both differ between the three, so no two count as equal by accident.
  const cas::FileSpec b = never_stored(10, 1), m = never_stored(11, 2), t = never_stored(12, 3);
  // The rows cover both sides deleting, both making the same change, one side changing, and a
  // deletion against a change. After that the name or size decides: a scene without a base
  // clashes, the extension's case doesn't matter, and one byte over a limit is enough. The
  // oversized specs share b's id bytes and differ from it in size alone, so size must count when
  // versions are compared.
  const struct {
    const char* path;
    Version base, mine, theirs;
    Combination want;
  } cases[] = {
      {"a.txt", b, std::nullopt, std::nullopt, Taken{}},
      {"a.txt", b, m, m, Taken{m}},
      {"a.txt", b, m, b, Taken{m}},
      {"a.txt", b, b, t, Taken{t}},
      {"a.txt", b, std::nullopt, t, clash(ClashKind::DeletedHere)},
      {"a.txt", b, m, std::nullopt, clash(ClashKind::DeletedThere)},
      {"Art/Hero.png", b, m, t, clash(ClashKind::Uncombinable)},
      {"Art/Hero.PNG", std::nullopt, m, t, clash(ClashKind::Uncombinable)},
      {"Place.rbxm", std::nullopt, m, t, clash(ClashKind::Uncombinable)},
      {"main.tscn", std::nullopt, m, t, clash(ClashKind::Uncombinable)},
      {"big.txt", b, never_stored(kMaxTextMergeLen + 1), t, clash(ClashKind::Uncombinable)},
      {"huge.tscn", b, m, never_stored(kMaxCombinedLen + 1), clash(ClashKind::Uncombinable)},
  };
  for (const auto& c : cases) EXPECT_EQ(combined(c.path, c.base, c.mine, c.theirs), c.want) << c.path;
}

TEST_F(CombineEntry, EqualContentTakesMineWithTheModeThatChanged) {
  const cas::FileSpec plain = stored("run.sh", "echo\n");
  const cas::FileSpec exec = stored("run.sh", "echo\n", 0100755);
  // Its text differs from both sides, so neither side counts as unchanged and the equal content of
  // the two sides decides.
  const cas::FileSpec base = stored("run.sh", "old\n");
  cas::FileSpec want = plain;
  want.mode = 0100755;
  // Mine kept base's mode, theirs changed it.
  EXPECT_EQ(combined("run.sh", base, plain, exec), Combination(Taken{want}));
  // Mine changed the mode itself: mine's stays.
  cas::FileSpec exec_base = base;
  // Now theirs has base's mode and mine differs from it, the reverse of the case above.
  exec_base.mode = 0100755;
  EXPECT_EQ(combined("run.sh", exec_base, plain, exec), Combination(Taken{plain}));
}

TEST_F(CombineEntry, TextsMergeLineByLineAndClashWhereTheSameLinesChanged) {
  const std::string base = "extends Node\n\nvar speed = 10\nvar jump = 4\n\nfunc _ready():\n\tpass\n";
  // The two edits have unchanged lines between them, so both survive in the result.
  const std::string different = text_of("player.gd", base, replaced(base, "speed = 10", "speed = 12"),
                                        replaced(base, "\tpass", "\tprint(jump)"));
  EXPECT_EQ(different, replaced(replaced(base, "speed = 10", "speed = 12"), "\tpass", "\tprint(jump)"));

  const std::string mine = replaced(base, "jump = 4", "jump = 5");
  const std::string theirs = replaced(base, "jump = 4", "jump = 6");
  const cas::FileSpec b = stored("player.gd", base), m = stored("player.gd", mine),
                      t = stored("player.gd", theirs);
  EXPECT_EQ(combined("player.gd", b, m, t), clash(ClashKind::SameLines));
  // The clash file the user gets is git's own.
  Clash record{"player.gd", ClashKind::SameLines, b, m, t, false, std::nullopt, {}};
  // The outer result holds an error, the inner one may hold no text. Both are checked before the
  // double dereference below.
  auto shown = merge_text_sides(handle(), record);
  ASSERT_TRUE(shown && *shown) << (shown ? "no text" : shown.error().message());
  // Compared byte for byte, labels included. The namespace is needed because the fixture's own
  // four-argument text_of hides the one that takes bytes.
  EXPECT_EQ(testing::text_of(**shown), git_merge_file(base, mine, theirs));
}

TEST_F(CombineEntry, AFileAddedOnBothSidesMergesAgainstAnEmptyBase) {
  // With no base, all of each file is an addition at the same place, so the shared first line
  // doesn't prevent the clash.
  Combination c = combined("notes.md", std::nullopt, stored("notes.md", "same\nmine\n"),
                           stored("notes.md", "same\ntheirs\n"));
  EXPECT_EQ(c, clash(ClashKind::SameLines));
  // Equal content with no base: no earlier mode can tell which side changed it, so mine's mode
  // stays.
  const cas::FileSpec both = stored("notes.md", "one\n");
  cas::FileSpec other_mode = both;
  other_mode.mode = 0100755;
  EXPECT_EQ(combined("notes.md", std::nullopt, both, other_mode), Combination(Taken{both}));
}

TEST_F(CombineEntry, MarkerLinesAlreadyInASideOnlyMatterWhenTheLinesClash) {
  const std::string base = "a\nb\nc\n";
  // As mine, this adds marker lines around the first line and leaves b and c alone, so theirs'
  // change to c merges and the markers pass through as ordinary text.
  const std::string with_markers = "<<<<<<< old\na\n=======\nz\n>>>>>>> old\nb\nc\n";
  EXPECT_EQ(text_of("m.txt", base, with_markers, "a\nb\nC\n"),
            "<<<<<<< old\na\n=======\nz\n>>>>>>> old\nb\nC\n");
  // Here both sides change c, and mine also carries marker lines of its own. The outcome is the
  // same kind as for the non-text sides in the next test.
  EXPECT_EQ(text_of("m.txt", base, "a\nb\nc mine\n" + with_markers, "a\nb\nc theirs\n"), "clash 1");
}

TEST_F(CombineEntry, TextsThatDoNotMergeAsTextAreBinaryClashes) {
  // The explicit length keeps the NUL byte, since building the string from the literal alone would
  // stop at "a".
  EXPECT_EQ(text_of("data.bin", "a\n", std::string("a\0b\n", 4), "b\n"), "clash 1");
  // The byte e9 followed by a newline is not valid UTF-8.
  EXPECT_EQ(text_of("latin.txt", "a\n", "caf\xe9\n", "b\n"), "clash 1");
}

TEST_F(CombineEntry, SixteenMebibytesIsTheLargestTextMerged) {
  std::string base;
  // With its newline each line is 1024 bytes, so 16384 of them land exactly on 16 MiB.
  const std::string line(1023, 'x');
  while (base.size() < kMaxTextMergeLen) base += line + "\n";
  ASSERT_EQ(base.size(), kMaxTextMergeLen);
  // Overwrites four bytes at the start, and theirs swaps the last seven for seven others, so both
  // sides and the merge keep the size of base.
  const std::string mine = "mine" + base.substr(4);
  const std::string theirs = base.substr(0, base.size() - 7) + "theirs\n";
  const std::string merged = text_of("big.txt", base, mine, theirs);
  EXPECT_EQ(merged.size(), kMaxTextMergeLen);
  EXPECT_TRUE(merged.starts_with("mine") && merged.ends_with("theirs\n"));
  // One byte more on one side is over the limit, which shows the limit itself is still allowed.
  EXPECT_EQ(text_of("big.txt", base, mine, theirs + "!"), "clash 1");
}

TEST_F(CombineEntry, AVersionNoStoreHoldsIsAnError) {
  const std::string base = "a\nb\n";
  // Called directly because combined expects success. All three versions differ and are small
  // text, so theirs has to be read.
  auto result = combine_entry(handle(), "a.txt", stored("a.txt", base), stored("a.txt", "A\nb\n"),
                              never_stored(5));
  EXPECT_FALSE(result);
}

TEST_F(CombineEntry, RealGodotSceneCombinesDifferentNodesAndListsTheClashingParts) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot/2d/dodge_the_creeps");
  const std::string base = tarnel::testing::read_file_text(dir / "main.tscn");
  const std::string mine = replaced(base, "wait_time = 0.5", "wait_time = 0.75");
  const std::string theirs = replaced(base, "position = Vector2(240, 450)", "position = Vector2(240, 500)");
  EXPECT_EQ(text_of("main.tscn", base, mine, theirs),
            replaced(mine, "position = Vector2(240, 450)", "position = Vector2(240, 500)"));

  Combination c = combined("main.tscn", stored("main.tscn", base), stored("main.tscn", mine),
                           stored("main.tscn", replaced(base, "wait_time = 0.5", "wait_time = 0.25")));
  ASSERT_TRUE(std::holds_alternative<Clashed>(c));
  EXPECT_EQ(std::get<Clashed>(c).kind, ClashKind::SameParts);
  // Must hold before parts[0] is read below.
  ASSERT_EQ(std::get<Clashed>(c).parts.size(), 1u);
  EXPECT_NE(std::get<Clashed>(c).parts[0].find("wait_time"), std::string::npos) << std::get<Clashed>(c).parts[0];
}

TEST_F(CombineEntry, ASceneClashListsFortyPartsAndHowManyMore) {
  std::string base = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\n";
  for (int i = 0; i < 45; ++i) {
    base += "\n[node name=\"N" + std::to_string(i) + "\" type=\"Node2D\" parent=\".\"]\nposition = Vector2(0, 0)\n";
  }
  auto every = [&](std::string_view to) {
    std::string text = base;
    // The search resumes at the start of the replacement, so it ends only if the new text doesn't
    // contain "Vector2(0, 0)", which is 13 characters long.
    for (std::size_t at = 0; (at = text.find("Vector2(0, 0)", at)) != std::string::npos;) text.replace(at, 13, to);
    return text;
  };
  Combination c = combined("many.tscn", stored("many.tscn", base), stored("many.tscn", every("Vector2(1, 0)")),
                           stored("many.tscn", every("Vector2(2, 0)")));
  ASSERT_TRUE(std::holds_alternative<Clashed>(c));
  const auto& parts = std::get<Clashed>(c).parts;
  // All 45 nodes clash: 40 are listed, and one closing entry counts the other 5.
  ASSERT_EQ(parts.size(), kMaxSceneParts + 1);
  EXPECT_EQ(parts.back(), "And 5 more.");
}

TEST_F(CombineEntry, RealUnitySceneKeepsBothSidesEditsForPyYaml) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity/OldPhysics2D/Assets/Scenes/Colliders");
  if (tarnel::testing::run_shell("python3 -c 'import yaml'") != 0) GTEST_SKIP() << "PyYAML is not installed";
  const std::string base = tarnel::testing::read_file_text(dir / "BoxCollider2D_Stacked.unity");
  // The newline in the pattern keeps longer names that start with Ground from matching.
  const std::string mine = replaced(base, "m_Name: Ground\n", "m_Name: GroundMine\n");
  const std::string theirs = replaced(base, "m_Name: Spawner6\n", "m_Name: SpawnerTheirs\n");
  const std::string merged = text_of("Stacked.unity", base, mine, theirs);
  computers_.scratch.write("merged.unity", merged);
  // Unity's own tags read as plain mappings; its one %TAG line is spelled
  // out in every document, as YAML keeps a directive for one document only.
  const std::string script =
      "import re, sys, yaml\n"
      "class L(yaml.SafeLoader): pass\n"
      "L.add_multi_constructor('tag:unity3d.com,2011:', lambda l, s, n: l.construct_mapping(n, deep=True))\n"
      "names = set()\n"
      "text = re.sub(r'^--- !u!(\\d+)', r'--- !<tag:unity3d.com,2011:\\1>', open(sys.argv[1]).read(), flags=re.M)\n"
      "for doc in yaml.load_all(text, Loader=L):\n"
      "  for body in (doc or {}).values():\n"
      "    if isinstance(body, dict) and 'm_Name' in body: names.add(str(body['m_Name']))\n"
      "print('GroundMine' in names and 'SpawnerTheirs' in names and 'Ground' not in names)\n";
  // Run from a file, so the quotes of both sorts in the script need no shell escaping.
  computers_.scratch.write("names.py", script);
  EXPECT_EQ(tarnel::testing::shell_output("python3 " +
                                          tarnel::testing::shell_quote((computers_.scratch / "names.py").string()) +
                                          " " + tarnel::testing::shell_quote((computers_.scratch / "merged.unity").string())),
            "True\n");
}

TEST_F(CombineEntry, WouldClashSaysWhetherCombiningLeavesAClash) {
  const cas::FileSpec b = stored("a.txt", "a\nb\nc\n");
  auto would_clash = [&](const Version& mine, const Version& theirs) {
    auto answer = handle().would_clash("a.txt", b, mine, theirs);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(false);
  };
  // The edits to the first and third lines are kept apart by b.
  EXPECT_FALSE(would_clash(stored("a.txt", "A\nb\nc\n"), stored("a.txt", "a\nb\nC\n")));
  EXPECT_TRUE(would_clash(stored("a.txt", "1\nb\nc\n"), stored("a.txt", "2\nb\nc\n")));
  EXPECT_TRUE(would_clash(std::nullopt, stored("a.txt", "2\nb\nc\n")));
  // Tests the result itself, not the answer inside it: an unreadable version gives an error, not
  // "no clash". The lambda can't be used, as it expects success.
  EXPECT_FALSE(handle().would_clash("a.txt", b, stored("a.txt", "1\nb\nc\n"), never_stored(4)));
}

}  // namespace
}  // namespace tarnel::ossel::combine
