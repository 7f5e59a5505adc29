#pragma once
// The reading side of a captured run: a run whose caller waits for it at
// once reads both output streams on the waiting thread, as they become
// readable; a run begun for later (begun.h) reads each stream on a thread of
// its own into a buffer that the waiting thread shares, so that the child
// never stalls on a full pipe meanwhile. Only the capture uses these.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "process/process.h"

namespace tarnel::process {

// The output of one stream, shared by its reader thread and the waiting one.
struct SharedBuffer {
  std::mutex lock;
  std::string bytes;
};

// The channel on which each reader posts one message when its stream ends.
class FinishChannel {
 public:
  void send();
  // Takes one message; false when `until` passed first (none waits forever).
  bool receive(std::optional<Clock::time_point> until);

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  int pending_ = 0;
};

// One read of what `fd` (non-blocking) holds now, appended to `bytes`:
// false once the stream has ended or failed, true while it may give more.
bool read_available(int fd, std::string& bytes);

// The body of a reader thread: reads `fd` in pieces of up to 8192 bytes into
// `buffer` until its end or an error, closes it and posts on `done`.
void read_in_background(int fd, std::shared_ptr<SharedBuffer> buffer,
                        std::shared_ptr<FinishChannel> done);

}  // namespace tarnel::process
