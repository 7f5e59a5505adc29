#pragma once
// The words of a release that did not happen: the refusal every step of a
// release gives ("Not released: ..."), and a channel's swap that the server
// turned down.

#include <string_view>

#include "error/error.h"
#include "tolva_client/tolva.h"

namespace tarnel::verbs::ossel::release {

// "Not released: {sentence}." with no hints; the step that refuses adds
// its own.
TarnelError not_released_error(std::string_view sentence);

// A swap of the channel's ref that was not made: the server asking to send
// again, or "Tarnel's server left {channel} as it was." with what moved.
TarnelError channel_swap_error(std::string_view channel, const tolva_client::SwapOutcome& outcome);

}  // namespace tarnel::verbs::ossel::release
