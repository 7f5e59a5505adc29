#pragma once
// The release panel (one row per channel with its build, for whom and for
// which computers, and its buttons) and the release and mirror dialogs'
// bodies.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"
#include "verbs/ossel/release/channels.h"

namespace tarnel::app::dialogs {

using Channel = verbs::ossel::release::Channel;

// A release target in people's words: "web" is "browsers", "macos" "macOS".
std::string target_label(std::string_view target);
// Targets in people's words, six at most and then how many more.
std::string target_list(const std::vector<std::string>& targets);

struct GameAddress {
  std::string server{}, team{}, game{};
};

struct ReleaseFacts {
  std::vector<Channel> channels{};
  std::optional<GameAddress> address{};
  // Absent: the project file does not say how the game is built.
  std::optional<std::vector<std::string>> targets{};
  // The web address of a channel on the default server, when it has one.
  std::function<std::optional<std::string>(const GameAddress&, std::string_view channel)> web_address{};
  // Ids of buttons whose work runs now.
  std::function<bool(std::string_view id)> running_from{};
};

ui::Element draw_releases(const ReleaseFacts& facts);
// The web address a channel's "Open in a browser" opens; none when the
// channel plays in no browser or the address is unknown.
std::optional<std::string> web_address_of(const ReleaseFacts& facts, const Channel& channel);
std::string address_text(const std::optional<GameAddress>& address);

ui::Element release_question(const std::optional<std::vector<std::string>>& targets, const std::string& channel);
ui::Element mirror_question(const std::string& address, bool mirrored);

}  // namespace tarnel::app::dialogs
