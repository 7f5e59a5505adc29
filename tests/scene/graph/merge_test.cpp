/*
 * Checks the three-way merge of scene graphs by building small base, ours and theirs graphs by
 * hand and comparing both the merged graph and the exact list of clashes. A change made by one
 * side alone is expected to go through quietly. Where both sides differ the tests expect a
 * conflict record, and still a usable graph, with our value, parent or order kept. Clashes over an
 * entity deleted on one side keep the entity. The last test repeats deletions, edits and
 * references on a scene of 40,000 entities, working out the expected result from arithmetic on the
 * index.
 */
#include "scene/graph/merge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/scene_builders.h"
#include "scene/graph/merge3_text.h"

namespace tarnel::scene::graph {
namespace {

using testing::graph_of;
namespace c = conflict;

const PropValue kOne = PropValue::of_int(1);
const PropValue kTwo = PropValue::of_int(2);
const PropValue kThree = PropValue::of_int(3);

std::vector<std::string> texts(const std::vector<SceneConflict>& list) {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(text_of(x));
  return out;
}

std::vector<std::string> ids(const std::vector<EntityId>& list) {
  std::vector<std::string> out;
  for (const auto& id : list) out.push_back(id.str());
  return out;
}

TEST(Merge3Text, ChoosesTheChangedSide) {
  using O = std::optional<std::string>;
  // The arguments are base, ours, theirs. An empty result means that no side can be chosen, as
  // when "a" became "b" here and "c" there; with no base, only equal sides give a value.
  EXPECT_EQ(merge3_text(O("a"), "a", "b"), O("b"));
  EXPECT_EQ(merge3_text(O("a"), "b", "a"), O("b"));
  EXPECT_EQ(merge3_text(O("a"), "b", "c"), std::nullopt);
  EXPECT_EQ(merge3_text(std::nullopt, "b", "b"), O("b"));
  EXPECT_EQ(merge3_text(std::nullopt, "b", "c"), std::nullopt);
}

TEST(SceneMerge, EqualAndEmptyGraphsMergeToThemselves) {
  // An entity given an empty name turns up in the paths below under its id, as in P/A, so A and B
  // are not siblings of one name and pass even with the last argument true.
  SceneGraph g = graph_of({{"P"}, {"A", "P", "", {{"x", kOne}}}, {"B", "P"}, {"Q"}});
  auto r = merge_scene_with(g, g, g, true);
  EXPECT_EQ(r.graph, g);
  EXPECT_TRUE(r.conflicts.empty());
  auto empty = merge_scene_with({}, {}, {}, false);
  EXPECT_EQ(empty.graph, SceneGraph{});
  EXPECT_TRUE(empty.conflicts.empty());
}

TEST(SceneMerge, ChangesOfDifferentPropertiesCombine) {
  SceneGraph base = graph_of({{"A", {}, "", {{"x", kOne}, {"y", kOne}}}});
  SceneGraph ours = graph_of({{"A", {}, "", {{"x", kTwo}, {"y", kOne}}}});
  // The property z is in neither base nor ours, so it counts as an addition by theirs and must
  // arrive beside both edits.
  SceneGraph theirs = graph_of({{"A", {}, "", {{"x", kOne}, {"y", kThree}, {"z", kOne}}}});
  auto r = merge_scene_with(base, ours, theirs, false);
  EXPECT_TRUE(r.conflicts.empty());
  const Entity* a = r.graph.get(EntityId("A"));
  EXPECT_EQ(*a->props.find("x"), kTwo);
  EXPECT_EQ(*a->props.find("y"), kThree);
  EXPECT_EQ(*a->props.find("z"), kOne);
}

TEST(SceneMerge, BothAddedTheSameId) {
  SceneGraph base = graph_of({{"P"}});
  // Equal additions fold into one entity, which must be listed once under its parent and not once
  // for each side.
  auto same = merge_scene_with(base, graph_of({{"P"}, {"N", "P"}}), graph_of({{"P"}, {"N", "P"}}), false);
  EXPECT_TRUE(same.conflicts.empty());
  EXPECT_EQ(ids(same.graph.children(EntityId("P"))), std::vector<std::string>{"N"});

  auto r = merge_scene_with(base, graph_of({{"P"}, {"N", "P", "Lamp", {{"w", kOne}}}}),
                            graph_of({{"P"}, {"N", "P", "Light", {{"w", kTwo}}}}), false);
  ASSERT_EQ(r.conflicts.size(), 2u);
  EXPECT_EQ(r.conflicts[0], SceneConflict(c::BothRenamed{"P/Lamp", "Lamp", "Light", EntityId("N")}));
  // The id is new on both sides, so the base value is nullopt. The name and the property clash
  // separately, and ours wins the name.
  EXPECT_EQ(r.conflicts[1], SceneConflict(c::BothChanged{"P/Lamp", "w", std::nullopt, kOne, kTwo, EntityId("N")}));
  EXPECT_EQ(r.graph.get(EntityId("N"))->name, "Lamp");
}

// One side's version already holds the other's additions: what both added
// keeps the order both gave it, not the order of its ids.
TEST(SceneMerge, ChildrenBothAddedKeepTheirOrder) {
  SceneGraph base = graph_of({{"Root"}});
  SceneGraph ours = graph_of({{"Root"}, {"P", "Root"}, {"Zed", "P"}, {"Alpha", "P"}});
  SceneGraph theirs =
      graph_of({{"Root"}, {"P", "Root"}, {"Zed", "P"}, {"Alpha", "P"}, {"Extra", "P"}});
  // Run with the sides exchanged as well, since the order must not depend on which side holds the
  // extra child.
  for (bool swapped : {false, true}) {
    auto r = swapped ? merge_scene_with(base, theirs, ours, false)
                     : merge_scene_with(base, ours, theirs, false);
    EXPECT_TRUE(r.conflicts.empty());
    EXPECT_EQ(ids(r.graph.children(EntityId("P"))),
              (std::vector<std::string>{"Zed", "Alpha", "Extra"}));
  }
}

TEST(SceneMerge, DeletedOnOneSideChangedOnTheOther) {
  SceneGraph base = graph_of({{"P"}, {"A", "P", "", {{"x", kOne}}}});
  SceneGraph ours = graph_of({{"P"}});
  SceneGraph theirs = graph_of({{"P"}, {"A", "P", "", {{"x", kTwo}}}});
  auto r = merge_scene_with(base, ours, theirs, false);
  ASSERT_EQ(r.conflicts.size(), 1u);
  // The false says that ours did the deleting, which the text words as "deleted here". The entity
  // stays in the result with their edit, x being 2, so nothing changed is lost before someone
  // decides.
  EXPECT_EQ(r.conflicts[0], SceneConflict(c::DeletedAndChanged{"P/A", EntityId("A"), false}));
  EXPECT_EQ(text_of(r.conflicts[0]), "P/A: deleted here, changed by the other side.");
  EXPECT_EQ(*r.graph.get(EntityId("A"))->props.find("x"), kTwo);

  // Deleted by one side and untouched by the other: gone, quietly.
  auto quiet = merge_scene_with(base, ours, base, false);
  EXPECT_TRUE(quiet.conflicts.empty());
  EXPECT_FALSE(quiet.graph.contains(EntityId("A")));
}

TEST(SceneMerge, PutInsideWhatTheOtherSideDeleted) {
  // K is in base and untouched by ours, X is new in ours, and R points at P on both sides, so
  // deleting P touches a child, a newcomer and a reference at once.
  SceneGraph base = graph_of({{"P"}, {"K", "P"}, {"R", {}, "", {{"to", PropValue::ref(EntityId("P"))}}}});
  SceneGraph ours = graph_of({{"P"}, {"K", "P"}, {"X", "P"}, {"R", {}, "", {{"to", PropValue::ref(EntityId("P"))}}}});
  SceneGraph theirs = graph_of({{"R", {}, "", {{"to", PropValue::ref(EntityId("P"))}}}});
  auto r = merge_scene_with(base, ours, theirs, false);
  ASSERT_EQ(r.conflicts.size(), 2u);
  EXPECT_EQ(r.conflicts[0], SceneConflict(c::PutInsideDeleted{"P/X", "P", EntityId("X"), EntityId("P"), true}));
  EXPECT_EQ(text_of(r.conflicts[0]), "P/X: put inside P here, which the other side deleted.");
  // The reference is reported even though P is back in the graph to hold X: the clash is about
  // their deletion, which is still undecided. Side::Theirs names the side that deleted the target.
  EXPECT_EQ(r.conflicts[1],
            SceneConflict(c::PointsAtDeleted{"R", "to", "P", EntityId("R"), EntityId("P"), Side::Theirs}));
  EXPECT_TRUE(r.graph.contains(EntityId("P")));
  EXPECT_FALSE(r.graph.contains(EntityId("K")));  // only the chain of parents comes back
  EXPECT_TRUE(r.graph.is_forest());
}

TEST(SceneMerge, ChangedChildOfADeletedParentIsOneClash) {
  SceneGraph base = graph_of({{"P"}, {"C", "P", "", {{"x", kOne}}}});
  SceneGraph ours = graph_of({{"P"}, {"C", "P", "", {{"x", kTwo}}}});
  SceneGraph theirs = graph_of({});
  auto r = merge_scene_with(base, ours, theirs, false);
  // P has to come back so that C has a parent, but that follows from the clash over C and is not
  // reported a second time.
  EXPECT_EQ(texts(r.conflicts), std::vector<std::string>{"P/C: changed here, deleted by the other side."});
  EXPECT_TRUE(r.graph.contains(EntityId("P")));
}

TEST(SceneMerge, MovedIntoEachOtherGivesBackOurs) {
  // Each move is fine alone and changes a different entity, so comparing parents one by one finds
  // no clash. Taken together they make A the child of B and B the child of A, a loop that hangs
  // from nothing, so both moves cannot stand and the result is ours, with A inside B.
  SceneGraph base = graph_of({{"A"}, {"B"}});
  SceneGraph ours = graph_of({{"B"}, {"A", "B"}});
  SceneGraph theirs = graph_of({{"A"}, {"B", "A"}});
  auto r = merge_scene_with(base, ours, theirs, false);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(r.conflicts[0], SceneConflict(c::MovedIntoEachOther{testing::id_list({"A", "B"}), {"A", "B"}}));
  EXPECT_EQ(text_of(r.conflicts[0]), "A <-> B: moved into each other.");
  EXPECT_EQ(r.graph, ours);
}

TEST(SceneMerge, BothMovedKeepsOurParent) {
  SceneGraph base = graph_of({{"P"}, {"Q"}, {"A", "P"}});
  // Having no parent counts as a place like any other: ours moved A to the top and theirs moved it
  // to Q, so the two moves clash. The path in the message is the one from base, P/A.
  auto r = merge_scene_with(base, graph_of({{"P"}, {"Q"}, {"A"}}), graph_of({{"P"}, {"Q"}, {"A", "Q"}}), false);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(text_of(r.conflicts[0]), "P/A: both moved it, into the top of the scene and into Q.");
  EXPECT_FALSE(r.graph.get(EntityId("A"))->parent);
}

TEST(SceneMerge, RemovedAgainstChangedProperty) {
  SceneGraph base = graph_of({{"A", {}, "", {{"x", kOne}, {"y", kOne}}}});
  auto r = merge_scene_with(base, graph_of({{"A", {}, "", {{"y", kTwo}}}}),
                            graph_of({{"A", {}, "", {{"x", kThree}, {"y", kOne}}}}), false);
  ASSERT_EQ(r.conflicts.size(), 1u);
  // Ours is nullopt because the property was removed there, and that removal wins over their 3.
  // The edit of y by ours alone raises nothing.
  EXPECT_EQ(r.conflicts[0], SceneConflict(c::BothChanged{"A", "x", kOne, std::nullopt, kThree, EntityId("A")}));
  EXPECT_EQ(r.graph.get(EntityId("A"))->props.find("x"), nullptr);
}

TEST(SceneMerge, RefToWhatTheOtherSideDeleted) {
  SceneGraph base = graph_of({{"T"}, {"A"}});
  // The reference sits inside a list value, so the search for dangling references has to look into
  // lists and not only at the property itself.
  SceneGraph ours = graph_of({{"T"}, {"A", {}, "", {{"to", PropValue::list({PropValue::ref(EntityId("T"))})}}}});
  SceneGraph theirs = graph_of({{"A"}});
  auto r = merge_scene_with(base, ours, theirs, false);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(r.conflicts[0], SceneConflict(c::PointsAtDeleted{"A", "to", "T", EntityId("A"), EntityId("T"), Side::Theirs}));
  EXPECT_EQ(text_of(r.conflicts[0]), "A -> T: to points at something that was deleted.");
  // Unlike a child put inside a deleted parent, a reference does not bring its target back; it is
  // left dangling and reported.
  EXPECT_FALSE(r.graph.contains(EntityId("T")));
}

TEST(SceneMerge, SameNamesOnlyWhenDemanded) {
  SceneGraph base = graph_of({{"P"}});
  // The ids l1 and l2 differ, so these are two separate additions that share only the name. The
  // last argument of the merge decides whether that counts as a clash.
  SceneGraph ours = graph_of({{"P"}, {"l1", "P", "Light"}});
  SceneGraph theirs = graph_of({{"P"}, {"l2", "P", "Light"}});
  auto strict = merge_scene_with(base, ours, theirs, true);
  ASSERT_EQ(strict.conflicts.size(), 1u);
  EXPECT_EQ(strict.conflicts[0], SceneConflict(c::SameNames{"P", "Light", testing::id_list({"l1", "l2"}), EntityId("P")}));
  EXPECT_TRUE(merge_scene_with(base, ours, theirs, false).conflicts.empty());
}

TEST(SceneMerge, BothReorderedTheTop) {
  SceneGraph base = graph_of({{"a"}, {"b"}, {"c"}});
  auto r = merge_scene_with(base, graph_of({{"b"}, {"a"}, {"c"}}), graph_of({{"a"}, {"c"}, {"b"}}), false);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(text_of(r.conflicts[0]), "the top of the scene: both reordered what is inside it.");
  // Both orders differ from base and from each other, so ours is kept whole instead of mixing the
  // two.
  EXPECT_EQ(ids(r.graph.top), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(SceneMerge, InsertionsOfBothSidesKeepTheirPlaces) {
  SceneGraph base = graph_of({{"P"}, {"a", "P"}, {"b", "P"}});
  SceneGraph ours = graph_of({{"P"}, {"a", "P"}, {"x", "P"}, {"b", "P"}});
  SceneGraph theirs = graph_of({{"P"}, {"a", "P"}, {"b", "P"}, {"y", "P"}});
  auto r = merge_scene_with(base, ours, theirs, false);
  EXPECT_TRUE(r.conflicts.empty());
  // Each newcomer stays behind the neighbour it was put after: x follows a, y follows b.
  EXPECT_EQ(ids(r.graph.children(EntityId("P"))), (std::vector<std::string>{"a", "x", "b", "y"}));
}

// Large enough that the merge splits its walks: every change and clash of
// each stretch of ids comes out, and the clashes in the order of a plain walk.
TEST(SceneMerge, ALargeSceneKeepsEveryChangeAndClashInIdOrder) {
  constexpr std::size_t kThings = 40'000, kGroups = 132;
  auto id = [](std::size_t i) { return EntityId("e" + std::to_string(i)); };
  auto group = [](std::size_t i) { return EntityId("g" + std::to_string(i % kGroups)); };
  auto path = [](std::size_t i) { return "G" + std::to_string(i % kGroups) + "/C" + std::to_string(i); };
  // The three rules never let both sides edit one entity. Entity 83 is edited by ours and 89 by
  // theirs; 7387, a multiple of both, goes to ours alone. Of those ours deletes, 97 is odd and
  // untouched by theirs, so it vanishes, while 194 is even and edited by theirs, so it clashes.
  const auto deleted_by_ours = [](std::size_t i) { return i % 97 == 0; };
  const auto changed_by_theirs = [](std::size_t i) { return i % 97 == 0 ? i % 2 == 0 : i % 89 == 0 && i % 83 != 0; };
  const auto changed_by_ours = [](std::size_t i) { return i % 83 == 0 && i % 97 != 0; };
  // 0 builds base, 1 ours and 2 theirs. An edited entity gets that number as its v, so the merged
  // value tells which side it came from.
  auto side = [&](int which) {
    std::vector<Entity> list;
    for (std::size_t g = 0; g < kGroups; ++g) list.emplace_back(group(g), "Folder", "G" + std::to_string(g), std::nullopt);
    for (std::size_t i = 0; i < kThings; ++i) {
      if (which == 1 && deleted_by_ours(i)) continue;
      Entity e(id(i), "Part", "C" + std::to_string(i), group(i));
      const bool changed = (which == 1 && changed_by_ours(i)) || (which == 2 && changed_by_theirs(i));
      e.props.set("v", PropValue::of_int(changed ? which : 0));
      // Each thing points at the next and the last one at the first, so every thing has exactly
      // one holder, and a deletion can leave only that one reference dangling.
      e.props.set("r", PropValue::ref(id((i + 1) % kThings)));
      list.push_back(std::move(e));
    }
    return *SceneGraph::build(std::move(list));
  };
  const SceneGraph base = side(0), ours = side(1), theirs = side(2);
  auto r = merge_scene_with(base, ours, theirs, false);

  std::vector<std::pair<std::string, SceneConflict>> kept, dangling;
  // Starts at the number of groups, which neither side touches, and grows by one for each
  // surviving thing.
  std::size_t expected_things = kGroups;
  for (std::size_t i = 0; i < kThings; ++i) {
    const bool gone = deleted_by_ours(i) && !changed_by_theirs(i);
    if (!gone) ++expected_things;
    if (deleted_by_ours(i) && !gone) kept.emplace_back(id(i).str(), c::DeletedAndChanged{path(i), id(i), false});
    // The thing that points at i: 96 for 97, and 39999 for 0, where adding kThings first keeps the
    // unsigned subtraction from wrapping.
    const std::size_t holder = (i + kThings - 1) % kThings;
    if (gone && !(deleted_by_ours(holder) && !changed_by_theirs(holder))) {
      dangling.emplace_back(id(holder).str(), c::PointsAtDeleted{path(holder), "r", path(i), id(holder), id(i), Side::Ours});
    }
    const Entity* e = r.graph.get(id(i));
    ASSERT_EQ(e != nullptr, !gone) << i;
    if (!e) continue;
    // A deleted thing that theirs edited, such as 194, is expected with 2, since their version is
    // the one kept.
    const std::int64_t v = changed_by_ours(i) ? 1 : changed_by_theirs(i) ? 2 : 0;
    ASSERT_EQ(*e->props.find("v"), PropValue::of_int(v)) << i;
  }
  EXPECT_EQ(r.graph.entities.size(), expected_things);
  // Ids sort as text, not by number, so e1164 comes before e194, and the loop above did not
  // produce that order.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(dangling.begin(), dangling.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SceneConflict> want;
  // Clashes over the entities themselves come before the dangling references, and each group is in
  // id order of its own; the dangling ones are keyed by the holder, not the target.
  for (auto* list : {&kept, &dangling}) {
    for (auto& [key, conflict] : *list) want.push_back(std::move(conflict));
  }
  ASSERT_EQ(r.conflicts.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) ASSERT_EQ(r.conflicts[k], want[k]) << k;
  EXPECT_TRUE(r.graph.is_forest());
}

}  // namespace
}  // namespace tarnel::scene::graph
