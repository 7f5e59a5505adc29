#include "verbs/begun_status.h"

#include <utility>

namespace tarnel::verbs {

BegunStatus BegunStatus::begin(const git::Git& git) {
  BegunStatus status;
  // A handle of its own: the caller may add settings to its handle meanwhile.
  status.run_.emplace([handle = git] { return handle.status_entries(); });
  return status;
}

BegunStatus::BegunStatus(BegunStatus&& other) noexcept { *this = std::move(other); }

BegunStatus& BegunStatus::operator=(BegunStatus&& other) noexcept {
  if (this == &other) return *this;
  run_.reset();
  if (other.run_) run_.emplace(std::move(*other.run_));
  other.run_.reset();
  return *this;
}

TarnelResult<std::vector<git::StatusEntry>> BegunStatus::take(const git::Git& git) {
  if (!run_) return git.status_entries();
  Run run = std::move(*run_);
  run_.reset();
  return run.take();
}

}  // namespace tarnel::verbs
