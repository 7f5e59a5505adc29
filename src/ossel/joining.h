#pragma once
// `.tarnel/joining`: the mark of a join whose files are not all laid yet.
// A join writes it into `.tarnel` before anything else there and removes it
// once the last file is laid, so a join cut short at any moment leaves it:
// without `head` the folder is not a game yet and the mark names the game it
// was becoming; with `head` the game is there and files are still missing.
// It holds the text of `head` (head.h).

#include <filesystem>
#include <optional>

#include "error/error.h"
#include "tolva_client/address.h"

namespace tarnel::ossel {

// `<folder>/.tarnel/joining`.
std::filesystem::path joining_path(const std::filesystem::path& folder);

// Written durably, the key of the address left out.
TarnelResult<void> write_joining_mark(const std::filesystem::path& folder,
                                      const tolva_client::Address& game);

// The game the folder's mark names; none when there is no mark, or one that
// names no game.
std::optional<tolva_client::Address> joining_mark(const std::filesystem::path& folder);

// Removes the mark; none there is fine.
TarnelResult<void> clear_joining_mark(const std::filesystem::path& folder);

// The nearest folder, the path itself first and then each parent, that holds
// the mark of a join cut short before it wrote `head`; nothing when the
// nearest folder with a `.tarnel` state is a game, or there is none.
std::optional<std::filesystem::path> find_unfinished_join(const std::filesystem::path& path);

}  // namespace tarnel::ossel
