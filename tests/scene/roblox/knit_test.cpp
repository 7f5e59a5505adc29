// Knitting the things a reader hands over into a scene: ids that stay put
// when a thing's place does, references made real, and the refusals.
#include "scene/roblox/knit.h"

#include <gtest/gtest.h>

#include <set>

#include "cas/blake3.h"
#include "cas/hex.h"
#include "platform/byte_order.h"

namespace tarnel::scene::roblox {
namespace {

using graph::EntityId;
using graph::PropValue;

Loose thing(std::string class_name, std::optional<std::string> name = {}, std::vector<std::pair<std::string, PropValue>> props = {},
            std::optional<std::string> unique = {}) {
  Loose t;
  t.class_name = std::move(class_name);
  t.name = std::move(name);
  t.unique = std::move(unique);
  for (auto& [k, v] : props) t.props.set(k, v);
  return t;
}

// Things all at the top level.
Knitted flat(std::vector<Loose> things) {
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < things.size(); ++i) top.push_back(i);
  std::vector<std::vector<std::size_t>> children(things.size());
  auto k = knit(std::move(things), top, children);
  EXPECT_TRUE(k) << k.error();
  return k ? std::move(*k) : Knitted{};
}

std::vector<std::string> ids(const Knitted& k) {
  std::vector<std::string> out;
  for (const auto& id : k.graph.top) out.push_back(id.str());
  return out;
}

PropValue size(float f) { return PropValue::of_f32(f); }

TEST(Knit, NoThingsGiveAnEmptyScene) {
  const Knitted k = flat({});
  EXPECT_TRUE(k.graph.entities.empty());
  EXPECT_TRUE(k.notes.empty());
}

TEST(Knit, SiblingsOfOneClassAndNameAreToldApartByContentThenRank) {
  const auto a = ids(flat({thing("Part"), thing("Part"), thing("Part", {}, {{"Size", size(2)}})}));
  EXPECT_EQ(a[0].substr(0, 2), "a:");
  EXPECT_EQ(a[0].size(), 34u);
  EXPECT_NE(a[0], a[1]);  // equal content: ranks 0 and 1
  // The third does not depend on the other two.
  EXPECT_EQ(ids(flat({thing("Part", {}, {{"Size", size(2)}}), thing("Part")}))[0], a[2]);
  // A thing alone with its class and name keeps its id whatever it holds.
  EXPECT_EQ(ids(flat({thing("Part", "P")})), ids(flat({thing("Part", "P", {{"Size", size(9)}})})));
  // Unnamed things go by their class; a name equal to it is the same place.
  EXPECT_EQ(ids(flat({thing("Part")})), ids(flat({thing("Part", "Part")})));
}

// Ids are kept in files and histories, so their making is fixed: the
// BLAKE3 of the parent's id, the class, the name and the content, each
// after its length; the content of alike siblings is the hash of their
// properties (each name after its length, then its value's binary form)
// and their rank. Contents of a few bytes and of more than a chunk.
TEST(Knit, ContentIdsAreTheHashesOfTheirFields) {
  using platform::Bytes;
  auto field = [](Bytes& out, std::string_view text) {
    platform::le::append64(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
  };
  auto id_of = [&](std::string_view parent, std::string_view cls, std::string_view name, const Bytes& content) {
    Bytes b;
    field(b, parent);
    field(b, cls);
    field(b, name);
    field(b, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    const cas::blake3::Digest d = cas::blake3::hash(b);
    std::string text = "a:";
    cas::hex::append(text, std::span(d).first(16));
    return text;
  };
  auto content = [&](const std::vector<std::pair<std::string, PropValue>>& props, std::uint32_t rank) {
    Bytes b;
    for (const auto& [name, value] : props) {
      field(b, name);
      value.encode(b);
    }
    const cas::blake3::Digest d = cas::blake3::hash(b);
    Bytes out(d.begin(), d.end());
    platform::le::append32(out, rank);
    return out;
  };
  const std::vector<std::pair<std::string, PropValue>> small = {{"Size", size(1)}};
  const std::vector<std::pair<std::string, PropValue>> large = {{"Text", PropValue::text(std::string(1500, 'x'))}};
  std::vector<Loose> things = {thing("Model"), thing("Part", {}, small), thing("Part", {}, large),
                               thing("Part", {}, small)};
  auto k = knit(std::move(things), {0}, {{1, 2, 3}, {}, {}, {}});
  ASSERT_TRUE(k) << k.error();
  const std::string model = id_of("", "Model", "Model", {});
  ASSERT_EQ(ids(*k), std::vector<std::string>{model});
  std::vector<std::string> parts;
  for (const EntityId& id : k->graph.children(EntityId(model))) parts.push_back(id.str());
  EXPECT_EQ(parts, (std::vector<std::string>{id_of(model, "Part", "Part", content(small, 0)),
                                             id_of(model, "Part", "Part", content(large, 0)),
                                             id_of(model, "Part", "Part", content(small, 1))}));
}

TEST(Knit, AUniqueIdIsTakenOnce) {
  const Knitted k = flat({thing("Part", "A", {}, "00ff"), thing("Part", "B", {}, "00ff")});
  EXPECT_EQ(ids(k)[0], "u:00ff");
  EXPECT_EQ(ids(k)[1].substr(0, 2), "a:");
}

TEST(Knit, ProvisionalReferencesBecomeIds) {
  auto ref = [](std::string_view t) { return PropValue::ref(EntityId(t)); };
  const Knitted k = flat({thing("ObjectValue", "V",
                                {{"a", ref("1")},
                                 {"b", ref("+1")},
                                 {"c", ref("2")},
                                 {"d", ref("x1")},
                                 {"e", PropValue::named("Holder", {ref("0")})}}),
                          thing("Folder", "F")});
  const graph::Entity& v = *k.graph.get(k.graph.top[0]);
  const EntityId folder = k.graph.top[1];
  EXPECT_EQ(v.props.find("a")->if_ref()->id, folder);
  EXPECT_EQ(v.props.find("b")->if_ref()->id, folder);
  EXPECT_EQ(v.props.find("c")->if_ref()->id, EntityId("2"));  // past the end
  EXPECT_EQ(v.props.find("d")->if_ref()->id, EntityId("x1"));
  EXPECT_EQ(v.props.find("e")->if_named()->values[0].if_ref()->id, v.id);
  EXPECT_TRUE(k.notes.at(v.id).unnamed == false);
}

// Ids of a large place are made on several threads: each must be the id
// the same thing gets where its siblings are few and one thread makes them.
TEST(Knit, IdsOfManyAlikeSiblingsAreThoseOfFew) {
  constexpr std::size_t kModels = 6000;  // enough for the work to be shared out
  std::vector<Loose> things;
  std::vector<std::size_t> top;
  std::vector<std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < kModels; ++i) {
    top.push_back(things.size());
    children.push_back({things.size() + 1});
    things.push_back(thing("Model", {}, {{"Size", size(float(i))}}));
    children.emplace_back();
    things.push_back(thing("Part", {}, {{"Size", size(1)}}));
  }
  auto many = knit(std::move(things), top, children);
  ASSERT_TRUE(many) << many.error();
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, kModels / 2, kModels - 1}) {
    // The same Model beside one other, first in its list as in the large place.
    auto few = knit({thing("Model", {}, {{"Size", size(float(i))}}), thing("Part", {}, {{"Size", size(1)}}),
                     thing("Model", {}, {{"Size", size(-1)}})},
                    {0, 2}, {{1}, {}, {}});
    ASSERT_TRUE(few) << few.error();
    const EntityId model = many->graph.top[i];
    EXPECT_EQ(model, few->graph.top[0]) << i;
    EXPECT_EQ(many->graph.children(model), few->graph.children(few->graph.top[0])) << i;
  }
  // Equal contents among many: ranks in order, every id its own.
  std::vector<Loose> alike(5000, thing("Part"));
  const auto alike_ids = ids(flat(std::move(alike)));
  EXPECT_EQ(std::set<std::string>(alike_ids.begin(), alike_ids.end()).size(), 5000u);
  EXPECT_EQ(alike_ids[1], ids(flat({thing("Part"), thing("Part")}))[1]);
}

