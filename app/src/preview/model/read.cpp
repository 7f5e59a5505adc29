/*
 * Chooses a reader from the extension, runs it, and lets the result out only if its lists agree
 * with each other. `read` drives both steps: `run_reader` yields nothing for an unknown extension
 * or a failed reader, and `holds_together` then tests the finished model. An empty model therefore
 * ends the same way as an unreadable file.
 */
#include "app/preview/model/read.h"

#include <algorithm>

#include "app/preview/model/fbx.h"
#include "app/preview/model/gltf.h"
#include "app/preview/model/roblox_read.h"
#include "app/preview/model/stl_obj.h"

namespace tarnel::app::preview::model {
namespace {

std::optional<Model> run_reader(std::string_view extension, std::span<const std::uint8_t> bytes,
                                const Fetch& fetch, bool with_spots) {
  if (extension == "obj") return obj(bytes);
  if (extension == "stl") return stl(bytes);
  // Both take one path: the reader tells the container from JSON text by
  // the first bytes, whatever the name says.
  if (extension == "gltf" || extension == "glb") return gltf(bytes, fetch, with_spots);
  if (extension == "fbx") return fbx(bytes);
  if (extension == "rbxm" || extension == "rbxl" || extension == "rbxmx" || extension == "rbxlx") {
    return roblox::read(bytes, with_spots);
  }
  return std::nullopt;
}

}  // namespace

bool holds_together(const Model& model) {
  const std::size_t triangles = model.triangles.size();
  if (!model.colours.empty() && model.colours.size() != triangles) return false;
  if (!model.spot_of.empty() && model.spot_of.size() != triangles) return false;
  // The limits are tested before the walk over the triangles, which bounds the work of that walk.
  if (triangles == 0 || model.over_limits()) return false;
  const std::size_t vertices = model.vertices.size();
  // Indices are unsigned, so a single upper comparison per corner is enough to keep vertex lookups
  // in range.
  return std::all_of(model.triangles.begin(), model.triangles.end(), [&](const Triangle& t) {
    return t[0] < vertices && t[1] < vertices && t[2] < vertices;
  });
}

std::optional<Model> read(std::string_view extension, std::span<const std::uint8_t> bytes, const Fetch& fetch,
                          bool with_spots) {
  auto model = run_reader(extension, bytes, fetch, with_spots);
  // The test on `model` must come first, as the next one dereferences it.
  if (!model || !holds_together(*model)) return std::nullopt;
  return model;
}

}  // namespace tarnel::app::preview::model
