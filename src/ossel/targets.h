#pragma once
// What a change touches, as targets: a whole file's path, or for a scene a
// part ("path#part") or a part's property ("path#part#property"). Modified
// targets say what a change made; hold targets what must be held to make
// it without stepping on a teammate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::ossel {

// Scenes larger than this on either side are touched whole, never parsed.
inline constexpr std::uint64_t kMaxSceneTargetsLen = 268435456;
// Beyond this many lock targets a scene is touched whole.
inline constexpr std::size_t kMaxLockTargets = 64;
// Beyond this many modified targets the lock targets stand for them.
inline constexpr std::size_t kMaxModifiedTargets = 256;

// The targets of one path between two versions.
struct Targets {
  std::vector<std::string> modified;
  std::vector<std::string> holds;
  // Scenes are held by part or whole, text files never, other files always.
  bool holdable = false;
  friend bool operator==(const Targets&, const Targets&) = default;
};

// The targets of every path two versions differ at, duplicates kept; the
// holds of paths that cannot be held are left out.
struct Touched {
  std::vector<std::string> modified;
  std::vector<std::string> holds;
  friend bool operator==(const Touched&, const Touched&) = default;
};

// The targets of a scene of `kind` between two of its versions' bytes, by
// parts; nothing when it has to be touched whole (either side does not read
// as a scene, nothing or too much changed).
std::optional<Targets> scene_part_targets(std::string_view path, std::uint8_t kind,
                                          std::span<const std::uint8_t> before,
                                          std::span<const std::uint8_t> after);

}  // namespace tarnel::ossel
