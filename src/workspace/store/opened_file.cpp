/*
 * Opens a file for adding and supplies the callable that reads its content through the same
 * descriptor.
 */
#include "workspace/store/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cas/types.h"
#include "platform/file_io.h"

namespace tarnel::workspace::store {

std::expected<OpenedFile, std::error_code> open_to_add(const std::filesystem::path& path) {
  OpenedFile opened{platform::UniqueFd(platform::open_retrying(path, O_RDONLY))};
  if (!opened.file.valid()) return std::unexpected(platform::last_error());
  struct stat info {};
  // Asks the open descriptor, not the path, so the mode belongs to the file that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(opened.file.get(), &info) != 0) return std::unexpected(platform::last_error());
  opened.mode = (info.st_mode & 0111) ? cas::kModeExecutable : cas::kModePlain;
  return opened;
}

Fill reading(int fd) {
  return [fd](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    for (;;) {
      ssize_t got = ::read(fd, into.data(), into.size());
      // Zero, the end of the file, and short counts are passed on as successes.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(platform::last_error());
    }
  };
}

}  // namespace tarnel::workspace::store
