/*
 * Cutting threads claim files through next_file_ and put each one's open outcome, cut pieces and
 * read failure into its FileState, where the adding thread collects them. Chunk ids are filled in
 * between by name_one, whichever thread calls it. mutex_ guards this shared state, while reading,
 * cutting and hashing run with it released. Buffers go round from take_buffer through post and
 * next_piece to give_back, which returns them to free_.
 */
#include "workspace/store/cutting_ahead.h"

#include <algorithm>

#include "workspace/store/opened_file.h"

namespace tarnel::workspace::store {

CuttingAhead::CuttingAhead(std::span<const std::filesystem::path> paths, std::size_t threads)
    : paths_(paths), files_(paths.size()) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

CuttingAhead::~CuttingAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A cutter blocked in post sleeps on its own file's condition, so every file has to be
    // notified.
    for (FileState& state : files_) state.room.notify_all();
  }
  // Joins the threads, with the lock already released: they need it to see stopping_ and leave.
  threads_.clear();
}

void CuttingAhead::run() {
  for (;;) {
    std::size_t file = 0;
    {
      std::unique_lock lock(mutex_);
      if (next_file_ == files_.size()) {
        while (!stopping_ && name_one(lock)) {
        }
        return;
      }
      if (stopping_) return;
      file = next_file_++;
    }
    cut_file(file);
  }
}

bool CuttingAhead::name_one(std::unique_lock<std::mutex>& lock) {
  // Earlier files are done with, and files from next_file_ on have no pieces yet.
  for (std::size_t file = adding_at_; file < next_file_; ++file) {
    FileState& state = files_[file];
    if (state.abandoned) continue;
    for (Posted& posted : state.pieces) {
      if (posted.next_unnamed == posted.piece.chunks.size()) continue;
      const std::size_t chunk = posted.next_unnamed++;
      // Counted before the lock goes: next_piece then cannot take this piece, nor abandon recycle
      // its buffer, while the hash reads it.
      ++posted.naming;
      const std::span<const std::uint8_t> buffer(posted.buffer.get(), kPieceLen);
      const std::size_t start = posted.starts[chunk];
      const std::uint32_t length = posted.piece.chunks[chunk].length;
      lock.unlock();
      const cas::Hash32 id = name_chunk(buffer, start, length);
      lock.lock();
      posted.piece.chunks[chunk].id = id;
      // With three chunks all taken and one still being hashed, next_unnamed is 3 and naming 1, so
      // the piece is not yet named.
      --posted.naming;
      // The adding thread waits for a named piece, abandon for no naming.
      if (posted.named() || (state.abandoned && posted.naming == 0)) for_adder_.notify_one();
      return true;
    }
  }
  return false;
}

void CuttingAhead::wake_cutters() {
  for (std::size_t file = adding_at_; file < next_file_; ++file) {
    if (files_[file].cutter_waits) files_[file].room.notify_one();
  }
}

bool CuttingAhead::naming_in_flight(const FileState& state) const {
  return std::ranges::any_of(state.pieces, [](const Posted& posted) { return posted.naming > 0; });
}

void CuttingAhead::cut_file(std::size_t file) {
  auto opened = open_to_add(paths_[file]);
  if (!opened) return post_opened(file, std::unexpected(opened.error()));
  post_opened(file, opened->mode);
  PieceCutter cutter(reading(opened->file.get()));
  PieceBuffer buffer = take_buffer();
  for (;;) {
    auto piece = cutter.cut_unnamed({buffer.get(), kPieceLen});
    if (!piece) {
      give_back(std::move(buffer));
      return post_failure(file, piece.error());
    }
    PieceBuffer next;
    if (!piece->last) {
      next = take_buffer();
      // Must come before post, after which this buffer belongs to other threads.
      cutter.carry({buffer.get(), kPieceLen}, {next.get(), kPieceLen});
    }
    // An empty `next` means that the last piece has just been posted.
    if (!post(file, std::move(buffer), std::move(*piece)) || !next) {
      if (next) give_back(std::move(next));
      return;
    }
    buffer = std::move(next);
  }
}

