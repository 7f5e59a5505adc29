#include "ossel/lay/written_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "ossel/lay/remove.h"
#include "platform/try.h"

namespace tarnel::ossel {

namespace {

// Files ahead of the one being placed, per thread writing: enough that a
// worker never waits for the placing thread, few enough that a lay cut
// short leaves little to clear.
constexpr std::size_t kAheadPerThread = 4;

}  // namespace

WrittenAhead::WrittenAhead(Ossel& ossel, std::shared_ptr<Store> store,
                           const workspace::journal::Journal& journal, SharedFolders& folders,
                           std::span<const PathSpec> files, std::size_t workers)
    : ossel_(ossel),
      store_(std::move(store)),
      folders_(folders),
      files_(files),
      window_(kAheadPerThread * (workers + 1)),
      jobs_(files.size()) {
  at_path_.reserve(files.size());
  for (const PathSpec& file : files)
    at_path_.push_back(!file.second.recipe && !journal.files().contains(file.first));
  const std::size_t started = files.empty() ? 0 : std::min(workers, files.size() - 1);
  for (std::size_t i = 0; i < started; ++i) workers_.emplace_back([this] { work(); });
}

WrittenAhead::~WrittenAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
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
  const cas::FileSpec& spec = files_[index].second;
  return !spec.recipe && !writing_.contains(spec.id);
}

std::optional<std::size_t> WrittenAhead::next_for_a_worker() {
  if (jobs_.empty() || jobs_[0].state != State::Written) return std::nullopt;
  while (first_waiting_ < jobs_.size() && jobs_[first_waiting_].state != State::Waiting)
    ++first_waiting_;
  const std::size_t end = std::min(jobs_.size(), taken_ + window_);
  for (std::size_t i = first_waiting_; i < end; ++i) {
    if (jobs_[i].state == State::Waiting && may_begin(i)) return i;
  }
  return std::nullopt;
}

void WrittenAhead::work() {
  platform::Bytes buffer;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<std::size_t> next;
    changed_.wait(lock, [&] { return stopping_ || (next = next_for_a_worker()); });
    if (stopping_) return;
    jobs_[*next].state = State::Writing;
    writing_.insert(files_[*next].second.id);
    lock.unlock();
    write(*next, buffer);
    lock.lock();
  }
}

void WrittenAhead::write(std::size_t index, platform::Bytes& buffer) {
  finish(index, lay(index, buffer));
}

// Only the taking thread begins a file with a recipe (may_begin). The
// handle's folder, all that is read of it, no thread changes.
TarnelResult<LaidTemp> WrittenAhead::lay(std::size_t index, platform::Bytes& buffer) {
  const PathSpec& file = files_[index];
  if (at_path_[index] && unnamed_files_.load()) {
    TARNEL_TRY(folders_.make_parents(file.first));
    std::optional<LaidTemp> laid =
        TARNEL_TRY(lay_stored_at_path(ossel_, *store_, file, buffer));
    if (laid) return std::move(*laid);
    unnamed_files_.store(false);
  }
  std::filesystem::path temp = lay_temp_name(ossel_);
  TarnelResult<workspace::journal::Stamp> written =
      file.second.recipe ? lay_one_file(ossel_, file.second, temp)
                         : lay_stored_file(*store_, file.second, temp, buffer);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(std::move(written.error()));
  }
  return LaidTemp{std::move(temp), *written};
}

void WrittenAhead::finish(std::size_t index, TarnelResult<LaidTemp> outcome) {
  {
    std::lock_guard lock(mutex_);
    Job& job = jobs_[index];
    job.state = State::Written;
    job.outcome = std::move(outcome);
    writing_.erase(writing_.find(files_[index].second.id));
  }
  changed_.notify_all();
}

TarnelResult<LaidTemp> WrittenAhead::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  Job& job = jobs_[index];
  const cas::Hash32& id = files_[index].second.id;
  changed_.wait(lock, [&] {
    return job.state == State::Written ||
           (job.state == State::Waiting && !writing_.contains(id));
  });
  if (job.state == State::Waiting) {
    job.state = State::Writing;
    writing_.insert(id);
    lock.unlock();
    write(index, own_buffer_);
    lock.lock();
  }
  taken_ = index + 1;
  TarnelResult<LaidTemp> outcome = std::move(*job.outcome);
  job.outcome.reset();
  lock.unlock();
  changed_.notify_all();
  return outcome;
}

}  // namespace tarnel::ossel
