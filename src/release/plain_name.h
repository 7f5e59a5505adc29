#pragma once
// Plain names: the channel names of releases and other names that reach
// addresses and folders. One to `max` bytes of lower-case ASCII letters,
// digits and "-", neither beginning nor ending with "-", and no "--"
// anywhere (which the address label of a web build uses as its separator).

#include <cstddef>
#include <string_view>

namespace tarnel::release {

bool is_plain_name(std::string_view text, std::size_t max);

// Channel names are plain names of at most this many bytes.
inline constexpr std::size_t kMaxChannelLength = 32;

}  // namespace tarnel::release
