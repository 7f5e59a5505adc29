#pragma once
// The glTF 2.0 reader of model previews, for JSON text (.gltf) and the
// binary container (.glb) alike: every triangle of the default scene placed
// by its nodes' matrices. Materials, normals, skins, morph targets, cameras
// and animations are not read.
//
// Nothing when the document cannot be read or passes its budgets: 72,000,000
// units of accessor work, 512 MiB of buffers.

#include <cstdint>
#include <optional>
#include <span>

#include "app/preview/model/fetch.h"
#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

// With `with_spots`, every node gets the spot by which marks address it
// (see gltf_spots.h) and its triangles belong to it.
std::optional<Model> gltf(std::span<const std::uint8_t> bytes, const Fetch& fetch, bool with_spots);

}  // namespace tarnel::app::preview::model
