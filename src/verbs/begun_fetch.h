#pragma once
// A fetch of the game's remote (fetch_remote) begun beside a run that
// neither reads nor writes what a fetch moves, and taken where the fetch
// would otherwise run, so that waiting for the remote overlaps that run.
//
// A fetch moves only remote-tracking refs and the lock refs, so a begun
// fetch must be taken before anything reads those refs. It runs on a copy
// of the handle as it was when begun. Move-only; used from one thread.

#include <optional>

#include "context/context.h"
#include "error/error.h"
#include "process/alongside.h"

namespace tarnel::verbs {

class BegunFetch {
 public:
  BegunFetch() = default;  // nothing begun: taking fetches
  BegunFetch(BegunFetch&&) noexcept = default;
  BegunFetch& operator=(BegunFetch&&) = delete;

  // Begins the fetch unless one is begun already; nothing is begun for a
  // project without a remote, where taking answers false at once.
  void begin(const context::Context& context);
  // Whether the remote was reached, as fetch_remote answers: the begun
  // fetch's answer the first time, else a fetch made now.
  TarnelResult<bool> take(context::Context& context);

 private:
  std::optional<process::Alongside<TarnelResult<bool>>> run_;
};

}  // namespace tarnel::verbs
