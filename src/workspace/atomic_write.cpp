#include "workspace/atomic_write.h"

#include "platform/atomic_file.h"

namespace tarnel::workspace {

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes,
                                                           bool sync, mode_t mode) {
  return platform::write_replacing(target, bytes, platform::hidden_random_temp_name,
                                   {.sync = sync, .sync_folder = sync, .mode = mode});
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes, bool sync,
                                                           mode_t mode) {
  return platform::write_replacing(target, bytes, platform::hidden_random_temp_name,
                                   {.sync = sync, .sync_folder = sync, .mode = mode});
}

}  // namespace tarnel::workspace
