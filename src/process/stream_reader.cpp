/*
 * Reads a child's output in two ways. read_available makes one successful read per call and leaves
 * the descriptor open; read_in_background loops to the end, closes the descriptor and then posts
 * on the FinishChannel. The channel counts its posts under a mutex, so one sent before the waiting
 * thread arrives is not lost.
 */
#include "process/stream_reader.h"

#include <unistd.h>

#include <cerrno>

namespace tarnel::process {
namespace {

constexpr std::size_t kReadPiece = 8192;
// A waiting thread reads a pipe's whole capacity at once: each read costs a
// wake-up besides the call.
constexpr std::size_t kAvailablePiece = 64 * 1024;

}  // namespace

void FinishChannel::send() {
  {
    std::scoped_lock lock(lock_);
    ++pending_;
  }
  posted_.notify_one();
}

bool FinishChannel::receive(std::optional<Clock::time_point> until) {
  std::unique_lock lock(lock_);
  auto posted = [this] { return pending_ > 0; };
  if (until) {
    // The condition is tested before the deadline counts, so a message already pending is taken
    // even when `until` has passed.
    if (!posted_.wait_until(lock, *until, posted)) return false;
  } else {
    posted_.wait(lock, posted);
  }
  --pending_;
  return true;
}

bool read_available(int fd, std::string& bytes) {
  char piece[kAvailablePiece];
  for (;;) {
    ssize_t got = ::read(fd, piece, sizeof piece);
    if (got > 0) {
      bytes.append(piece, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    // A non-blocking pipe with nothing in it is still open, so this counts as true; other errors
    // end the stream.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void read_in_background(int fd, std::shared_ptr<SharedBuffer> buffer,
                        std::shared_ptr<FinishChannel> done) {
  char piece[kReadPiece];
  for (;;) {
    ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Locked after the read returns, so the waiting thread can use the buffer while this one
    // blocks in read.
    std::scoped_lock lock(buffer->lock);
    buffer->bytes.append(piece, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Posted after the last append, so whoever receives it finds the stream's bytes complete in the
  // buffer.
  done->send();
}

}  // namespace tarnel::process
