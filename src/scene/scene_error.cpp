/*
 * Words a scene error as one English sentence chosen by its kind, with the detail placed before
 * the full stop; a graph error supplies its own text instead.
 */
#include "scene/scene_error.h"

namespace tarnel::scene {

std::string SceneError::text() const {
  switch (kind_) {
    case Kind::Unreadable:
      return "The scene cannot be read: " + detail_ + ".";
    case Kind::OverLimit:
      return "The scene has more than Tarnel will read: " + detail_ + ".";
    case Kind::NotYet:
      return "Tarnel cannot read this yet: " + detail_ + ".";
    case Kind::Graph:
      return std::get<graph::GraphError>(graph_).text();
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const SceneError& error) { return out << error.text(); }

}  // namespace tarnel::scene
