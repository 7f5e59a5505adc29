// Reads any bytes as a .gltf or .glb. What parses must write back byte for
// byte, outline or fail cleanly, and merge with itself into a file that
// reads back as the same scene. Then three edited versions of it must merge
// without a crash or a throw, and a merged file that is neither side's
// bytes must read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "scene/gltf/merge.h"
#include "scene_versions.h"

using namespace tarnel::scene;
using tarnel::Json;

namespace {

Json index_json(std::size_t i) {
  return Json::number(std::to_string(i));
}

// One node changed, added, or holding its children in another order, as a
// tool saving the model would leave it.
void edit_once(Json& top, SceneChoices& choose) {
  if (!top.get("nodes")) top.set("nodes", Json::array());
  Json::Array* nodes = top.get("nodes")->if_array();
  if (!nodes) return;
  const std::size_t at = choose.below(nodes->size());
  Json* node = nodes->empty() ? nullptr : &(*nodes)[at];
  switch (choose.below(5)) {
    case 0:
      if (node) node->set("extras", Json::object({{"fuzz", index_json(choose.below(3))}}));
      break;
    case 1:
      if (node) node->set("name", Json::str("Fuzz" + std::to_string(choose.below(3))));
      break;
    case 2:
      if (node && node->if_object() && !node->if_object()->empty()) {
        Json::Object& members = *node->if_object();
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(choose.below(members.size())));
      }
      break;
    case 3: {
      const std::size_t added = nodes->size();
      const bool under = node != nullptr;
      nodes->push_back(Json::object({{"name", Json::str("Fuzz")}}));  // moves the nodes
      if (!under) break;
      Json& holder = (*nodes)[at];
      if (!holder.get("children")) holder.set("children", Json::array());
      if (Json::Array* kids = holder.get("children")->if_array())
        kids->push_back(index_json(added));
      break;
    }
    default:
      if (Json* kids = node ? node->get("children") : nullptr; kids && kids->if_array()) {
        std::reverse(kids->if_array()->begin(), kids->if_array()->end());
      }
      break;
  }
}

std::optional<gltf::Bytes> version_of(gltf::Document doc, SceneChoices& choose, std::size_t most) {
  for (std::size_t n = choose.below(most + 1); n > 0; --n) edit_once(doc.json, choose);
  return doc.write();
}

bool reads(const gltf::Bytes& bytes) {
  return gltf::read_graph(bytes).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto doc = gltf::parse(bytes);
  if (!doc) return 0;
  if (doc->write() != gltf::Bytes(bytes.begin(), bytes.end())) std::abort();
  auto graph = gltf::to_graph(*doc);
  if (!graph) return 0;
  auto merged = gltf::merge_documents(*doc, *doc, *doc);
  if (merged && merged->merged()) {
    auto again = gltf::read_graph(*merged->merged());
    if (!again || !(*again == *graph)) std::abort();
  }

  SceneChoices choose(bytes);
  merge_three_versions(*doc, choose, version_of, gltf::parse, gltf::merge, reads);
  return 0;
}
