#include "git/child_ends.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/try.h"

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

TarnelResult<BatchChild> BatchChild::start(const Git& git, const Args& args) {
  ChildEnds input = TARNEL_TRY(socket_to_them());
  ChildEnds output = TARNEL_TRY(pipe_to_us());
  UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!nowhere.valid()) return std::unexpected(TarnelError::from(platform::last_error()));
  auto child = process::Child::start(git.command(args), input.theirs.get(), output.theirs.get(), nowhere.get());
  if (!child) return std::unexpected(start_failure(child.error()));
  return BatchChild(std::move(*child), std::move(input.ours), std::move(output.ours));
}

BatchChild::BatchChild(process::Child child, UniqueFd input, UniqueFd output)
    : input(std::move(input)), output(std::move(output)), child_(std::move(child)) {}

BatchChild& BatchChild::operator=(BatchChild&& other) noexcept {
  if (this == &other) return *this;
  close();
  input = std::move(other.input);
  output = std::move(other.output);
  child_ = std::move(other.child_);
  return *this;
}

BatchChild::~BatchChild() { close(); }

void BatchChild::close() {
  input.reset();
  output.reset();
  if (child_.running()) (void)process::wait(child_);
}

}  // namespace tarnel::git
