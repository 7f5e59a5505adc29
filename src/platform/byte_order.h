#pragma once
// Byte order of the formats: the system's own records and the container and
// codec formats keep their numbers little-endian; the digests and a few
// container fields are big-endian. Callers check the bounds first.
//
// Loads and stores go through memcpy, which compilers turn into one move on
// any host, with a swap only where the host's order differs.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::platform {
namespace detail {

template <typename T>
T from_little(T v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  else return std::byteswap(v);
}

template <typename T>
T from_big(T v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  else return std::byteswap(v);
}

template <typename T>
T load_native(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store_native(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace detail

namespace le {

inline std::uint16_t load16(const std::uint8_t* p) { return detail::from_little(detail::load_native<std::uint16_t>(p)); }
inline std::uint32_t load32(const std::uint8_t* p) { return detail::from_little(detail::load_native<std::uint32_t>(p)); }
inline std::uint64_t load64(const std::uint8_t* p) { return detail::from_little(detail::load_native<std::uint64_t>(p)); }

// The `n` bytes at p (0 to 8) as a little-endian number.
inline std::uint64_t load(const std::uint8_t* p, std::size_t n) {
  std::uint8_t word[8] = {};
  std::memcpy(word, p, n);
  return load64(word);
}

inline void store16(std::uint8_t* p, std::uint16_t v) { detail::store_native(p, detail::from_little(v)); }
inline void store32(std::uint8_t* p, std::uint32_t v) { detail::store_native(p, detail::from_little(v)); }
inline void store64(std::uint8_t* p, std::uint64_t v) { detail::store_native(p, detail::from_little(v)); }

inline void append8(platform::Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void append16(platform::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append32(platform::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append64(platform::Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace le

namespace be {

inline std::uint32_t load32(const std::uint8_t* p) { return detail::from_big(detail::load_native<std::uint32_t>(p)); }
inline std::uint64_t load64(const std::uint8_t* p) { return detail::from_big(detail::load_native<std::uint64_t>(p)); }

// The `n` bytes at p (0 to 8) as a big-endian number.
inline std::uint64_t load(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

inline void store32(std::uint8_t* p, std::uint32_t v) { detail::store_native(p, detail::from_big(v)); }
inline void store64(std::uint8_t* p, std::uint64_t v) { detail::store_native(p, detail::from_big(v)); }

}  // namespace be
}  // namespace tarnel::platform
