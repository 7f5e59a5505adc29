/*
 * Parses binary or text FBX into one kind of record tree and builds a single triangle model from
 * it. The Model records are collected first, then the connections give them parents and tell which
 * geometry each one uses; only after that can geometry be drawn, once per user, through the chain
 * of parents. Vertices keep the file's axes, and z_up tells the renderer how to turn them.
 */
#include "app/preview/model/fbx.h"

#include <cmath>
#include <map>

#include "app/preview/model/fbx_record.h"
#include "app/preview/model/geometry.h"

namespace tarnel::app::preview::model {
namespace fbx_reader {

// Integers and doubles both count, so callers need not care which of the two a file used for a
// number.
std::optional<double> Value::number() const {
  if (const auto* i = std::get_if<std::int64_t>(&held)) return double(*i);
  if (const auto* d = std::get_if<double>(&held)) return *d;
  return std::nullopt;
}

// The first match wins. The pointer leads into `children` and lasts only as long as that vector is
// unchanged.
const Record* Record::child(std::string_view child_name) const {
  for (const Record& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

// Names the two arrays that draw_geometry takes: coordinates as Floats and polygon corners as
// Ints.
NodeWant want_of(std::string_view name) {
  if (name == "Vertices") return NodeWant::Floats;
  if (name == "PolygonVertexIndex") return NodeWant::Ints;
  return NodeWant::None;
}

namespace {

constexpr std::size_t kMaxParentSteps = 256;
constexpr std::uint64_t kGeometryWork = 72'000'000;
constexpr std::uint64_t kDrawingCost = 64;
constexpr double kRadiansPerDegree = 0.017453292519943295;

const Record* top(const std::vector<Record>& nodes, std::string_view name) {
  for (const Record& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// The Properties70 entry of that name: its first three numbers after the
// type words, or the default three times.
Point fbx_property(const Record& node, std::string_view name, double fallback) {
  const Point defaults = {fallback, fallback, fallback};
  const Record* properties = node.child("Properties70");
  if (!properties) return defaults;
  for (const Record& entry : properties->children) {
    if (entry.values.empty() || !entry.values[0].text() || *entry.values[0].text() != name) continue;
    Point found{};
    std::size_t count = 0;
    // Values 0 to 3 are the name and the type words. Anything later that is not a number is
    // skipped.
    for (std::size_t i = 4; i < entry.values.size() && count < 3; ++i) {
      if (auto v = entry.values[i].number()) found[count++] = *v;
    }
    // The first entry of that name decides, even when it is incomplete; fewer than three numbers
    // give the defaults, not a half-filled point.
    return count == 3 ? found : defaults;
  }
  return defaults;
}

// Rz·Ry·Rx of angles in degrees: X turns first, then Y, then Z.
Matrix euler(const Point& degrees) {
  const double x = degrees[0] * kRadiansPerDegree, y = degrees[1] * kRadiansPerDegree,
               z = degrees[2] * kRadiansPerDegree;
  const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z),
               sz = std::sin(z);
  const Matrix rx = {1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1};
  const Matrix ry = {cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1};
  const Matrix rz = {cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return after(rz, after(ry, rx));
}

// `local` also moves everything below the part, while `geometric` moves just the geometry attached
// to it and is not inherited.
struct Part {
  std::optional<std::int64_t> parent;
  Matrix local = kIdentity;
  Matrix geometric = kIdentity;
};

// Rotation pivots, offsets, post-rotation and the rotation order are not
// used: a preview needs the shape, and most files leave them at rest.
Part part_of(const Record& model) {
  Part part;
  // Applied from the innermost outwards: scaling, then the local rotation, the pre-rotation and
  // last the translation. Another order would let the scaling stretch the translation.
  part.local = after(after(after(translation(fbx_property(model, "Lcl Translation", 0)),
                                 euler(fbx_property(model, "PreRotation", 0))),
                           euler(fbx_property(model, "Lcl Rotation", 0))),
                     scaling(fbx_property(model, "Lcl Scaling", 1)));
  part.geometric = after(after(translation(fbx_property(model, "GeometricTranslation", 0)),
                               euler(fbx_property(model, "GeometricRotation", 0))),
                         scaling(fbx_property(model, "GeometricScaling", 1)));
  return part;
}

struct Scene {
  std::map<std::int64_t, Part> parts;
  std::map<std::int64_t, std::vector<std::int64_t>> users;  // geometry id -> Model ids
};

// The id is a record's first value; a record without an integer there cannot be linked to
// anything.
std::optional<std::int64_t> id_of(const Record& node) {
  if (node.values.empty() || !node.values[0].int_value()) return std::nullopt;
  return *node.values[0].int_value();
}

// Takes two passes, because a link's child can be told to be a Model or a geometry only when all
// Models are known.
Scene scene_of(const Record& objects, const Record* connections) {
  Scene scene;
  for (const Record& node : objects.children) {
    if (node.name != "Model") continue;
    // Of several Models with the same id, the first is kept.
    if (auto id = id_of(node); id && !scene.parts.contains(*id)) scene.parts.emplace(*id, part_of(node));
  }
  if (!connections) return scene;
  for (const Record& link : connections->children) {
    const auto& v = link.values;
    if (v.size() <= 2 || !v[0].text() || *v[0].text() != "OO" || !v[1].int_value() || !v[2].int_value()) continue;
    const std::int64_t child = *v[1].int_value(), parent = *v[2].int_value();
    // A link to something that is not a known Model is dropped, so a Model linked only there
    // becomes a root. This also guarantees that every id in `users` has a part.
    if (!scene.parts.contains(parent)) continue;
    if (auto part = scene.parts.find(child); part != scene.parts.end()) {
      // With several parents the last link wins, whereas a geometry collects all its users.
      part->second.parent = parent;
    } else {
      scene.users[child].push_back(parent);
    }
  }
  return scene;
}

Matrix placement(const Scene& scene, std::int64_t user) {
  Matrix m = kIdentity;
  std::optional<std::int64_t> at = user;
  // A loop of parents applies at most this many placements and still draws.
  for (std::size_t step = 0; step < kMaxParentSteps && at; ++step) {
    const auto part = scene.parts.find(*at);
    if (part == scene.parts.end()) break;
    // Walks upwards, applying each parent after what is below it: with a local shift of 1 under a
    // parent that scales by 2, the origin lands at 2.
    m = after(part->second.local, m);
    at = part->second.parent;
  }
  // The geometric transform comes first on the points, before any placement. The lookup cannot
  // fail, since users are known parts.
  return after(m, scene.parts.at(user).geometric);
}

void add_polygons(Model& model, const Ints& corners, std::size_t base, std::size_t n) {
  std::vector<std::uint32_t> polygon;
  // With corners 0, 1, 2, -4 the last one stands for 3 and closes a quad. Corners left after the
  // last negative index form no polygon.
  for (std::int64_t v : corners) {
    // A negative index closes its polygon and stands for -v - 1.
    const std::uint64_t k = v >= 0 ? std::uint64_t(v) : ~std::uint64_t(v);
    // An index past this geometry's points is left out, while the polygon's other corners stay.
    // Adding `base` shifts the rest to where this drawing's vertices begin.
    if (k < n) polygon.push_back(std::uint32_t(base + k));
    if (v < 0) {
      fan(model.triangles, polygon);
      polygon.clear();
    }
  }
}

// Draws one geometry node once per Model using it; false once the
// geometry work is spent.
bool draw_geometry(Model& model, const Record& g, const Scene& scene, std::uint64_t& work) {
  const Record* vertices = g.child("Vertices");
  const Record* polygons = g.child("PolygonVertexIndex");
  // Geometry without usable arrays is passed over and does not fail the file.
  if (!vertices || !polygons || vertices->values.empty() || polygons->values.empty()) return true;
  const Floats* points = vertices->values[0].floats();
  const Ints* corners = polygons->values[0].ints();
  if (!points || !corners) return true;

  std::vector<std::optional<std::int64_t>> drawings;
  const auto id = id_of(g);
  if (auto users = id ? scene.users.find(*id) : scene.users.end(); users != scene.users.end()) {
    drawings.assign(users->second.begin(), users->second.end());
  } else {
    // Geometry that no Model uses is still drawn once, at the origin without any transform.
    drawings.push_back(std::nullopt);
  }
  // The fixed part makes tiny geometries with very many users use up the work too. A cube of 8
  // points and 6 quads costs 24 + 24 + 64 = 112.
  const std::uint64_t cost = points->size() + corners->size() + kDrawingCost;
  // One or two coordinates after the last full triple are ignored.
  const std::size_t n = points->size() / 3;
  for (const auto& user : drawings) {
    // Reaching the model's limits ends the drawings without an error here, while running out of
    // work gives up the whole file.
    if (model.over_limits()) break;
    if (work < cost) return false;
    work -= cost;
    const Matrix m = user ? placement(scene, *user) : kIdentity;
    const std::size_t base = model.vertices.size();
    model.vertices.reserve(base + n);
    for (std::size_t i = 0; i < n; ++i) {
      model.vertices.push_back(place(m, {(*points)[3 * i], (*points)[3 * i + 1], (*points)[3 * i + 2]}));
    }
    add_polygons(model, *corners, base, n);
  }
  return true;
}

bool is_z_up(const std::vector<Record>& nodes) {
  const Record* settings = top(nodes, "GlobalSettings");
  const Record* properties = settings ? settings->child("Properties70") : nullptr;
  if (!properties) return false;
  for (const Record& entry : properties->children) {
    if (entry.values.empty() || !entry.values[0].text() || *entry.values[0].text() != "UpAxis") continue;
    for (std::size_t i = 4; i < entry.values.size(); ++i) {
      // Axes count from X as 0, so 2 is Z. Any other value, or no entry, is treated as Y up.
      if (auto v = entry.values[i].number()) return *v == 2;
    }
    return false;
  }
  return false;
}

}  // namespace
}  // namespace fbx_reader

std::optional<Model> fbx(std::span<const std::uint8_t> bytes) {
  using namespace fbx_reader;
  std::vector<Record> nodes;
  if (is_binary(bytes)) {
    auto read = read_binary(bytes);
    if (!read) return std::nullopt;
    nodes = std::move(*read);
  } else {
    nodes = read_text(bytes);
  }
  const Record* objects = top(nodes, "Objects");
  // Without an Objects record there is nothing to draw from; with one but no geometry, the result
  // is an empty model.
  if (!objects) return std::nullopt;
  const Scene scene = scene_of(*objects, top(nodes, "Connections"));
  Model model;
  // Shared by all geometries of the file, so many small ones are bounded just as one large one is.
  std::uint64_t work = kGeometryWork;
  for (const Record& g : objects->children) {
    // A Model record may hold vertices itself, and then it is drawn like a geometry.
    if (g.name != "Geometry" && !(g.name == "Model" && g.child("Vertices"))) continue;
    if (!draw_geometry(model, g, scene, work)) return std::nullopt;
  }
  model.z_up = is_z_up(nodes);
  return model;
}

}  // namespace tarnel::app::preview::model
