#pragma once
// Seam: the release record that a release commit carries. It reads only the
// channel until the git module's release records land, and then gives way
// to them.

#include <optional>
#include <string>

#include "json/json.h"

namespace tarnel::tolva_client {

struct Release {
  std::string channel;
  Json record;  // the whole record as the server gave it

  static std::optional<Release> from_json(const Json& value);
  friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace tarnel::tolva_client
