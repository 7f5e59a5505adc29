// Three-way merges of real Roblox files, edited through their documents the
// way Studio saves them: what each side changed reaches the merged file,
// clashes come back instead of bytes, and siblings of one class and name,
// whose ids come from their content, are never duplicated silently.
#include "scene/roblox/merge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scene/graph/scene_conflict.h"
#include "support/roblox_files.h"

namespace tarnel::scene::roblox {
namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using graph::SceneGraph;
using testing::edited;
using testing::graph_of;
using testing::model_file;
using testing::set_float;
using testing::top;

#define REQUIRE_MODEL(var, name, form)                                        \
  const Bytes var = model_file(name, form);                                   \
  if (var.empty()) {                                                          \
    if (::tarnel::testing::running_in_ci()) FAIL() << "shared data missing";  \
    GTEST_SKIP() << "shared test data not found";                             \
  }

std::vector<std::string> clash_texts(const graph::SceneMerge& m) {
  std::vector<std::string> out;
  if (const auto* list = m.clashes()) {
    for (const auto& c : *list) out.push_back(graph::text_of(c));
  }
  return out;
}

Bytes merged_bytes(const Bytes& base, const Bytes& ours, const Bytes& theirs) {
  auto m = merge(base, ours, theirs);
  EXPECT_TRUE(m) << m.error();
  if (!m) return {};
  EXPECT_TRUE(m->merged()) << ::testing::PrintToString(clash_texts(*m));
  return m->merged() ? *m->merged() : Bytes{};
}

// The float a thing holds, in either form.
float float_of(const Entity& e, const std::string& name) {
  const PropValue* v = e.props.find(name);
  if (!v) return -1;
  if (const float* f = v->if_f32()) return *f;
  return std::stof(*v->if_named()->values[0].if_text());
}

std::vector<const Entity*> named(const SceneGraph& g, const std::string& name) {
  std::vector<const Entity*> out;
  for (const Entity* e : g.in_order()) {
    if (e->name == name) out.push_back(e);
  }
  return out;
}

// A new Beam like the second one, with its own width.
void add_beam(Document& doc, const std::string& id, float width) {
  Entity e = *doc.graph.get(top(doc, 1));
  e.id = EntityId(id);
  ASSERT_TRUE(doc.graph.add(std::move(e)));
  set_float(doc, EntityId(id), "Width0", width);
}

class SameNamedSiblings : public ::testing::TestWithParam<Form> {};

// Three Beams all named Beam, without UniqueIds: ids from their content.
TEST_P(SameNamedSiblings, BothEditingOneNeverDuplicatesIt) {
  REQUIRE_MODEL(base, "three-beams", GetParam());
  const Bytes w0 = edited(base, [](Document& d) { set_float(d, top(d, 0), "Width0", 2); });
  const Bytes w1 = edited(base, [](Document& d) { set_float(d, top(d, 0), "Width1", 3); });

  // Different properties of the same Beam: one Beam with both edits.
  const SceneGraph g = graph_of(merged_bytes(base, w0, w1));
  const auto beams = named(g, "Beam");
  ASSERT_EQ(beams.size(), 3u);
  EXPECT_EQ(float_of(*beams[0], "Width0"), 2);
  EXPECT_EQ(float_of(*beams[0], "Width1"), 3);

  // The same edit on both sides: still three.
  EXPECT_EQ(named(graph_of(merged_bytes(base, w0, w0)), "Beam").size(), 3u);

  // One property changed two ways: a clash, not two copies.
  const Bytes other = edited(base, [](Document& d) { set_float(d, top(d, 0), "Width0", 5); });
  auto m = merge(base, w0, other);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(clash_texts(*m), std::vector<std::string>{"Beam: both changed Width0."});
}

TEST_P(SameNamedSiblings, AnAmbiguousSideGetsTheFittingClash) {
  REQUIRE_MODEL(base, "three-beams", GetParam());
  const Bytes edited_and_added = edited(base, [](Document& d) {
    set_float(d, top(d, 0), "Width0", 2);
    add_beam(d, "new-here", 7);
  });
  const Bytes edited_there = edited(base, [](Document& d) { set_float(d, top(d, 0), "Width0", 3); });
  // Ours cannot tell which Beam is the edited one; theirs can, so ours
  // counts as deleting it.
  auto m = merge(base, edited_and_added, edited_there);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(clash_texts(*m), std::vector<std::string>{"Beam: deleted here, changed by the other side."});

  // Neither side can tell: the merge would hold six Beams and says so.
  const Bytes also_added = edited(base, [](Document& d) {
    set_float(d, top(d, 0), "Width0", 3);
    add_beam(d, "new-there", 8);
  });
  m = merge(base, edited_and_added, also_added);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(clash_texts(*m), std::vector<std::string>{"the top of the scene: would hold 6 things named Beam."});
}

// A lone Part copied on one side takes a content id with its copy; the copy
// of equal content is the original, so the other side's edit lands on it.
TEST_P(SameNamedSiblings, ACopiedThingKeepsTheOtherSidesEdit) {
  REQUIRE_MODEL(base, "default-inserted-part", GetParam());
  const Bytes copied = edited(base, [](Document& d) {
    Entity copy = *d.graph.get(top(d, 0));
    copy.id = EntityId("copy");
    ASSERT_TRUE(d.graph.add(std::move(copy)));
  });
  const Bytes moved = edited(base, [](Document& d) { set_float(d, top(d, 0), "Transparency", 0.5f); });
  const SceneGraph g = graph_of(merged_bytes(base, copied, moved));
  const auto parts = named(g, "Part");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(float_of(*parts[0], "Transparency"), 0.5f);
  EXPECT_EQ(float_of(*parts[1], "Transparency"), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(BothForms, SameNamedSiblings, ::testing::Values(Form::Xml, Form::Binary),
                         [](const auto& info) { return info.param == Form::Xml ? "Xml" : "Binary"; });

TEST(RobloxMerge, ASideThatChangedNothingGivesTheOtherUnread) {
  const Bytes base = {'<', 'r'};
  const Bytes junk = {'n', 'o', 't'};
  auto m = merge(base, base, junk);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->merged(), junk);
  m = merge(base, junk, base);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->merged(), junk);
}

TEST(RobloxMerge, BothFormsAtOnceAreRefused) {
  REQUIRE_MODEL(xml, "three-beams", Form::Xml);
  REQUIRE_MODEL(bin, "three-beams", Form::Binary);
  const Bytes bin2 = edited(bin, [](Document& d) { set_float(d, top(d, 0), "Width0", 2); });
  EXPECT_EQ(merge(xml, bin, bin2).error().to_string(),
            "Tarnel cannot read this yet: a merge of a Roblox file written as XML with one written as bytes.");
}

// The versions are read side by side; the fault told is still the first in
// the order base, ours, theirs.
TEST(RobloxMerge, OfSeveralUnreadableVersionsTheFirstIsTold) {
  REQUIRE_MODEL(good, "three-beams", Form::Binary);
  const Bytes changed = edited(good, [](Document& d) { set_float(d, top(d, 0), "Width0", 2); });
  const Bytes no_signature = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '!', 0, 0};
  const Bytes cut_short(good.begin(), good.begin() + 40);
  const Bytes not_xml = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '>', '<', 'I', 't', 'e', 'm'};
  struct Case {
    const Bytes& base;
    const Bytes& ours;
    const Bytes& theirs;
    const Bytes& told;
  };
  const Case cases[] = {
      {no_signature, cut_short, not_xml, no_signature},
      {good, cut_short, not_xml, cut_short},
      {good, changed, not_xml, not_xml},
      {cut_short, changed, good, cut_short},
  };
  for (const Case& c : cases) {
    const auto alone = Document::parse(c.told);
    ASSERT_FALSE(alone);
    auto m = merge(c.base, c.ours, c.theirs);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().to_string(), alone.error().to_string());
  }
}

