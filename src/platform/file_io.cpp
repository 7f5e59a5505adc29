#include "platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tarnel::platform {
namespace {

// A folder where every temporary name is taken must not spin forever.
constexpr int kMaxNameTries = 4096;
constexpr std::size_t kReadPiece = 65536;

std::error_code last_error() {
  return {errno, std::system_category()};
}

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

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  return read_file_tail(path, SIZE_MAX);
}

std::expected<std::string, std::error_code> read_file_tail(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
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

std::filesystem::path sibling_temp_name(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path name = target;
  name.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(counter++));
  return name;
}

std::expected<void, std::error_code> write_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes) {
  std::filesystem::path staged;
  int raw = -1;
  for (int attempt = 0; raw < 0; ++attempt) {
    staged = sibling_temp_name(target);
    raw = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && (errno != EEXIST || attempt + 1 == kMaxNameTries)) {
      return std::unexpected(last_error());
    }
  }
  platform::UniqueFd fd(raw);
  std::error_code error = write_all(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  // Closed here rather than when dropped, so that a failing close is seen.
  if (::close(fd.release()) != 0 && !error) error = last_error();
  if (!error && ::rename(staged.c_str(), target.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(staged.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace tarnel::platform
