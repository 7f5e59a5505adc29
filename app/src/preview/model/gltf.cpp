/*
 * Flattens a glTF document into one list of placed triangles. gltf() opens the container, parses
 * the JSON and loads the buffers, which must come before the walk because accessor() reads from
 * them. walk() multiplies matrices down the node tree and hands each primitive to add_part(),
 * which appends vertices and triangles to the model. The shared Gltf state carries the budget:
 * once charge() finds it passed, ok stays false and gltf() drops the whole model, whereas a
 * primitive that merely cannot be read is skipped.
 */
#include "app/preview/model/gltf.h"

#include <algorithm>
#include <cmath>

#include "app/preview/model/gltf_json.h"
#include "app/preview/model/gltf_state.h"

namespace tarnel::app::preview::model {
namespace gltf_reader {
namespace {

constexpr std::size_t kTriangles = 4, kStrip = 5, kFan = 6;

// A node's own placement: its "matrix" when that holds sixteen numbers,
// else translation, rotation and scale. The quaternion is used as written,
// without normalising, as engines that read these files do.
Matrix local_matrix(const Json& node) {
  std::vector<double> numbers;
  for (const Json& e : gltf_json::elements(node, "matrix")) {
    if (auto v = gltf_json::number(e)) numbers.push_back(*v);
  }
  // Entries that are not numbers were left out above, so one bad entry among sixteen leads to the
  // fallback. The file's column order is that of Matrix, so the numbers are copied straight.
  if (numbers.size() == 16) {
    Matrix m;
    std::copy(numbers.begin(), numbers.end(), m.begin());
    return m;
  }
  const Matrix t = translation(gltf_json::triple(node, "translation").value_or(Point{0, 0, 0}));
  const Matrix s = scaling(gltf_json::triple(node, "scale").value_or(Point{1, 1, 1}));
  Matrix r = kIdentity;
  std::vector<double> q;
  for (const Json& e : gltf_json::elements(node, "rotation")) {
    if (auto v = gltf_json::number(e)) q.push_back(*v);
  }
  if (q.size() == 4) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Written column by column. For a quarter turn about z, q is about (0, 0, 0.707, 0.707) and
    // the first column becomes (0, 1, 0): x turns to y.
    r = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
         0,                       0,                       0,                       1};
  }
  // Scale acts first, then rotation, then translation: with scale 2 and translation 10, x = 3
  // lands on 16.
  return after(after(t, r), s);
}

std::uint32_t clamped_index(double v) {
  // Written as a negation so that NaN gives 0 too. The limits come before the cast because
  // converting a double outside the range is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return std::uint32_t(v);
}

void add_triangles(Model& model, std::size_t mode, const std::vector<std::uint32_t>& list) {
  if (mode == kTriangles) {
    for (std::size_t i = 0; i + 2 < list.size(); i += 3) model.triangles.push_back({list[i], list[i + 1], list[i + 2]});
  } else if (mode == kStrip) {
    for (std::size_t k = 0; k + 2 < list.size(); ++k) {
      if (k % 2 == 0) {
        model.triangles.push_back({list[k], list[k + 1], list[k + 2]});
      } else {
        // Each odd triangle swaps its first two corners to keep the winding: 0, 1, 2, 3 gives (0,
        // 1, 2) and (2, 1, 3).
        model.triangles.push_back({list[k + 1], list[k], list[k + 2]});
      }
    }
  } else {
    fan(model.triangles, list);
  }
}

}  // namespace

void Gltf::charge(std::uint64_t units) {
  // A negative budget counts as 0; cast as it is, it would become a huge allowance. Spending
  // exactly what is left is allowed.
  if (units > std::uint64_t(std::max<std::int64_t>(budget, 0))) {
    ok = false;
    budget = 0;
    return;
  }
  budget -= std::int64_t(units);
}

const Json* Gltf::item(std::string_view list, std::size_t at) const {
  return gltf_json::element(root, list, at);
}