PieceBuffer CuttingAhead::take_buffer() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      PieceBuffer buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  return PieceBuffer(new std::uint8_t[kPieceLen]);
}

void CuttingAhead::give_back(PieceBuffer buffer) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(buffer));
}

// While its file has no room, the thread names other pieces' chunks.
bool CuttingAhead::post(std::size_t file, PieceBuffer buffer, Piece piece) {
  std::vector<std::size_t> starts;
  starts.reserve(piece.chunks.size());
  std::size_t at = 0;
  for (const cas::ChunkRef& chunk : piece.chunks) {
    // Lengths 5, 7 and 4 give starts 0, 5 and 12.
    starts.push_back(at);
    at += chunk.length;
  }
  std::unique_lock lock(mutex_);
  FileState& state = files_[file];
  auto may_post = [&] {
    return stopping_ || state.abandoned || state.pieces.size() < kPiecesAhead;
  };
  // name_one lets the lock go while it hashes, so room, abandonment and stopping are looked at
  // afresh after every chunk.
  while (!may_post()) {
    if (name_one(lock)) continue;
    state.cutter_waits = true;
    state.room.wait(lock);
    state.cutter_waits = false;
  }
  if (stopping_ || state.abandoned) {
    free_.push_back(std::move(buffer));
    return false;
  }
  state.pieces.push_back({std::move(buffer), std::move(piece), std::move(starts)});
  // Sent though the chunks are still unnamed, since a waiting adding thread can name them itself.
  for_adder_.notify_one();
  wake_cutters();
  return true;
}

void CuttingAhead::post_opened(std::size_t file,
                               std::expected<std::uint16_t, std::error_code> opened) {
  {
    std::lock_guard lock(mutex_);
    files_[file].opened = opened;
  }
  for_adder_.notify_one();
}

void CuttingAhead::post_failure(std::size_t file, std::error_code failure) {
  {
    std::lock_guard lock(mutex_);
    files_[file].failure = failure;
  }
  for_adder_.notify_one();
}

std::expected<std::uint16_t, std::error_code> CuttingAhead::opened(std::size_t file) {
  std::unique_lock lock(mutex_);
  // The condition also signals news of other files, hence the predicate.
  for_adder_.wait(lock, [&] { return files_[file].opened.has_value(); });
  return *files_[file].opened;
}

// The adding thread names chunks itself while it waits, its own file's
// first, as name_one looks from the file it asked for.
std::expected<CuttingAhead::Taken, std::error_code> CuttingAhead::next_piece(std::size_t file) {
  std::unique_lock lock(mutex_);
  adding_at_ = file;
  FileState& state = files_[file];
  for (;;) {
    if (!state.pieces.empty() && state.pieces.front().named()) break;
    // A failure is reported only once the pieces cut before it have been taken.
    if (state.pieces.empty() && state.failure) return std::unexpected(*state.failure);
    // When name_one finds nothing it has kept the lock throughout, so no post can slip in
    // unnoticed before the wait.
    if (!name_one(lock)) for_adder_.wait(lock);
  }
  Posted& front = state.pieces.front();
  Taken taken{std::move(front.buffer), std::move(front.piece)};
  state.pieces.pop_front();
  if (state.cutter_waits) state.room.notify_one();
  return taken;
}

// A chunk taken to be named before the file was given up is still being
// read from its buffer: the buffers go back once no thread names any.
void CuttingAhead::abandon(std::size_t file) {
  {
    std::unique_lock lock(mutex_);
    FileState& state = files_[file];
    // Set before waiting, so that name_one takes no further chunks of this file and the count can
    // only fall.
    state.abandoned = true;
    for_adder_.wait(lock, [&] { return !naming_in_flight(state); });
    for (Posted& posted : state.pieces) free_.push_back(std::move(posted.buffer));
    state.pieces.clear();
    // A cutter waiting in post wakes, sees the flag and puts its own buffer back.
    state.room.notify_all();
  }
}

}  // namespace tarnel::workspace::store
