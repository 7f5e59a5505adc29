// Godot's values, quoted texts, node names and node paths.
#include <gtest/gtest.h>

#include "scene/godot/node_path.h"
#include "scene/godot/tag_keys.h"
#include "scene/godot/text.h"
#include "scene/godot/tokens.h"

namespace tarnel::scene::godot {
namespace {

// Reads one value from the start of the text, so the link offsets in the result count from its
// first byte. When end is given it receives the cursor's position, on failure as well as on
// success.
SceneResult<Found> scan(std::string_view text, std::size_t* end = nullptr) {
  Cursor c{text};
  auto found = scan_godot_value(c);
  if (end) *end = c.pos;
  return found;
}

// Wraps a 1 in depth pairs of brackets, so nested(2) is [[1]]. Depths 64 and 65 stand on either
// side of the nesting limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

TEST(GodotValues, ValuesEndWhereGodotsValuesEnd) {
  // Each pair is the input and the exact text expected back. Leading blanks are dropped, while
  // line breaks and comments inside brackets stay as written. Array[int] is a whole value even
  // with no call after it, and blanks may separate a name from its opening bracket.
  const std::pair<std::string, std::string> cases[] = {
      {"  -1.5e-3\nnext = 2", "-1.5e-3"},
      {"Vector2(0, 1) ; comment", "Vector2(0, 1)"},
      {"Vector2 (0, 1)", "Vector2 (0, 1)"},
      {"true\n", "true"},
      {"\"a \\\" b\" rest", "\"a \\\" b\""},
      {"&\"name\"", "&\"name\""},
      {"^\"Path/To:prop\"", "^\"Path/To:prop\""},
      {"3]", "3"},  // a value directly before the closing bracket of a tag
      {"[\n\"a\", ; inside\n\"b\"\n] after", "[\n\"a\", ; inside\n\"b\"\n]"},
      {"{\n\"k\": 1\n}", "{\n\"k\": 1\n}"},
      {"Array[int]([1, 2]) x", "Array[int]([1, 2])"},
      {"Array[int] x", "Array[int]"},
      {"[\u00e9, \u4e2d]", "[\u00e9, \u4e2d]"},
      {nested(64), nested(64)},
  };
  for (const auto& [text, value] : cases) {
    auto found = scan(text);
    // A failed scan has to end the test here, because the next line reads through the result,
    // which then holds no value.
    ASSERT_TRUE(found) << text << ": " << found.error();
    EXPECT_EQ(found->text, value) << text;
  }
}

TEST(GodotValues, BrokenValuesAreRefused) {
  // Blank input, an unclosed bracket and an unclosed quote share one error, since in each the text
  // runs out first. A closer of the wrong kind, as in [1, 2), is reported like one that has no
  // opener.
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2)", "The scene cannot be read: a bracket that closes nothing."},
      {"]", "The scene cannot be read: a bracket that closes nothing."},
      {"#ff0000", "The scene cannot be read: a value that is not there."},
      {"&name", "The scene cannot be read: a value that is not there."},
      {"   ", "The scene cannot be read: a Godot file that ends in the middle of a tag or a value."},
      {"[1, 2", "The scene cannot be read: a Godot file that ends in the middle of a tag or a value."},
      {"\"open", "The scene cannot be read: a Godot file that ends in the middle of a tag or a value."},
      {"ExtResource(\"open", "The scene cannot be read: a Godot file that ends in the middle of a tag or a value."},
      {nested(65), "The scene has more than Tarnel will read: a value nested more than 64 deep."},
  };
  for (const auto& [text, error] : cases) {
    auto found = scan(text);
    ASSERT_FALSE(found) << text;
    EXPECT_EQ(found.error().to_string(), error) << text;
  }
}

TEST(GodotValues, LinksCoverTheWholeCall) {
  struct Case {
    std::string text;
    std::vector<Link> links;
  };
  // Offsets are half open: the name and its bracket take 12 bytes, the quoted id 6 and the closer
  // 1, so the first link runs from 0 to 19. The id is kept without its quotes. A bare number makes
  // a link for ExtResource but not for NodePath, and a bad escape gives no link although the value
  // still scans.
  const Case cases[] = {
      {"ExtResource(\"1_ab\")", {{"1_ab", 0, 19, LinkKind::ExtResource}}},
      {"ExtResource( \"2\" )", {{"2", 0, 18, LinkKind::ExtResource}}},
      {"ExtResource( 3 )", {{"3", 0, 16, LinkKind::ExtResource}}},
      {"SubResource(\"Box_x\")", {{"Box_x", 0, 20, LinkKind::SubResource}}},
      {"NodePath(\"../A:b\")", {{"../A:b", 0, 18, LinkKind::NodePath}}},
      {"NodePath(3)", {}},
      {"ExtResource(\"\\q\")", {}},
      {"[ExtResource(\"1\"), SubResource(\"2\")]",
       {{"1", 1, 17, LinkKind::ExtResource}, {"2", 19, 35, LinkKind::SubResource}}},
      {"Array[ExtResource(\"1\")]([ExtResource(\"2\")])",
       {{"1", 6, 22, LinkKind::ExtResource}, {"2", 25, 41, LinkKind::ExtResource}}},
  };
  for (const auto& c : cases) {
    auto found = scan(c.text);
    ASSERT_TRUE(found) << c.text << ": " << found.error();
    EXPECT_EQ(found->text, c.text);
    EXPECT_EQ(found->links, c.links) << c.text;
  }
}

