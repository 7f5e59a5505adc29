// Pairing the things a side edited with the base things they came from:
// content ids move with content, and with the ids of their parents.
#include "scene/roblox/pairing.h"

#include <gtest/gtest.h>

#include "scene/roblox/knit.h"

namespace tarnel::scene::roblox {
namespace {

using graph::EntityId;
using graph::PropValue;
using graph::SceneGraph;

Loose thing(std::string class_name, float size, std::vector<std::pair<std::string, PropValue>> more = {}) {
  Loose t;
  t.class_name = std::move(class_name);
  t.props.set("Size", PropValue::of_f32(size));
  for (auto& [k, v] : more) t.props.set(k, v);
  return t;
}

// Two Folders, each holding two Parts; every thing named by its class unless
// the first Folder is given a name.
SceneGraph folders(float first_folder, float first_part, std::vector<Loose> extra_parts = {},
                   std::optional<std::string> first_name = {}) {
  std::vector<Loose> things = {thing("Folder", first_folder), thing("Part", first_part), thing("Part", 2),
                               thing("Folder", 10), thing("Part", 3), thing("Part", 4)};
  things[0].name = std::move(first_name);
  std::vector<std::vector<std::size_t>> children = {{1, 2}, {}, {}, {4, 5}, {}, {}};
  for (Loose& extra : extra_parts) {
    children[0].push_back(things.size());
    things.push_back(std::move(extra));
    children.emplace_back();
  }
  auto k = knit(std::move(things), {0, 3}, children);
  EXPECT_TRUE(k) << k.error();
  return k ? std::move(k->graph) : SceneGraph{};
}

Document document_of(SceneGraph g) {
  Document doc = Document::make(Form::Binary);
  doc.graph = std::move(g);
  return doc;
}

TEST(RobloxPairing, AnEditedParentAndEverythingInsideItGetTheirBaseIds) {
  const SceneGraph base = folders(1, 1);
  Document side = document_of(folders(5, 7));  // the first Folder and its first Part edited
  const Pairing pairing = pair_with_base(base, side.graph);
  EXPECT_EQ(pairing.renames.size(), 3u);
  EXPECT_TRUE(pairing.unpaired.empty());
  ASSERT_TRUE(rename_things(side, pairing.renames));
  EXPECT_TRUE(side.graph.is_forest());
  // The same ids in the same places; only the two edits differ.
  EXPECT_EQ(side.graph.top, base.top);
  for (const auto& [id, e] : base.entities) {
    ASSERT_TRUE(side.graph.contains(id)) << id;
    EXPECT_EQ(side.graph.children(id), base.children(id));
  }
  EXPECT_EQ(*side.graph.get(base.top[0])->props.find("Size"), PropValue::of_f32(5));
}

TEST(RobloxPairing, EqualContentFirstThenOrderThenNothing) {
  const SceneGraph base = folders(1, 1);
  // A copy of the first Part: the original goes by its equal content.
  Document copied = document_of(folders(1, 1, {thing("Part", 1)}));
  Pairing p = pair_with_base(base, copied.graph);
  EXPECT_TRUE(p.unpaired.empty());
  ASSERT_TRUE(rename_things(copied, p.renames));
  const auto& parts = copied.graph.children(base.top[0]);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], base.children(base.top[0])[0]);

  // An edit and an addition at once: which Part is the edited one is unknown.
  p = pair_with_base(base, folders(1, 8, {thing("Part", 9)}));
  ASSERT_EQ(p.unpaired.size(), 1u);
  EXPECT_EQ(p.unpaired[0].parent, base.top[0]);
  EXPECT_EQ(p.unpaired[0].name, "Part");
  EXPECT_EQ(p.unpaired[0].vanished, std::vector<EntityId>{base.children(base.top[0])[0]});
}

