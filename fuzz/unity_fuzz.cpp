// Reads any bytes as a Unity scene or prefab. What parses must write back
// byte for byte, and what outlines must merge with itself through the whole
// combine into its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/bytes.h"
#include "scene/unity/merge.h"

using namespace tarnel::scene;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto doc = unity::parse(bytes);
  if (!doc) return 0;
  const tarnel::platform::Bytes same(bytes.begin(), bytes.end());
  if (doc->write() != same) std::abort();
  if (!unity::outline(*doc)) return 0;
  auto merged = unity::merge_documents(*doc, *doc, *doc);
  if (!merged || !merged->merged() || *merged->merged() != same) std::abort();
  return 0;
}
