#pragma once
// CuttingAhead: files read, cut and named on several threads, ahead of the
// one thread that adds their chunks to a batch in the order of the list.
// The threads take the files in list order, and each cuts at most
// kPiecesAhead pieces of its file before the adding thread has taken them,
// so the buffers in use stay within kPiecesAhead + 2 per thread however far
// ahead a thread has come, and the adding thread always finds the file it
// needs next in a thread's hands.
//
// Every member but the constructor and destructor belongs to the adding
// thread, which takes each file's outcome in turn: how it opened, then its
// pieces up to the last one or to the read failure that ended it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "workspace/store/piece_cutter.h"

namespace tarnel::workspace::store {

// One piece's buffer, CuttingAhead::kPieceLen long; not zeroed, as every
// byte is read into before it is used.
using PieceBuffer = std::unique_ptr<std::uint8_t[]>;

class CuttingAhead {
 public:
  static constexpr std::size_t kPiecesAhead = 2;
  // Smaller than the 4 MiB of one thread's buffer: a piece stays in the
  // cutting core's cache from its read to its hash, and the threads' buffers
  // take less memory. The cuts do not depend on it.
  static constexpr std::size_t kPieceLen = 1048576;

  struct Taken {
    PieceBuffer buffer;
    Piece piece;
  };

  // Starts `threads` threads on the files; the paths must outlive this.
  CuttingAhead(std::span<const std::filesystem::path> paths, std::size_t threads);
  CuttingAhead(const CuttingAhead&) = delete;
  CuttingAhead& operator=(const CuttingAhead&) = delete;
  // Stops the threads where they are and waits for them.
  ~CuttingAhead();

  // The mode file `file` is stored with, or why it did not open.
  std::expected<std::uint16_t, std::error_code> opened(std::size_t file);
  // Its next piece, or the read failure that ended it. Only after a piece
  // that is not its last.
  std::expected<Taken, std::error_code> next_piece(std::size_t file);
  void give_back(PieceBuffer buffer);
  // No more of the file's pieces are wanted: its thread drops them and goes
  // on with the next file.
  void abandon(std::size_t file);

 private:
  struct FileState {
    std::optional<std::expected<std::uint16_t, std::error_code>> opened;
    std::deque<Taken> pieces;
    std::optional<std::error_code> failure;
    bool abandoned = false;
  };

  void run();
  void cut_file(std::size_t file);
  PieceBuffer take_buffer();
  // False when the piece is no longer wanted.
  bool post(std::size_t file, PieceBuffer buffer, Piece piece);
  void post_opened(std::size_t file, std::expected<std::uint16_t, std::error_code> opened);
  void post_failure(std::size_t file, std::error_code failure);

  std::span<const std::filesystem::path> paths_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a file's state changed, or stopping
  std::vector<FileState> files_;
  std::vector<PieceBuffer> free_;
  std::size_t next_file_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: they start once the rest is made
};

}  // namespace tarnel::workspace::store
