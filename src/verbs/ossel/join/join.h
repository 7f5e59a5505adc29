#pragma once
// Joining or beginning a game in a folder: the entry that checks the folder,
// reads the link, asks the server about the game and takes one of the two
// ways. Every refusal comes before anything is written: a folder inside a
// hosted game or a git repository, a link that does not read, and a folder
// with files for a game that already has versions.

#include <filesystem>
#include <string>
#include <vector>

#include "error/error.h"
#include "tolva_client/address.h"
#include "verbs/ossel/join/summary.h"

namespace tarnel::verbs::ossel::join {

struct JoinRequest {
  std::string link;
  std::filesystem::path folder;
  // Relative paths that may be shared although they look private.
  std::vector<std::string> allowed;
  // Make the game when it does not exist yet.
  bool create = false;
};

struct Joined {
  JoinSummary summary;
  tolva_client::Address address;  // without a key
};

TarnelResult<Joined> join(const JoinRequest& request);

// The game whose join was cut short in the folder before it became a game:
// `.tarnel` holds the mark of the join (ossel/joining.h) and no `head`, and
// nothing else is there but folders holding folders, which the join made,
// and names an empty folder may hold. A join cut short before its mark was
// in place left no name: with `joining_now`, the game about to be joined
// takes it over. None for any other folder.
TarnelResult<std::optional<tolva_client::Address>> unfinished_join_in(
    const std::filesystem::path& folder,
    const std::optional<tolva_client::Address>& joining_now = std::nullopt);

// Joins again, from the server's state of the game, the folder whose join
// was cut short before it became a game (unfinished_join_in). The files are
// laid afterwards, as after any join.
TarnelResult<JoinSummary> carry_on_join(const std::filesystem::path& folder);

// Whether the folder counts as empty: missing, or holding nothing but the
// names operating systems leave in folders for themselves.
TarnelResult<bool> folder_is_empty(const std::filesystem::path& folder);

}  // namespace tarnel::verbs::ossel::join
