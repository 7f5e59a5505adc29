/*
 * Moves the process's input and output to private descriptors, copying both before either number
 * is pointed elsewhere, since dup2 closes what its target held.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace tarnel::platform {
namespace {

// The copy gets a number of 3 or higher, so it cannot land on a standard descriptor that happens
// to be closed. A closed `fd` is an error.
std::expected<UniqueFd, std::error_code> private_copy(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::unexpected(last_error());
  return UniqueFd(copy);
}

std::error_code point(int from, int to) {
  while (::dup2(from, to) < 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace

std::expected<PrivateStreams, std::error_code> take_standard_streams() {
  PrivateStreams streams;
  auto in = private_copy(0);
  if (!in) return std::unexpected(in.error());
  auto out = private_copy(1);
  if (!out) return std::unexpected(out.error());
  UniqueFd null_device(open_retrying("/dev/null", O_RDONLY));
  if (!null_device.valid()) return std::unexpected(last_error());
  if (auto failed = point(null_device.get(), 0)) return std::unexpected(failed);
  if (auto failed = point(2, 1)) return std::unexpected(failed);
  streams.in = std::move(*in);
  streams.out = std::move(*out);
  return streams;
}

}  // namespace tarnel::platform
