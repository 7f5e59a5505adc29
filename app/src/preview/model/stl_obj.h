#pragma once
// The two simplest model formats: STL (binary or text, taken to be Z-up,
// every facet with three vertices of its own) and OBJ (text, Y-up). Only
// positions and faces are read.

#include <cstdint>
#include <optional>
#include <span>

#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

std::optional<Model> stl(std::span<const std::uint8_t> bytes);
std::optional<Model> obj(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::app::preview::model
