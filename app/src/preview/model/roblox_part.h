#pragma once
// Roblox places are previewed as simple solids: one Part per drawn
// instance, drawn as a block, ball, cylinder, wedge or corner wedge of its
// size, turned and moved by its coordinate frame, in its own colour.

#include <array>
#include <cstdint>
#include <optional>

#include "app/preview/marks/spot.h"
#include "app/preview/model/model.h"

namespace tarnel::app::preview::model::roblox {

enum Shape : std::uint8_t { Ball = 0, Block = 1, Cylinder = 2, Wedge = 3, CornerWedge = 4 };
inline constexpr std::uint8_t kNotDrawn = 255;

inline constexpr Colour kDefaultColour = {163, 162, 165};

struct Part {
  std::array<float, 3> position{};
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
  std::array<float, 3> size{};                               // full extents along the part's axes
  Colour colour = kDefaultColour;
  std::uint8_t shape = Block;
  std::optional<marks::Spot> spot;  // absent without marks, or for an instance with none
};

// The solid an instance of `class_name` is drawn as, from its shape value;
// kNotDrawn for classes that are not drawn. Meshes, solid-modelling results
// and trusses are drawn as blocks of their size.
std::uint8_t shape_of(std::string_view class_name, std::optional<std::uint32_t> shape);

// Appends one part's triangles, one colour per triangle and, with spots,
// the part's spot on each of them.
void add(Model& model, const Part& part, bool with_spots);

}  // namespace tarnel::app::preview::model::roblox
