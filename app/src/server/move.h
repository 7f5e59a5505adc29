#pragma once
// Moving a git-kept game onto the hosted backend, and playing a released
// build, as the dialogs run them on a pool thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/problems.h"
#include "context/context.h"
#include "tolva_client/address.h"

namespace tarnel::app::server {

using Sender = std::function<void(std::string_view)>;

// Each line goes to `sender` as it is said, and all of them come back.
Or<std::vector<std::string>> move_onto(const std::filesystem::path& folder, const tolva_client::Address& address,
                                       Sender sender);

struct Played {
  std::vector<std::string> said;
  std::int32_t exit_code = 0;
};

// `say` hears each line; `progress` and `started` are the play's own.
Or<Played> play(std::string_view game, std::string_view channel, Sender say,
                std::function<void(const std::optional<context::Progress>&)> progress,
                std::function<void()> started);

}  // namespace tarnel::app::server
