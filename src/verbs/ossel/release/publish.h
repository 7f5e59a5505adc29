#pragma once
// Moving a release channel of a hosted game: the ref "refs/releases/{channel}"
// on the coordination server, which names the commit of the build that the
// channel has. The release operations build on it and read its outcome.

#include <optional>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "tolva_client/tolva.h"

namespace tarnel::verbs::ossel::release {

// "refs/releases/{channel}".
std::string channel_ref(std::string_view channel);

// Swaps the channel's ref from `expected_old` (none: the channel is believed
// not to be there) to `new_commit` (none: the channel is taken down), signed
// with the signing name and sent with the build's packs. Gives the server's
// outcome as it is, for the caller to read. A channel that is not a plain
// name is refused before anything is sent. Nothing is written here.
TarnelResult<tolva_client::SwapOutcome> publish_channel(context::Context& context, tarnel::ossel::Ossel& ossel,
                                                        const tolva_client::Tolva& client,
                                                        std::string_view channel,
                                                        const std::optional<cas::Hash32>& expected_old,
                                                        const std::optional<cas::Hash32>& new_commit, bool looked,
                                                        std::vector<cas::Hash32> packs);

}  // namespace tarnel::verbs::ossel::release
