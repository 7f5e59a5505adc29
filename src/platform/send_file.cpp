/*
 * Blocks SIGPIPE in this thread around sendfile and consumes the one a closed peer raises, so the
 * caller sees only the return value and errno.
 */
#include "platform/send_file.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

namespace tarnel::platform {

ssize_t send_file_quietly(int socket, int file, off_t& at, std::size_t length) {
  sigset_t pipe_only;
  sigset_t before;
  sigset_t pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE pending beforehand is not this call's, so it is left pending.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  const ssize_t sent = ::sendfile(socket, file, &at, length);
  const int error = errno;
  sigpending(&pending);
  if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  // Unblock only after the signal is consumed, or it would be delivered here.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return sent;
}

}  // namespace tarnel::platform
