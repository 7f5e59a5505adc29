#include "ossel/lay/written_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "ossel/lay/remove.h"
#include "platform/try.h"

namespace tarnel::ossel {

namespace {

// Files done and not yet taken, per thread writing: enough that a worker
// never waits for the taking thread, which a busy machine leaves off its
// processor now and then while a clone takes a worker only tens of
// microseconds; few enough that a lay cut short leaves little to clear.
constexpr std::size_t kAheadPerThread = 32;

// Files of its stretch a worker asks the store to read ahead of the one it
// writes: on a cold store every read otherwise waits on the disk in turn.
constexpr std::size_t kReadAheadFiles = 16;

// Files done that wake the taking thread together, while more are being
// written: recording one takes it far less than being woken for it.
constexpr std::size_t kTakenTogether = 16;
static_assert(kTakenTogether <= kAheadPerThread, "the workers would wait for the taker");

}  // namespace

WrittenAhead::WrittenAhead(Ossel& ossel, std::shared_ptr<Store> store,
                           const workspace::journal::Journal& journal, SharedFolders& folders,
                           std::span<const PathSpec> files, std::size_t workers, CacheUse cache,
                           const MapChunks& read)
    : ossel_(ossel),
      store_(std::move(store)),
      folders_(folders),
      files_(files),
      window_(kAheadPerThread * (workers + 1)),
      cache_(cache),
      read_(read),
      jobs_(files.size()) {
  at_path_.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PathSpec& file = files[i];
    at_path_.push_back(!file.second.recipe && !journal.files().contains(file.first));
    if (file.second.recipe && i > 0) for_the_taker_.push_back(i);
  }
  // The first file is the taker's: the rest are shared out after it.
  const std::size_t rest = files.empty() ? 0 : files.size() - 1;
  const std::size_t started = std::min(workers, rest);
  for (std::size_t i = 0; i < started; ++i)
    stretches_.push_back({1 + rest * i / started, 1 + rest * (i + 1) / started});
  for (std::size_t i = 0; i < started; ++i) workers_.emplace_back([this, i] { work(i); });
}

WrittenAhead::~WrittenAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workers_cv_.notify_all();
  workers_.clear();  // each finishes the file it is writing
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    if (jobs_[i].outcome && *jobs_[i].outcome) take_away(i, **jobs_[i].outcome);
  }
}

// A file laid at its path is removed only while it is still the one laid:
// whatever replaced it since is not the lay's.
void WrittenAhead::take_away(std::size_t index, const LaidTemp& laid) const {
  std::error_code ignored;
  if (!laid.temp.empty()) {
    std::filesystem::remove(laid.temp, ignored);
    return;
  }
  const std::string& path = files_[index].first;
  const std::filesystem::path at = ossel_.folder() / path;
  struct stat info {};
  if (::lstat(at.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_ino) != laid.stamp.inode)
    return;
  if (::unlink(at.c_str()) == 0) remove_empty_parents(ossel_.folder(), path);
}

bool WrittenAhead::may_begin(std::size_t index) const {
  return jobs_[index].state == State::Waiting && !writing_.contains(files_[index].second.id);
}

ChunksReadBefore WrittenAhead::chunks_read(std::size_t index) const {
  const cas::FileSpec& spec = files_[index].second;
  if (!spec.mapped || spec.recipe) return nullptr;
  auto found = read_.find(spec.id);
  return found == read_.end() ? nullptr : &found->second;
}

void WrittenAhead::claim(std::size_t index) {
  jobs_[index].state = State::Writing;
  writing_.insert(files_[index].second.id);
  ++writing_now_;
}

std::optional<std::size_t> WrittenAhead::claim_for_a_worker(std::size_t stretch) {
  if (jobs_[0].state != State::Written || done_.size() >= window_) return std::nullopt;
  for (;;) {
    Stretch* from = &stretches_[stretch];
    const bool own = from->next < from->end;
    if (!own) {
      from = &*std::ranges::max_element(
          stretches_, {}, [](const Stretch& other) { return other.end - other.next; });
      if (from->next == from->end) return std::nullopt;
    }
    const std::size_t index = own ? from->next : from->end - 1;
    const bool for_the_taker = static_cast<bool>(files_[index].second.recipe);
    if (!for_the_taker && !may_begin(index)) return std::nullopt;
    (own ? from->next : from->end) = own ? index + 1 : index;
    if (for_the_taker) continue;
    claim(index);
    return index;
  }
}

std::optional<std::size_t> WrittenAhead::claim_for_the_taker() {
  std::optional<std::size_t> index;
  if (jobs_[0].state == State::Waiting) {
    index = 0;
  } else if (!for_the_taker_.empty() && may_begin(for_the_taker_.front())) {
    index = for_the_taker_.front();
    for_the_taker_.pop_front();
  } else if (workers_.empty()) {
    for (std::size_t i = 0; i < jobs_.size() && !index; ++i) {
      if (may_begin(i)) index = i;
    }
  }
  if (index) claim(*index);
  return index;
}

