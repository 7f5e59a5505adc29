#pragma once
// The dialogs' one-shot jobs that choose between a git-kept game and one on
// the hosted backend. Each runs on a pool thread and hands back one value.

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "app/server/made.h"
#include "app/work/join.h"
#include "app/work/make.h"

namespace tarnel::app::server {

// A hosted game's `Made`, or the folder of a git-kept game.
using MadeOrFolder = std::variant<Made, std::filesystem::path>;

// With an address the folder goes onto the hosted backend and `identity`
// is not used; without one it becomes a git-kept game.
Or<MadeOrFolder> adopt_game(const std::filesystem::path& folder, std::optional<Engine> engine,
                            const std::optional<work::Identity>& identity,
                            const std::optional<tolva_client::Address>& address,
                            const std::vector<std::string>& shared);

// `hosted_link`: the dialog read the text as a game link of the hosted
// backend; such a join reports no progress, so `progress` is not called.
Or<work::Joined> join_game(const std::filesystem::path& folder, std::string_view text, bool hosted_link,
                           work::Follow progress);

}  // namespace tarnel::app::server
