/*
 * Checks how entity names become slash-separated paths and how property names are escaped and read
 * back. Paths are built by walking up the parents, and the tests cover lookup by path, broken
 * parent chains and the choice of one path when three graphs disagree.
 */
#include "scene/graph/part_path.h"

#include <gtest/gtest.h>

#include "support/scene_builders.h"

namespace tarnel::scene::graph {
namespace {

using testing::graph_of;

TEST(PartPath, EscapesSegmentsAndPropertyParts) {
  struct Case {
    std::string name, segment, prop;
  };
  const Case cases[] = {
      {"a/b#c%d", "a%2Fb%23c%25d", "a/b%23c%25d"},
      {"", "%00", "%00"},
      {"%00", "%2500", "%2500"},
      {"a#b%c/d", "a%23b%25c%2Fd", "a%23b%25c/d"},
      {"Zoë 🚪 \t", "Zoë 🚪 \t", "Zoë 🚪 \t"},
      {"%23", "%2523", "%2523"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_path_segment(c.name), c.segment) << c.name;
    EXPECT_EQ(encode_prop(c.name), c.prop) << c.name;
    EXPECT_EQ(decode_prop(c.prop), c.name) << c.prop;
  }
  // Only what encode_prop writes is undone: it leaves slashes alone, and %00 stands for an empty
  // name only when it is the whole text.
  EXPECT_EQ(decode_prop("a%2Fb"), "a%2Fb");
  EXPECT_EQ(decode_prop("x%00"), "x%00");
  EXPECT_EQ(decode_prop("%"), "%");
}

TEST(PartPath, PathOfWalksUpNames) {
  SceneGraph g = graph_of({{"r", {}, "Root"}, {"c", "r", "Cam/Main"}, {"d1", "r", "Door"}, {"d2", "r", "Door"}});
  EXPECT_EQ(path_of(g, EntityId("r")), "Root");
  EXPECT_EQ(path_of(g, EntityId("c")), "Root/Cam%2FMain");
  EXPECT_EQ(path_of(g, EntityId("missing")), "");
  EXPECT_EQ(path_of(g, EntityId("d2")), "Root/Door");
  // Two doors share this path, so the lookup gives the first and a path need not lead back to its
  // entity.
  EXPECT_EQ(g.find("Root/Door"), EntityId("d1"));
  EXPECT_EQ(g.find("Root/Cam%2FMain"), EntityId("c"));
  EXPECT_FALSE(g.find("Root/Cam/Main"));

  // A missing ancestor, or a loop of parents, as a merge may hold for a while.
  g.entities[EntityId("r")].parent = EntityId("gone");
  EXPECT_EQ(path_of(g, EntityId("c")), "Root/Cam%2FMain");
  SceneGraph loop = graph_of({{"A"}, {"B"}});
  loop.entities[EntityId("A")].parent = EntityId("B");
  loop.entities[EntityId("B")].parent = EntityId("A");
  // The walk stops on meeting A again, so a loop still gives a finite path.
  EXPECT_EQ(path_of(loop, EntityId("A")), "A/B/A");
}

TEST(PartPath, PathInMergePrefersBaseThenTheLesser) {
  SceneGraph base = graph_of({{"P"}, {"Q"}, {"A", "P"}});
  SceneGraph ours = graph_of({{"P"}, {"Q"}, {"A", "Q"}, {"N", "P", "A"}});
  SceneGraph theirs = graph_of({{"P"}, {"Q"}, {"A", "Q"}, {"N", "Q", "A"}, {"T"}});
  EXPECT_EQ(path_in_merge(EntityId("A"), base, ours, theirs), "P/A");
  // Not in base, so P/A from ours beats Q/A from theirs as the smaller text.
  EXPECT_EQ(path_in_merge(EntityId("N"), base, ours, theirs), "P/A");
  EXPECT_EQ(path_in_merge(EntityId("T"), base, ours, theirs), "T");
  EXPECT_EQ(path_in_merge(EntityId("zz"), base, ours, theirs), "zz");
}

}  // namespace
}  // namespace tarnel::scene::graph
