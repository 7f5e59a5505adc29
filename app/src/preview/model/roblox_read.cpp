#include "app/preview/model/roblox_read.h"

#include <cstring>

#include "app/preview/model/roblox_part.h"

namespace tarnel::app::preview::model::roblox {

// Both forms end here: every part added in order, the limits checked after
// each so that a huge place stops early.
std::optional<Model> finish(const std::vector<Part>& parts, bool with_spots) {
  if (parts.empty()) return std::nullopt;
  Model model;
  for (const Part& part : parts) {
    add(model, part, with_spots);
    if (model.over_limits()) return std::nullopt;
  }
  model.part_count = parts.size();
  model.z_up = false;
  return model;
}

std::optional<Model> read(std::span<const std::uint8_t> bytes, bool with_spots) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "<roblox!", 8) == 0) return binary(bytes, with_spots);
  return xml(bytes, with_spots);
}

}  // namespace tarnel::app::preview::model::roblox
