#pragma once
// Joining binds a folder to a game that has versions: the folder gets the
// game's folders, its `.tarnel` state and a journal standing on main's tree
// that lists no file yet; the files are laid afterwards by filling in
// (fill_rest.h). `.tarnel/head` is written last of the state: the folder is a hosted
// game from the moment it exists.

#include <filesystem>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "tolva_client/state.h"
#include "verbs/ossel/join/summary.h"

namespace tarnel::verbs::ossel::join {

// The folder is missing or holds only names an empty folder may hold, or,
// `over_unfinished`, what a join of the same game cut short left there
// (unfinished_join_in). `.tarnel/joining` is written before anything else
// of the folder's state and stays until every file is laid (fill_rest). A
// failure after the handle was made removes what this call made: `.tarnel`
// and the folders made of a folder that was there, else the whole folder;
// over a join cut short, nothing is removed.
TarnelResult<JoinSummary> join_at(const std::filesystem::path& folder,
                                  const tolva_client::Address& address,
                                  const tolva_client::State& state, const cas::Hash32& main,
                                  bool over_unfinished = false);

// Writes the state of a folder that stands on `version` with no work in
// progress, the keep record that goes with it, and `.tarnel/seen`.
TarnelResult<void> save_start_state(tarnel::ossel::Ossel& ossel,
                                    const std::filesystem::path& folder, const cas::Hash32& version,
                                    const tolva_client::State& state);

// Removes what a failed join or begin made: with `whole`, the folder;
// else its `.tarnel`. Errors are ignored: the failure is what is told.
void undo_folder(const std::filesystem::path& folder, bool whole);

}  // namespace tarnel::verbs::ossel::join
