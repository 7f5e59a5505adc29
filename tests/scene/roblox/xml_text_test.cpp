// The tokenizer of Roblox XML files and the text functions its reader and
// writer share.
#include "scene/roblox/xml_text.h"

#include <gtest/gtest.h>

namespace tarnel::scene::roblox::xml {
namespace {

using Kind = Token::Kind;

// Drains the cursor, which next_token moves forward on each call. The End token is not stored, so
// sizes count real tokens, and an error ends the loop with what was collected so far.
std::vector<Token> tokens(std::string_view text) {
  Cursor c{text, 0};
  std::vector<Token> out;
  for (;;) {
    auto t = next_token(c);
    EXPECT_TRUE(t) << t.error();
    if (!t || t->kind == Kind::End) return out;
    out.push_back(*t);
  }
}

// Reads on until a token fails, so a fault behind good tokens is found too, as with the DOCTYPE
// that follows <a/>.
std::string error_of(std::string_view text) {
  Cursor c{text, 0};
  for (;;) {
    auto t = next_token(c);
    if (!t) return t.error().to_string();
    if (t->kind == Kind::End) return "";
  }
}

TEST(RobloxXmlTokens, TagsAndEverythingElse) {
  // The quote inside the comment must not start a quoted value, and the <b> inside CDATA must not
  // become a tag. Either slip would change the count of seven.
  const auto t = tokens("<a x=\"1>2\" y='q'>text<!-- \" --><![CDATA[<b>]]><?pi?><c /></ a >");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].kind, Kind::Open);
  EXPECT_EQ(t[0].name, "a");
  EXPECT_EQ(t[0].attrs, " x=\"1>2\" y='q'");  // a quoted ">" ends nothing
  // Text, comment, CDATA and processing instruction share one kind, so a caller looking for
  // structure can pass over them alike.
  for (int i : {1, 2, 3, 4}) EXPECT_EQ(t[i].kind, Kind::Other) << i;
  EXPECT_EQ(t[5].name, "c");
  EXPECT_TRUE(t[5].self_closing);
  // The attribute text stops before the slash, leaving the space that preceded it.
  EXPECT_EQ(t[5].attrs, " ");
  EXPECT_EQ(t[6].kind, Kind::Close);
  // Spaces around the name of an end tag are dropped, whereas a start tag with a space before its
  // name is refused in the next test.
  EXPECT_EQ(t[6].name, "a");
}

TEST(RobloxXmlTokens, Refusals) {
  // In the first row the bracket lies inside a quote that is never closed, so it cannot end the
  // tag and the text runs out.
  const std::pair<const char*, const char*> cases[] = {
      {"<a b=\"1>", "The scene cannot be read: a Roblox file that ends in the middle of a tag."},
      {"<!-- open", "The scene cannot be read: a Roblox file that ends in the middle of a tag."},
      {"<![CDATA[ open", "The scene cannot be read: a Roblox file that ends in the middle of a tag."},
      {"<?pi", "The scene cannot be read: a Roblox file that ends in the middle of a tag."},
      {"<a/><!DOCTYPE x>", "Tarnel cannot read this yet: a Roblox file with a DOCTYPE."},
      {"< a>", "The scene cannot be read: a tag with no name."},
      {"<>", "The scene cannot be read: a tag with no name."},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(text), error) << text;
}

TEST(RobloxXmlTokens, SkippingAnElement) {
  // The cursor must already be past the element's opening tag, here at 3 just after <p>.
  Cursor c{"<p><q><r/></q>x</p>tail", 3};
  auto end = skip_element(c, "p");
  ASSERT_TRUE(end);
  // The result is where </p> begins, so the content is the text from 3 up to 15. The cursor itself
  // goes on to 19, behind the closing tag.
  EXPECT_EQ(*end, 15u);
  EXPECT_EQ(c.text.substr(c.pos), "tail");
  Cursor wrong{"<q></r>", 0};
  // Consumes <q> first, to put the cursor where skip_element expects it.
  next_token(wrong);
  EXPECT_EQ(skip_element(wrong, "q").error().to_string(), "The scene cannot be read: <q> closed as </r>.");
  Cursor open{"<q><r>", 3};
  EXPECT_EQ(skip_element(open, "q").error().to_string(),
            "The scene cannot be read: a Roblox file that ends in the middle of a tag.");
}

