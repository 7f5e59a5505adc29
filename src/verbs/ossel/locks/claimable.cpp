#include "verbs/ossel/locks/claimable.h"

#include <algorithm>

#include "verbs/locks/shared.h"

namespace tarnel::verbs::ossel::locks {
namespace {

bool own(const cas::LockSpec& lock, std::optional<std::string_view> work) { return work && lock.work == *work; }

std::vector<std::string> candidates_of(const std::vector<cas::LockSpec>& locks, const std::string& changed,
                                       const std::vector<std::string>& fine) {
  bool fine_lock_over = std::any_of(locks.begin(), locks.end(), [&](const cas::LockSpec& lock) {
    return cas::split_lock_detail(lock.target).detail && cas::lock_targets_overlap(lock.target, changed);
  });
  std::vector<std::string> candidates;
  if (fine_lock_over) {
    for (const std::string& target : fine) {
      if (verbs::locks::same_lock_target(changed, target)) candidates.push_back(target);
    }
  }
  if (candidates.empty()) candidates.push_back(changed);
  return candidates;
}

bool may_claim(const std::vector<cas::LockSpec>& locks, std::optional<std::string_view> work,
               const std::string& target, bool include_saved) {
  for (const cas::LockSpec& lock : locks) {
    if (!own(lock, work) && cas::lock_targets_overlap(lock.target, target)) return false;
    if (own(lock, work) && (include_saved || !lock.saved) && verbs::locks::same_lock_target(lock.target, target)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> claimable(const std::vector<cas::LockSpec>& locks, std::optional<std::string_view> work,
                                   const std::vector<std::string>& changed, const std::vector<std::string>& fine,
                                   bool include_saved) {
  std::vector<std::string> answer;
  for (const std::string& target : changed) {
    for (std::string& candidate : candidates_of(locks, target, fine)) {
      if (may_claim(locks, work, candidate, include_saved) &&
          std::find(answer.begin(), answer.end(), candidate) == answer.end()) {
        answer.push_back(std::move(candidate));
      }
    }
  }
  return answer;
}

}  // namespace tarnel::verbs::ossel::locks
