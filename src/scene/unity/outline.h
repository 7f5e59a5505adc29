#pragma once
// A Unity document seen as a scene graph. The file keeps its hierarchy
// indirectly: a GameObject lists its components, each component names its
// GameObject, a Transform names its father and lists its children, a prefab
// instance names the Transform it hangs under, and newer scenes list their
// top objects in one SceneRoots object. The outline checks that these agree
// and makes one entity per object (components included, so a merge tells
// one component's change from another's): a GameObject holds its
// components, then the GameObjects under its Transform, then the prefab
// instances placed under it. What the shape says is left out of the
// properties exactly where it could be read; the folded marks say where.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "scene/graph/scene_graph.h"
#include "scene/unity/document.h"
#include "scene/unity/values.h"

namespace tarnel::scene::unity {

struct Outline {
  graph::SceneGraph graph;
  platform::Bytes folded;  // one byte of `Folded` bits per object, in document order
  FileIdIndex index;
};

SceneResult<Outline> outline(const Document& doc);
SceneResult<graph::SceneGraph> to_graph(const Document& doc);
// parse, then to_graph.
SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes);

// Whether an m_Component list names its entries by class number (older files).
bool numbered_components(const Node* node);
// The class name and the fileID, as messages name an object.
std::string describe_object(const Document& doc, std::size_t position);
// The first of the components (places in the document) that is a Transform.
std::optional<std::size_t> transform_among(const Document& doc, std::span<const std::size_t> components);

}  // namespace tarnel::scene::unity
