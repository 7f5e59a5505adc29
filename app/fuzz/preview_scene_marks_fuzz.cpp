// Any bytes as versions of a glTF file and a Roblox place compared with
// an empty scene and with themselves: marks or nothing, never a fault.
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/preview/scene_marks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel::app::preview::marks;
  const Bytes bytes(data, size);
  for (const char* path : {"m.gltf", "p.rbxl", "p.rbxlx"}) {
    (void)between(path, std::nullopt, bytes);
    (void)clash(path, bytes, bytes, std::nullopt);
  }
  return 0;
}