void WrittenAhead::work(std::size_t stretch) {
  platform::Bytes buffer;
  std::size_t read_until = 0;                // files of the stretch below this are asked for
  std::map<std::size_t, CachedCopy> looked;  // of files of the stretch not yet begun
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<std::size_t> next;
    while (!stopping_ && !(next = claim_for_a_worker(stretch))) {
      ++workers_waiting_;
      workers_cv_.wait(lock);
      --workers_waiting_;
    }
    if (stopping_) return;
    // Only the worker's own stretch: files taken from the far end of
    // another's are not followed by more of the same.
    const Stretch& own = stretches_[stretch];
    const std::size_t from = std::max(read_until, *next + 1);
    const std::size_t to = own.next == *next + 1
                               ? std::max(from, std::min(own.end, *next + 1 + kReadAheadFiles))
                               : from;
    lock.unlock();
    look_ahead(from, to, looked);
    read_until = std::max(read_until, to);
    CachedCopy cached;
    if (auto found = looked.find(*next); found != looked.end()) {
      cached = std::move(found->second);
      looked.erase(looked.begin(), std::next(found));
    }
    write(*next, buffer, std::move(cached));
    lock.lock();
  }
}

void WrittenAhead::look_ahead(std::size_t from, std::size_t to,
                              std::map<std::size_t, CachedCopy>& looked) {
  for (std::size_t i = from; i < to; ++i) {
    const cas::FileSpec& spec = files_[i].second;
    if (spec.recipe) continue;
    if (cache_ == CacheUse::CloneAndKeep && worth_caching(spec)) {
      CachedCopy found{true, store_->open_cached(spec)};
      const bool held = found.copy.has_value();
      looked.emplace(i, std::move(found));
      if (held) continue;
    }
    if (ChunksReadBefore chunks = chunks_read(i))
      store_->read_ahead(*chunks);
    else
      store_->read_ahead(spec);
  }
}

void WrittenAhead::write(std::size_t index, platform::Bytes& buffer, CachedCopy cached) {
  finish(index, lay(index, buffer, std::move(cached)));
}

// Only the taking thread begins a file with a recipe (for_the_taker_). The
// handle's folder, all that is read of it, no thread changes.
TarnelResult<LaidTemp> WrittenAhead::lay(std::size_t index, platform::Bytes& buffer,
                                         CachedCopy cached) {
  const PathSpec& file = files_[index];
  if (at_path_[index] && unnamed_files_.load()) {
    TARNEL_TRY(folders_.make_parents(file.first));
    // Where no unnamed file can be made, the copy found goes unused and the
    // file's fallback looks for it again.
    std::optional<LaidTemp> laid = TARNEL_TRY(lay_stored_at_path(
        ossel_, *store_, file, buffer, cache_, std::move(cached), chunks_read(index)));
    if (laid) return std::move(*laid);
    unnamed_files_.store(false);
    cached = {};
  }
  std::filesystem::path temp = lay_temp_name(ossel_);
  TarnelResult<LaidTemp> written = LaidTemp{temp, {}};
  if (file.second.recipe) {
    auto stamp = lay_one_file(ossel_, file.second, temp);
    if (stamp)
      written->stamp = *stamp;
    else
      written = std::unexpected(std::move(stamp.error()));
  } else {
    written = lay_stored_file(*store_, file.second, temp, buffer, cache_, std::move(cached),
                              chunks_read(index));
  }
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return written;
}

bool WrittenAhead::stretches_left() const {
  return std::ranges::any_of(stretches_,
                             [](const Stretch& stretch) { return stretch.next < stretch.end; });
}

// Once nothing is being written no more files come, and a file with a
// recipe may have become the taker's to begin; a failure is taken at once.
bool WrittenAhead::wakes_the_taker(bool failed) const {
  return taker_waits_ &&
         (failed || done_.size() >= kTakenTogether || writing_now_ == 0 || !for_the_taker_.empty());
}

// Workers wait for the first file, for a content another is writing, or
// for room among the files done: none of which matters once no stretch
// holds a file to begin.
void WrittenAhead::finish(std::size_t index, TarnelResult<LaidTemp> outcome) {
  bool wake_taker = false;
  bool wake_workers = false;
  {
    std::lock_guard lock(mutex_);
    Job& job = jobs_[index];
    job.state = State::Written;
    const bool failed = !outcome;
    job.outcome = std::move(outcome);
    done_.push_back(index);
    writing_.erase(writing_.find(files_[index].second.id));
    --writing_now_;
    wake_taker = wakes_the_taker(failed);
    if (wake_taker) taker_waits_ = false;
    wake_workers = workers_waiting_ > 0 && stretches_left();
  }
  if (wake_taker) taker_cv_.notify_one();
  if (wake_workers) workers_cv_.notify_all();
}

// The files done are handed over all at once, for the taking thread to go
// through without the lock the workers share.
void WrittenAhead::take_done() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!done_.empty()) break;
    std::optional<std::size_t> mine = claim_for_the_taker();
    if (!mine) {
      while (done_.empty() && !(mine = claim_for_the_taker())) {
        taker_waits_ = true;
        taker_cv_.wait(lock);
      }
      taker_waits_ = false;
      if (!mine) break;
    }
    lock.unlock();
    write(*mine, own_buffer_);
    lock.lock();
  }
  const bool wake_workers = done_.size() >= window_ && workers_waiting_ > 0;
  taken_.swap(done_);
  lock.unlock();
  if (wake_workers) workers_cv_.notify_all();
}

// A job handed over is Written and its outcome set under the lock before
// the handing: no thread touches it again but this one.
TarnelResult<WrittenAhead::Taken> WrittenAhead::take_next() {
  if (taken_.empty()) take_done();
  const std::size_t index = taken_.front();
  taken_.pop_front();
  TarnelResult<LaidTemp> outcome = std::move(*jobs_[index].outcome);
  jobs_[index].outcome.reset();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Taken{index, std::move(*outcome)};
}

}  // namespace tarnel::ossel
