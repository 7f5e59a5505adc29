// Reads any bytes as a Godot scene or resource. What parses must write (in
// the writer's order of sections, each place with its own text), read back
// and write again to the same text; and taking its own graph over and
// settling it, as a merge does, must write a file that reads back as the
// same scene.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "scene/godot/read.h"
#include "scene/roblox/same_shape.h"

using namespace tarnel::scene;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto doc = godot::parse(bytes);
  if (!doc) return 0;
  auto text = doc->write();
  if (!text) std::abort();
  auto again = godot::parse(bytes_of(*text));
  if (!again || again->write() != *text) std::abort();
  godot::Document settled = *doc;
  settled.apply(doc->graph, {});
  settled.settle();
  auto written = settled.write();
  if (!written) std::abort();
  auto reread = godot::read_graph(bytes_of(*written));
  if (!reread || !roblox::same_shape(*reread, settled.graph)) std::abort();
  return 0;
}
