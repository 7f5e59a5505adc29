#include "verbs/ossel/release/channels.h"

#include "ossel/local.h"
#include "verbs/ossel/release/channel_name.h"

namespace tarnel::verbs::ossel::release {

TarnelResult<std::vector<Channel>> channels(context::Context& context) {
  if (!context.ossel) {
    return std::unexpected(TarnelError("This game is not on Tarnel Ossel.").kind(ErrorKind::Broken));
  }
  tarnel::ossel::Ossel& ossel = *context.ossel;
  std::vector<Channel> listed;
  for (const auto& [name, id] : tarnel::ossel::Local::read_seen(context.folder).releases) {
    auto build = ossel.commit(id);
    if (!build || !build->release) continue;
    Channel channel;
    channel.name = name;
    channel.by = build->author;
    channel.when = build->when;
    channel.number = build->number;
    for (const auto& [target, ignored] : build->release->targets) channel.targets.push_back(target);
    channel.is_public = build->release->is_public;
    channel.has_build_before = build->parents.size() >= 2;
    channel.play = play_command(ossel.game(), name);
    listed.push_back(std::move(channel));
  }
  return listed;
}

}  // namespace tarnel::verbs::ossel::release
