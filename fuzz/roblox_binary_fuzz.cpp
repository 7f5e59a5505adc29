// Reads any bytes as a binary Roblox file: input without the magic gets a
// valid header in front, so the fuzzer spends its time on the chunks. What
// reads must write, and read back as the same scene with the same parts
// (undecodable columns come back in the writer's order, by property name);
// then three edited versions of it must merge without a crash or a throw.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>

#include "roblox_versions.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/document.h"
#include "scene/roblox/same_shape.h"

using namespace tarnel::scene::roblox;

static FileParts ordered(FileParts parts) {
  std::sort(parts.opaque.begin(), parts.opaque.end(), [](const Opaque& a, const Opaque& b) {
    return std::tie(a.class_name, a.property, a.ids) < std::tie(b.class_name, b.property, b.ids);
  });
  return parts;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, data + size);
  if (size < binary::kMagic.size() || !std::equal(binary::kMagic.begin(), binary::kMagic.end(), data)) {
    Bytes head(binary::kMagic.begin(), binary::kMagic.end());
    head.insert(head.end(), binary::kSignature.begin(), binary::kSignature.end());
    head.resize(binary::kHeaderLen, 0);
    bytes.insert(bytes.begin(), head.begin(), head.end());
  }
  auto doc = Document::parse(bytes);
  if (!doc) return 0;
  auto written = doc->write();
  if (!written) std::abort();
  auto back = Document::parse(*written);
  if (!back || !same_shape(back->graph, doc->graph) || !(ordered(back->file) == ordered(doc->file))) std::abort();
  SceneChoices choose(bytes);
  roblox_versions::merge_three_versions(*doc, choose);
  return 0;
}
