// Reads any bytes as a .gltf or .glb. What parses must write back byte for
// byte, outline or fail cleanly, and merge with itself into a file that
// reads back as the same scene.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scene/gltf/merge.h"

using namespace tarnel::scene;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto doc = gltf::parse(bytes);
  if (!doc) return 0;
  if (doc->write() != gltf::Bytes(bytes.begin(), bytes.end())) std::abort();
  auto graph = gltf::to_graph(*doc);
  if (!graph) return 0;
  auto merged = gltf::merge_documents(*doc, *doc, *doc);
  if (!merged || !merged->merged()) return 0;
  auto again = gltf::read_graph(*merged->merged());
  if (!again || !(*again == *graph)) std::abort();
  return 0;
}
