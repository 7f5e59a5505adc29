#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

void Model::assign(const std::optional<marks::Spot>& spot) {
  if (spot_of.size() > triangles.size()) spot_of.resize(triangles.size());
  std::uint32_t index = kNoSpot;
  if (spot) {
    // Past 2^32 - 1 spots an index could not be told from kNoSpot; such a
    // model is far beyond the triangle limit anyway.
    if (spots.size() < kNoSpot) index = static_cast<std::uint32_t>(spots.size());
    spots.push_back(*spot);
  }
  spot_of.resize(triangles.size(), index);
}

}  // namespace tarnel::app::preview::model
