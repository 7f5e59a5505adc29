#pragma once
// The forms of a game's address that the views show and check while they
// draw; and which coordination server the views speak to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tolva_client/address.h"

namespace tarnel::app::server {

// Where players reach a game's builds for browsers.
inline constexpr std::string_view kWebDomain = "play.tarnel.dev";

// The system's folder for temporary files, where no game folder is given.
std::filesystem::path temporary_folder();

// The server the views speak to for a folder (or for none): the game's
// own, else the one this computer is signed in to.
std::string named(const std::optional<std::filesystem::path>& folder);
// Nothing unless team and game are plain names of at most 24 characters.
std::optional<tolva_client::Address> address(std::string_view server, std::string_view team, std::string_view game);
// The address name a game's display name gives, or nothing.
std::optional<std::string> name_in_address(std::string_view name);
// The web address of a channel's builds, for games on the default server
// only.
std::optional<std::string> web_address(const tolva_client::Address& address, std::string_view channel);
// The text after the first "://"; all of it without one.
std::string host(std::string_view text);

}  // namespace tarnel::app::server