TEST(RobloxXmlText, Attributes) {
  auto a = find_attribute(" class = 'Part' referent=\"R\" class=\"X\"", "class");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, "Part");  // the first wins, apostrophes or not
  // The count takes in the repeated class, so it is the number of attributes written and not of
  // distinct names.
  EXPECT_EQ(a->count, 3u);
  // A missing attribute is a success with no value; errors are kept for text that is not well
  // formed.
  EXPECT_FALSE(find_attribute(" referent=\"R\"", "class")->value);
  EXPECT_EQ(find_attribute("a", "a").error().to_string(), "The scene cannot be read: an attribute with no value.");
  EXPECT_EQ(find_attribute("a=b", "a").error().to_string(),
            "The scene cannot be read: an attribute whose value is not in quotes.");
  EXPECT_EQ(find_attribute("a=\"b", "a").error().to_string(),
            "The scene cannot be read: an attribute whose value does not end.");
  // A fault after the attribute looked for still fails.
  EXPECT_FALSE(find_attribute("a=\"1\" b", "a"));
}

TEST(RobloxXmlText, Entities) {
  // A plus sign before the digits is accepted, and é comes out as its two UTF-8 bytes.
  const std::pair<const char*, const char*> decoded[] = {
      {"plain", "plain"},          {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
      {"&#x41;&#66;&#+67;", "ABC"}, {"&#xe9;", "\xC3\xA9"},
      {"&amp;lt;", "&lt;"},  // one pass
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(decode_entities(in).value(), out) << in;
  // The numeric rows sit at the edges: D800 is a surrogate and no character, 110000 is one past
  // the last code point 10FFFF, and 4294967296 is 2^32, which would wrap to 0 in 32 bits. A
  // capital X does not introduce hexadecimal.
  const std::pair<const char*, const char*> refused[] = {
      {"a & b", "The scene cannot be read: an & that begins nothing."},
      {"&#X41;", "The scene cannot be read: &#X41; which is not a letter XML knows."},
      {"&#xD800;", "The scene cannot be read: &#xD800; which is not a letter XML knows."},
      {"&#x110000;", "The scene cannot be read: &#x110000; which is not a letter XML knows."},
      {"&#;", "The scene cannot be read: &#; which is not a letter XML knows."},
      {"&nbsp;", "The scene cannot be read: &nbsp; which is not a letter XML knows."},
      {"&#4294967296;", "The scene cannot be read: &#4294967296; which is not a letter XML knows."},
  };
  for (const auto& [in, error] : refused) EXPECT_EQ(decode_entities(in).error().to_string(), error) << in;
}

TEST(RobloxXmlText, PlainTextAndTheCanonicalSpellings) {
  EXPECT_EQ(plain_text("a &amp; b"), "a & b");
  EXPECT_EQ(plain_text("<![CDATA[x < y]]>"), "x < y");
  // CDATA followed by more text is not taken as plain, even though its meaning is clear. Like a
  // nested element or a bad entity, it gives no value rather than an error, so the caller can keep
  // the raw content.
  EXPECT_EQ(plain_text("<![CDATA[x]]> more"), std::nullopt);
  EXPECT_EQ(plain_text("<b/>"), std::nullopt);
  EXPECT_EQ(plain_text("&bad;"), std::nullopt);
  std::string out;
  escape(out, "\"&'<>x");
  // Both kinds of quote are escaped as well, so the result fits inside an attribute value as well
  // as between tags.
  EXPECT_EQ(out, "&quot;&amp;&apos;&lt;&gt;x");
  EXPECT_EQ(item_tag("A&B", "R1"), "<Item class=\"A&amp;B\" referent=\"R1\">");
  EXPECT_EQ(item_tag("Part", std::nullopt), "<Item class=\"Part\">");
  // A line feed and two tabs is the canonical lead at depth 2, so there is nothing to note. One
  // tab too few, or \r\n in place of \n, differs from it and is returned as it stands.
  EXPECT_EQ(lead_note("\n\t\t", 2), std::nullopt);
  EXPECT_EQ(lead_note("\n\t", 2), "\n\t");
  EXPECT_EQ(lead_note("\r\n\t\t", 2), "\r\n\t\t");
}

}  // namespace
}  // namespace tarnel::scene::roblox::xml
