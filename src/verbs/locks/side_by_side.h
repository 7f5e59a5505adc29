#pragma once
// Pushes of lock batches that do not wait for one another. Each push of a
// batch costs the remote a few runs of its own (taking in the new commits,
// checking them against every ref it has, writing the refs), and the
// pushes of a hold of many files, one after another, spent most of their
// time waiting for those. Batches of new locks that no earlier batch's
// answer decides can go out together instead: each is still atomic with a
// lease on every ref, and each answer is still taken in the batches' order.

#include <cstddef>
#include <functional>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "verbs/locks/push_room.h"

namespace tarnel::verbs::locks {

// Pushes that are out at once: enough for the remote's runs of several to
// overlap, few enough not to crowd a machine that others share or a
// server's limit on connections being opened at once (ssh's is ten unless
// set otherwise).
inline constexpr std::size_t kPushesAtOnce = 6;

// Whether pushes may go from the room side by side: the room is there (its
// pushes move no ref of any repository here) and the game has no pre-push
// hook, which would then hear of several pushes at once or out of order.
TarnelResult<bool> side_by_side_fits(PushRoom& room);

// Runs `pushes` ("push" and what follows, each) from a ready room, at most
// kPushesAtOnce out at a time, and hands each answer, a run that could not
// be carried out included, to `answered` in the pushes' order. Once
// `answered` says false no further push begins; the answers of the pushes
// already out are still handed over. Returns how many pushes began.
std::size_t push_side_by_side(
    PushRoom& room, const std::vector<git::Args>& pushes,
    const std::function<bool(std::size_t, TarnelResult<git::Output>)>& answered);

}  // namespace tarnel::verbs::locks
