// Making a Document carry a new scene (a merged one, or one whose clashes a
// user settled): notes follow the things by id, and what the scene needs
// that the document lacks is taken from the other versions of the file.

#include <set>

#include "scene/roblox/document.h"
#include "scene/roblox/xml_text.h"

namespace tarnel::scene::roblox {

namespace {

using graph::EntityId;
using graph::PropValue;

// The shared-string key a value names, in the document's form. Binary
// values carry the 16-byte hash; XML values the md5 text, which names the
// entry of a NetAssetRef as it does that of a SharedString.
std::optional<Bytes> shared_key(const PropValue& value, Form form) {
  const std::string_view name = value.named_name();
  if (name != "SharedString" && name != "NetAssetRef") return std::nullopt;
  const auto* named = value.if_named();
  if (named->values.empty()) return std::nullopt;
  if (form == Form::Binary) {
    const auto* bytes = named->name == "SharedString" ? named->values[0].if_bytes() : nullptr;
    if (!bytes) return std::nullopt;
    return bytes->bytes;
  }
  const auto* text = named->name == "SharedString" || named->name == "NetAssetRef" ? named->values[0].if_text() : nullptr;
  if (!text) return std::nullopt;
  const std::string_view key = xml::trim(*text);
  return Bytes(key.begin(), key.end());
}

const SharedEntry* find_entry(const Document& doc, const Bytes& key) {
  for (const SharedEntry& e : doc.shared) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace

SceneResult<void> Document::apply(graph::SceneGraph merged, std::span<const Document* const> others) {
  // The scene's entities and the notes both stand in id order: one walk
  // along the two finds the notes that stay, and they move over whole,
  // where a search each would cost most of this step.
  Notes moved;
  moved.reserve(merged.entities.size());
  auto own = notes.begin();
  for (const auto& [id, entity] : merged.entities) {
    while (own != notes.end() && own->first < id) ++own;
    if (own != notes.end() && own->first == id) {
      moved.append(id, std::move(own->second));
      ++own;
      continue;
    }
    for (const Document* other : others) {
      if (const Note* note = roblox_note_of(*other, id)) {
        Note copy = *note;
        // Placed after the things of its class that kept their order.
        copy.order.reset();
        moved.append(id, std::move(copy));
        break;
      }
    }
  }
  notes = std::move(moved);
  graph = std::move(merged);

  std::set<Bytes> keys;
  for (const SharedEntry& e : shared) keys.insert(e.key);
  std::vector<Bytes> missing;
  for (const auto& [id, entity] : graph.entities) {
    for (const auto& [name, value] : entity.props) {
      auto key = shared_key(value, form);
      if (key && keys.insert(*key).second) missing.push_back(std::move(*key));
    }
  }
  for (const Bytes& key : missing) {
    const SharedEntry* found = nullptr;
    for (const Document* other : others) {
      if ((found = find_entry(*other, key))) break;
    }
    if (found) {
      shared.push_back(*found);
    } else if (form == Form::Binary) {
      return std::unexpected(SceneError::not_yet("a shared string that none of the files holds"));
    }
  }
  return {};
}

}  // namespace tarnel::scene::roblox
