#pragma once
// The reading side of a captured run: each output stream of a child is read
// by a thread of its own into a buffer that the waiting thread shares. Only
// the capture uses these.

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

// The body of a reader thread: reads `fd` in pieces of up to 8192 bytes into
// `buffer` until its end or an error, closes it and posts on `done`.
void read_in_background(int fd, std::shared_ptr<SharedBuffer> buffer,
                        std::shared_ptr<FinishChannel> done);

}  // namespace tarnel::process
