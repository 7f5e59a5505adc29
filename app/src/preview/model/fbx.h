#pragma once
// The FBX reader of model previews, for the binary and the text form: every
// geometry placed by the Model nodes it is connected to, and whether the
// file's up axis is Z. Only vertex positions and polygon indices are
// decoded; every other array is stepped over.
//
// Nothing for a file that is neither form, has no objects or drawable
// geometry, or passes its budgets: 48,000,000 numbers, 72,000,000 units of
// geometry work.

#include <cstdint>
#include <optional>
#include <span>

#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

std::optional<Model> fbx(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::app::preview::model
