#pragma once
// A chunk of the binary format as a test builds it: its name, stored
// uncompressed.

#include <cstdint>
#include <string_view>

#include "platform/byte_order.h"
#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {

inline Bytes stored(std::string_view name, const Bytes& payload) {
  namespace le = platform::le;
  Bytes out(name.begin(), name.end());
  out.resize(4, 0);
  le::append32(out, 0);
  le::append32(out, static_cast<std::uint32_t>(payload.size()));
  le::append32(out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace tarnel::scene::roblox
