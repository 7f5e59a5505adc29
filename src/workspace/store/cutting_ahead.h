#pragma once
// CuttingAhead: files read, cut and named on several threads, ahead of the
// one thread that adds their chunks to a batch in the order of the list.
// The threads take the files in list order, and each cuts at most
// kPiecesAhead pieces of its file before the adding thread has taken them,
// so the buffers in use stay within kPiecesAhead + 2 per thread however far
// ahead a thread has come, and the adding thread always finds the file it
// needs next in a thread's hands.
//
// Finding a file's cut points is work for one thread, in order; naming its
// chunks is not, and takes most of the time. So a piece is handed over cut
// but not named, and its chunks are named by whichever threads have nothing
// else to do: a thread waiting for room for its next piece, one with no
// file left, and the adding thread waiting for the piece. Otherwise the
// adding thread would wait on the one thread cutting the file it adds,
// while the threads ahead of it sat waiting for room.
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
  // A piece handed over, with its chunks named once every one taken to be
  // named is done.
  struct Posted {
    PieceBuffer buffer;
    Piece piece;
    std::vector<std::size_t> starts;  // of each chunk in the buffer
    std::size_t next_unnamed = 0;     // the first chunk no thread has taken
    std::size_t naming = 0;           // chunks taken and not yet named
    bool named() const { return next_unnamed == piece.chunks.size() && naming == 0; }
  };
  struct FileState {
    std::optional<std::expected<std::uint16_t, std::error_code>> opened;
    // A thread naming a chunk holds its piece without the lock: elements of
    // a deque stay where they are as others come and go at its ends.
    std::deque<Posted> pieces;
    std::optional<std::error_code> failure;
    bool abandoned = false;
    // The file's cutting thread waits here for room, or for chunks to name.
    std::condition_variable room;
    bool cutter_waits = false;
  };

  void run();
  // Names one chunk of the earliest piece that has a chunk nobody took,
  // taking the lock off meanwhile; false when there is none.
  bool name_one(std::unique_lock<std::mutex>& lock);
  bool naming_in_flight(const FileState& state) const;
  // Wakes the cutting threads waiting for room, for the chunks just posted.
  void wake_cutters();
  void cut_file(std::size_t file);
  PieceBuffer take_buffer();
  // False when the piece is no longer wanted.
  bool post(std::size_t file, PieceBuffer buffer, Piece piece);
  void post_opened(std::size_t file, std::expected<std::uint16_t, std::error_code> opened);
  void post_failure(std::size_t file, std::error_code failure);

  std::span<const std::filesystem::path> paths_;
  std::mutex mutex_;
  // Each waiting thread is woken only for what it waits for: the adding
  // thread, here, for its file's news; a cutting thread on its file's
  // `room`. One shared wake for all cost the adding thread a fifth of its
  // time, as every piece it took woke every cutting thread.
  std::condition_variable for_adder_;
  std::vector<FileState> files_;
  std::vector<PieceBuffer> free_;
  std::size_t next_file_ = 0;
  std::size_t adding_at_ = 0;  // the file the adding thread asked for last
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: they start once the rest is made
};

}  // namespace tarnel::workspace::store
