/*
 * Compares pairs of small scene graphs and checks which paths count as changed between them. The
 * same pair goes through three functions: one gives the outermost changed paths, one turns those
 * into lock targets for a file, and one names the single entities and properties that differ. The
 * ordering and containment helpers for paths are checked on their own at the end.
 */
#include "scene/graph/changed_paths.h"

#include <gtest/gtest.h>

#include "support/scene_builders.h"

namespace tarnel::scene::graph {
namespace {

using testing::E;
using testing::graph_of;
using V = std::vector<std::string>;

const PropValue kOne = PropValue::of_int(1);
const PropValue kTwo = PropValue::of_int(2);

TEST(ChangedPaths, CasesByWhatChanged) {
  struct Case {
    const char* what;
    SceneGraph earlier, later;
    V paths, modified;
  };
  // A row is id, parent, name and properties, and an entity without a name shows its id in paths.
  // In "nested props" A and its child C both change: paths holds only P/A, which covers C, while
  // modified names both properties. A rename or move lists the old and the new place. A "#" inside
  // a property name is written %23, which keeps it apart from the separator.
  const Case cases[] = {
      {"nothing", graph_of({{"P"}, {"A", "P"}}), graph_of({{"P"}, {"A", "P"}}), {}, {}},
      {"appended child", graph_of({{"P"}, {"A", "P"}}), graph_of({{"P"}, {"A", "P"}, {"N", "P", "New"}}), {"P/New"},
       {"f#P/New"}},
      {"swapped children", graph_of({{"P"}, {"A", "P"}, {"B", "P"}}), graph_of({{"P"}, {"B", "P"}, {"A", "P"}}), {"P"},
       {"f#P"}},
      {"swapped top", graph_of({{"P"}, {"Q"}, {"A", "P"}}),
       graph_of({{"Q"}, {"P"}, {"A", "P", "", {{"x", kOne}}}}), {""}, {"f"}},
      {"renamed", graph_of({{"P"}, {"x", "P", "A"}, {"c", "x", "C"}}), graph_of({{"P"}, {"x", "P", "B"}, {"c", "x", "C"}}),
       {"P/A", "P/B"}, {"f#P/A", "f#P/B"}},
      {"moved", graph_of({{"P"}, {"Q"}, {"A", "P"}}), graph_of({{"P"}, {"Q"}, {"A", "Q"}}), {"P/A", "Q/A"},
       {"f#P/A", "f#Q/A"}},
      {"nested props", graph_of({{"P"}, {"A", "P", "", {{"p", kOne}}}, {"C", "A", "", {{"q", kOne}}}}),
       graph_of({{"P"}, {"A", "P", "", {{"p", kTwo}}}, {"C", "A", "", {{"q", kTwo}}}}), {"P/A"},
       {"f#P/A#p", "f#P/A/C#q"}},
      {"renamed parent and child prop", graph_of({{"p", {}, "P"}, {"A", "p", "", {{"q", kOne}}}}),
       graph_of({{"p", {}, "R"}, {"A", "p", "", {{"q", kTwo}}}}), {"P", "R"}, {"f#P", "f#R"}},
      {"prop of parent, child removed", graph_of({{"P", {}, "", {{"p", kOne}}}, {"A", "P"}}),
       graph_of({{"P", {}, "", {{"p", kTwo}}}}), {"P"}, {"f#P#p", "f#P/A"}},
      {"type change and odd names", graph_of({{"P", {}, "", {{"w#", PropValue::of_f64(1.0)}}}}),
       graph_of({{"P", {}, "", {{"w#", kOne}, {"new", kOne}}}}), {"P"}, {"f#P#new", "f#P#w%23"}},
      {"segment order vs byte order", graph_of({{"a"}, {"x", "a", "b"}, {"s", {}, "a b"}}),
       graph_of({{"a"}, {"x", "a", "b", {{"k", kOne}}}, {"s", {}, "a b", {{"k", kOne}}}}), {"a/b", "a b"},
       {"f#a b#k", "f#a/b#k"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(changed_paths(c.earlier, c.later), c.paths) << c.what;
    V targets;
    // The empty path stands for the whole scene, so its target is the bare file name with no "#".
    // Lock targets keep the order of the paths.
    for (const auto& p : c.paths) targets.push_back(p.empty() ? "f" : "f#" + p);
    EXPECT_EQ(lock_targets("f", c.earlier, c.later), targets) << c.what;
    EXPECT_EQ(modified_targets("f", c.earlier, c.later), c.modified) << c.what;
  }
}

TEST(ChangedPaths, OnlyTheClassChanged) {
  SceneGraph earlier = graph_of({{"P"}, {"A", "P"}});
  SceneGraph later = earlier;
  // The map is keyed by id, so this reaches A itself and not its path P/A. The class is no
  // property, so the target names the entity with nothing after it.
  later.entities[EntityId("A")].class_name = "Light";
  EXPECT_EQ(changed_paths(earlier, later), V{"P/A"});
  EXPECT_EQ(modified_targets("f", earlier, later), V{"f#P/A"});
}

TEST(ChangedPaths, SegmentOrder) {
  V paths = {"ab", "a b", "a/b/c", "a", "a/b"};
  std::sort(paths.begin(), paths.end(), segment_less);
  // By bytes "a b" would come before "a/b", since a space sorts below a slash. Comparing segment
  // by segment keeps everything under "a" directly behind it.
  EXPECT_EQ(paths, (V{"a", "a/b", "a/b/c", "a b", "ab"}));
  EXPECT_TRUE(lies_inside("a/b", "a"));
  EXPECT_FALSE(lies_inside("ab", "a"));
  EXPECT_FALSE(lies_inside("a", "a"));
}

}  // namespace
}  // namespace tarnel::scene::graph
