// Reads any bytes as a Unity scene or prefab. What parses must write back
// byte for byte, and what outlines must merge with itself through the whole
// combine into its own bytes. Then three edited versions of it must merge
// without a crash or a throw, and a merged file that is neither side's
// bytes must outline.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "scene/unity/format.h"
#include "scene/unity/merge.h"
#include "scene_versions.h"

using namespace tarnel::scene;
using unity::Member;
using unity::Node;

namespace {

std::string link(std::int64_t file_id) {
  return "{fileID: " + unity::file_id_text(file_id) + "}";
}

// A member list with one member changed, added or removed, as an editor
// saving the file would leave it.
void edit_members(Node::Map& fields, SceneChoices& choose) {
  const std::size_t at = choose.below(fields.size());
  switch (choose.below(4)) {
    case 0:
      if (!fields.empty()) fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case 1:
      fields.push_back(Member{"m_Fuzz" + std::to_string(choose.below(3)),
                              Node::scalar(std::to_string(choose.below(9)))});
      break;
    case 2:
      for (Member& m : fields) {
        if (m.name == "m_Name") m.node = Node::scalar("Fuzz" + std::to_string(choose.below(3)));
      }
      break;
    default:
      // A list of links, such as m_Children or m_Component, in another order.
      if (!fields.empty() && fields[at].node.if_list()) {
        Node::List items = *fields[at].node.if_list();
        std::reverse(items.begin(), items.end());
        fields[at].node = Node::list(std::move(items));
      }
      break;
  }
}

// A GameObject with a Transform under the Transform at `father`.
void add_child(unity::Document& doc, std::size_t father, std::int64_t id) {
  unity::Object& f = doc.objects[father];
  const Node::Map* fields = f.node.if_map();
  if (!fields || !unity::is_transform_class(f.class_id)) return;
  Node::Map changed = *fields;
  for (Member& m : changed) {
    if (m.name != "m_Children") continue;
    Node::List items = m.node.if_list() ? *m.node.if_list() : Node::List{};
    items.push_back(Node::scalar(link(id + 1)));
    m.node = Node::list(std::move(items));
  }
  const std::int64_t father_id = f.file_id;
  f.node = Node::map(std::move(changed));
  doc.objects.push_back(unity::Object{
      unity::kGameObject, id, false, "GameObject",
      Node::map({Member{"m_Component",
                        Node::list({Node::map({Member{"component", Node::scalar(link(id + 1))}})})},
                 Member{"m_Name", Node::scalar("Fuzz")}})});
  doc.objects.push_back(
      unity::Object{unity::kTransform, id + 1, false, "Transform",
                    Node::map({Member{"m_GameObject", Node::scalar(link(id))},
                               Member{"m_Children", Node::scalar("[]")},
                               Member{"m_Father", Node::scalar(link(father_id))}})});
}

void edit_once(unity::Document& doc, SceneChoices& choose, std::int64_t& next_id) {
  if (doc.objects.empty()) return;
  const std::size_t at = choose.below(doc.objects.size());
  switch (choose.below(4)) {
    case 0:
      doc.objects.erase(doc.objects.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case 1:
      add_child(doc, at, next_id += 2);
      break;
    case 2:
      std::swap(doc.objects[at], doc.objects[choose.below(doc.objects.size())]);
      break;
    default:
      if (const Node::Map* fields = doc.objects[at].node.if_map()) {
        Node::Map changed = *fields;
        edit_members(changed, choose);
        doc.objects[at].node = Node::map(std::move(changed));
      }
      break;
  }
}

std::optional<tarnel::platform::Bytes> version_of(unity::Document doc, SceneChoices& choose,
                                                  std::size_t most) {
  std::int64_t next_id = 7700000000;
  for (std::size_t n = choose.below(most + 1); n > 0; --n) edit_once(doc, choose, next_id);
  return doc.write();
}

bool outlines(const tarnel::platform::Bytes& bytes) {
  auto doc = unity::parse(bytes);
  return doc && unity::outline(*doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto doc = unity::parse(bytes);
  if (!doc) return 0;
  const tarnel::platform::Bytes same(bytes.begin(), bytes.end());
  if (doc->write() != same) std::abort();
  if (unity::outline(*doc)) {
    auto merged = unity::merge_documents(*doc, *doc, *doc);
    if (!merged || !merged->merged() || *merged->merged() != same) std::abort();
  }

  SceneChoices choose(bytes);
  merge_three_versions(*doc, choose, version_of, unity::parse, unity::merge, outlines);
  return 0;
}
