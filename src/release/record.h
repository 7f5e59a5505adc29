#pragma once
// Release records: one release of a game on a channel, and how the build for
// each kind of computer starts. The coordination server, the hosted backend
// and the player's side all read and write them in this JSON form.
//
// Target:  {"prefix": string, "launch": string, "args": [string...]}
// Release: {"channel": string, "public": bool, "targets": {kind: Target...}}

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarnel::release {

// The kinds of computer a build may be for, in the order names list them.
inline constexpr std::array<std::string_view, 5> kTargetKinds = {"windows", "macos", "linux",
                                                                 "web", "any"};
bool is_target_kind(std::string_view name);

// A build's arguments are at most this many, with at most this many bytes
// in all.
inline constexpr std::size_t kMaxArgs = 64;
inline constexpr std::size_t kMaxArgBytes = 8192;

struct Target {
  std::string prefix;  // empty, or a safe relative folder path and "/"
  std::string launch;  // the file to start, a safe relative path
  std::vector<std::string> args;

  Json to_json() const;
  // Nothing when a member breaks the rules: a prefix without its "/", a
  // launch that is no safe path, arguments that are no texts or too many.
  static std::optional<Target> from_json(const Json& value);

  friend bool operator==(const Target&, const Target&) = default;
};

struct Release {
  std::string channel;                    // a plain name of at most 32 bytes
  std::map<std::string, Target> targets;  // by kind, in byte order
  bool is_public = false;

  Json to_json() const;
  // Nothing when the channel is no plain name (after its control characters
  // are dropped), "targets" is no object, or a target of a known kind
  // cannot be read. Targets of unknown kinds are passed over.
  static std::optional<Release> from_json(const Json& value);

  // The kind's own target, else the one for "any".
  const Target* target(std::string_view kind) const;

  friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace tarnel::release
