#include "workspace/store/cutting_ahead.h"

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
  }
  changed_.notify_all();
  threads_.clear();
}

void CuttingAhead::run() {
  for (;;) {
    std::size_t file = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || next_file_ == files_.size()) return;
      file = next_file_++;
    }
    cut_file(file);
  }
}

void CuttingAhead::cut_file(std::size_t file) {
  auto opened = open_to_add(paths_[file]);
  if (!opened) return post_opened(file, std::unexpected(opened.error()));
  post_opened(file, opened->mode);
  PieceCutter cutter(reading(opened->file.get()));
  PieceBuffer buffer = take_buffer();
  for (;;) {
    auto piece = cutter.cut({buffer.get(), kPieceLen});
    if (!piece) {
      give_back(std::move(buffer));
      return post_failure(file, piece.error());
    }
    PieceBuffer next;
    if (!piece->last) {
      next = take_buffer();
      cutter.carry({buffer.get(), kPieceLen}, {next.get(), kPieceLen});
    }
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

bool CuttingAhead::post(std::size_t file, PieceBuffer buffer, Piece piece) {
  std::unique_lock lock(mutex_);
  FileState& state = files_[file];
  changed_.wait(lock,
                [&] { return stopping_ || state.abandoned || state.pieces.size() < kPiecesAhead; });
  if (stopping_ || state.abandoned) {
    free_.push_back(std::move(buffer));
    return false;
  }
  state.pieces.push_back({std::move(buffer), std::move(piece)});
  lock.unlock();
  changed_.notify_all();
  return true;
}

void CuttingAhead::post_opened(std::size_t file,
                               std::expected<std::uint16_t, std::error_code> opened) {
  {
    std::lock_guard lock(mutex_);
    files_[file].opened = opened;
  }
  changed_.notify_all();
}

void CuttingAhead::post_failure(std::size_t file, std::error_code failure) {
  {
    std::lock_guard lock(mutex_);
    files_[file].failure = failure;
  }
  changed_.notify_all();
}

std::expected<std::uint16_t, std::error_code> CuttingAhead::opened(std::size_t file) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return files_[file].opened.has_value(); });
  return *files_[file].opened;
}

std::expected<CuttingAhead::Taken, std::error_code> CuttingAhead::next_piece(std::size_t file) {
  std::unique_lock lock(mutex_);
  FileState& state = files_[file];
  changed_.wait(lock, [&] { return !state.pieces.empty() || state.failure; });
  if (state.pieces.empty()) return std::unexpected(*state.failure);
  Taken taken = std::move(state.pieces.front());
  state.pieces.pop_front();
  lock.unlock();
  changed_.notify_all();
  return taken;
}

void CuttingAhead::abandon(std::size_t file) {
  {
    std::lock_guard lock(mutex_);
    FileState& state = files_[file];
    state.abandoned = true;
    for (Taken& taken : state.pieces) free_.push_back(std::move(taken.buffer));
    state.pieces.clear();
  }
  changed_.notify_all();
}

}  // namespace tarnel::workspace::store
