/*
 * Turns a GraphError into one English sentence, which the stream operator prints; only the
 * missing-parent text uses the second id.
 */
#include "scene/graph/error.h"

namespace tarnel::scene::graph {

std::string GraphError::to_string() const {
  const std::string a = id.str();
  switch (kind) {
    case Kind::DuplicateId:
      return "Two things in the scene have the id " + a + ".";
    case Kind::MissingParent:
      return a + " is inside " + other.str() + ", which is not in the scene.";
    case Kind::Cycle:
      return a + " would be inside itself.";
    case Kind::UnknownId:
      return "Nothing in the scene has the id " + a + ".";
  }
  // Reached only when kind holds none of the four named values.
  return {};
}

std::ostream& operator<<(std::ostream& out, const GraphError& error) { return out << error.to_string(); }

}  // namespace tarnel::scene::graph
