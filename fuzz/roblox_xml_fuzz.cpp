// Reads any bytes as an XML Roblox file. What reads and writes must read
// back as the same scene; then three edited versions of it must merge
// without a crash or a throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "roblox_versions.h"
#include "scene/roblox/document.h"
#include "scene/roblox/same_shape.h"

using namespace tarnel::scene::roblox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = parse_xml(std::span<const std::uint8_t>(data, size));
  if (!doc) return 0;
  auto written = doc->write();
  if (!written) return 0;  // a type name no written element can carry
  auto back = parse_xml(*written);
  if (!back || !same_shape(back->graph, doc->graph)) std::abort();
  SceneChoices choose(std::span<const std::uint8_t>(data, size));
  roblox_versions::merge_three_versions(*doc, choose);
  return 0;
}
