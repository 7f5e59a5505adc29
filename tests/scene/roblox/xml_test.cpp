// The XML form read into a document and written back: unchanged files come
// back byte for byte whatever their spelling, changed things are written in
// the canonical spelling, and what the form cannot hold is refused.
#include <gtest/gtest.h>

#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {
namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

// Inputs and expected outputs are both built on this opening tag, so the writer has to carry it
// through unchanged for the byte comparisons to hold.
constexpr std::string_view kHead = "<roblox version=\"4\">";

// Iterator copies keep the length of the view, so zero bytes and bytes that are not text, such as
// the \xff in Refusals, pass through as they are.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A file of the given items, in Studio's layout.
std::string file(std::string_view items) { return std::string(kHead) + std::string(items) + "\n</roblox>"; }

// A failed parse is recorded without stopping the test, and an empty XML document stands in so
// that the caller still has something to work on. The streamed doc.error() is evaluated just on
// failure, because the gtest macro skips its message when the check holds.
Document parsed(std::string_view text) {
  auto doc = Document::parse(bytes_of(text));
  EXPECT_TRUE(doc) << doc.error() << "\n" << text;
  return doc ? std::move(*doc) : Document::make(Form::Xml);
}

// Writing may be refused, for instance for a value that XML cannot express. The refusal is
// recorded here and the empty string returned then fails the caller's comparison too.
std::string written(const Document& doc) {
  auto out = doc.write();
  EXPECT_TRUE(out) << out.error();
  return out ? text_of(*out) : "";
}

// An empty result means that the text was accepted, which is how LimitsOfDepth states that 1024
// levels are fine.
std::string error_of(std::string_view text) {
  auto doc = Document::parse(bytes_of(text));
  return doc ? "" : doc.error().to_string();
}

// Takes the first thing at the top without checking that it is alone; at() throws when the
// document is empty, as it is after a failed parse. The entity belongs to the document's graph, so
// the document must outlive the reference.
const Entity& only(const Document& doc) { return *doc.graph.get(doc.graph.top.at(0)); }

// Starts with a line feed and ends without one, because file() supplies the line feed before the
// closing tag. Name sits between two other properties, so lifting it out of the property list must
// not disturb its neighbours.
const std::string kPart =
    "\n\t<Item class=\"Part\" referent=\"RBX1\">"
    "\n\t\t<Properties>"
    "\n\t\t\t<float name=\"Size\">4</float>"
    "\n\t\t\t<string name=\"Name\">Door</string>"
    "\n\t\t\t<Vector3 name=\"Pos\"><X>1</X><Y>2</Y><Z>3</Z></Vector3>"
    "\n\t\t</Properties>"
    "\n\t</Item>";

// Nothing is edited between reading and writing, so a difference in the output means that the
// reader dropped some spelling or the writer normalised it.
TEST(RobloxXml, UnchangedFilesComeBackByteForByte) {
  // The rows mix what a writer would be tempted to tidy: text outside the root, apostrophes around
  // attributes, \r\n beside \n, spaces inside end tags, CDATA, and an element in Properties that
  // has no name. In the last row the referent is spelled &#x52;1, which decodes to R1, while the
  // Ref holds R1 with spaces around it; both spellings must survive.
  const std::string odd[] = {
      file(kPart),
      "<?xml version=\"1.0\"?><!-- made by hand -->\n" + file(kPart),
      file("\n  <Meta name='A'>1</Meta><Item class='X' referent='r'>\r\n<Properties >"
           "<string name=\"Name\"><![CDATA[a<b]]></string><!-- c --><int name=\"V\" >7</int>"
           "<note>no name</note><bool name=\"B\">true</bool>"
           "</Properties><Item class=\"Y\"/><Item class=\"Z\"><Properties/></Item></Item >"
           "<SharedStrings><SharedString md5=\"k\">dmFsdWU=</SharedString></SharedStrings>"),
      file("<Item class=\"Folder\"></Item>") + "\n<!-- after -->\n",
      file("<Item class=\"a&amp;b\" referent=\"&#x52;1\"><Properties><Ref name=\"R\"> R1 </Ref>"
           "<Ref name=\"S\">elsewhere</Ref><Ref name=\"T\">null</Ref>"
           "<Font name=\"F\" a=\"1\"><Family>x</Family></Font></Properties></Item>"),
  };
  for (const std::string& text : odd) EXPECT_EQ(written(parsed(text)), text);
}

