#pragma once
// SceneError: why a scene file cannot be read, merged or written. Each case
// is shown in a fixed sentence around its detail; the entry points pass it on
// unchanged.

#include <expected>
#include <ostream>
#include <string>
#include <variant>

#include "scene/graph/error.h"

namespace tarnel::scene {

class SceneError {
 public:
  enum class Kind { Unreadable, OverLimit, NotYet, Graph };

  // The bytes break the format: "The scene cannot be read: {}."
  static SceneError unreadable(std::string detail) { return {Kind::Unreadable, std::move(detail)}; }
  // A size, count or depth limit was passed: "The scene has more than Tarnel will read: {}."
  static SceneError over_limit(std::string detail) { return {Kind::OverLimit, std::move(detail)}; }
  // Something the format may hold that is not handled: "Tarnel cannot read this yet: {}."
  static SceneError not_yet(std::string detail) { return {Kind::NotYet, std::move(detail)}; }
  static SceneError graph(graph::GraphError error) { return SceneError(std::move(error)); }

  Kind kind() const { return kind_; }
  // The detail inside the sentence; empty for Graph.
  const std::string& detail() const { return detail_; }
  const graph::GraphError* graph_error() const { return std::get_if<graph::GraphError>(&graph_); }
  // The whole sentence shown to the user.
  std::string to_string() const;

  friend bool operator==(const SceneError&, const SceneError&) = default;

 private:
  SceneError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  explicit SceneError(graph::GraphError error) : kind_(Kind::Graph), graph_(std::move(error)) {}

  Kind kind_;
  std::string detail_;
  std::variant<std::monostate, graph::GraphError> graph_;
};

std::ostream& operator<<(std::ostream& out, const SceneError& error);

template <typename T>
using SceneResult = std::expected<T, SceneError>;

}  // namespace tarnel::scene
