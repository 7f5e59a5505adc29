#pragma once
// What a release channel may be called, and how a player reaches it.

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "error/error.h"
#include "project/config.h"
#include "tolva_client/address.h"

namespace tarnel::verbs::ossel::release {

// The refusal of a channel name that is not a plain name of at most 32
// characters; none for one that is.
std::optional<TarnelError> not_a_channel_name(std::string_view channel);

// The refusal of a channel whose name leaves no web address for a build for
// browsers (a target named "web") of the context's game; none when the game
// has no address, makes no such build, or the name fits.
std::optional<TarnelError> channel_name_too_long(const context::Context& context,
                                                 const project::ReleaseSetting& setting, std::string_view channel);
// The same for a game's address, when there is one.
std::optional<TarnelError> channel_name_too_long(const std::optional<tolva_client::Address>& game,
                                                 const project::ReleaseSetting& setting, std::string_view channel);

// "tarnel play team/game", with the server when it is not the default one
// and " --channel {channel}" for any channel but "live".
std::string play_command(const tolva_client::Address& game, std::string_view channel);

}  // namespace tarnel::verbs::ossel::release
