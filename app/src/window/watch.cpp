// Watching the game folder: the watcher's thread posts what it saw; the
// UI thread gathers a burst into one batch, waits at least a second (or
// four times as long as the last batch took), and a background job turns
// the batch into the kept files that really hold unsaved changes.
#include <algorithm>

#include "app/window/companion.h"
#include "app/window/in_folder.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

namespace {

constexpr ui::Millis kLeastWait{1000};

// Game-relative folders to watch for a kept record. When git cannot say
// what is kept (a folder that is no game yet, say a home folder), only its
// top is watched: walking all of it could take long and exhaust the
// system's watches, and its looks fail until it is a game anyway.
std::vector<std::string> watched_folders(const kept::Kept& kept) {
  if (kept.everything) return {};
  std::vector<std::string> folders(kept.folders.begin(), kept.folders.end());
  std::ranges::sort(folders);
  return folders;
}

struct Batch {
  std::vector<std::string> names;
  kept::Kept kept;
  ui::Millis took{0};
};

}  // namespace

std::size_t Companion::watches() const { return watcher_ ? watcher_->watches() : 0; }

void Companion::watch() {
  watcher_.reset();
  kept_.reset();
  pending_paths_.clear();
  watch_timer_.cancel();
  watching_ = Watching::Idle;
  watch_wait_ = kLeastWait;
  if (!state_.folder || !services_.watch) return;
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  ui::Executor& executor = services_.executor;
  // The watcher posts to the UI thread; a post for an older folder or a
  // window gone finds nothing to change.
  Watcher::Handler handler = [this, alive, generation, &executor](Seen seen) {
    executor.post([this, alive, generation, seen = std::move(seen)]() mutable {
      if (alive.expired() || state_.generation != generation) return;
      this->seen(std::move(seen));
    });
  };
  executor.background([this, alive, generation, folder = *state_.folder, find = services_.find_kept,
                       handler = std::move(handler)]() mutable -> ui::Apply {
    // The folders of the tracked files are watched while git still walks
    // the game for the untracked ones; what happens in them meanwhile is
    // kept by the kernel and read once the watcher begins. The folders the
    // walk adds (and those it was split at) are watched as it ends, and what
    // changed in them since the pass began is told as if their watches had
    // seen it.
    const std::int64_t began_ns = file_clock_ns();
    std::shared_ptr<Watcher> watcher = Watcher::open(folder);
    bool walked = false;
    auto kept = std::make_shared<kept::Kept>(find(
        folder,
        [&watcher](const std::vector<std::string>& tracked) {
          if (watcher) watcher->add(tracked);
        },
        [&watcher, &walked, began_ns](const std::vector<std::string>& late) {
          walked = true;
          if (watcher) watcher->add_since(late, began_ns);
        }));
    if (watcher) {
      // Unless git told them all already: a hosted game's folders are known
      // only once listed, and a folder git cannot list keeps its top alone.
      if (!walked) watcher->keep_only(watched_folders(*kept));
      watcher->begin(std::move(handler));
    }
    return [this, alive, generation, kept, watcher] {
      if (alive.expired() || state_.generation != generation) return;
      // Unwatchable: edits are noticed only by the window's looks.
      if (!watcher) return;
      watcher_ = watcher;
      kept_ = std::move(*kept);
      if (!pending_paths_.empty()) start_batch_wait();
    };
  });
}

void Companion::seen(Seen seen) {
  // Dropped events: anything may have changed, so look again.
  if (seen.overflow) look_on_its_own();
  for (auto& path : seen.paths) pending_paths_.push_back(std::move(path));
  if (watching_ == Watching::Idle && kept_ && !pending_paths_.empty()) start_batch_wait();
}

void Companion::start_batch_wait() {
  watching_ = Watching::Waiting;
  took_stir(pending_paths_.front());
  watch_timer_ = services_.clock.after(watch_wait_, [this] { take_batch(); });
}

// The first path of a burst is looked at before the quiet time: an open
// comparison goes stale at once, not a batch later.
void Companion::took_stir(const fs::path& first) {
  if (!kept_ || !state_.folder) return;
  const std::vector<std::string> names = in_folder(*state_.folder, {first});
  if (!names.empty() && kept_->holds(names.front())) stirred();
}

void Companion::take_batch() {
  if (!kept_ || !state_.folder) return;
  watching_ = Watching::Working;
  std::vector<fs::path> batch(std::make_move_iterator(pending_paths_.begin()),
                              std::make_move_iterator(pending_paths_.end()));
  pending_paths_.clear();
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  services_.executor.background([this, alive, generation, folder = *state_.folder, batch = std::move(batch),
                                 kept = std::move(*kept_), watcher = watcher_, unsaved = services_.unsaved,
                                 &clock = services_.clock]() mutable -> ui::Apply {
    const ui::Instant began = clock.now();
    auto out = std::make_shared<Batch>();
    const std::vector<std::string> names = in_folder(folder, batch);
    const kept::Growth growth = kept.take_in(folder, names);
    if (watcher) watcher->add(growth.folders);
    std::vector<std::string> candidates;
    for (const auto& name : names) {
      if (kept.holds(name)) candidates.push_back(name);
    }
    for (const auto& name : growth.files) {
      if (std::ranges::find(candidates, name) == candidates.end()) candidates.push_back(name);
    }
    out->names = candidates.empty() ? candidates : unsaved(folder, std::move(candidates));
    out->kept = std::move(kept);
    out->took = std::chrono::duration_cast<ui::Millis>(clock.now() - began);
    return [this, alive, generation, out] {
      if (alive.expired() || state_.generation != generation) return;
      kept_ = std::move(out->kept);
      watch_wait_ = std::max(kLeastWait, 4 * out->took);
      watching_ = Watching::Idle;
      edited(out->names);
      // Teammates hear which files are unsaved here now.
      if (state_.hosted && !out->names.empty()) tell_unsaved();
      if (!pending_paths_.empty()) start_batch_wait();
    };
  });
  kept_.reset();
}

}  // namespace tarnel::app::window
