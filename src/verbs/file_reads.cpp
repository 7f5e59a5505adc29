#include "verbs/file_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "sha1/sha1.h"
#include "text/text.h"

namespace tarnel::verbs {

std::optional<std::string> read_text_lossy(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  return text::utf8_lossy(*bytes);
}

namespace {

// The file opened for reading while it is a regular file: no link followed,
// no pipe or device waited on, and the check made on what was opened, so a
// file swapped after it was looked at is not read. `info` gets its status.
// Invalid, with errno set (ELOOP for a link, 0 for another kind of file),
// otherwise.
platform::UniqueFd open_regular(const std::filesystem::path& file, struct stat& info) {
  platform::UniqueFd fd(platform::open_retrying(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fd;
  if (::fstat(fd.get(), &info) != 0) return platform::UniqueFd();
  if (!S_ISREG(info.st_mode)) {
    errno = 0;
    return platform::UniqueFd();
  }
  return fd;
}

}  // namespace

std::string first_bytes_of(const std::filesystem::path& file) {
  struct stat info {};
  platform::UniqueFd fd = open_regular(file, info);
  if (!fd.valid()) return {};
  platform::Bytes head;
  platform::read_up_to(fd.get(), kFirstBytes, head);
  return std::string(head.begin(), head.end());
}

TarnelResult<std::string> read_whole_file(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::unexpected(TarnelError::from(platform::last_error()));
  if (static_cast<std::uint64_t>(info.st_size) > kReadWholeLimit) {
    return std::unexpected(TarnelError(file.string() + " is too large to read whole."));
  }
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected(TarnelError::from(bytes.error()));
  return std::move(*bytes);
}

TarnelResult<std::string> read_regular_file(const std::filesystem::path& file) {
  const auto not_regular = [&] {
    return std::unexpected(TarnelError(file.string() + " is not a regular file."));
  };
  struct stat info {};
  platform::UniqueFd fd = open_regular(file, info);
  if (!fd.valid()) {
    if (errno == ELOOP || errno == 0) return not_regular();
    return std::unexpected(TarnelError::from(platform::last_error()));
  }
  const auto too_large = [&] {
    return std::unexpected(TarnelError(file.string() + " is too large to read whole."));
  };
  if (static_cast<std::uint64_t>(info.st_size) > kReadWholeLimit) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char piece[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(TarnelError::from(platform::last_error()));
    if (got == 0) return bytes;
    // A file that grew after the look at its size is still held to the limit.
    if (static_cast<std::uint64_t>(got) > kReadWholeLimit - bytes.size()) return too_large();
    bytes.append(piece, static_cast<std::size_t>(got));
  }
}

std::string file_sha1(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return {};
  return sha1::hex(std::string_view(*bytes));
}

}  // namespace tarnel::verbs
