/*
 * Holds previews by source and size, and moves the making of them between the UI thread and the
 * background executor. A request that finds nothing good enough is queued in its lane; the lane's
 * whole list goes out as one batch, and each result is posted back into the cache before the views
 * are told. The generation advances with each look at the folder and ages entries out, while the
 * epoch advances with a change of folder and turns away results of earlier batches. Background
 * work shares the cancel flags and the finished previews, the latter under a mutex.
 */
#include "app/preview/previews.h"

#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/preview/worker.h"

namespace tarnel::app::preview {
namespace {

struct Known {
  // The generation in which making last started, not ended; empty until the first start.
  std::optional<std::uint64_t> made_in;
  std::optional<Preview> preview;
  Cancel cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t asked_in = 0;
  bool making = false;
  bool stale = false;
};

struct Lane {
  std::vector<Wanted> list;
  bool running = false;
};

std::size_t lane_of(Size size) { return size == Size::Large ? 1 : 0; }

}  // namespace

// Background jobs hold this weakly, so what they post after the window's cache is gone does
// nothing.
struct Previews::State : std::enable_shared_from_this<Previews::State> {
  PreviewsSetup setup;
  std::optional<std::filesystem::path> folder;
  std::array<Lane, 2> lanes;
  std::unordered_map<SourceSize, Known, SourceSizeHash> cache;
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;
  bool may_fetch = true;

  void changed() {
    if (setup.changed) setup.changed();
  }

  void release(const Preview& preview) {
    if (auto image = image_of(preview.look); image && setup.release) setup.release(image);
  }

  bool needs_making(const SourceSize& key, const Known& known) const {
    if (!known.made_in) return true;
    // One attempt per look is enough: without this, each redraw would queue the same preview
    // again. A fixed source isn't made again in later looks either.
    if (*known.made_in == generation) return false;
    return !is_fixed(key.source);
  }

  void start(const SourceSize& key, Known& known, std::uint64_t limit) {
    if (known.making || !folder) return;
    known.making = true;
    known.stale = false;
    known.made_in = generation;
    // A new flag for each start, since the old one may still be held by an earlier request.
    known.cancel = std::make_shared<std::atomic<bool>>(false);
    lanes[lane_of(key.size)].list.push_back(Wanted{key.source, key.size, known.cancel, limit});
    work(lane_of(key.size));
  }

  void work(std::size_t lane) {
    if (lanes[lane].running) return;
    lanes[lane].running = true;
    next_batch(lane);
  }

  // Takes everything queued so far as one batch. Requests that arrive while it runs wait in the
  // list, and `running` stays true until a turn finds nothing left to do.
  void next_batch(std::size_t lane) {
    auto list = std::exchange(lanes[lane].list, {});
    std::erase_if(list, [](const Wanted& wanted) { return wanted.cancel->load(); });
    if (!folder || list.empty()) {
      lanes[lane].running = false;
      return;
    }
    auto batch = std::make_shared<Batch>(Batch{*folder, std::move(list), finished, may_fetch});
    // Captured as a plain pointer, so the executor must outlive the background work.
    ui::Executor* executor = setup.executor;
    std::weak_ptr<State> weak = weak_from_this();
    const std::uint64_t batch_epoch = epoch;
    executor->background([batch, executor, weak, lane, batch_epoch, open = setup.open_shelf, make = setup.make,
                          compare = setup.compare] {
      load_all(*batch, open, make, compare, [&](Result result) {
        executor->post([weak, batch_epoch, result = std::move(result)] {
          if (auto state = weak.lock()) state->apply(batch_epoch, result);
        });
      });
      // Queued behind the batch's results, so that they are applied first.
      return [executor, weak, lane] {
        executor->post([weak, lane] {
          if (auto state = weak.lock()) state->next_batch(lane);
        });
      };
    });
  }

  void apply(std::uint64_t batch_epoch, const Result& result) {
    // The batch may have been sent for a folder that has since been left, or the entry may have
    // been dropped meanwhile.
    if (batch_epoch != epoch || result.cancel->load()) return;
    // A download succeeded, so previews that were held back as not fetched are worth another try.
    // `stale` makes the next `of` start them even within the same generation.
    if (result.fetched) {
      for (auto& [key, known] : cache) {
        if (known.preview && std::holds_alternative<look::NotFetched>(known.preview->look)) known.stale = true;
      }
    }
    auto found = cache.find(SourceSize{result.source, result.size});
    if (found != cache.end()) {
      found->second.preview = result.preview;
      found->second.making = false;
    }
    changed();
  }

