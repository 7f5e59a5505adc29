#pragma once
// A small Godot text scene for tests of scene parts: nodes N0, N1, ... in a
// row under the root "Root", node i at x position x[i], with `extra` lines
// added to node N1's section.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnel::testing {

inline std::string godot_row(std::initializer_list<int> x, std::string_view extra = "") {
  std::string text = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\n";
  int i = 0;
  for (int at : x) {
    text += "\n[node name=\"N" + std::to_string(i) + "\" type=\"Node2D\" parent=\".\"]\n";
    text += "position = Vector2(" + std::to_string(at) + ", 0)\n";
    if (i == 1) text += extra;
    ++i;
  }
  return text;
}

}  // namespace tarnel::testing
