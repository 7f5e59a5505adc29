/*
 * Turns a graph value back into Godot text by appending its pieces one after another.
 * godot_write_value copies raw text as it stands and hands the two kinds of link to helpers, which
 * look up the target's current id or path in the Naming, so a link follows its target when that is
 * renamed or moved. Naming must therefore be filled before the first value is written.
 */
#include "scene/godot/value_writer.h"

#include "platform/try.h"
#include "scene/godot/document.h"
#include "scene/godot/node_path.h"
#include "scene/godot/text.h"

namespace tarnel::scene::godot {

namespace {

using graph::PropValue;

SceneError not_own_text() {
  return SceneError::not_yet("a Godot file cannot hold a value that is not Godot's own text");
}

SceneError path_outside_node() { return SceneError::not_yet("a path to a node, outside a node's own lines"); }

SceneResult<void> write_reference(std::string& out, const Naming& naming, const graph::EntityId& target) {
  auto id = naming.ids.find(target);
  if (id == naming.ids.end()) {
    return std::unexpected(SceneError::not_yet("a value that points at a thing which is not a resource of the file"));
  }
  // The call's word comes from the form of the entity id; whatever is not an external resource is
  // written as SubResource.
  out += godot_spot_kind(target) == SpotKind::ExtResource ? "ExtResource(" : "SubResource(";
  out += quote(id->second);
  out += ')';
  return {};
}

SceneResult<void> write_node_path(std::string& out, const Naming& naming, const PropValue::Named& record,
                                  const graph::EntityId* holder) {
  // The size is checked before either piece is touched. A record of another shape and a missing
  // holder end in the same error, since a relative path means nothing without the node it starts
  // from.
  const std::string* kept = record.values.size() == 2 ? record.values[0].if_text() : nullptr;
  const PropValue::Ref* target = record.values.size() == 2 ? record.values[1].if_ref() : nullptr;
  if (!holder || !kept || !target) return std::unexpected(path_outside_node());
  auto from = naming.paths.find(*holder);
  auto to = naming.paths.find(target->id);
  if (from == naming.paths.end() || to == naming.paths.end()) {
    return std::unexpected(SceneError::not_yet("a path to a thing that is not a node of the scene"));
  }
  out += "NodePath(";
  out += quote(fitting_node_path(from->second, to->second, *kept));
  out += ')';
  return {};
}

}  // namespace

std::string fitting_node_path(std::string_view holder_path, std::string_view target_path, std::string_view kept) {
  if (resolve_node_path(holder_path, kept) == target_path) return std::string(kept);
  // The target path names only a node, so what the kept text says beyond the node has to be
  // carried over from it.
  return relative_node_path(holder_path, target_path) + std::string(sub_path(kept));
}

SceneResult<void> godot_write_value(std::string& out, const Naming& naming, const PropValue& value,
                                    const graph::EntityId* holder) {
  const PropValue::Named* variant = value.if_named();
  if (!variant) return std::unexpected(not_own_text());
  // Other named records are refused by name rather than written in a form that could not be read
  // back as the same value.
  if (variant->name != kVariant) return std::unexpected(SceneError::not_yet("a Godot file cannot hold a " + variant->name));
  for (const PropValue& piece : variant->values) {
    if (const std::string* text = piece.if_text()) {
      out += *text;
    } else if (const PropValue::Ref* ref = piece.if_ref()) {
      TARNEL_TRY(write_reference(out, naming, ref->id));
    } else if (const PropValue::Named* record = piece.if_named(); record && record->name == kNodePathRecord) {
      TARNEL_TRY(write_node_path(out, naming, *record, holder));
    } else {
      return std::unexpected(not_own_text());
    }
  }
  return {};
}

}  // namespace tarnel::scene::godot