TEST(GodotText, QuotingAndUnescaping) {
  EXPECT_EQ(unescape("a\\u0041"), std::nullopt);
  EXPECT_EQ(unescape("\\\\\\\""), "\\\"");
  EXPECT_EQ(unescape("end\\"), std::nullopt);
  EXPECT_EQ(unescape("\\n\\r\\t\\'"), "\n\r\t'");
  // The apostrophe stays bare, although unescape accepts it escaped. The double quote, tab,
  // backslash and newline each turn into a two-character escape.
  EXPECT_EQ(quote("it's \"q\"\t\\\n"), "\"it's \\\"q\\\"\\t\\\\\\n\"");
  for (std::string text : {"", "plain", "a\"b\\c\nd\re\tf'", "\u00e9\u4e2d"}) {
    const std::string q = quote(text);
    // Dropping the first and last characters leaves the escaped body. For the empty text q is just
    // two quotes, so the body is empty too. The view points into q, which therefore has to be a
    // named string.
    EXPECT_EQ(unescape(std::string_view(q).substr(1, q.size() - 2)), text);
    EXPECT_EQ(unquote(q), text);
  }
  // A lone quote is both the first and the last character, but it cannot open and close a text at
  // once, so it must not pass as an empty one.
  EXPECT_EQ(unquote("\""), std::nullopt);
  EXPECT_EQ(unquote("abc"), std::nullopt);
  EXPECT_EQ(plain_or_unquoted("3"), "3");
  EXPECT_EQ(plain_or_unquoted("\"3\""), "3");
  EXPECT_EQ(plain_or_unquoted("ab"), std::nullopt);
  EXPECT_EQ(plain_or_unquoted(std::nullopt), std::nullopt);
}

TEST(GodotNodePaths, NamesAndFollowablePaths) {
  // "%" only counts at the start of a name, where a path would read it as
  // a unique name.
  for (std::string_view name : {"", ".", "..", "a/b", "a:b", "%a"}) EXPECT_FALSE(node_name_allowed(name)) << name;
  for (std::string_view name : {"a.b", "@Sprite@2", "Player 2", "100%", "a%b"}) {
    EXPECT_TRUE(node_name_allowed(name)) << name;
  }
  for (std::string_view path : {".", "A", "A/B", "Bar/100%"}) EXPECT_TRUE(node_path_followable(path)) << path;
  // A followable path only goes down from where it starts: no leading slash, no "..", no empty or
  // "." segment in the middle, no unique name and no property part. A single "." is the one dotted
  // form accepted.
  for (std::string_view path : {"/root/A", "../A", "A//B", "A/./B", "%Unique", "A/%Unique", "A:b", ""}) {
    EXPECT_FALSE(node_path_followable(path)) << path;
  }
}

TEST(GodotNodePaths, ResolvingAndRelativePaths) {
  struct Case {
    std::string_view holder, text;
    std::optional<std::string> path;
  };
  // Each row gives the holder's path, the text it holds and the node meant, with "." as the
  // topmost node. For the first row, ".." takes Level/Player up to Level, Door is added, and
  // ":position" is cut off, which leaves Level/Door. Climbing above "." gives no path, and neither
  // does a text with only a property.
  const Case resolve[] = {
      {"Level/Player", "../Door:position", "Level/Door"}, {"Level/Player", ".", "Level/Player"},
      {"Level/Player", "/root/Level", std::nullopt},       {".", "..", std::nullopt},
      {"A/B", "../../C", "C"},                             {"A", "%Unique", std::nullopt},
      {"A", ":position", std::nullopt},                    {"A", "", std::nullopt},
      {".", "Sprite2D:frame", "Sprite2D"},                 {"A", "..", "."},
      {"A", "../100%/B", "100%/B"},                        {"A", "B/%Unique/C", std::nullopt},
  };
  for (const auto& c : resolve) EXPECT_EQ(resolve_node_path(c.holder, c.text), c.path) << c.holder << " " << c.text;
  const std::tuple<std::string_view, std::string_view, std::string_view> relative[] = {
      {".", "Player/Sprite", "Player/Sprite"}, {"Player", ".", ".."},
      {"Player/Sprite", "Player/Camera", "../Camera"}, {"Player", "Player", "."},
  };
  // The shared leading segments cancel, each one left in from becomes "..", and the rest of to
  // follows. From Player/Sprite to Player/Camera that is one step up and then Camera.
  for (const auto& [from, to, text] : relative) EXPECT_EQ(relative_node_path(from, to), text);
}

TEST(GodotTagKeys, RankAndReservedNames) {
  const std::vector<std::string_view> keys = {"uid",   "path",   "parent_id_path", "owner", "owner_uid_path",
                                              "index", "unique_id", "node_paths", "groups", "script",
                                              "instance_placeholder", "instance"};
  // The list is in rank order, so a key's position is its expected rank, from 0 for uid to 11 for
  // instance.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(attribute_rank(keys[i]), static_cast<int>(i)) << keys[i];
  // Keys match by exact case, so "Uid" counts as an unknown key. It shares rank 9 with script,
  // after groups at 8 and before instance_placeholder at 10.
  EXPECT_EQ(attribute_rank("Uid"), 9);
  // "connection:" works as a prefix, even with nothing after it, while "editables" shows that
  // editable has to match as a whole name.
  for (std::string_view name : {"editable", "implied", "connection:", "connection:x"}) EXPECT_TRUE(godot_meta_kind(name));
  for (std::string_view name : {"editables", "connect", "groups"}) EXPECT_FALSE(godot_meta_kind(name));
}

}  // namespace
}  // namespace tarnel::scene::godot
