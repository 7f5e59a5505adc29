/*
 * Keeps a sliding queue of pushes in flight: the oldest is waited for first, so answers keep their
 * order even when a later push finishes sooner.
 */
#include "verbs/locks/side_by_side.h"

#include <deque>

#include "platform/try.h"
#include "process/alongside.h"

namespace tarnel::verbs::locks {

TarnelResult<bool> side_by_side_fits(PushRoom& room) {
  return TARNEL_TRY(room.ready()) && !room.has_hook("pre-push");
}

std::size_t push_side_by_side(
    PushRoom& room, const std::vector<git::Args>& pushes,
    const std::function<bool(std::size_t, TarnelResult<git::Output>)>& answered) {
  std::deque<process::Alongside<TarnelResult<git::Output>>> out;
  std::size_t begun = 0, taken = 0;
  bool going_on = true;
  while (taken < pushes.size()) {
    while (going_on && begun < pushes.size() && out.size() < kPushesAtOnce) {
      out.emplace_back([&room, &args = pushes[begun]] { return room.push(args); });
      ++begun;
    }
    if (out.empty()) break;
    TarnelResult<git::Output> answer = out.front().take();
    out.pop_front();
    // `answered` stands left of && so that it still gets the answers of pushes already out after
    // it has once said false.
    going_on = answered(taken++, std::move(answer)) && going_on;
  }
  return begun;
}

}  // namespace tarnel::verbs::locks
