#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {
namespace {

constexpr std::size_t kReadPiece = 65536;

std::expected<std::string, std::error_code> read_rest(int fd) {
  std::string text;
  for (;;) {
    std::size_t had = text.size();
    text.resize(had + kReadPiece);
    ssize_t got = ::read(fd, text.data() + had, kReadPiece);
    if (got < 0 && errno == EINTR) {
      text.resize(had);
      continue;
    }
    if (got < 0) return std::unexpected(last_error());
    text.resize(had + static_cast<std::size_t>(got));
    if (got == 0) return text;
  }
}

}  // namespace

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  return read_file_tail(path, SIZE_MAX);
}

std::expected<std::string, std::error_code> read_file_tail(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
  UniqueFd fd(open_retrying(path, O_RDONLY));
  if (!fd.valid()) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (S_ISREG(info.st_mode) && size > max_bytes) {
    if (::lseek(fd.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0) {
      return std::unexpected(last_error());
    }
  }
  auto text = read_rest(fd.get());
  // A file that grew while it was read still gives at most its tail.
  if (text && text->size() > max_bytes) text->erase(0, text->size() - max_bytes);
  return text;
}

std::error_code read_up_to(int fd, std::size_t limit, platform::Bytes& out) {
  out.clear();
  // Room for the whole of a regular file at once: growing piece by piece
  // would copy what was read and touch twice the memory. The limit still
  // bounds it, and a file that grows meanwhile is read on as before.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    out.reserve(std::min(limit, static_cast<std::size_t>(status.st_size) + 1));
  while (out.size() < limit) {
    std::size_t want = std::min(kReadPiece, limit - out.size());
    // Within the room already there, so that the read that meets the end
    // does not grow (and copy) the buffer.
    if (out.capacity() > out.size()) want = std::min(want, out.capacity() - out.size());
    std::size_t at = out.size();
    out.resize_for_overwrite(at + want);
    ssize_t got = ::read(fd, out.data() + at, want);
    if (got < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return last_error();
    }
    out.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return {};
}

std::error_code read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::error_code set_modified_now(const std::filesystem::path& path) {
  return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 ? std::error_code() : last_error();
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarnel::platform
