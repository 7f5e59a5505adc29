/*
 * Thin wrappers over the POSIX terminal calls, in which a failed call comes back as an error value
 * or an empty optional, and an opened descriptor belongs to a UniqueFd, so an early return closes
 * it.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_io.h"

namespace tarnel::platform {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::expected<UniqueFd, std::error_code> open_terminal() {
  UniqueFd fd(open_retrying("/dev/tty", O_RDWR | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::optional<unsigned> terminal_columns(int fd) {
  winsize size{};
  // A terminal that was never told its size reports 0 columns, which counts as unknown and not as
  // a width.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

std::expected<std::optional<std::string>, std::error_code> read_terminal_line(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    // A last line cut off by the end of input is still given: "ab" without a line feed returns
    // "ab".
    if (got == 0) return line.empty() ? std::nullopt : std::optional<std::string>(std::move(line));
    if (c == '\n') return line;
    line += c;
  }
}

std::expected<PseudoTerminal, std::error_code> open_pseudo_terminal() {
  PseudoTerminal pty;
  pty.person.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.person.valid()) return std::unexpected(last_error());
  // The device side cannot be opened until it has been granted and unlocked.
  if (::grantpt(pty.person.get()) != 0 || ::unlockpt(pty.person.get()) != 0) return std::unexpected(last_error());
  char name[256];
  // ptsname_r gives the error number as its result, so errno is not consulted.
  if (const int failed = ::ptsname_r(pty.person.get(), name, sizeof name); failed != 0) {
    return std::unexpected(std::error_code(failed, std::system_category()));
  }
  pty.device = name;
  return pty;
}

}  // namespace tarnel::platform
