// The walk over the document: references followed as the renderer would
// follow them, within the budget, the depth limit and the nesting limit.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <string>

#include "app/preview/svg_cost/svg_cost.h"

namespace tarnel::app::preview::svg_cost {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc parse(const std::string& text) {
  return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET));
}

bool fits(const std::string& body) {
  Doc doc = parse("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>" + body + "</svg>");
  EXPECT_TRUE(doc) << body.substr(0, 200);
  return doc && document_fits(doc.get());
}

// use 1 -> use 2 -> ... -> use n -> a rect: n references nested.
std::string use_chain(int n) {
  std::string out = "<defs>";
  for (int i = 1; i <= n; ++i) {
    const std::string next = i == n ? "shape" : "u" + std::to_string(i + 1);
    out += "<use id='u" + std::to_string(i) + "' href='#" + next + "'/>";
  }
  return out + "<rect id='shape' width='1' height='1'/></defs><use href='#u1'/>";
}

std::string nested_groups(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "<g>";
  out += "<rect width='1' height='1'/>";
  for (int i = 0; i < depth; ++i) out += "</g>";
  return out;
}

// A path that follows a marker on each of a million vertices: far over
// the budget wherever it is walked.
std::string costly() {
  return "<path marker-mid='url(#m)' d='" + std::string(1000000, 'L') + "'/>";
}
const std::string marker = "<marker id='m'><rect width='1' height='1'/></marker>";

std::string inside_groups(int outer, const std::string& inner) {
  std::string out;
  for (int i = 0; i < outer; ++i) out += "<g>";
  out += inner;
  for (int i = 0; i < outer; ++i) out += "</g>";
  return out;
}

TEST(SvgDocumentWalk, NestedReferencesStopAtThirtyTwo) {
  // The outer use is not nested; its target and the 32 below it are.
  EXPECT_TRUE(fits(use_chain(31)));
  EXPECT_FALSE(fits(use_chain(33)));
}

// libxml2 refuses documents nested deeper than 256 itself; references add
// depth beyond the document's own. A use inside `outer` groups reaches a
// group holding 200 more, and a rect below them: the rect's depth is
// outer + 203, the root being 0.
std::string deep_by_reference(int outer) {
  std::string body = "<defs><g id='deep'>" + nested_groups(200) + "</g></defs>";
  for (int i = 0; i < outer; ++i) body += "<g>";
  body += "<use href='#deep'/>";
  for (int i = 0; i < outer; ++i) body += "</g>";
  return body;
}

TEST(SvgDocumentWalk, ElementsDeeperThanTwoHundredFiftySixAreRefused) {
  EXPECT_TRUE(fits(nested_groups(250)));
  EXPECT_TRUE(fits(deep_by_reference(53)));   // the rect at 256
  EXPECT_FALSE(fits(deep_by_reference(54)));  // at 257
}

TEST(SvgDocumentWalk, LoopsArePassedOverAndRender) {
  EXPECT_TRUE(fits("<use id='a' href='#b'/><use id='b' href='#a'/>"));
  EXPECT_TRUE(fits("<g id='g'><use href='#g'/></g>"));
}

TEST(SvgDocumentWalk, RepeatedReferencesAreCountedEachTime) {
  // Ten levels of ten uses each reach 10^10 rects: the budget runs out.
  std::string body = "<defs><rect id='l0' width='1' height='1'/>";
  for (int level = 1; level <= 10; ++level) {
    body += "<g id='l" + std::to_string(level) + "'>";
    for (int k = 0; k < 10; ++k) body += "<use href='#l" + std::to_string(level - 1) + "'/>";
    body += "</g>";
  }
  EXPECT_FALSE(fits(body + "</defs><use href='#l10'/>"));
  EXPECT_TRUE(fits("<defs><rect id='r' width='1' height='1'/></defs><use href='#r'/><use href='#r'/>"));
}

TEST(SvgDocumentWalk, AMarkerOnEveryVertexOfAMillionIsTooMuch) {
  EXPECT_TRUE(fits(marker + "<path marker-mid='url(#m)' d='M0 0 L10 10 L20 0'/>"));
  EXPECT_FALSE(fits(marker + "<path marker-mid='url(#m)' d='" + std::string(1000000, 'L') + "'/>"));
}

TEST(SvgDocumentWalk, StyleElementsAndOtherNamespacesAreNotWalked) {
  EXPECT_FALSE(fits(marker + "<metadata>" + costly() + "</metadata>"));
  EXPECT_TRUE(fits(marker + "<style>" + costly() + "</style>"));
  EXPECT_TRUE(fits(marker + "<metadata><x:editor xmlns:x='urn:some-editor'>" + costly() + "</x:editor></metadata>"));
}

TEST(SvgDocumentWalk, AnAnchorsHrefIsNotFollowedAndAUsesIs) {
  const std::string deep = "<defs><g id='deep'>" + nested_groups(200) + "</g></defs>";
  EXPECT_TRUE(fits(deep + inside_groups(58, "<a href='#deep'><rect width='1' height='1'/></a>")));
  EXPECT_FALSE(fits(deep + inside_groups(58, "<use href='#deep'/>")));
}

TEST(SvgDocumentWalk, ReferencesToGradientsAreNotWalked) {
  // 300,000 vertices: two units each for a gradient, far more for a marker.
  const std::string many = std::string(300000, 'L');
  EXPECT_TRUE(fits("<linearGradient id='g'><stop offset='0'/></linearGradient><path marker-mid='url(#g)' d='" + many + "'/>"));
  EXPECT_FALSE(fits(marker + "<path marker-mid='url(#m)' d='" + many + "'/>"));
}

TEST(SvgNamed, UrlArgumentsNameIdsOnlyInThisDocument) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"#g)", "g"}, {" ' #g ' )", "g"}, {"'#g' )", "g"}, {" \"#g\")", "g"}, {"other.svg#g)", std::nullopt},
      {"#)", ""}, {"#a b)", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(named(c.text), c.id) << c.text;
}

TEST(SvgSays, StyleDeclarationsWinOverAttributes) {
  Doc doc = parse("<svg xmlns='http://www.w3.org/2000/svg'><rect fill='url(#a)' style=\"fill: url( '#g' ); "
                  "stroke:url(other.svg#s);marker:url(#m); filter:url(#f) url(#f2)\" clip-path='url(#c)'/></svg>");
  ASSERT_TRUE(doc);
  const xmlNode* rect = xmlDocGetRootElement(doc.get())->children;
  const Says s = says(rect, Paints{});
  EXPECT_EQ(s.paints.fill, "g");
  EXPECT_EQ(s.paints.stroke, std::nullopt);
  EXPECT_EQ(s.paints.marker_start, "m");
  EXPECT_EQ(s.paints.marker_mid, "m");
  EXPECT_EQ(s.paints.marker_end, "m");
  EXPECT_EQ(s.references, (std::vector<std::string>{"c", "f", "f2"}));
}

TEST(SvgVertices, CountTheCharactersThatAreNotDigits) {
  Doc doc = parse("<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0L10 10'/><path d=''/><rect/>"
                  "<polygon points='1,2 3,4'/></svg>");
  ASSERT_TRUE(doc);
  std::vector<std::uint64_t> counts;
  for (const xmlNode* n = xmlDocGetRootElement(doc.get())->children; n; n = n->next) counts.push_back(vertices(n));
  // "M0 0L10 10" has M, L and two blanks; an empty path is one vertex; a
  // shape with neither attribute is taken as eight.
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{5, 1, 8, 4}));
}

}  // namespace
}  // namespace tarnel::app::preview::svg_cost
