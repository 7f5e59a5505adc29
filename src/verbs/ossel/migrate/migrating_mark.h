#pragma once
// `.tarnel/migrating`: the mark of a move whose history is on the server,
// with main moved there, while the folder is not yet a hosted-game folder.
// It is written just before main moves and removed once git's own folder is
// put aside, so a move cut short after main moved leaves it, and the next
// move of the same game carries on where the server stands instead of
// finding a game there already. It holds the text of `head`.

#include <filesystem>
#include <optional>

#include "error/error.h"
#include "tolva_client/address.h"

namespace tarnel::verbs::ossel::migrate {

inline constexpr std::string_view kMigratingMark = "migrating";

TarnelResult<void> write_migrating_mark(const std::filesystem::path& folder,
                                        const tolva_client::Address& game);

// The game the mark names; none without one, or with one that names none.
std::optional<tolva_client::Address> migrating_mark(const std::filesystem::path& folder);

// Removes the mark; none there is fine.
TarnelResult<void> clear_migrating_mark(const std::filesystem::path& folder);

}  // namespace tarnel::verbs::ossel::migrate
