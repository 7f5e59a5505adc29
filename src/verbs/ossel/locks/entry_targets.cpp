/*
 * Turns one typed entry into the lock targets it names. The entry is split at its "#" signs and
 * its file half is matched against the folder's files. A folder then becomes the files in it that
 * need a lock, a file with no part becomes its own path, and a file with a part is parsed as a
 * scene so that the object, and the property if one is named, can be looked up. The refusals built
 * here say that nothing was locked, which holds because this code only resolves names and asks for
 * no lock.
 */
#include "verbs/ossel/locks/entry_targets.h"

#include <optional>
#include <span>

#include "ossel/content.h"
#include "platform/try.h"
#include "scene/entry.h"
#include "scene/graph/part_path.h"
#include "scene/kind.h"
#include "verbs/file_reads.h"
#include "verbs/locks/hold.h"
#include "verbs/locks/naming.h"

namespace tarnel::verbs::ossel::locks {
namespace {

namespace content = tarnel::ossel::content;
namespace graph = scene::graph;
using verbs::locks::Named;

constexpr std::string_view kNothingLocked = "Nothing was locked.";

// An entry read as "file#object#property": the part and the property are
// absent when the entry has no "#" for them.
struct Entry {
  std::string_view file;
  std::optional<std::string_view> object;
  std::optional<std::string> property;  // decoded
};

std::string_view without_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The file and object are views into the typed text, which must outlive the result; only the
// decoded property owns its characters. "a.scn#/Player/#x" gives the file "a.scn", the object
// "Player" and the property decoded from "x". With no second "#", substr(0, npos) takes the whole
// rest as the object.
Entry read_entry(std::string_view entry) {
  std::size_t hash = entry.find('#');
  if (hash == std::string_view::npos) return {entry, std::nullopt, std::nullopt};
  std::string_view part = entry.substr(hash + 1);
  std::size_t second = part.find('#');
  Entry read{entry.substr(0, hash), without_slashes(part.substr(0, second)), std::nullopt};
  if (second != std::string_view::npos) read.property = graph::decode_prop(part.substr(second + 1));
  return read;
}

TarnelError refusal(std::string message) { return TarnelError(std::move(message)).hint(kNothingLocked); }

// The folder's files that cannot be combined with a teammate's changes:
// scenes always, other files unless their stored version looks like text.
TarnelResult<std::vector<std::string>> needing_a_lock(desk::Desk& desk, const std::vector<std::string>& paths) {
  // Read once, so that every file is looked up in the same tree.
  const desk::Commit head = TARNEL_TRY(desk.head_commit());
  std::vector<std::string> lockable;
  for (const std::string& path : paths) {
    bool needs = scene::kind_of(path) != 0;
    if (!needs) {
      auto stored = TARNEL_TRY(content::file_at(desk.ossel, head.tree_root, path));
      needs = !content::stored_looks_like_text(desk.ossel, path, stored);
    }
    if (needs) lockable.push_back(path);
  }
  return lockable;
}

TarnelResult<graph::SceneGraph> scene_of(desk::Desk& desk, const std::string& path, std::uint8_t kind) {
  std::string bytes = TARNEL_TRY(read_whole_file(desk.ossel.folder() / path));
  // A view of bytes, not a copy: bytes has to stay alive while the scene is parsed.
  std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto scene = scene::read_graph(kind, raw);
  if (!scene) {
    return std::unexpected(refusal(path + " could not be read, so its parts cannot be held. Hold the file instead.")
                               .details(scene.error().to_string()));
  }
  return std::move(*scene);
}

TarnelError no_property(std::string_view object, std::string_view property, std::string_view path) {
  return refusal("\"" + std::string(object) + "\" has no property called \"" + std::string(property) + "\" in " +
                 std::string(path) + ".");
}

// The target of a property the object has.
TarnelResult<std::string> property_target(const graph::SceneGraph& scene, const graph::EntityId& id,
                                          std::string_view path, std::string_view object, std::string_view property) {
  const graph::Entity* entity = scene.get(id);
  // The null check has to come first, since the property lookup goes through the entity. Both
  // cases get the same refusal.
  if (!entity || !entity->props.find(property)) return std::unexpected(no_property(object, property, path));
  // The name arrives decoded from the "#" form and as typed from the "." form. Encoding it here
  // gives both forms the same target.
  return std::string(path) + "#" + std::string(object) + "#" + graph::encode_prop(property);
}

// The caller must have checked that the entry has an object. The whole name is tried first, so an
// object whose own name contains a dot wins over reading the dot as a property.
TarnelResult<std::string> part_target(const graph::SceneGraph& scene, const std::string& path, const Entry& entry) {
  const std::string_view object = *entry.object;
  if (auto id = scene.find(object)) {
    // An empty property, as in "a.scn#Player#", counts as none and gives the whole object,
    // "a.scn#Player".
    if (entry.property && !entry.property->empty()) return property_target(scene, *id, path, object, *entry.property);
    return path + "#" + std::string(object);
  }
  // "Player.position" names a property when no object has that whole name.
  std::size_t dot = object.rfind('.');
  // The last dot splits, so "A.B.x" asks the object "A.B" for "x". A dot at either end, as in ".x"
  // or "Player.", leaves one side empty and falls through to the refusal.
  if (!entry.property && dot != std::string_view::npos && dot != 0 && dot + 1 != object.size()) {
    std::string_view owner = object.substr(0, dot);
    if (auto id = scene.find(owner)) return property_target(scene, *id, path, owner, object.substr(dot + 1));
  }
  return std::unexpected(refusal("There is no \"" + std::string(object) + "\" in " + path + "."));
}

}  // namespace

TarnelResult<std::vector<std::string>> entry_targets(desk::Desk& desk, const std::vector<std::string>& files,
                                                     std::string_view typed) {
  const Entry entry = read_entry(typed);
  // Taken from the typed text, so a folder is refused even when nothing follows its "#".
  const bool has_part = typed.find('#') != std::string_view::npos;
  Named found = verbs::locks::named(files, verbs::locks::typed_path(desk.context, entry.file));
  switch (found.kind) {
    case Named::Kind::Nothing:
      return std::unexpected(verbs::locks::no_such_file_error(typed));
    case Named::Kind::Several:
      return std::unexpected(verbs::locks::ambiguous_name_error(typed, found.paths));
    case Named::Kind::Folder: {
      if (has_part) return std::unexpected(verbs::locks::no_such_file_error(typed));
      std::vector<std::string> lockable = TARNEL_TRY(needing_a_lock(desk, found.paths));
      if (!lockable.empty()) return lockable;
      return std::unexpected(verbs::locks::nothing_needs_a_lock_error(typed));
    }
    case Named::Kind::One:
      break;
  }
  const std::string& path = found.paths.front();
  // "a.scn#" and "a.scn#/" both leave an empty object and hold the whole file.
  if (!entry.object || entry.object->empty()) return std::vector<std::string>{path};
  const std::uint8_t kind = scene::kind_of(path);
  if (kind == 0) return std::unexpected(refusal(path + " is not a scene, so it has no parts to hold. Hold the file instead."));
  const graph::SceneGraph scene = TARNEL_TRY(scene_of(desk, path, kind));
  return std::vector<std::string>{TARNEL_TRY(part_target(scene, path, entry))};
}

}  // namespace tarnel::verbs::ossel::locks