TEST(RobloxPairing, ReferencesAndNotesFollowTheRename) {
  const SceneGraph base = folders(1, 1);
  SceneGraph edited = folders(1, 6);
  const EntityId moved = edited.children(edited.top[0])[0];
  ASSERT_TRUE(edited.set_prop(edited.top[1], "Link", PropValue::named("Holder", {PropValue::ref(moved)})));
  Document side = document_of(std::move(edited));
  side.notes[moved].number = 42;
  side.file.opaque.push_back(Opaque{"Part", {moved}, "Odd", {1}, 0, 0x0F});
  const Pairing p = pair_with_base(base, side.graph);
  ASSERT_EQ(p.renames.size(), 1u);
  ASSERT_TRUE(rename_things(side, p.renames));
  const EntityId was = base.children(base.top[0])[0];
  EXPECT_EQ(side.graph.get(side.graph.top[1])->props.find("Link")->if_named()->values[0].if_ref()->id, was);
  EXPECT_EQ(side.notes.at(was).number, 42);
  EXPECT_EQ(side.file.opaque[0].ids[0], was);
}

// A renamed Folder gets a new id, and so does everything inside it; with
// its content unchanged it is paired with the Folder of that content whose
// name vanished. Renamed and edited at once, it cannot be told from new.
TEST(RobloxPairing, ARenamedThingWithItsContentKeptGetsItsBaseId) {
  const SceneGraph base = folders(1, 1, {}, "Stuff");
  Document renamed = document_of(folders(1, 1, {}, "Things"));
  const Pairing p = pair_with_base(base, renamed.graph);
  ASSERT_EQ(p.renames.size(), 3u);
  ASSERT_TRUE(rename_things(renamed, p.renames));
  EXPECT_EQ(renamed.graph.top, base.top);
  EXPECT_EQ(renamed.graph.children(base.top[0]), base.children(base.top[0]));
  EXPECT_EQ(renamed.graph.get(base.top[0])->name, "Things");

  EXPECT_TRUE(pair_with_base(base, folders(5, 1, {}, "Things")).renames.empty());
}

// A renamed thing inside a renamed thing, whichever of the two ids sorts
// first: every list and parent follows, and nothing is looked up by an id
// that already moved.
TEST(RobloxPairing, RenamesInsideRenamedThingsInEitherOrder) {
  struct Case {
    std::string parent, kid;
  };
  for (const Case& c : {Case{"a:1-parent", "a:2-kid"}, Case{"a:2-parent", "a:1-kid"}}) {
    SceneGraph g;
    ASSERT_TRUE(g.add(graph::Entity(EntityId(c.parent), "Folder", "Stuff", std::nullopt)));
    ASSERT_TRUE(g.add(graph::Entity(EntityId(c.kid), "Part", "Bit", EntityId(c.parent))));
    ASSERT_TRUE(g.add(graph::Entity(EntityId("a:3-other"), "Part", "Bit", EntityId(c.parent))));
    Document doc = document_of(std::move(g));
    const std::map<EntityId, EntityId> renames = {{EntityId(c.parent), EntityId("b:parent")},
                                                  {EntityId(c.kid), EntityId("b:kid")}};
    ASSERT_TRUE(rename_things(doc, renames)) << c.parent;
    EXPECT_TRUE(doc.graph.is_forest()) << c.parent;
    EXPECT_EQ(doc.graph.top, std::vector<EntityId>{EntityId("b:parent")});
    EXPECT_EQ(doc.graph.children(EntityId("b:parent")),
              (std::vector<EntityId>{EntityId("b:kid"), EntityId("a:3-other")}));
    EXPECT_EQ(doc.graph.get(EntityId("a:3-other"))->parent, EntityId("b:parent"));
  }
}

// A rename that does not fit the document is an error, never a throw.
TEST(RobloxPairing, RenamesThatDoNotFitAreRefused) {
  Document doc = document_of(folders(1, 1));
  const EntityId first = doc.graph.top[0], second = doc.graph.top[1];
  using Renames = std::map<EntityId, EntityId>;
  for (const Renames& renames :
       {Renames{{EntityId("a:missing"), EntityId("b:1")}}, Renames{{first, second}},
        Renames{{first, EntityId("b:1")}, {second, EntityId("b:1")}}}) {
    Document copy = doc;
    EXPECT_FALSE(rename_things(copy, renames));
  }
}

}  // namespace
}  // namespace tarnel::scene::roblox
