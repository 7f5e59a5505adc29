#include "platform/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {

std::error_code sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(open_retrying(folder, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return last_error();
  return sync_fd(dir.get());
}

std::error_code sync_volume_of(const std::filesystem::path& folder) {
  UniqueFd dir(open_retrying(folder, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return last_error();
  if (::syncfs(dir.get()) != 0) return last_error();
  return {};
}

}  // namespace tarnel::platform