TEST(RobloxXml, WhatEachElementReadsAs) {
  // The properties become Named values called after their element, holding the element's content
  // as text. The 4 in Size is therefore not turned into a number, and the markup inside Pos is
  // kept as it stands, so no digits or spelling are lost on the way back.
  const Document doc = parsed(file(kPart));
  const Entity& part = only(doc);
  EXPECT_EQ(part.class_name, "Part");
  EXPECT_EQ(part.name, "Door");
  // The Name element has moved into the entity's own name. Keeping it in the properties as well
  // would give two places to edit and let them disagree.
  EXPECT_FALSE(part.props.find("Name"));
  EXPECT_EQ(*part.props.find("Size"), PropValue::named("float", {PropValue::text("4")}));
  EXPECT_EQ(*part.props.find("Pos"), PropValue::named("Vector3", {PropValue::text("<X>1</X><Y>2</Y><Z>3</Z>")}));
  // The referent from the file lives in a note beside the graph and is separate from the entity's
  // id.
  EXPECT_EQ(roblox_note_of(doc, part.id)->referent, "RBX1");

  // One Item shows the three readings of a Ref. A matches the Item's own referent and becomes a
  // reference to its id, null becomes the empty value, and B matches no Item, so its text is kept
  // in a Named value rather than lost.
  const Document refs = parsed(file(
      "<Item class=\"V\" referent=\"A\"><Properties><Ref name=\"Self\">A</Ref><Ref name=\"None\">null</Ref>"
      "<Ref name=\"Lost\">B</Ref><Font name=\"F\" a=\"1\" b=\"2\">x</Font>"
      "<string name=\"Name\">a<b/></string></Properties></Item>"));
  const Entity& v = only(refs);
  EXPECT_EQ(v.props.find("Self")->if_ref()->id, v.id);
  EXPECT_EQ(*v.props.find("None"), PropValue::empty());
  EXPECT_EQ(*v.props.find("Lost"), PropValue::named("Ref", {PropValue::text("B")}));
  // Attributes beyond name have no place in an ordinary value, so the whole attribute text is kept
  // as a second part. It includes the name attribute, which lets the element be written back with
  // its attributes in their order.
  EXPECT_EQ(*v.props.find("F"),
            PropValue::named("Font", {PropValue::text("x"), PropValue::text("name=\"F\" a=\"1\" b=\"2\"")}));
  // A Name that is not plain text stays a property; the thing goes by its class.
  EXPECT_EQ(*v.props.find("Name"), PropValue::named("string", {PropValue::text("a<b/>")}));
  EXPECT_EQ(v.name, "V");
  // The flag records that the name was borrowed from the class, which tells this thing apart from
  // one really named V.
  EXPECT_TRUE(roblox_note_of(refs, v.id)->unnamed);
}

TEST(RobloxXml, UniqueIdsGiveStableIds) {
  // Parses a fresh document for each call, so the ids compared below depend on the UniqueId text
  // alone.
  auto id_with = [](std::string_view unique) {
    const Document doc = parsed(file("<Item class=\"P\"><Properties><UniqueId name=\"UniqueId\">" + std::string(unique) +
                                     "</UniqueId></Properties></Item>"));
    return only(doc).id.str();
  };
  // The spaces around the value are dropped and its letters lowered, so two spellings of one
  // UniqueId give the same id. The u: prefix marks ids that come from the file.
  EXPECT_EQ(id_with(" 44B188DACE632B4702E9C68D00483208 "), "u:44b188dace632b4702e9c68d00483208");
  EXPECT_EQ(id_with("00000000000000000000000000000000").substr(0, 2), "a:");
  // With 31 digits instead of 32 this is no usable UniqueId, and the id gets the other prefix.
  // Just the prefix is compared, so the rest of such an id is not fixed here.
  EXPECT_EQ(id_with("44b188dace632b4702e9c68d0048320").substr(0, 2), "a:");
}

