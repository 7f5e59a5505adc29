/*
 * Reads the server's lock records for display and for warnings. Records are filtered by work and
 * overlap as they came, and turned into Lock values only for the result.
 */
#include "verbs/ossel/locks/server_locks.h"

#include <algorithm>

#include "verbs/locks/shared.h"

namespace tarnel::verbs::ossel::locks {

using verbs::locks::Lock;

std::vector<Lock> all(const std::vector<cas::LockSpec>& specs) {
  std::vector<Lock> locks;
  for (const cas::LockSpec& spec : specs) locks.push_back(verbs::locks::lock_of_spec(spec));
  std::ranges::stable_sort(locks, {}, &Lock::target);
  return locks;
}

std::vector<cas::LockSpec> in_the_way(const std::vector<cas::LockSpec>& specs, std::optional<std::string_view> work,
                                      const std::vector<std::string>& targets) {
  std::vector<cas::LockSpec> found;
  for (const cas::LockSpec& spec : specs) {
    // With no work given nothing is skipped, so every overlapping lock is reported.
    if (work && spec.work == *work) continue;
    bool overlaps = std::ranges::any_of(
        targets, [&](const std::string& target) { return cas::lock_targets_overlap(spec.target, target); });
    if (overlaps) found.push_back(spec);
  }
  return found;
}

std::vector<std::string> warnings(const std::vector<cas::LockSpec>& specs, std::optional<std::string_view> work,
                                  const std::vector<std::string>& changed) {
  std::vector<Lock> locks;
  for (const cas::LockSpec& spec : in_the_way(specs, work, changed)) locks.push_back(verbs::locks::lock_of_spec(spec));
  // Filled only once locks is complete: these point into it, and a push_back that reallocated it
  // would leave them dangling.
  std::vector<const Lock*> held;
  for (const Lock& lock : locks) held.push_back(&lock);
  return verbs::locks::warning_lines(held);
}

}  // namespace tarnel::verbs::ossel::locks