void Gltf::add_part(Model& model, const Json& primitive, const Matrix& placed) {
  // Charged before any test, so primitives that draw nothing cost work as well.
  charge(kPrimitiveCost);
  if (!ok) return;
  const std::size_t mode = gltf_json::index(primitive, "mode").value_or(kTriangles);
  if (mode != kTriangles && mode != kStrip && mode != kFan) return;
  if (model.over_limits()) return;
  const Json* attributes = primitive.get("attributes");
  const auto position = attributes ? gltf_json::index(*attributes, "POSITION") : std::nullopt;
  if (!position) return;
  const auto positions = accessor(*position, 3);
  if (!positions) return;
  const std::size_t base = model.vertices.size();
  const std::size_t n = positions->size() / 3;

  std::vector<std::uint32_t> list;
  if (const auto indices = gltf_json::index(primitive, "indices")) {
    const auto values = accessor(*indices, 1);
    // Returns before the model is touched, so a primitive with unreadable indices leaves no stray
    // vertices behind.
    if (!values) return;
    list.reserve(values->size());
    for (double v : *values) {
      const std::uint32_t i = clamped_index(v);
      // Indices count from the primitive's own first vertex, so base shifts them: with 100
      // vertices present, 2 becomes 102. One without a vertex is left out, so no triangle refers
      // past the list.
      if (i < n) list.push_back(std::uint32_t(base + i));
    }
  } else {
    list.resize(n);
    for (std::size_t i = 0; i < n; ++i) list[i] = std::uint32_t(base + i);
  }
  model.vertices.reserve(base + n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = &(*positions)[3 * i];
    model.vertices.push_back(place(placed, {p[0], p[1], p[2]}));
  }
  add_triangles(model, mode, list);
}

void Gltf::walk(Model& model, std::size_t node_index, const Matrix& parent, std::size_t depth,
                std::vector<bool>& drawn) {
  if (depth > kMaxDepth) return;
  const Json* node = item("nodes", node_index);
  // item() must come first: drawn has one entry for each node, so a missing node has no flag to
  // test.
  if (!node || drawn[node_index]) return;
  // Set before the children are visited, which ends cycles. A node named by two parents is drawn
  // once, under the one reached first.
  drawn[node_index] = true;
  const Matrix placed = after(parent, local_matrix(*node));
  if (const auto mesh_index = gltf_json::index(*node, "mesh")) {
    if (const Json* mesh = item("meshes", *mesh_index)) {
      for (const Json& primitive : gltf_json::elements(*mesh, "primitives")) add_part(model, primitive, placed);
    }
  }
  // Stands between the node's own primitives and its children, whose triangles are not added yet
  // and go to their own spots.
  if (any_spots) model.assign(node_spots[node_index]);
  for (const Json& child : gltf_json::elements(*node, "children")) {
    if (const auto c = gltf_json::as_reference(child)) walk(model, *c, placed, depth + 1, drawn);
  }
}

namespace {

std::vector<std::size_t> roots_to_draw(const Gltf& state) {
  std::vector<std::size_t> roots;
  const std::size_t scene_index = gltf_json::index(state.root, "scene").value_or(0);
  if (const Json* scene = state.item("scenes", scene_index)) {
    if (const Json* nodes = scene->get("nodes"); nodes && nodes->if_array()) {
      for (const Json& e : *nodes->if_array()) {
        if (auto r = gltf_json::as_reference(e)) roots.push_back(*r);
      }
      // A scene with a node list is final, even when the list is empty and nothing gets drawn.
      return roots;
    }
  }
  // Without a usable scene, the roots are the nodes that no node names as a child: if 0 holds 1
  // and 2 stands alone, they are 0 and 2.
  const auto& nodes = gltf_json::elements(state.root, "nodes");
  std::vector<bool> held(nodes.size(), false);
  for (const Json& node : nodes) {
    for (const Json& e : gltf_json::elements(node, "children")) {
      if (auto c = gltf_json::as_reference(e); c && *c < held.size()) held[*c] = true;
    }
  }
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!held[n]) roots.push_back(n);
  }
  return roots;
}

}  // namespace
}  // namespace gltf_reader

std::optional<Model> gltf(std::span<const std::uint8_t> bytes, const Fetch& fetch, bool with_spots) {
  using namespace gltf_reader;
  auto container = open_container(bytes);
  if (!container) return std::nullopt;
  auto root = Json::parse(container->json);
  if (!root) return std::nullopt;
  Gltf state;
  state.root = std::move(*root);
  if (!load_buffers(state, std::move(container->bin), fetch)) return std::nullopt;
  // Must run before the walk, which reads any_spots and node_spots.
  if (with_spots) gltf_spots(state);

  Model model;
  std::vector<bool> drawn(gltf_json::elements(state.root, "nodes").size(), false);
  for (std::size_t r : roots_to_draw(state)) state.walk(model, r, kIdentity, 0, drawn);
  // After a failed charge the walk still goes on, with add_part() returning at once, so the
  // partial model is dropped here.
  if (!state.ok) return std::nullopt;
  return model;
}

}  // namespace tarnel::app::preview::model
