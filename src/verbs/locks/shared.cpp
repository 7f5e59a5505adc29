/*
 * Converts the coordination server's locks to Lock, compares lock targets, and words refusals and
 * warnings about held files. Server specs pass through ossel::locks::all on the way to held_error,
 * while held_warnings picks the locks in the way and hands them to warning_lines. Both routes
 * carry pointers to Lock, so the locks must outlive the call that reads them.
 */
#include "verbs/locks/shared.h"

#include <algorithm>

#include "text/text.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/ossel/locks/server_locks.h"
#include "verbs/wording.h"

namespace tarnel::verbs::locks {
namespace {

// Only A to Z are folded, so the bytes of other letters must match exactly.
bool same_path(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

Lock lock_of_spec(const cas::LockSpec& spec) {
  // substr gives the whole id when it is shorter than 7 characters.
  return Lock{spec.target,  spec.id, spec.id.substr(0, 7), spec.work, spec.owner, "",
              static_cast<std::int64_t>(spec.acquired), spec.saved};
}

bool same_lock_target(std::string_view a, std::string_view b) {
  cas::LockTargetParts outer = cas::split_lock_detail(a);
  cas::LockTargetParts inner = cas::split_lock_detail(b);
  if (!same_path(outer.path, inner.path)) return false;
  if (!outer.part) return true;
  // A part never covers the whole file, though the whole file covers any part.
  if (!inner.part) return false;
  if (outer.detail) return inner.part == outer.part && inner.detail == outer.detail;
  // Part "Root/Tree" covers "Root/Tree/Leaf" but not "Root/Treehouse", since the next character
  // must be a slash. The size test keeps that index inside the string. A detail on the inner
  // target makes no difference here.
  return *inner.part == *outer.part ||
         (inner.part->size() > outer.part->size() && inner.part->starts_with(*outer.part) &&
          (*inner.part)[outer.part->size()] == '/');
}

TarnelError locks_held_error(const std::vector<cas::LockSpec>& specs, std::string_view head, std::string_view lead) {
  std::vector<Lock> locks = ossel::locks::all(specs);
  std::vector<const Lock*> held;
  for (const Lock& lock : locks) held.push_back(&lock);
  return held_error(held, head, lead);
}

std::vector<cas::LockSpec> blocking_locks(const std::vector<tolva_client::Blocked>& blocked) {
  std::vector<cas::LockSpec> locks;
  for (const tolva_client::Blocked& entry : blocked) {
    if (std::ranges::find(locks, entry.blocking_lock.id, &cas::LockSpec::id) == locks.end()) {
      locks.push_back(entry.blocking_lock);
    }
  }
  return locks;
}

std::vector<std::string> held_warnings(const std::vector<Lock>& locks, std::optional<std::string_view> work,
                                       const std::vector<std::string>& changed) {
  return warning_lines(in_the_way(locks, work, changed));
}

std::vector<std::string> warning_lines(const std::vector<const Lock*>& held) {
  std::vector<std::string> works;
  for (const Lock* lock : held) {
    if (std::find(works.begin(), works.end(), lock->work) == works.end()) works.push_back(lock->work);
  }
  std::vector<std::string> lines;
  for (const std::string& other : works) {
    std::vector<std::string> targets;
    // Set by the end of the loop below, since every work in `works` came from a lock in `held`.
    const Lock* first = nullptr;
    for (const Lock* lock : held) {
      if (lock->work != other) continue;
      if (!first) first = lock;
      targets.push_back(lock->target);
    }
    bool one = targets.size() == 1;
    lines.push_back(first->owner + " holds " + text::file_list(targets, kNamedFiles) + " for \"" +
                    text::humanize(other) + "\". Your " + (one ? "change" : "changes") + " to " +
                    (one ? "it" : "them") + " cannot ship until that work has, or " + first->owner + " lets " +
                    (one ? "it" : "them") + " go.");
  }
  return lines;
}

}  // namespace tarnel::verbs::locks
