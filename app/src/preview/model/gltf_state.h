#pragma once
// The state of reading one glTF document, shared by the files of the
// reader. Made by `gltf` and dropped at its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/preview/marks/spot.h"
#include "app/preview/model/fetch.h"
#include "app/preview/model/geometry.h"
#include "app/preview/model/model.h"
#include "json/json.h"
#include "platform/bytes.h"

namespace tarnel::app::preview::model::gltf_reader {

inline constexpr std::int64_t kWorkBudget = 72'000'000;
inline constexpr std::size_t kBufferBudget = 512 * 1024 * 1024;
inline constexpr std::int64_t kPrimitiveCost = 64;
// Nodes deeper than this below a root are not drawn.
inline constexpr std::size_t kMaxDepth = 63;

// The JSON text and binary chunk of a file, before parsing.
struct Container {
  std::string json;
  std::optional<platform::Bytes> bin;
};

// A .glb's chunks, or the whole file as JSON text; nothing for a container
// that is cut short or has no JSON chunk.
std::optional<Container> open_container(std::span<const std::uint8_t> bytes);


struct Gltf {
  Json root;
  std::vector<std::optional<platform::Bytes>> buffers;
  std::vector<std::optional<marks::Spot>> node_spots;  // empty unless spots were asked for
  bool any_spots = false;
  bool ok = true;
  std::int64_t budget = kWorkBudget;

  // Takes work units; once too few are left, `ok` stays false.
  void charge(std::uint64_t units);

  // The element of a top-level list, or nothing.
  const Json* item(std::string_view list, std::size_t at) const;

  // Every value of an accessor with `components` components, element by
  // element; nothing when it cannot be read whole.
  std::optional<std::vector<double>> accessor(std::size_t at, std::size_t components);

  void walk(Model& model, std::size_t node, const Matrix& parent, std::size_t depth,
            std::vector<bool>& drawn);
  void add_part(Model& model, const Json& primitive, const Matrix& placed);
};

// The buffers of the document in order; false when they pass the budget.
bool load_buffers(Gltf& state, std::optional<platform::Bytes> bin, const Fetch& fetch);

// Fills `node_spots`.
void gltf_spots(Gltf& state);

}  // namespace tarnel::app::preview::model::gltf_reader