// The graph is filled in id order straight from the walk: the same graph a
// build of its entities in document order makes, with every list in the
// order the reader gave and a note for every entity.
TEST(Knit, TheGraphIsTheOneItsEntitiesBuild) {
  // Top: the two Models in the order C then A; inside C: z, x, y in that order, y holding w.
  std::vector<Loose> things = {thing("Model", "A"), thing("Part", "x"), thing("Model", "C"), thing("Part", "y"),
                               thing("Part", "z"), thing("Part", "w")};
  things[3].note.number = 7;
  auto k = knit(std::move(things), {2, 0}, {{}, {}, {4, 1, 3}, {5}, {}, {}});
  ASSERT_TRUE(k) << k.error();
  auto names = [&](const std::vector<EntityId>& list) {
    std::vector<std::string> out;
    for (const EntityId& id : list) out.push_back(k->graph.get(id)->name);
    return out;
  };
  EXPECT_EQ(names(k->graph.top), (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(names(k->graph.children(k->graph.top[0])), (std::vector<std::string>{"z", "x", "y"}));
  std::vector<graph::Entity> list;
  for (const graph::Entity* e : k->graph.in_order()) list.push_back(*e);
  ASSERT_EQ(list.size(), 6u);
  auto built = graph::SceneGraph::build(std::move(list));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, k->graph);
  ASSERT_EQ(k->notes.size(), k->graph.entities.size());
  auto note = k->notes.begin();
  for (const auto& [id, e] : k->graph.entities) {
    EXPECT_EQ(note->first, id);
    EXPECT_EQ(note->second.number.has_value(), e.name == "y") << e.name;
    ++note;
  }
}

SceneResult<Knitted> chain(std::size_t length) {
  std::vector<Loose> things(length, thing("Folder"));
  std::vector<std::vector<std::size_t>> children(length);
  for (std::size_t i = 0; i + 1 < length; ++i) children[i] = {i + 1};
  return knit(std::move(things), {0}, children);
}

TEST(Knit, RefusesWhatIsNoTree) {
  struct Case {
    const char* what;
    std::vector<std::size_t> top;
    std::vector<std::vector<std::size_t>> children;
    std::string text;
  };
  const Case cases[] = {
      {"a place past the things", {0, 2}, {{}, {}}, "The scene cannot be read: a thing that is not in the file."},
      {"listed twice", {0, 1}, {{1}, {}}, "The scene cannot be read: a thing that is in two places at once."},
      {"twice in one list", {0, 0}, {{}, {}}, "The scene cannot be read: a thing that is in two places at once."},
      {"inside each other", {}, {{1}, {0}}, "The scene cannot be read: things that are inside each other."},
      {"inside itself", {1}, {{0}, {}}, "The scene cannot be read: things that are inside each other."},
  };
  for (const Case& c : cases) {
    auto k = knit({thing("A"), thing("B")}, c.top, c.children);
    ASSERT_FALSE(k) << c.what;
    EXPECT_EQ(k.error().to_string(), c.text) << c.what;
  }
  EXPECT_TRUE(chain(1024));
  EXPECT_EQ(chain(1025).error().to_string(),
            "The scene has more than Tarnel will read: things inside one another more than 1024 deep.");
}

}  // namespace
}  // namespace tarnel::scene::roblox
