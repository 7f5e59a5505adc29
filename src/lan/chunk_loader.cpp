#include "lan/chunk_loader.h"

#include <algorithm>
#include <system_error>

#include "cas/packframe_format.h"

namespace tarnel::lan {
namespace {

// The room a loader keeps for later chunks: what its bound lets it hold at
// once. Buffers kept beyond that are given back.
constexpr std::uint64_t kKeptRoom = kLoaderBytes + cas::packframe::kMaxChunkLen;

std::uint64_t room_of(const LoadedChunk& chunk) {
  return chunk.bytes.capacity() + chunk.outboard.bytes.capacity();
}

}  // namespace

ChunkLoader::ChunkLoader(workspace::store::Store& store, std::size_t workers, OutboardMemory* outboards)
    : store_(store), outboards_(outboards) {
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // Fewer threads, or none: the taker loads what is left.
    }
  }
}

ChunkLoader::~ChunkLoader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool ChunkLoader::has_room(std::uint64_t length) const {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return true;
  return jobs_.size() < kLoaderAhead && held_bytes_ + length <= kLoaderBytes;
}

std::size_t ChunkLoader::ahead() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::unique_ptr<LoadedChunk> ChunkLoader::fresh_room() {
  if (spare_.empty()) return std::make_unique<LoadedChunk>();
  std::unique_ptr<LoadedChunk> room = std::move(spare_.back());
  spare_.pop_back();
  return room;
}

void ChunkLoader::load(const cas::Hash32& id, std::uint64_t length) {
  {
    std::lock_guard lock(mutex_);
    std::unique_ptr<LoadedChunk> chunk = fresh_room();
    chunk->id = id;
    chunk->length = length;
    chunk->error.reset();
    chunk->read = false;
    chunk->file.reset();
    chunk->remembered.reset();
    held_bytes_ += length;
    jobs_.push_back(Job{std::move(chunk)});
  }
  asked_.notify_one();
}

void ChunkLoader::run_remembered(LoadedChunk& chunk, std::shared_ptr<const cas::bao::Outboard> outboard) {
  chunk.bytes.resize_for_overwrite(chunk.length);  // chunk_to_send fills it, or says where the bytes lie
  auto from = store_.chunk_to_send(chunk.id, chunk.bytes);
  if (!from) {
    chunk.error = std::move(from.error());
    return;
  }
  if (!*from) return;
  chunk.read = true;
  chunk.remembered = std::move(outboard);
  if ((*from)->file) {
    chunk.file = std::move((*from)->file);
    chunk.offset = (*from)->offset;
  }
}

void ChunkLoader::run(LoadedChunk& chunk) {
  if (outboards_) {
    if (auto outboard = outboards_->find(chunk.id)) return run_remembered(chunk, std::move(outboard));
  }
  auto read = outboards_ ? store_.chunk_with_outboard_to_send(chunk.id, chunk.bytes, chunk.outboard)
                         : store_.chunk_with_outboard(chunk.id, chunk.bytes, chunk.outboard);
  if (!read) {
    chunk.error = std::move(read.error());
    return;
  }
  chunk.read = *read;
  if (chunk.read && outboards_) outboards_->remember(chunk.id, std::make_shared<const cas::bao::Outboard>(chunk.outboard));
}

void ChunkLoader::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto job = jobs_.end();
    asked_.wait(lock, [&] {
      job = std::ranges::find_if(jobs_, [](const Job& j) { return !j.started; });
      return stopping_ || job != jobs_.end();
    });
    if (stopping_) return;
    job->started = true;
    // The job's chunk stays where it is while the lock is let go: the deque
    // moves only its pointer, and only the taker removes jobs, after done.
    LoadedChunk* chunk = job->chunk.get();
    lock.unlock();
    run(*chunk);
    lock.lock();
    auto same = std::ranges::find_if(jobs_, [&](const Job& j) { return j.chunk.get() == chunk; });
    same->done = true;
    loaded_.notify_all();
  }
}

const LoadedChunk& ChunkLoader::next() {
  std::unique_lock lock(mutex_);
  Job& front = jobs_.front();
  if (!front.started) {
    // No worker has it: none started, or all are busy further on. Loading
    // it here is quicker than waiting.
    front.started = true;
    LoadedChunk* chunk = front.chunk.get();
    lock.unlock();
    run(*chunk);
    lock.lock();
    jobs_.front().done = true;
  }
  loaded_.wait(lock, [&] { return jobs_.front().done; });
  if (current_) {
    held_bytes_ -= current_->length;
    std::uint64_t kept = room_of(*current_);
    for (const auto& spare : spare_) kept += room_of(*spare);
    for (const Job& job : jobs_) kept += room_of(*job.chunk);
    if (kept > kKeptRoom) {
      current_->bytes = platform::Bytes();
      current_->outboard.bytes = platform::Bytes();
    }
    spare_.push_back(std::move(current_));
  }
  current_ = std::move(jobs_.front().chunk);
  jobs_.pop_front();
  return *current_;
}

}  // namespace tarnel::lan
