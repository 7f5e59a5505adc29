#pragma once
// `.tarnel/head`: which game a hosted folder belongs to. One compact JSON
// object and a line feed:
//
//   {"format":1,"game":"https://tolva.example/team/game"}
//
// The address never carries a key. The file is written once, when the
// folder joins, begins or moves onto a game, and only read afterwards.

#include <cstdint>
#include <filesystem>

#include "error/error.h"
#include "tolva_client/address.h"

namespace tarnel::ossel {

inline constexpr std::int64_t kHeadFormat = 1;

// `<folder>/.tarnel/head`.
std::filesystem::path head_path(const std::filesystem::path& folder);

// The game named by the folder's head, without a key. An unreadable file is
// its I/O error; a head from a newer Tarnel (any format but 1) or one that
// names no game says so.
TarnelResult<tolva_client::Address> read_head(const std::filesystem::path& folder);

// Makes `.tarnel` with its parents and writes the head durably, the key of
// the address left out.
TarnelResult<void> write_head(const std::filesystem::path& folder,
                              const tolva_client::Address& game);

// The same for another file of `.tarnel` that names the game in head's
// form (the marks of a join or a move not yet done).
TarnelResult<tolva_client::Address> read_game_file(const std::filesystem::path& path);
TarnelResult<void> write_game_file(const std::filesystem::path& folder,
                                   const std::filesystem::path& path,
                                   const tolva_client::Address& game);

}  // namespace tarnel::ossel
