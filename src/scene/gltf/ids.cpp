/*
 * Gives each entry of a list an id built from its unique name or, failing that, from a hash of the
 * content that anchors it. Lists have to be handled in their fixed order, since an anchor replaces
 * references with ids already given to earlier lists. The final id of an entry thus depends on the
 * ids of the entries it refers to. A shorter label for people is derived from the same name or id.
 */
#include "scene/gltf/ids.h"

#include <map>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::scene::gltf {

namespace {

const std::string* entry_name(const graph::Props& props) {
  const graph::PropValue* v = props.find("name");
  return v ? v->if_text() : nullptr;
}

}  // namespace

bool in_anchor(std::size_t list, std::string_view prop) {
  switch (list) {
    case kBuffers:
      return prop == "uri";
    case kBufferViews:
    case kAccessors:
    case kImages:
    case kSamplers:
    case kTextures:
      return true;
    case kNodes:
      // Meshes and cameras come before nodes and have ids by now. Skins come later and children
      // are nodes themselves, so those references would still hold places, which shift when
      // entries move.
      return prop == "mesh" || prop == "camera";
    default:
      return false;
  }
}

namespace {

void put_text(platform::Bytes& out, std::string_view text) {
  // The length in front keeps neighbours apart: "ab" then "c" gives other bytes than "a" then
  // "bc".
  platform::le::append64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

platform::Bytes anchor(const std::string* name, const graph::Props& props, std::size_t list,
                       const IdTable& ids_so_far) {
  platform::Bytes out;
  if (name) put_text(out, *name);
  out.push_back(0xFF);
  for (const auto& [prop, value] : props) {
    if (!in_anchor(list, prop)) continue;
    put_text(out, prop);
    graph::PropValue resolved = value;
    // Works on a copy, so the entry keeps its temporary references for later resolving.
    resolve_refs(resolved, ids_so_far);
    resolved.encode(out);
  }
  return out;
}

std::vector<graph::EntityId> assign_ids(std::size_t list, std::span<const graph::Props> entries,
                                        const IdTable& ids_so_far) {
  std::map<std::string_view, std::size_t> name_counts;
  for (const graph::Props& props : entries) {
    // Counted before any id is given, so the first of two equal names also takes the hash form.
    if (const std::string* name = entry_name(props)) ++name_counts[*name];
  }
  const std::string class_name(list_class(list));
  std::map<std::string, std::size_t> seen_hashes;
  std::vector<graph::EntityId> ids;
  ids.reserve(entries.size());
  for (const graph::Props& props : entries) {
    const std::string* name = entry_name(props);
    if (name && name_counts[*name] == 1) {
      ids.emplace_back(class_name + ":" + *name);
      continue;
    }
    const auto bytes = anchor(name, props, list, ids_so_far);
    const std::string h = cas::Hash32(cas::blake3::hash(bytes)).to_hex().substr(0, 24);
    // Equal anchors get 0, 1, 2 in list order, which keeps their ids distinct.
    const std::size_t n = seen_hashes[h]++;
    ids.emplace_back(class_name + "~" + h + "~" + std::to_string(n));
  }
  return ids;
}

std::string display_name(const graph::Props& props, const graph::EntityId& id, std::string_view class_name) {
  if (const std::string* name = entry_name(props); name && !name->empty()) return *name;
  const std::string_view text = id.text();
  const std::size_t first = text.find('~');
  if (first != std::string_view::npos) {
    const std::size_t second = text.find('~', first + 1);
    // Exactly two tildes mark a hash id: "mesh~0123456789abcdef01234567~1" shows as
    // "mesh~01234567~1".
    if (second != std::string_view::npos && text.find('~', second + 1) == std::string_view::npos) {
      const std::string_view h = text.substr(first + 1, second - first - 1);
      return std::string(text.substr(0, first)) + "~" + std::string(h.substr(0, 8)) + "~" +
             std::string(text.substr(second + 1));
    }
  }
  return std::string(class_name);
}

}  // namespace tarnel::scene::gltf
