/*
 * Checks that kind_of() chooses a scene kind from a path's extension in either letter case, and
 * gives 0 when it knows none.
 */
#include "scene/kind.h"

#include <gtest/gtest.h>

namespace tarnel::scene {
namespace {

TEST(SceneKind, ByExtensionWithoutRegardToCase) {
  struct Case {
    std::string_view path;
    int kind;
  };
  // Only what follows the last dot of the last path part counts: "dir.tscn/file" gives 0, while
  // ".tscn" gives 3 with nothing before its dot.
  const Case cases[] = {
      {"Place.rbxl", 1},      {"lib/Model.RBXM", 1},    {"Place.rbxlx", 2},
      {"Model.rbxmx", 2},     {"scenes/main.tscn", 3},  {"theme.TRES", 4},
      {"Assets/Main.unity", 5}, {"Player.prefab", 5},   {"car.gltf", 6},
      {"car.GLB", 7},         {"README", 0},            {"notes.txt", 0},
      {"dir.tscn/file", 0},   {"archive.tscn.bak", 0},  {".tscn", 3},
      {"trailing.", 0},       {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_of(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace tarnel::scene