TEST(RobloxMerge, BinaryThingsKeepTheirNumbersAndNewOnesTakeTheirs) {
  REQUIRE_MODEL(base, "three-beams", Form::Binary);
  const Bytes ours = edited(base, [](Document& d) { set_float(d, top(d, 2), "Width1", 4); });
  const Bytes theirs = edited(base, [](Document& d) { add_beam(d, "added", 9); });
  auto back = Document::parse(merged_bytes(base, ours, theirs));
  ASSERT_TRUE(back) << back.error();
  auto theirs_doc = Document::parse(theirs);
  auto base_doc = Document::parse(base);
  ASSERT_EQ(back->graph.top.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(roblox_note_of(*back, top(*back, i))->number, roblox_note_of(*base_doc, top(*base_doc, i))->number);
    EXPECT_EQ(roblox_note_of(*back, top(*back, i))->order, i);
  }
  const Note* added = roblox_note_of(*back, top(*back, 3));
  EXPECT_EQ(added->number, roblox_note_of(*theirs_doc, top(*theirs_doc, 3))->number);
  EXPECT_EQ(added->order, 3u);  // after the things its class kept
  EXPECT_EQ(float_of(*back->graph.get(top(*back, 2)), "Width1"), 4);
}

TEST(RobloxMerge, FilePartsMergeAsWholeValues) {
  REQUIRE_MODEL(base, "three-beams", Form::Binary);
  auto with_meta = [&](std::string key, std::size_t beam) {
    return edited(base, [&](Document& d) {
      d.file.meta->emplace_back(Bytes(key.begin(), key.end()), Bytes{'1'});
      set_float(d, top(d, beam), "Width0", 2);
    });
  };
  const Bytes scene_only = edited(base, [](Document& d) { set_float(d, top(d, 0), "Width1", 6); });
  auto back = Document::parse(merged_bytes(base, scene_only, with_meta("Theirs", 2)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->file.meta->size(), 2u);
  EXPECT_EQ(merge(base, with_meta("Ours", 1), with_meta("Theirs", 2)).error().to_string(),
            "Tarnel cannot read this yet: a merge where both sides changed the file's META.");
}

TEST(RobloxMerge, XmlTextBeforeTheCloseIsOursWhenBothChangedIt) {
  REQUIRE_MODEL(base, "three-beams", Form::Xml);
  auto version = [&](std::string close, int beam) {
    return edited(base, [&](Document& d) {
      d.file.before_close = close;
      set_float(d, top(d, static_cast<std::size_t>(beam)), "Width0", 2);
    });
  };
  auto back = Document::parse(merged_bytes(base, version("\n\n", 0), version("\n\n\n", 2)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->file.before_close, "\n\n");
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The n-th occurrence of `what` replaced.
std::string replaced(std::string text, const std::string& what, const std::string& with, int n = 0) {
  std::size_t at = text.find(what);
  while (n-- > 0) at = text.find(what, at + 1);
  return text.replace(at, what.size(), with);
}

TEST(RobloxMerge, XmlSpellingOfTheOtherSide) {
  REQUIRE_MODEL(base, "three-beams", Form::Xml);
  const std::string text = text_of(base);
  const std::string width0 = "\n\t\t\t<float name=\"Width0\">1</float>";
  const std::string zoffset = "\n\t\t\t<float name=\"ZOffset\">";
  const Bytes ours = bytes_of(replaced(text, width0, "\n\t\t\t<float name=\"Width0\">2</float>", 0));
  // Theirs changes the scene and the lead of a property of another Beam.
  const Bytes theirs = bytes_of(replaced(replaced(text, width0, "\n\t\t\t<float name=\"Width0\">3</float>", 2),
                                         zoffset, "\n\t\t\t  <float name=\"ZOffset\">", 1));
  const std::string merged = text_of(merged_bytes(base, ours, theirs));
  EXPECT_EQ(merged, replaced(text_of(theirs), width0, "\n\t\t\t<float name=\"Width0\">2</float>", 0));

  // Only white space: the merged scene and parts are ours', and so are the bytes.
  const Bytes spaced = bytes_of(replaced(text, "\n\t<Item", "\n  <Item", 1));
  EXPECT_EQ(merged_bytes(base, ours, spaced), ours);
  // The merged scene and parts are theirs': their bytes, not a rewrite.
  EXPECT_EQ(merged_bytes(base, spaced, ours), ours);
}

TEST(RobloxMerge, ASharedStringOnlyTheirsHoldsIsCopied) {
  REQUIRE_MODEL(base, "sharedstring", Form::Binary);
  const Bytes key(16, 0x5A);
  // A Model holding eight unions.
  const Bytes ours = edited(base, [](Document& d) {
    ASSERT_TRUE(d.graph.set_prop(top(d, 0), "Note", PropValue::text("ours")));
  });
  const Bytes theirs = edited(base, [&](Document& d) {
    d.shared.push_back(SharedEntry{key, Bytes{'n', 'e', 'w'}});
    Entity e = *d.graph.get(d.graph.children(top(d, 0)).front());
    e.id = EntityId("with-new-string");
    e.name = "Added";
    e.props.set("PhysicalConfigData", PropValue::named("SharedString", {PropValue::bytes(key)}));
    ASSERT_TRUE(d.graph.add(std::move(e)));
  });
  auto back = Document::parse(merged_bytes(base, ours, theirs));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->shared.back().value, (Bytes{'n', 'e', 'w'}));
  const Entity* added = back->graph.get(back->graph.children(top(*back, 0)).back());
  EXPECT_EQ(added->name, "Added");
  EXPECT_EQ(added->props.find("PhysicalConfigData")->if_named()->values[0].if_bytes()->bytes, key);

  auto doc = Document::parse(ours);
  SceneGraph g = doc->graph;
  ASSERT_TRUE(g.set_prop(g.top[0], "Lost", PropValue::named("SharedString", {PropValue::bytes(Bytes(16, 1))})));
  EXPECT_EQ(doc->apply(std::move(g), {}).error().to_string(),
            "Tarnel cannot read this yet: a shared string that none of the files holds.");
}

// XML values name their entries by the md5 text: a NetAssetRef as well as a
// SharedString; an entry no file holds is left to the file.
TEST(RobloxMerge, XmlSharedStringsFollowTheirValues) {
  auto doc_with = [](std::string_view item_props, std::string_view shared) {
    const std::string text = "<roblox version=\"4\"><Item class=\"A\"><Properties>" + std::string(item_props) +
                             "</Properties></Item>" + std::string(shared) + "</roblox>";
    return *Document::parse(Bytes(text.begin(), text.end()));
  };
  const Document theirs = doc_with("", "<SharedStrings><SharedString md5=\"k1\">djE=</SharedString>"
                                       "<SharedString md5=\"k2\">djI=</SharedString></SharedStrings>");
  Document ours = doc_with("", "");
  SceneGraph g = ours.graph;
  ASSERT_TRUE(g.set_prop(g.top[0], "Mesh", PropValue::named("NetAssetRef", {PropValue::text(" k2 ")})));
  ASSERT_TRUE(g.set_prop(g.top[0], "Gone", PropValue::named("SharedString", {PropValue::text("k9")})));
  const Document* others[] = {&theirs};
  ASSERT_TRUE(ours.apply(std::move(g), others));
  ASSERT_EQ(ours.shared.size(), 1u);
  EXPECT_EQ(ours.shared[0].value, (Bytes{'d', 'j', 'I', '='}));
}

}  // namespace
}  // namespace tarnel::scene::roblox
