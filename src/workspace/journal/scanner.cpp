#include "workspace/journal/scanner.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "names/macos_metadata.h"
#include "platform/cpu.h"
#include "platform/try.h"
#include "workspace/journal/folder_queue.h"
#include "workspace/journal/folder_scan.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

// A scan of a large game takes a fraction of a second on a few cores; on a
// machine with many, more threads than this would mostly cost their start.
constexpr unsigned kMaxScanThreads = 16;

void sort_once(std::vector<std::string>& paths) {
  std::ranges::sort(paths);
  paths.erase(std::ranges::unique(paths).begin(), paths.end());
}

bool contains(const std::vector<std::string>& sorted, std::string_view name) {
  return std::ranges::binary_search(sorted, name, std::less<>());
}

void append(std::vector<std::string>& to, std::vector<std::string>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Walks a queue's folders until none is left: the caller's thread, and
// helper threads started whenever folders wait and fewer than the bound
// walk. Each helper adds to lists of its own, which join the caller's once
// every thread is done.
class ThreadedWalk {
 public:
  ThreadedWalk(ScanShared& shared, FolderQueue& queue, unsigned threads)
      : shared_(shared), queue_(queue), helper_lists_(threads - 1) {
    helpers_.reserve(helper_lists_.size());
  }

  void run(ScanResult& lists) {
    FolderScan scan(shared_, lists);
    drain(scan, true);
    helpers_.clear();  // joins them
    for (ScanResult& own : helper_lists_) {
      append(lists.changed, own.changed);
      append(lists.added, own.added);
      append(lists.deleted, own.deleted);
    }
  }

 private:
  void drain(FolderScan& scan, bool may_start_helpers) {
    std::vector<FolderJob> found;
    bool walked = false;
    while (auto job = queue_.next(found, walked)) {
      scan.walk(std::move(*job), found);
      walked = true;
      if (may_start_helpers) may_start_helpers = start_helpers(found.size() + queue_.waiting());
    }
  }

  // Starts a helper for each waiting folder beyond the caller's next one.
  // Whether more may be started later.
  bool start_helpers(std::size_t waiting) {
    while (helpers_.size() < helper_lists_.size() && helpers_.size() + 1 < waiting) {
      ScanResult& own = helper_lists_[helpers_.size()];
      try {
        helpers_.emplace_back([this, &own] {
          FolderScan scan(shared_, own);
          drain(scan, false);
        });
      } catch (const std::system_error&) {
        return false;  // no thread to be had: those running finish the walk
      }
    }
    return helpers_.size() < helper_lists_.size();
  }

  ScanShared& shared_;
  FolderQueue& queue_;
  std::vector<ScanResult> helper_lists_;  // one for each helper that may start
  std::vector<std::jthread> helpers_;
};

}  // namespace

unsigned default_scan_threads() {
  return std::min(platform::usable_processors(), kMaxScanThreads);
}

WorkspaceResult<ScanResult> Journal::scan() const {
  Scanner scanner(*this);
  TARNEL_TRY(scanner.walk(""));
  return std::move(scanner).finish();
}

bool Scanner::kept_out(std::string_view name, std::string_view path) const {
  if (is_reserved(name) || names::is_macos_metadata(name)) return true;
  return journal_.ignore() && journal_.ignore()(path, true);
}

WorkspaceResult<void> Scanner::walk(std::string_view folder) {
  // The game folder itself may be reached through a link; nothing inside it.
  auto opened = platform::FolderListing::open(journal_.folder());
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    const std::string part(folder.substr(start, slash - start));
    if (kept_out(part, folder.substr(0, slash))) return {};
    if (opened) opened = opened->open_inside(part.c_str());
    start = slash + 1;
  }
  const std::string slash_prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  ScanShared shared(journal_);
  std::vector<FolderJob> found;
  FolderScan(shared, lists_).walk_opened(slash_prefix, std::move(opened), found);
  FolderQueue queue(std::move(found));
  ThreadedWalk(shared, queue, threads_).run(lists_);
  if (auto error = shared.failure.error()) return std::unexpected(WorkspaceError::from_io(*error));
  return {};
}

void Scanner::all_deleted(std::string_view slash_prefix) {
  add_all_deleted(journal_.files(), slash_prefix, lists_.deleted);
}

ScanResult Scanner::finish() && {
  sort_once(lists_.changed);
  sort_once(lists_.added);
  sort_once(lists_.deleted);
  std::erase_if(lists_.changed,
                [&](const std::string& path) { return contains(lists_.deleted, path); });
  return std::move(lists_);
}

}  // namespace tarnel::workspace::journal
