#include "ossel/lay/written_ahead.h"

#include <algorithm>
#include <utility>

#include "ossel/lay/put_files.h"

namespace tarnel::ossel {

namespace {

// Files ahead of the one being placed, per thread writing: enough that a
// worker never waits for the placing thread, few enough that a lay cut
// short leaves little to clear.
constexpr std::size_t kAheadPerThread = 4;

}  // namespace

WrittenAhead::WrittenAhead(Ossel& ossel, std::shared_ptr<Store> store,
                           std::span<const PathSpec> files, std::size_t workers)
    : ossel_(ossel),
      store_(std::move(store)),
      files_(files),
      window_(kAheadPerThread * (workers + 1)),
      jobs_(files.size()) {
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
  for (const Job& job : jobs_) {
    std::error_code ignored;
    if (!job.temp.empty()) std::filesystem::remove(job.temp, ignored);
  }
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

// Only the taking thread begins a file with a recipe (may_begin).
void WrittenAhead::write(std::size_t index, platform::Bytes& buffer) {
  const cas::FileSpec& spec = files_[index].second;
  // Reads only the handle's folder, which no thread changes.
  std::filesystem::path temp = lay_temp_name(ossel_);
  TarnelResult<workspace::journal::Stamp> written = spec.recipe ? lay_one_file(ossel_, spec, temp)
                                           : lay_stored_file(*store_, spec, temp, buffer);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    temp.clear();
  }
  finish(index, std::move(written), std::move(temp));
}

void WrittenAhead::finish(std::size_t index, TarnelResult<workspace::journal::Stamp> written,
                          std::filesystem::path temp) {
  {
    std::lock_guard lock(mutex_);
    Job& job = jobs_[index];
    job.state = State::Written;
    job.temp = std::move(temp);
    if (written) {
      job.stamp = *written;
    } else {
      job.error = std::move(written.error());
    }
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
  LaidTemp laid{std::exchange(job.temp, {}), job.stamp};
  std::optional<TarnelError> error = std::exchange(job.error, std::nullopt);
  lock.unlock();
  changed_.notify_all();
  if (error) return std::unexpected(std::move(*error));
  return laid;
}

}  // namespace tarnel::ossel
