#include "scene/godot/shape_check.h"

namespace tarnel::scene::godot {

// SEAM: stands in for the shared scene shape check until it lands here.
bool reads_back_as_combined(const graph::SceneGraph& reread, const graph::SceneGraph& combined) {
  return reread == combined;
}

}  // namespace tarnel::scene::godot
