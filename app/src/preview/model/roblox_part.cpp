#include "app/preview/model/roblox_part.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "app/preview/model/geometry.h"

namespace tarnel::app::preview::model::roblox {
namespace {

using Corner = std::array<float, 3>;
using Face = std::vector<std::uint32_t>;

struct Solid {
  std::vector<Corner> corners;
  std::vector<Face> faces;
};

// Angles as the float steps the drawn shapes have always used.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr std::uint32_t kCircle = 20;
constexpr std::uint32_t kBallCircles = 11;

// The smaller of two extents; a not-a-number one gives way to the other.
float smaller(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

Solid block(float hx, float hy, float hz) {
  return {{{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
           {-hx, -hy, hz}, {hx, -hy, hz}, {hx, hy, hz}, {-hx, hy, hz}},
          {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}}};
}

// The slope runs from the bottom edge at -Z up to the top edge at +Z.
Solid wedge(float hx, float hy, float hz) {
  return {{{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, -hy, hz}, {-hx, -hy, hz}, {-hx, hy, hz}, {hx, hy, hz}},
          {{0, 1, 2, 3}, {3, 2, 5, 4}, {0, 4, 5, 1}, {0, 3, 4}, {1, 5, 2}}};
}

Solid corner_wedge(float hx, float hy, float hz) {
  return {{{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, -hy, hz}, {-hx, -hy, hz}, {hx, hy, -hz}},
          {{0, 1, 2, 3}, {0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}}};
}

// Along the part's X axis.
Solid cylinder(float hx, float hy, float hz) {
  const float r = smaller(hy, hz);
  Solid s;
  for (std::uint32_t k = 0; k < kCircle; ++k) {
    const float a = (float(k) / float(kCircle)) * kTwoPi;
    s.corners.push_back({-hx, std::cos(a) * r, std::sin(a) * r});
    s.corners.push_back({hx, std::cos(a) * r, std::sin(a) * r});
  }
  for (std::uint32_t k = 0; k < kCircle; ++k) {
    const std::uint32_t next = (k + 1) % kCircle;
    s.faces.push_back({2 * k, 2 * next, 2 * next + 1, 2 * k + 1});
  }
  Face low, high;
  for (std::uint32_t k = 0; k < kCircle; ++k) {
    low.push_back(2 * k);
    high.push_back(2 * k + 1);
  }
  s.faces.push_back(low);
  s.faces.push_back(high);
  return s;
}

// The first and last circles collapse to the poles, where some triangles
// have no area; the renderer passes over them.
Solid ball(float hx, float hy, float hz) {
  const float r = smaller(smaller(hx, hy), hz);
  Solid s;
  for (std::uint32_t i = 0; i < kBallCircles; ++i) {
    const float t = (float(i) / 10.0f) * kPi;
    for (std::uint32_t j = 0; j < kCircle; ++j) {
      const float a = (float(j) / float(kCircle)) * kTwoPi;
      s.corners.push_back({std::cos(a) * std::sin(t) * r, std::cos(t) * r, std::sin(a) * std::sin(t) * r});
    }
  }
  for (std::uint32_t b = 0; b + 1 < kBallCircles; ++b) {
    for (std::uint32_t k = 0; k < kCircle; ++k) {
      const std::uint32_t next = (k + 1) % kCircle;
      s.faces.push_back({20 * b + k, 20 * b + next, 20 * b + 20 + next, 20 * b + 20 + k});
    }
  }
  return s;
}

Solid solid_of(const Part& part) {
  const float hx = part.size[0] * 0.5f, hy = part.size[1] * 0.5f, hz = part.size[2] * 0.5f;
  switch (part.shape) {
    case Ball: return ball(hx, hy, hz);
    case Cylinder: return cylinder(hx, hy, hz);
    case Wedge: return wedge(hx, hy, hz);
    case CornerWedge: return corner_wedge(hx, hy, hz);
    default: return block(hx, hy, hz);
  }
}

// In 32-bit floats, in the order ((R0 x + p) + R1 y) + R2 z, so that every
// preview of one file places its corners alike.
Vertex placed(const Part& part, const Corner& c) {
  Vertex w;
  for (int i = 0; i < 3; ++i) {
    const float* row = &part.rotation[3 * i];
    float v = row[0] * c[0] + part.position[i];
    v = v + row[1] * c[1];
    w[i] = v + row[2] * c[2];
  }
  return w;
}

}  // namespace

std::uint8_t shape_of(std::string_view class_name, std::optional<std::uint32_t> shape) {
  if (class_name == "Terrain" || class_name == "NegateOperation") return kNotDrawn;
  if (class_name == "MeshPart" || class_name == "PartOperation" || class_name == "UnionOperation" ||
      class_name == "IntersectOperation" || class_name == "TrussPart") {
    return Block;
  }
  if (class_name == "WedgePart") return Wedge;
  if (class_name == "CornerWedgePart") return CornerWedge;
  if (shape && *shape < 5) return std::uint8_t(*shape);
  return Block;
}

void add(Model& model, const Part& part, bool with_spots) {
  const Solid solid = solid_of(part);
  const auto base = std::uint32_t(model.vertices.size());
  for (const Corner& c : solid.corners) model.vertices.push_back(placed(part, c));
  std::vector<std::uint32_t> corners;
  for (const Face& face : solid.faces) {
    corners.clear();
    for (std::uint32_t f : face) corners.push_back(base + f);
    fan(model.triangles, corners);
  }
  model.colours.resize(model.triangles.size(), part.colour);
  if (with_spots) model.assign(part.spot);
}

}  // namespace tarnel::app::preview::model::roblox
