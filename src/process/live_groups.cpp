#include "process/live_groups.h"

#include <csignal>
#include <thread>

#include <unistd.h>

#include "process/group.h"

namespace tarnel::process {
namespace {

using namespace std::chrono_literals;

constexpr Duration kLeaderPoll = 10ms;

bool every_leader_ended(const GroupSet& groups) {
  bool all = true;
  groups.for_each([&](pid_t leader) {
    // A leader that cannot be asked about is not ours to wait for.
    auto ended = has_ended(leader);
    if (ended && !*ended) all = false;
  });
  return all;
}

}  // namespace

GroupSet& live_groups() {
  // Never destroyed: the sweep may read it while the program exits.
  static GroupSet* const groups = new GroupSet;
  return *groups;
}

void end_live_groups() {
  GroupSet& groups = live_groups();
  groups.close();
  groups.for_each([](pid_t leader) { signal_group(leader, SIGTERM); });
  const auto deadline = Clock::now() + kStopGrace;
  while (!every_leader_ended(groups) && Clock::now() < deadline) {
    std::this_thread::sleep_for(kLeaderPoll);
  }
  // Also when every leader obeyed: members of a group that ignore SIGTERM
  // must not outlive it.
  groups.for_each([](pid_t leader) { signal_group(leader, SIGKILL); });
}

void wait_for_program_end() {
  for (;;) ::pause();
}

}  // namespace tarnel::process
