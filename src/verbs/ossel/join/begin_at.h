#pragma once
// Beginning makes the files already in a folder the first version of a game
// that has none yet: they are stored, made into a tree and a commit of kind
// begin, sent, and main is set to it on the server by a swap from nothing,
// which also tells two people beginning the same game apart.

#include <filesystem>
#include <span>
#include <string>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "ossel/ossel.h"
#include "tolva_client/state.h"
#include "verbs/ossel/join/summary.h"

namespace tarnel::verbs::ossel::join {

// `allowed`: private-looking paths that may be shared all the same. A
// failure before the first version is recorded as laid removes a `.tarnel`
// this call made and a `.gitignore` it wrote; once the version is on the
// server it stays there.
TarnelResult<JoinSummary> begin_at(const std::filesystem::path& folder, const tolva_client::Address& address,
                                   const tolva_client::State& state, std::span<const std::string> allowed);

// Sends the first version and moves main from nothing to it.
TarnelResult<cas::Hash32> ship_first_version(tarnel::ossel::Ossel& ossel, tarnel::ossel::Commit commit);

}  // namespace tarnel::verbs::ossel::join
