#pragma once
// The process's threads for work that waits on children (Alongside, a begun
// run's readers): a thread that finishes its work waits a while for more
// instead of ending, so that an operation that asks several gits at once
// again and again (a history dialog, a status look) does not start and end
// a thread for each. Starting a thread costs more than it seems: a stack
// mapped and unmapped, and on a busy machine a new thread waits longer for
// a processor than one that wakes.
//
// A worker keeps nothing of one piece of work for the next but its
// thread-local caches. Work that changes its thread's signal mask or other
// per-thread state must not run here.

#include <functional>

namespace tarnel::process {

// Runs `work` on a waiting worker, or on a new one when none waits. False
// when no thread could be started; `work` has then not run and is dropped.
bool run_on_worker(std::function<void()> work);

}  // namespace tarnel::process