TEST(RobloxXml, Refusals) {
  // The wording separates two kinds of refusal: "cannot be read" for a malformed file and "cannot
  // read this yet" for one whose form is understood but not supported. Properties are matched by
  // name and not by element, so an int and a float both named x count as one property written
  // twice, and the same goes for two elements named Name.
  const std::pair<std::string, std::string> cases[] = {
      {"<roblox/>", "The scene cannot be read: a file that is not a Roblox file."},
      {"</roblox>", "The scene cannot be read: a file that is not a Roblox file."},
      {"<model>", "The scene cannot be read: a file that is not a Roblox file."},
      {"<roblox>\xff</roblox>", "The scene cannot be read: a Roblox file that is neither Roblox's bytes nor text."},
      {"<roblox><Item class=\"A\"/>", "The scene cannot be read: a Roblox file that ends before </roblox>."},
      {"<roblox></Item></roblox>", "The scene cannot be read: an </Item> that closes nothing."},
      {"<roblox><Item class=\"A\"></x></Item></roblox>", "The scene cannot be read: a </x> that closes nothing."},
      {"<roblox><Item class=\"A\"></roblox>", "The scene cannot be read: a </roblox> that closes nothing."},
      {"<roblox><Item/></roblox>", "The scene cannot be read: an Item with no class."},
      {"<roblox><Item class=\"A\" referent=\"r\"/><Item class=\"B\" referent=\"r\"/></roblox>",
       "The scene cannot be read: two Items with one referent."},
      {"<roblox><Item class=\"A\"><Properties/><Properties/></Item></roblox>",
       "Tarnel cannot read this yet: an Item with two sets of Properties."},
      {"<roblox><Item class=\"A\"><Properties><int name=\"x\">1</int></Item></roblox>",
       "The scene cannot be read: Properties that do not end."},
      {"<roblox><Item class=\"A\"><Properties><int name=\"Name\">1</int><string name=\"Name\">a</string>"
       "</Properties></Item></roblox>",
       "Tarnel cannot read this yet: an Item with one property written twice."},
      {"<roblox><Item class=\"A\"><Properties><int name=\"x\">1</int><float name=\"x\">1</float>"
       "</Properties></Item></roblox>",
       "Tarnel cannot read this yet: an Item with one property written twice."},
      {"<roblox><SharedStrings/><SharedStrings/></roblox>",
       "Tarnel cannot read this yet: a Roblox file with two sets of SharedStrings."},
      {"<roblox><SharedStrings><a></a></b></roblox>", "The scene cannot be read: SharedStrings that do not end."},
      {"<roblox><Item class=\"A\"><Properties><Ref name=\"R\">&bad;</Ref></Properties></Item></roblox>",
       "The scene cannot be read: &bad; which is not a letter XML knows."},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(text), error) << text;
}

// Pins both sides of the limit, so that an off-by-one in the depth count shows: 1024 Items inside
// one another are read and one more is refused.
TEST(RobloxXml, LimitsOfDepth) {
  auto nested = [](int depth) {
    std::string items;
    for (int i = 0; i < depth; ++i) items += "<Item class=\"F\">";
    for (int i = 0; i < depth; ++i) items += "</Item>";
    return file(items);
  };
  EXPECT_EQ(error_of(nested(1024)), "");
  EXPECT_EQ(error_of(nested(1025)),
            "The scene has more than Tarnel will read: things inside one another more than 1024 deep.");
}

TEST(RobloxXml, ChangedThingsAreWrittenCanonically) {
  // The apostrophes and the two extra spaces before Size are deliberately not canonical. In the
  // output they show which elements were rewritten and which were copied.
  Document doc = parsed(file(
      "\n\t<Item class=\"Part\" referent=\"RBX1\">"
      "\n\t\t<Properties>"
      "\n\t\t\t<string name='Name'>Door</string>"
      "\n\t\t\t  <float name='Size'>4</float>"
      "\n\t\t</Properties>"
      "\n\t</Item>"
      "\n\t<Item class='Folder'/>"));
  const EntityId part = doc.graph.top[0];
  const EntityId folder = doc.graph.top[1];
  // The rename touches the entity's name and no property, so the writer has to turn it back into
  // the Name element.
  ASSERT_TRUE(doc.graph.rename(part, "Gate"));
  // Only the Name element is rewritten; Size keeps its spelling and lead.
  ASSERT_TRUE(doc.graph.set_prop(folder, "Target", PropValue::ref(part)));
  // The new entity has no parent, so it joins the top of the scene and is expected after the two
  // existing Items.
  Entity added(EntityId("new"), "Model", "Added", std::nullopt);
  added.props.set("Flag", PropValue::named("bool", {PropValue::text("true")}));
  ASSERT_TRUE(doc.graph.add(std::move(added)));
  const std::string out = written(doc);
  // A new thing gets a referent made from its id.
  const std::size_t at = out.find("\n\t<Item class=\"Model\" referent=\"RBX");
  // Has to stop the test here, because substr throws when given npos as its start.
  ASSERT_NE(at, std::string::npos) << out;
  // Cuts the tag out from its leading line feed through the closing bracket. The digits of the
  // made referent are not spelled out in the test, so the tag found is spliced into the expected
  // text.
  const std::string added_tag = out.substr(at, out.find('>', at) + 1 - at);
  // The sum is 2 for the line feed and tab, 30 up to the opening quote of the referent, 3 for RBX,
  // 32 digits and 2 for the closing quote and bracket.
  EXPECT_EQ(added_tag.size(), 69u) << added_tag;  // "RBX" and 32 upper-case digits
  EXPECT_EQ(out, file("\n\t<Item class=\"Part\" referent=\"RBX1\">"
                               "\n\t\t<Properties>"
                               "\n\t\t\t<string name=\"Name\">Gate</string>"
                               "\n\t\t\t  <float name='Size'>4</float>"
                               "\n\t\t</Properties>"
                               "\n\t</Item>"
                               // A self-closing Item that gains a property is opened and closed.
                               "\n\t<Item class=\"Folder\">"
                               "\n\t\t<Properties>"
                               "\n\t\t\t<Ref name=\"Target\">RBX1</Ref>"
                               "\n\t\t</Properties>"
                               "\n\t</Item>"
                               + added_tag +
                               "\n\t\t<Properties>"
                               "\n\t\t\t<bool name=\"Flag\">true</bool>"
                               "\n\t\t\t<string name=\"Name\">Added</string>"
                               "\n\t\t</Properties>"
                               "\n\t</Item>"));
}