  // Runs under the mutex because a batch may be using the same map. Each image is released before
  // its entry goes.
  void drop_finished_unless(const std::unordered_set<std::string>& kept) {
    std::lock_guard lock(finished->mutex);
    for (auto entry = finished->previews.begin(); entry != finished->previews.end();) {
      if (kept.contains(entry->first.key)) {
        ++entry;
        continue;
      }
      release(entry->second);
      entry = finished->previews.erase(entry);
    }
  }
};

Readers worker_readers(std::filesystem::path program) {
  struct Lanes {
    explicit Lanes(const std::filesystem::path& program) : workers{Worker(program), Worker(program)} {}
    std::array<Worker, 2> workers;
    std::array<std::mutex, 2> mutexes;
  };
  // Both readers share the workers, which live until the last copy of either reader is gone. Each
  // lane has its own mutex, so calls to one worker take turns while the other lane goes on.
  auto lanes = std::make_shared<Lanes>(program);
  Readers readers;
  readers.make = [lanes](Size lane, std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                         const Fetch& fetch, const marks::Marks* marks) {
    const std::size_t index = lane_of(lane);
    std::lock_guard lock(lanes->mutexes[index]);
    return lanes->workers[index].make(path, bytes, pixels, fetch, marks);
  };
  readers.compare = [lanes](Size lane, std::string_view path, const Sides& sides) {
    const std::size_t index = lane_of(lane);
    std::lock_guard lock(lanes->mutexes[index]);
    return lanes->workers[index].compare(path, sides);
  };
  return readers;
}

Previews::Previews(std::optional<std::filesystem::path> folder, PreviewsSetup setup)
    : state_(std::make_shared<State>()) {
  // Without a given `make`, both come from the worker processes, though a given `compare` is kept.
  // With only `make` given, comparing happens in this process.
  if (!setup.make) {
    auto readers = worker_readers(worker_program());
    setup.make = std::move(readers.make);
    if (!setup.compare) setup.compare = std::move(readers.compare);
  }
  if (!setup.compare) {
    setup.compare = [](Size, std::string_view path, const Sides& sides) { return compare_sides(path, sides); };
  }
  state_->setup = std::move(setup);
  state_->folder = std::move(folder);
}

Previews::~Previews() {
  for (auto& [key, known] : state_->cache) known.cancel->store(true);
}

std::optional<Preview> Previews::of(const Source& source, Size size, std::uint64_t limit) {
  const SourceSize key{source, size};
  // Creates an empty entry on the first request; `asked_in` then keeps it from ageing out.
  auto& known = state_->cache[key];
  known.asked_in = state_->generation;
  if (known.stale || state_->needs_making(key, known)) state_->start(key, known, limit);
  return known.preview;
}

void Previews::fetch(const Source& source, Size size) {
  auto found = state_->cache.find(SourceSize{source, size});
  if (found == state_->cache.end() || found->second.making) return;
  state_->start(found->first, found->second, kNoLimit);
}

// The pointer leads into the cache: a new result overwrites what it shows, and dropping the entry
// leaves it dangling.
const Preview* Previews::known(const Source& source, Size size) const {
  auto found = state_->cache.find(SourceSize{source, size});
  if (found == state_->cache.end() || !found->second.preview) return nullptr;
  return &*found->second.preview;
}

bool Previews::pending(const Source& source, Size size) const {
  auto found = state_->cache.find(SourceSize{source, size});
  return found != state_->cache.end() && found->second.making;
}

void Previews::forget(std::string_view path, Size size) {
  const auto gone = std::erase_if(state_->cache, [&](const auto& entry) {
    const auto& [key, known] = entry;
    // Only entries still being made are dropped, so that the next `of` starts afresh; finished
    // ones stay.
    if (key.source.path != path || key.size != size || !known.making) return false;
    known.cancel->store(true);
    return true;
  });
  if (gone > 0) state_->changed();
}

void Previews::looked(bool may_fetch) {
  auto& state = *state_;
  ++state.generation;
  state.may_fetch = may_fetch;
  std::erase_if(state.cache, [&](const auto& entry) {
    // An entry last asked for in generation 5 survives 6 and 7 and is dropped when the generation
    // becomes 8.
    if (entry.second.asked_in + 2 >= state.generation) return false;
    entry.second.cancel->store(true);
    return true;
  });
  // Entries of different sources can share one finished preview by its content key, so it is
  // released only when no remaining entry names that key.
  std::unordered_set<std::string> kept;
  for (const auto& [key, known] : state.cache) {
    if (known.preview && !known.preview->key.empty()) kept.insert(known.preview->key);
  }
  state.drop_finished_unless(kept);
}

void Previews::turn_to(std::optional<std::filesystem::path> folder) {
  auto& state = *state_;
  // The lanes keep their `running` flags: a batch still under way ends by calling next_batch,
  // which picks up what was queued for the new folder.
  ++state.epoch;
  state.folder = std::move(folder);
  for (auto& [key, known] : state.cache) known.cancel->store(true);
  state.cache.clear();
  for (auto& lane : state.lanes) lane.list.clear();
  state.drop_finished_unless({});
}

}  // namespace tarnel::app::preview
