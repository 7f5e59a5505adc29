/*
 * Hands folders to the walking threads from a stack under one lock, and tells them when the walk
 * is over.
 */
#include "workspace/journal/folder_queue.h"

#include <iterator>

namespace tarnel::workspace::journal {

std::optional<FolderJob> FolderQueue::next(std::vector<FolderJob>& found, bool walked) {
  std::unique_lock lock(mutex_);
  // Lowering the count and handing in the finds under one lock keeps other threads from seeing an
  // empty queue with nobody walking.
  if (walked) --walking_;
  waiting_.insert(waiting_.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  found.clear();
  for (;;) {
    if (!waiting_.empty()) {
      FolderJob job = std::move(waiting_.back());
      waiting_.pop_back();
      ++walking_;
      // Each thread woken takes one folder and wakes the next while more wait.
      if (!waiting_.empty()) changed_.notify_one();
      return job;
    }
    if (walking_ == 0) {
      changed_.notify_all();
      return std::nullopt;
    }
    changed_.wait(lock);
  }
}

std::size_t FolderQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace tarnel::workspace::journal
