#pragma once
// spread: one small job per item of a long list (a stat or the first bytes
// of each of thousands of files) shared among a few threads, each taking a
// run of neighbouring items. Short lists, and any share that no thread can
// be started for, are done on the calling thread: slower, never different.
//
// `work(i)` is called exactly once for each i below `count`, possibly from
// several threads at once, so it may only write what belongs to item i.
// `share` is the fewest items worth a thread of their own: 1 where each
// item waits on the disk (a flush), so that the waits overlap.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpu.h"

namespace tarnel::platform {

// Fewer items than this a thread are not worth starting it for.
inline constexpr std::size_t kSpreadShare = 256;
inline constexpr unsigned kSpreadThreads = 8;

template <typename Work>
void spread(std::size_t count, const Work& work, std::size_t share_at_least = kSpreadShare) {
  share_at_least = std::max<std::size_t>(share_at_least, 1);
  std::size_t threads = std::min<std::size_t>({platform::usable_processors(), kSpreadThreads,
                                               (count + share_at_least - 1) / share_at_least});
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::size_t share = (count + threads - 1) / threads;
  auto run = [&work, count](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < std::min(to, count); ++i) work(i);
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  std::size_t from = share;  // the calling thread takes the first share
  for (; from < count; from += share) {
    try {
      helpers.emplace_back(run, from, from + share);
    } catch (const std::system_error&) {
      break;  // the rest is done here
    }
  }
  run(0, share);
  if (from < count) run(from, count);
}

}  // namespace tarnel::platform
