#include "verbs/ossel/release/channel_name.h"

#include <algorithm>

#include "release/build_files.h"
#include "release/plain_name.h"

namespace tarnel::verbs::ossel::release {
namespace {

// The two "--" and the one more character a label needs beside its parts.
constexpr std::size_t kLabelJoints = 4;

bool makes_web_build(const project::ReleaseSetting& setting) {
  return std::ranges::any_of(setting.targets, [](const project::ReleaseTarget& target) { return target.name == "web"; });
}

}  // namespace

std::optional<TarnelError> not_a_channel_name(std::string_view channel) {
  if (tarnel::release::is_plain_name(channel, tarnel::release::kMaxChannelLength)) return std::nullopt;
  return TarnelError("\"" + std::string(channel) + "\" cannot be the name of a channel.")
      .hint("Lowercase letters, digits and dashes will do, such as live, beta or playtest-2.");
}

std::optional<TarnelError> channel_name_too_long(const context::Context& context,
                                                 const project::ReleaseSetting& setting, std::string_view channel) {
  std::optional<tolva_client::Address> game;
  if (context.ossel) game = context.ossel->game();
  return channel_name_too_long(game, setting, channel);
}

std::optional<TarnelError> channel_name_too_long(const std::optional<tolva_client::Address>& game,
                                                 const project::ReleaseSetting& setting, std::string_view channel) {
  if (!game || !makes_web_build(setting)) return std::nullopt;
  if (tarnel::release::address_label(channel, game->org, game->game)) return std::nullopt;
  const std::size_t taken = game->org.size() + game->game.size() + kLabelJoints;
  const std::size_t most = taken < tarnel::release::kMaxAddressLabelBytes
                               ? tarnel::release::kMaxAddressLabelBytes - taken
                               : 0;
  return TarnelError("Nothing was released: \"" + std::string(channel) +
                     "\" is too long a name for a channel with a build for browsers.")
      .hint("Its address is made of the channel, the game and the team. For this game a channel of " +
            std::to_string(most) + " letters or fewer has one.");
}

std::string play_command(const tolva_client::Address& game, std::string_view channel) {
  std::string where = game.server == tolva_client::kDefaultServer ? game.org + "/" + game.game : game.to_string();
  std::string command = "tarnel play " + where;
  if (channel != "live") command += " --channel " + std::string(channel);
  return command;
}

}  // namespace tarnel::verbs::ossel::release
