/*
 * Builds the sentence shown for a scene error, from its kind and detail or from the wrapped graph
 * error.
 */
#include "scene/error.h"

namespace tarnel::scene {

std::string SceneError::to_string() const {
  switch (kind_) {
    case Kind::Unreadable:
      return "The scene cannot be read: " + detail_ + ".";
    case Kind::OverLimit:
      return "The scene has more than Tarnel will read: " + detail_ + ".";
    case Kind::NotYet:
      return "Tarnel cannot read this yet: " + detail_ + ".";
    case Kind::Graph:
      // Cannot throw, as the constructor that sets Kind::Graph also fills graph_.
      return std::get<graph::GraphError>(graph_).to_string();
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const SceneError& error) { return out << error.to_string(); }

}  // namespace tarnel::scene
