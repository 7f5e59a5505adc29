#pragma once
// Which paths, links and stored files may be part of a build that players
// install, on any of the computers a build may be for; and the address
// label of a web build. Each rule gives the problem as a short phrase that
// follows the path in a message, or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cas/types.h"

namespace tarnel::release {

inline constexpr std::size_t kMaxBuildPathBytes = 1024;
inline constexpr std::size_t kMaxBuildPathSlashes = 63;
inline constexpr std::size_t kMaxBuildNameBytes = 255;
inline constexpr std::size_t kMaxLinkBytes = 1000;
inline constexpr std::size_t kMaxAddressLabelBytes = 63;

// Too long or deep, not a game path, or a name Windows reserves, refuses a
// character of, trims a dot or space from, or finds too long.
std::optional<std::string_view> path_problem(std::string_view path);

// Whether a link at `link_path` whose text is `target` stays among the
// build's own files.
std::optional<std::string_view> link_problem(std::string_view link_path, std::string_view target);

// "{channel}--{game}--{team}", or nothing when that is 64 bytes or longer.
std::optional<std::string> address_label(std::string_view channel, std::string_view team,
                                         std::string_view game);

// A plain or executable file of at most 2^40 bytes, or a link of 1 to 1000
// bytes in one chunk; its content in the form its size asks for; not stored
// unwrapped from a container.
bool is_build_file(const cas::FileSpec& spec);

}  // namespace tarnel::release
