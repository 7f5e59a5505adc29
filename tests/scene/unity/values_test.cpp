// Links between Unity objects, property values and paths, and the text a
// scalar stands for.
#include <gtest/gtest.h>

#include "scene/unity/values.h"

namespace tarnel::scene::unity {
namespace {

using graph::EntityId;
using graph::PropValue;

// The index knows two objects: fileID 5 at position 0 and fileID -3 at position 1. Any other id in
// these tests is one the index lacks.
const FileIdIndex kIndex = {{5, 0}, {-3, 1}};

SceneResult<PropValue> value_of(std::string text) { return node_value(Node::scalar(std::move(text)), kIndex); }

TEST(UnityValues, LinksAndTheirValues) {
  EXPECT_EQ(*value_of("{fileID: 0}"), PropValue::text("{fileID: 0}"));
  EXPECT_EQ(parse_link("{fileID: 0}")->kind, Link::Kind::Null);
  EXPECT_EQ(*value_of("{fileID: 5}"), PropValue::ref(EntityId("5")));
  EXPECT_EQ(*value_of("{fileID: -3}"), PropValue::ref(EntityId("-3")));
  // Well written, but 6 is not in kIndex, so the value stays as text instead of becoming an error.
  EXPECT_EQ(*value_of("{fileID: 6}"), PropValue::text("{fileID: 6}"));
  // The id 5 is in kIndex, yet the guid sends the link to another file, so it must not become a
  // reference to the local object 5.
  const std::string other_file = "{fileID: 5, guid: 0123456789abcdef0123456789abcdef, type: 3}";
  EXPECT_EQ(*value_of(other_file), PropValue::text(other_file));
  EXPECT_EQ(*value_of("{r: 1, g: 0.5, b: 0, a: 1}"), PropValue::text("{r: 1, g: 0.5, b: 0, a: 1}"));
  // Each of these strays in one way: a leading zero, no space after the colon, a plus sign, a type
  // without a guid, a trailing comma. They must fail rather than pass as plain text.
  for (std::string bad : {"{fileID: 05}", "{fileID:5}", "{fileID: +5}", "{fileID: 5, type: 3}", "{fileID: 5,}"}) {
    auto v = value_of(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().to_string(), "Tarnel cannot read this yet: a link to an object written as Unity does not write one: " + bad + ".");
  }
  // Sixty characters, not bytes, of a long value.
  const std::string long_value = "{fileID: 5, x: " + std::string(30, 'a') + "\u00e9\u00e9\u00e9" + std::string(30, 'b') + "}";
  // The 15 characters up to the first a, 30 a's, 3 accented letters and 12 b's make 60. Each
  // accented letter takes two bytes in UTF-8, so a count of bytes would stop after 9 b's.
  EXPECT_EQ(value_of(long_value).error().detail(),
            "a link to an object written as Unity does not write one: {fileID: 5, x: " + std::string(30, 'a') + "\u00e9\u00e9\u00e9" +
                std::string(12, 'b'));
}

TEST(UnityValues, LinkLists) {
  // The outer star opens the result and the inner value is an optional: no node is a success that
  // holds no list, while "[]" below is a list with no entries.
  EXPECT_EQ(*link_list(nullptr, kIndex), std::nullopt);
  const Node empty = Node::scalar("[]");
  EXPECT_EQ(**link_list(&empty, kIndex), std::vector<std::size_t>{});
  const Node two = Node::list({Node::scalar("{fileID: -3}"), Node::scalar("{fileID: 5}")});
  // Positions follow the order of the written list, not the order of the index: -3 gives 1, then 5
  // gives 0.
  EXPECT_EQ(**link_list(&two, kIndex), (std::vector<std::size_t>{1, 0}));
  const Node missing = Node::list({Node::scalar("{fileID: 5}"), Node::scalar("{fileID: 9}")});
  // One unknown id, here 9, empties the whole answer, so a caller never gets a list that is
  // silently shorter than the written one.
  EXPECT_EQ(*link_list(&missing, kIndex), std::nullopt);
}

TEST(UnityValues, PropertyPaths) {
  const Node::Map members = {
      {"m_Data.x", Node::scalar("1")},
      {"100%", Node::scalar("2")},
      {"m_Pos", Node::map({{"x", Node::scalar("0")}, {"y", Node::scalar("1")}})},
      {"m_GameObject", Node::scalar("{fileID: 5}")},
      {"m_Father", Node::scalar("{fileID: 0}")},
      {"m_List", Node::list({Node::scalar("a"), Node::map({{"k", Node()}})})},
  };
  graph::Props props;
  ASSERT_TRUE(collect_props("", members, kFoldGameObject, kIndex, props));
  std::vector<std::string> names;
  for (const auto& [name, value] : props) names.push_back(name);
  // m_GameObject is gone because of kFoldGameObject, while the null m_Father stays. A dot inside a
  // key becomes %2E, which keeps m_Data.x apart from a nested path such as m_Pos.x.
  EXPECT_EQ(names, (std::vector<std::string>{"100%25", "m_Data%2Ex", "m_Father", "m_List", "m_Pos.x", "m_Pos.y"}));
  // A list stays one value under its own path, with its maps nested inside it, instead of being
  // spread over indexed paths.
  EXPECT_EQ(*props.find("m_List"), PropValue::list({PropValue::text("a"), PropValue::map({{"k", PropValue::empty()}})}));
  // The percent sign is escaped as well, or a key that already holds the text %2E would come back
  // as a dot.
  EXPECT_EQ(unescape_key(escape_key("a.b%c[d")), "a.b%c[d");
  EXPECT_EQ(escape_key("a.b%c[d"), "a%2Eb%25c%5Bd");
}

Node modification(std::string target, std::string path, std::string value) {
  return Node::map({{"target", Node::scalar(std::move(target))},
                    {"propertyPath", Node::scalar(std::move(path))},
                    {"value", Node::scalar(std::move(value))},
                    {"objectReference", Node::scalar("{fileID: 0}")}});
}

TEST(UnityValues, ModificationsAreKeyedEntryByEntry) {
  const std::string target = "{fileID: 400, guid: abc, type: 3}";
  const Node::Map keyed = {{"m_Modification", Node::map({{"m_Modifications",
                                                          Node::list({modification(target, "m_Name", "Enemy"),
                                                                      modification("{fileID: 401}", "m_Name", "x")})}})}};
  graph::Props props;
  ASSERT_TRUE(collect_props("", keyed, 0, kIndex, props));
  std::vector<std::string> names;
  for (const auto& [name, value] : props) names.push_back(name);
  // Each entry's key joins the target's id, its guid and the property path. The second target has
  // no guid, so its middle part is empty, and the bare path holds the marker checked below.
  EXPECT_EQ(names, (std::vector<std::string>{"m_Modification.m_Modifications", "m_Modification.m_Modifications[400,abc,m_Name]",
                                             "m_Modification.m_Modifications[401,,m_Name]"}));
  EXPECT_TRUE(is_keyed_entries_marker(*props.find("m_Modification.m_Modifications")));

  const Node::List twice = {modification(target, "m_Name", "a"), modification(target, "m_Name", "b")};
  // Both entries would get the key [400,abc,m_Name], so no keys are given, and collect_props below
  // keeps the list whole as a single property.
  EXPECT_EQ(modification_keys(twice), std::nullopt);
  graph::Props as_one;
  ASSERT_TRUE(collect_props("", {{"m_Modifications", Node::list(twice)}}, 0, kIndex, as_one));
  EXPECT_EQ(as_one.size(), 1u);
  EXPECT_EQ(as_one.find("m_Modifications")->tag(), PropValue::Tag::List);

  graph::Props none;
  ASSERT_TRUE(collect_props("", {{"m_Modifications", Node::scalar("[]")}}, 0, kIndex, none));
  // An empty list still gets the marker, so it reads as a keyed list without entries.
  EXPECT_TRUE(is_keyed_entries_marker(*none.find("m_Modifications")));
}

TEST(UnityValues, ScalarText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"'it''s'", "it's"},
      {"\"a\\tb\\nc\\\\d\\\"\"", "a\tb\nc\\d\""},
      {"\"\\u00e9 \\u+041 \\uZZZZ x\\\"", "\u00e9 A \uFFFD x"},
      {"one\n    two", "one two"},
      {"\"long\n  text\"", "long text"},
      {"", ""},
  };
  for (const auto& [written, text] : cases) EXPECT_EQ(scalar_text(written), text) << written;
}

TEST(UnityValues, FlowPairs) {
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(flow_pairs("{fileID: 5, guid: g}"), Pairs({{"fileID", "5"}, {"guid", "g"}}));
  // Braces around nothing but a space are a valid map without pairs, which differs from the
  // nullopt given for malformed text below.
  EXPECT_EQ(flow_pairs("{ }"), Pairs{});
  EXPECT_EQ(flow_pairs("{a: 1,}"), std::nullopt);
  EXPECT_EQ(flow_pairs("[a]"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::scene::unity
