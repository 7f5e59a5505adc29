/*
 * Ties the page's element ids to the fields behind them, empties the ones that belong to a single
 * folder, and works out the release channel and which actions count as quiet.
 */
#include "app/window/state.h"

#include "text/text.h"

namespace tarnel::app::window {

std::string* Inputs::by_id(std::string_view id) {
  if (id == "name") return &work_name;
  if (id == "message") return &save_message;
  if (id == "ship-message") return &ship_message;
  if (id == "your-name") return &name;
  if (id == "your-email") return &email;
  if (id == "address") return &repository;
  if (id == "channel") return &channel;
  if (id == "mirror") return &mirror;
  return nullptr;
}

void Inputs::clear_for_switch() {
  work_name.clear();
  save_message.clear();
  repository.clear();
  channel.clear();
  mirror.clear();
}

// Blank counts as empty: "  beta " gives "beta", while "   " trims to nothing and gives "live".
std::string channel_of(const Inputs& inputs) {
  std::string channel(text::trim(inputs.channel));
  return channel.empty() ? "live" : channel;
}

bool is_quiet(const work::Action& action) {
  return std::holds_alternative<work::Looking>(action) || std::holds_alternative<work::Claiming>(action);
}

}  // namespace tarnel::app::window