TEST(RobloxXml, ReferentsAreMadeOnlyWhenSomethingPointsAtAThing) {
  Document doc = parsed(file("<Item class=\"A\"></Item><Item class=\"B\"></Item>"));
  EXPECT_EQ(written(doc), file("<Item class=\"A\"></Item><Item class=\"B\"></Item>"));
  // Neither Item has a referent in the file. The new reference needs one on A, so A's tag changes
  // although A itself was not edited.
  ASSERT_TRUE(doc.graph.set_prop(doc.graph.top[1], "To", PropValue::ref(doc.graph.top[0])));
  const std::string once = written(doc);
  // A second write must give the same text, so the made referent cannot be random or depend on an
  // earlier write.
  EXPECT_EQ(once, written(doc));
  const std::size_t at = once.find("<Item class=\"A\" referent=\"RBX");
  ASSERT_NE(at, std::string::npos) << once;
  // The tag up to and including the opening quote is 26 characters long, and the referent is RBX
  // plus 32 digits, 35 in all.
  const std::string referent = once.substr(at + 26, 35);
  // The search starts at 3 to step over RBX. A referent shorter than 35 would bring its closing
  // quote into the slice and fail here.
  EXPECT_EQ(referent.find_first_not_of("0123456789ABCDEF", 3), std::string::npos) << referent;
  EXPECT_NE(once.find("<Ref name=\"To\">" + referent + "</Ref>"), std::string::npos) << once;
}

TEST(RobloxXml, WhatTheFormCannotHoldIsRefused) {
  Document doc = parsed(file("<Item class=\"A\"></Item>"));
  const EntityId a = doc.graph.top[0];
  // A plain integer has no element name to be written under, 1bad cannot be one because XML names
  // do not begin with a digit, and float holds a number where the form keeps text. The last value
  // would be expressible, but its target is not in the scene.
  const std::pair<PropValue, std::string> cases[] = {
      {PropValue::of_int(1), "Tarnel cannot read this yet: a Roblox file written as XML cannot hold what V is."},
      {PropValue::named("1bad", {PropValue::text("x")}),
       "Tarnel cannot read this yet: a Roblox file written as XML cannot hold what V is."},
      {PropValue::named("float", {PropValue::of_f32(1)}),
       "Tarnel cannot read this yet: a Roblox file written as XML cannot hold what V is."},
      {PropValue::ref(EntityId("gone")),
       "Tarnel cannot read this yet: a property that points at a thing the scene does not have."},
  };
  for (const auto& [value, error] : cases) {
    // A copy per case keeps an earlier bad value from causing the next refusal.
    Document copy = doc;
    // The graph accepts each of these values, so the refusal comes from write() and not from the
    // edit.
    ASSERT_TRUE(copy.graph.set_prop(a, "V", value));
    EXPECT_EQ(copy.write().error().to_string(), error);
  }
}

TEST(RobloxXml, NewSharedStringsGoIntoTheSharedStringsElement) {
  // The value appears in the output just as it is given here, so the caller supplies it already
  // encoded and the writer does not encode it again.
  const SharedEntry added{bytes_of("k2"), bytes_of("djI=")};
  Document none = parsed(file("<Item class=\"A\"></Item>"));
  none.shared.push_back(added);
  // With no SharedStrings element in the file, one is made after the last Item and before the
  // closing tag.
  EXPECT_EQ(written(none), std::string(kHead) + "<Item class=\"A\"></Item>\n\t<SharedStrings>"
                                                "\n\t\t<SharedString md5=\"k2\">djI=</SharedString>\n\t</SharedStrings>\n</roblox>");
  Document some = parsed(file("<Item class=\"A\"></Item>\n\t<SharedStrings>\n\t\t<SharedString md5=\"k1\">x</SharedString>"
                              "\n\t</SharedStrings>"));
  // The existing element is reused and the new entry goes after k1. A second SharedStrings element
  // would make a file that the reader refuses.
  some.shared.push_back(added);
  EXPECT_EQ(written(some), file("<Item class=\"A\"></Item>\n\t<SharedStrings>\n\t\t<SharedString md5=\"k1\">x</SharedString>"
                                "\n\t\t<SharedString md5=\"k2\">djI=</SharedString>\n\t</SharedStrings>"));
}

}  // namespace
}  // namespace tarnel::scene::roblox
