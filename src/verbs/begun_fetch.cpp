/*
 * Holds at most one running fetch, which `take` hands over once before going back to fetching
 * directly.
 */
#include "verbs/begun_fetch.h"

#include <string>
#include <utility>

#include "verbs/work.h"

namespace tarnel::verbs {

void BegunFetch::begin(const context::Context& context) {
  if (run_ || !context.has_remote) return;
  run_.emplace([git = context.git, remote = context.remote] { return fetch_remote(git, remote); });
}

TarnelResult<bool> BegunFetch::take(context::Context& context) {
  if (!run_) return fetch_remote(context);
  process::Alongside<TarnelResult<bool>> run = std::move(*run_);
  // A moved-from optional still holds a value, so without the reset a second take would use the
  // spent run.
  run_.reset();
  return run.take();
}

}  // namespace tarnel::verbs
