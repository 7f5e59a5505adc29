/*
 * Walks two versions of a scene graph in step by entity id and gathers into one Changes the paths
 * of what was added, removed, moved, altered or reordered. changes() hands each pair to
 * compare_entity, then checks child orders with reordered(). changed_paths reduces the gathered
 * paths to the outermost, and lock_targets puts the file before each. modified_targets starts from
 * the entity set, which leaves out property-only edits, and adds the property targets that no kept
 * entity covers.
 */
#include "scene/graph/changed_paths.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "scene/graph/part_path.h"

namespace tarnel::scene::graph {

namespace {

struct Changes {
  std::set<std::string> paths;                           // what changed_paths lists
  std::set<std::string> entity_paths;                    // what modified_targets records as entities
  std::set<std::pair<std::string, std::string>> props;   // (path in later, property part)
};

void compare_entity(const SceneGraph& earlier, const SceneGraph& later, const Entity* a, const Entity* b,
                    Changes& c) {
  if (!a) {
    std::string p = path_of(later, b->id);
    c.paths.insert(p);
    c.entity_paths.insert(std::move(p));
    return;
  }
  if (!b) {
    std::string p = path_of(earlier, a->id);
    c.paths.insert(p);
    c.entity_paths.insert(std::move(p));
    return;
  }
  // Equality covers an entity's own fields, so a child whose ancestor was renamed or moved stops
  // here; the ancestor's two paths stand for it.
  if (*a == *b) return;
  const std::string later_path = path_of(later, b->id);
  if (a->name != b->name || a->parent != b->parent) {
    const std::string earlier_path = path_of(earlier, a->id);
    c.paths.insert({later_path, earlier_path});
    c.entity_paths.insert({later_path, earlier_path});
    return;
  }
  c.paths.insert(later_path);
  // Name and parent are the same here, yet the two paths can still differ when an ancestor moved,
  // so both go in.
  if (a->class_name != b->class_name) {
    c.entity_paths.insert({later_path, path_of(earlier, a->id)});
    return;
  }
  // Both lists are sorted by name, so one pass pairs them: A=1, B=2 against B=3, C=4 records A as
  // removed, B as changed and C as added.
  auto ai = a->props.begin(), bi = b->props.begin();
  while (ai != a->props.end() || bi != b->props.end()) {
    if (bi == b->props.end() || (ai != a->props.end() && ai->first < bi->first)) {
      c.props.emplace(later_path, encode_prop((ai++)->first));
    } else if (ai == a->props.end() || bi->first < ai->first) {
      c.props.emplace(later_path, encode_prop((bi++)->first));
    } else {
      if (!(ai->second == bi->second)) c.props.emplace(later_path, encode_prop(ai->first));
      ++ai;
      ++bi;
    }
  }
}

// Whether the children present in both versions changed their relative order.
bool reordered(const std::vector<EntityId>& before, const std::vector<EntityId>& after) {
  if (before == after) return false;
  const std::unordered_set<EntityId> in_before(before.begin(), before.end()), in_after(after.begin(), after.end());
  std::vector<EntityId> a, b;
  // Keeping just the shared ids stops additions and removals from counting as a reorder: 1,2,3 to
  // 1,3 is none, while 1,2,3 to 3,1,4 compares 1,3 with 3,1 and is one.
  for (const EntityId& id : before) {
    if (in_after.contains(id)) a.push_back(id);
  }
  for (const EntityId& id : after) {
    if (in_before.contains(id)) b.push_back(id);
  }
  return a != b;
}

Changes changes(const SceneGraph& earlier, const SceneGraph& later) {
  Changes c;
  auto a = earlier.entities.begin(), b = later.entities.begin();
  while (a != earlier.entities.end() || b != later.entities.end()) {
    // The side with the smaller id steps alone, its entity having no partner; equal ids step
    // together, so compare_entity never gets two nulls.
    if (b == later.entities.end() || (a != earlier.entities.end() && a->first < b->first)) {
      compare_entity(earlier, later, &(a++)->second, nullptr, c);
    } else if (a == earlier.entities.end() || b->first < a->first) {
      compare_entity(earlier, later, nullptr, &(b++)->second, c);
    } else {
      compare_entity(earlier, later, &(a++)->second, &(b++)->second, c);
    }
  }
  if (reordered(earlier.top, later.top)) {
    c.paths.insert("");
    c.entity_paths.insert("");
  }
  for (const auto& [parent, kids] : later.child_lists) {
    // A parent absent from the earlier graph has no former order to compare.
    if (!earlier.contains(parent) || !reordered(earlier.children(parent), kids)) continue;
    std::string p = path_of(later, parent);
    c.paths.insert(p);
    c.entity_paths.insert(std::move(p));
  }
  return c;
}

// The paths that lie inside no other, in segment order.
std::vector<std::string> outermost(const std::set<std::string>& paths) {
  std::vector<std::string> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end(), segment_less);
  std::vector<std::string> kept;
  for (std::string& p : sorted) {
    // Checking the last kept path is enough because segment order puts a path directly before
    // everything inside it. Byte order would give A, A-B, A/B, and A/B would then be compared with
    // A-B and wrongly kept.
    if (kept.empty() || !lies_inside(p, kept.back())) kept.push_back(std::move(p));
  }
  return kept;
}

std::string target(std::string_view file, std::string_view path) {
  return path.empty() ? std::string(file) : std::string(file) + "#" + std::string(path);
}

}  // namespace

bool segment_less(std::string_view a, std::string_view b) {
  while (true) {
    const std::size_t sa = a.find('/'), sb = b.find('/');
    const std::string_view x = a.substr(0, sa), y = b.substr(0, sb);
    if (x != y) return x < y;
    if (sa == std::string_view::npos || sb == std::string_view::npos) {
      // One path has run out of segments: the shorter comes first, and equal paths give false, as
      // std::sort requires.
      return sa == std::string_view::npos && sb != std::string_view::npos;
    }
    a.remove_prefix(sa + 1);
    b.remove_prefix(sb + 1);
  }
}

bool lies_inside(std::string_view inner, std::string_view outer) {
  // The slash test keeps AB from counting as inside A. A path is not inside itself.
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

std::vector<std::string> changed_paths(const SceneGraph& earlier, const SceneGraph& later) {
  Changes c = changes(earlier, later);
  // Handled before outermost(), since lies_inside finds no ordinary path inside the empty one and
  // the others would stay in the list.
  if (c.paths.contains("")) return {""};
  return outermost(c.paths);
}

std::vector<std::string> lock_targets(std::string_view file, const SceneGraph& earlier, const SceneGraph& later) {
  std::vector<std::string> out;
  for (const std::string& p : changed_paths(earlier, later)) out.push_back(target(file, p));
  return out;
}

std::vector<std::string> modified_targets(std::string_view file, const SceneGraph& earlier,
                                          const SceneGraph& later) {
  Changes c = changes(earlier, later);
  if (c.entity_paths.contains("")) return {std::string(file)};
  const std::vector<std::string> kept = outermost(c.entity_paths);
  std::vector<std::string> out;
  for (const std::string& p : kept) out.push_back(target(file, p));
  for (const auto& [path, prop] : c.props) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      // Equality is tested too: an entity with both a changed property and reordered children is
      // itself kept, and its property target would be redundant.
      return path == k || lies_inside(path, k);
    });
    if (!covered) out.push_back(target(file, path) + "#" + prop);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarnel::scene::graph
