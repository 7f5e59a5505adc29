/*
 * Takes the channel name out of a release record and keeps the whole JSON beside it, giving
 * nothing when the channel is missing, not a string or not a plain name.
 */
#include "tolva_client/release_seam.h"

#include "tolva_client/address.h"
#include "tolva_client/plain_names.h"

namespace tarnel::tolva_client {

std::optional<Release> Release::from_json(const Json& value) {
  const Json* channel = value.get("channel");
  if (channel == nullptr || !channel->if_string()) return std::nullopt;
  if (!is_plain_name(*channel->if_string(), kMaxChannelLen)) return std::nullopt;
  return Release{*channel->if_string(), value};
}

}  // namespace tarnel::tolva_client
