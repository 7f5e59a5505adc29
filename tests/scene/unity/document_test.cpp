// Unity's YAML subset, its documents and their writer.
#include <gtest/gtest.h>

#include "scene/unity/document.h"
#include "scene/unity/values.h"
#include "support/scene_text.h"

namespace tarnel::scene::unity {
namespace {

using testing::as_bytes;

const std::string kHeader = "%YAML 1.1\n%TAG !u! tag:unity3d.com,2011:\n";

// Puts the header in front of the objects. A failed parse is recorded and gives an empty document,
// so a later at() on its objects throws instead of reading garbage.
Document read(std::string_view objects) {
  auto doc = parse(as_bytes(kHeader + std::string(objects)));
  EXPECT_TRUE(doc) << doc.error() << "\n" << objects;
  return doc ? std::move(*doc) : Document{};
}

// Returns a reference into the document, which must therefore outlive it. The fallback map is
// static for the same reason: a local one would be gone by the time the caller looked at it.
const Node::Map& fields(const Document& doc, std::size_t i = 0) {
  static const Node::Map kNone;
  const Node::Map* map = doc.objects.at(i).node.if_map();
  EXPECT_NE(map, nullptr);
  return map ? *map : kNone;
}

TEST(UnityYaml, MembersValuesAndLists) {
  // List dashes stand at the same indent as the key they belong to, as under m_Component, so
  // indentation alone does not tell a list item from the next member.
  const Document doc = read(
      "--- !u!1 &1\nGameObject:\n  m_Empty:\n  m_Blank: \n  m_Name: x\n  m_Component:\n  - component: {fileID: 2}\n"
      "  m_Nested:\n  - - 1\n    - 2\n  m_Map:\n    a: 1\n    b:\n    - p: 1\n      q: 2\n"
      "  m_Text: plain\n    goes on\n  m_Q: \"a \\\" b\"\n  m_S: 'it''s'\n  m_Long: 'one\ntwo\n three'\n"
      "  m_Flow: {r: 1, g: '}',\n    b: 3}\n  m_Minus: -1\n  '100%': 1\n");
  const Node::Map& m = fields(doc);
  // A key with nothing after the colon has no value, while m_Blank, with a single space after it,
  // has an empty scalar. The difference is kept so that each can be written back as it was.
  EXPECT_EQ(*member(m, "m_Empty"), Node());
  EXPECT_EQ(*member(m, "m_Blank"), Node::scalar(""));
  EXPECT_EQ(*member(m, "m_Name"), Node::scalar("x"));
  // The braces are not taken apart: a flow mapping stays one scalar holding its source text.
  EXPECT_EQ(*member(m, "m_Component"), Node::list({Node::map({Member{"component", Node::scalar("{fileID: 2}")}})}));
  EXPECT_EQ(*member(m, "m_Nested"), Node::list({Node::list({Node::scalar("1"), Node::scalar("2")})}));
  EXPECT_EQ(*member(m, "m_Map"),
            Node::map({Member{"a", Node::scalar("1")},
                       Member{"b", Node::list({Node::map({Member{"p", Node::scalar("1")}, Member{"q", Node::scalar("2")}})})}}));
  // A value that runs over several lines keeps its line break and the indent of the next line, so
  // nothing needs to be folded again on writing.
  EXPECT_EQ(*member(m, "m_Text"), Node::scalar("plain\n    goes on"));
  // Quotes and escapes stay in the scalar as written; a caller that wants the plain text has to
  // undo them.
  EXPECT_EQ(*member(m, "m_Q"), Node::scalar("\"a \\\" b\""));
  EXPECT_EQ(*member(m, "m_S"), Node::scalar("'it''s'"));
  EXPECT_EQ(*member(m, "m_Long"), Node::scalar("'one\ntwo\n three'"));
  // The closing brace inside the quotes does not end the mapping, which goes on to the next line.
  EXPECT_EQ(*member(m, "m_Flow"), Node::scalar("{r: 1, g: '}',\n    b: 3}"));
  EXPECT_EQ(*member(m, "m_Minus"), Node::scalar("-1"));
  // Keys keep their quotes too, so a lookup has to spell the key as the file does.
  EXPECT_EQ(*member(m, "'100%'"), Node::scalar("1"));
}

TEST(UnityYaml, SplittingMembers) {
  using Split = std::optional<std::pair<std::string_view, std::optional<std::string_view>>>;
  // The outer optional says whether the text is a member at all, and the inner one whether it has
  // a value on the same line.
  EXPECT_EQ(split_member("a: b"), Split(std::pair("a", std::optional<std::string_view>("b"))));
  EXPECT_EQ(split_member("a:"), Split(std::pair("a", std::nullopt)));
  // The split falls at the first colon followed by a space or the end of the text, so the colon
  // inside a:b belongs to the key.
  EXPECT_EQ(split_member("a:b: c"), Split(std::pair("a:b", std::optional<std::string_view>("c"))));
  // Inside a quoted key even a colon with a space after it does not split.
  EXPECT_EQ(split_member("'a: b': c"), Split(std::pair("'a: b'", std::optional<std::string_view>("c"))));
  EXPECT_EQ(split_member("\"a\\\"\":"), Split(std::pair("\"a\\\"\"", std::nullopt)));
  // None of these is a member: they have no colon, begin with a dash or an anchor, have a space
  // before the colon or a comment mark, leave a quote open, or lack a key.
  for (std::string_view text : {"a", "- a: 1", "&a: 1", "a : 1", "a #x: 1", "'a' : 1", "'open: 1", ": 1"}) {
    EXPECT_EQ(split_member(text), std::nullopt) << text;
  }
}

TEST(UnityDocument, HeadersAndLineEnds) {
  const Document doc = read("--- !u!1 &123 stripped\nGameObject:\n  a: 1\n--- !u!4 &-5\nTransform:\n  b: 1\n");
  ASSERT_EQ(doc.objects.size(), 2u);
  EXPECT_EQ(doc.objects[0].class_id, 1u);
  EXPECT_EQ(doc.objects[0].file_id, 123);
  EXPECT_TRUE(doc.objects[0].stripped);
  EXPECT_EQ(doc.objects[0].class_name, "GameObject");
  EXPECT_EQ(doc.objects[1].file_id, -5);
  EXPECT_FALSE(doc.crlf);
  auto crlf = parse(as_bytes(testing::with_crlf(kHeader + "--- !u!1 &123 stripped\nGameObject:\n  a: 1\n--- !u!4 &-5\nTransform:\n  b: 1\n")));
  ASSERT_TRUE(crlf);
  EXPECT_TRUE(crlf->crlf);
  // The parsed objects are equal, so the kind of line end is held in the document's flag alone and
  // does not leak into names or values.
  EXPECT_EQ(crlf->objects, doc.objects);
  EXPECT_TRUE(read("").objects.empty());
  // An id must be a non-zero number in its plain spelling, so a plus sign and leading zeros are
  // refused. After it nothing but the word stripped may follow, and the class number cannot be
  // negative.
  for (std::string_view header : {"--- !u!1 &0", "--- !u!1 &+5", "--- !u!1 &007", "--- !u!1 &5 x", "--- !u!1 5", "--- !u!-1 &5"}) {
    auto bad = parse(as_bytes(kHeader + std::string(header) + "\nGameObject:\n  a: 1\n"));
    ASSERT_FALSE(bad) << header;
    EXPECT_EQ(bad.error().to_string(), "The scene cannot be read: line 3 does not begin an object.") << header;
  }
  EXPECT_EQ(parse_file_id("-0"), std::nullopt);
  // This is the largest signed 64-bit value. The next number up is refused rather than wrapped to
  // a negative id.
  EXPECT_EQ(parse_file_id("9223372036854775807"), 9223372036854775807);
  EXPECT_EQ(parse_file_id("9223372036854775808"), std::nullopt);
}

TEST(UnityDocument, WrittenInUnitysLayout) {
  // The sample holds each shape the writer has to lay out: a key without a value, lists of
  // mappings and of lists, a nested mapping, a quoted scalar and one that runs over two lines.
  const std::string text = kHeader +
                           "--- !u!1 &-7 stripped\nGameObject:\n  m_Empty:\n  m_Component:\n  - component: {fileID: 2}\n"
                           "  - component: {fileID: 3}\n  m_List:\n  - a: 1\n    b: 2\n  - - x\n    - y\n  m_Map:\n    c: 'q'\n"
                           "  m_Long: one\n    two\n";
  auto doc = parse(as_bytes(text));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(testing::as_text(doc->write()), text);
  auto crlf = parse(as_bytes(testing::with_crlf(text)));
  ASSERT_TRUE(crlf);
  // The CRLF ends come back on writing, inside the two-line value of m_Long as well.
  EXPECT_EQ(testing::as_text(crlf->write()), testing::with_crlf(text));
}

// A last line of spaces only, with no line feed after it, is read and
// written back as it stood; any other unfinished last line is refused.
TEST(UnityDocument, ALastLineOfSpacesOnlyIsKept) {
  const std::string body = "--- !u!1 &1\nGameObject:\n  a: 1\n";
  // The trailing spaces may follow an object, the bare header or a file with CRLF ends.
  for (const std::string& text :
       {kHeader + body + "  ", kHeader + " ", testing::with_crlf(kHeader + body) + "    "}) {
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << doc.error() << "\n" << text;
    EXPECT_EQ(testing::as_text(doc->write()), text);
  }
  // The refused endings are a letter, a tab, a lone carriage return, and spaces with no header
  // before them.
  for (const std::string& text :
       {kHeader + body + "  a", kHeader + body + " \t", kHeader + body + "\r", std::string("  ")}) {
    auto doc = parse(as_bytes(text));
    ASSERT_FALSE(doc) << text;
  }
  // The line would be a complete member if a line feed followed. Without one, the file may have
  // been cut off in the middle of the value, so it is refused.
  EXPECT_EQ(parse(as_bytes(kHeader + body + "  b: 2")).error().to_string(),
            "The scene cannot be read: its last line is cut short.");
}

TEST(UnityYaml, ABodyEndsAtADashAtTheMargin) {
  auto doc = parse(as_bytes(kHeader + "--- !u!1 &1\nGameObject:\n  a: 1\n- b\n"));
  ASSERT_FALSE(doc);
  // The lines count as two of header, the object line, GameObject, a, and then the dash as the
  // sixth. At the margin it cannot belong to the body, so the parser looks for an object header
  // there and finds none.
  EXPECT_EQ(doc.error().to_string(), "The scene cannot be read: line 6 does not begin an object.");
}

}  // namespace
}  // namespace tarnel::scene::unity
