#include "git/child_ends.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace tarnel::git {

using platform::UniqueFd;

std::expected<ChildEnds, std::error_code> pipe_to_us() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(platform::last_error());
  return ChildEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::expected<ChildEnds, std::error_code> socket_to_them() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(platform::last_error());
  }
  return ChildEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::error_code send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return platform::last_error();
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace tarnel::git
