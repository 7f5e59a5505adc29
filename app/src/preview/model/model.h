#pragma once
// Model: the plain triangle record that every model reader fills and the
// renderer draws. Positions are in the model's own units, already placed by
// every transform the file has. `model::read` checks the invariants below
// before any model leaves it, whatever the reader did.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/preview/marks/spot.h"

namespace tarnel::app::preview::model {

using Vertex = std::array<float, 3>;
using Triangle = std::array<std::uint32_t, 3>;
using Colour = std::array<std::uint8_t, 3>;

// Bounds on one model (216 MB of vertices, 72 MB of triangles); readers stop
// as soon as one is passed rather than read on.
inline constexpr std::size_t kMaxVertices = 18'000'000;
inline constexpr std::size_t kMaxTriangles = 6'000'000;

// A `spot_of` entry for a triangle of no addressable part.
inline constexpr std::uint32_t kNoSpot = 0xFFFF'FFFF;

struct Model {
  std::optional<std::uint64_t> part_count;  // set only by readers that count parts
  std::vector<Vertex> vertices;
  std::vector<Triangle> triangles;          // winding does not matter
  std::vector<Colour> colours;              // empty, or one per triangle
  std::vector<std::uint32_t> spot_of;       // empty, or one index into `spots` per triangle
  std::vector<marks::Spot> spots;           // addressable parts, in the order met
  bool z_up = false;                        // +Z is up rather than +Y

  // Appends `spot` when there is one and gives every triangle added since
  // the last call its index (kNoSpot without a spot).
  void assign(const std::optional<marks::Spot>& spot);

  // Past a limit: a reader stops adding.
  bool over_limits() const {
    return vertices.size() > kMaxVertices || triangles.size() > kMaxTriangles;
  }
};

}  // namespace tarnel::app::preview::model
