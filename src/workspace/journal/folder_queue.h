#pragma once
// The folders of one scan still to be walked, shared by the threads that
// walk them. Walking a folder hands back the folders found in it; the walk
// is over when no folder waits and none is being walked.
//
// The last folder handed in is the first taken: each thread goes deep before
// wide, which keeps few parent folders open at once however wide the tree.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"

namespace tarnel::workspace::journal {

// A folder waiting to be walked. It is opened inside its parent, which stays
// open until every folder found in it has been opened.
struct FolderJob {
  std::shared_ptr<const platform::FolderListing> parent;
  std::string slash_prefix;  // the folder's game path and "/"

  std::string_view path() const {
    return std::string_view(slash_prefix).substr(0, slash_prefix.size() - 1);
  }
  std::string name() const { return std::string(path().substr(path().rfind('/') + 1)); }
};

class FolderQueue {
 public:
  explicit FolderQueue(std::vector<FolderJob> first) : waiting_(std::move(first)) {}
  FolderQueue(const FolderQueue&) = delete;
  FolderQueue& operator=(const FolderQueue&) = delete;

  // The next folder to walk, waiting while other threads may still find
  // some; nothing once the walk is over. The folders found by the caller's
  // last walk are handed in first and `found` is left empty; `walked` says
  // whether the caller walked one since it last asked.
  std::optional<FolderJob> next(std::vector<FolderJob>& found, bool walked);
  // How many folders wait for a thread.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FolderJob> waiting_;
  std::size_t walking_ = 0;
};

}  // namespace tarnel::workspace::journal
