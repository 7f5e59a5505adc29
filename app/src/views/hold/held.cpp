/*
 * Tells how a target stands among the locks in two passes: first other works' overlapping holds,
 * then this work's covering ones, so the order of the list cannot let an own hold hide another's.
 */
#include "app/views/hold/held.h"

#include "cas/types.h"
#include "text/text.h"

namespace tarnel::app::views::hold {

namespace {

bool is_own(const verbs::locks::Lock& lock, const std::optional<std::string>& work) {
  return work && lock.work == *work;
}

// Equal paths count as inside; the slash test keeps "A/Bc" out of "A/B".
bool inside(std::string_view outer, std::string_view inner) {
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

// A hold of this work covers less than an overlap does: a property's hold
// says nothing of the object around it.
bool covers(std::string_view lock_target, std::string_view target) {
  const cas::LockTargetParts lock = cas::split_lock_detail(lock_target);
  const cas::LockTargetParts wanted = cas::split_lock_detail(target);
  if (!text::equal_ignoring_ascii_case(lock.path, wanted.path)) return false;
  // A hold without a part covers every target of the same path. One with a part does not cover the
  // path as a whole.
  if (!lock.part) return true;
  if (!wanted.part) return false;
  // Without a detail the hold reaches down the part's subtree.
  if (!lock.detail) return inside(*lock.part, *wanted.part);
  return wanted.detail && *lock.part == *wanted.part && *lock.detail == *wanted.detail;
}

}  // namespace

HeldMark held_state(const std::vector<verbs::locks::Lock>& locks, const std::optional<std::string>& work,
                    std::string_view target) {
  for (const auto& lock : locks) {
    if (!is_own(lock, work) && cas::lock_targets_overlap(lock.target, target)) {
      return {HeldMark::Kind::By, lock.owner};
    }
  }
  for (const auto& lock : locks) {
    if (is_own(lock, work) && covers(lock.target, target)) return {HeldMark::Kind::Here, {}};
  }
  return {};
}

}  // namespace tarnel::app::views::hold
