#pragma once
// GraphError: why a list of entities is not a scene, or why an edit of a
// graph is refused. Ids are shown as their text.

#include <expected>
#include <ostream>
#include <string>

#include "scene/graph/entity_id.h"

namespace tarnel::scene::graph {

struct GraphError {
  enum class Kind { DuplicateId, MissingParent, Cycle, UnknownId };

  Kind kind;
  EntityId id;     // the id the error is about (for MissingParent the child)
  EntityId other;  // MissingParent: the parent that is not there

  static GraphError duplicate_id(EntityId id) { return {Kind::DuplicateId, std::move(id), {}}; }
  static GraphError missing_parent(EntityId child, EntityId parent) {
    return {Kind::MissingParent, std::move(child), std::move(parent)};
  }
  static GraphError cycle(EntityId id) { return {Kind::Cycle, std::move(id), {}}; }
  static GraphError unknown_id(EntityId id) { return {Kind::UnknownId, std::move(id), {}}; }

  std::string to_string() const;

  friend bool operator==(const GraphError&, const GraphError&) = default;
};

std::ostream& operator<<(std::ostream& out, const GraphError& error);

template <typename T>
using GraphResult = std::expected<T, GraphError>;

}  // namespace tarnel::scene::graph
