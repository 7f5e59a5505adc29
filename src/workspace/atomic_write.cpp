/*
 * Replaces whole files through the platform's staged writing, under hidden random temporary names.
 * The two write functions differ only in the type of bytes they take; the third hands back the
 * staged file, and its caller must still put it in place.
 */
#include "workspace/atomic_write.h"

namespace tarnel::workspace {
namespace {

// One flag drives both flushes, so a caller cannot ask for the file's without the folder's.
platform::ReplaceOptions options_for(bool sync, mode_t mode) {
  return {.sync = sync, .sync_folder = sync, .mode = mode};
}

}  // namespace

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes,
                                                           bool sync, mode_t mode) {
  return platform::write_replacing(target, bytes, platform::hidden_random_temp_name,
                                   options_for(sync, mode));
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes, bool sync,
                                                           mode_t mode) {
  return platform::write_replacing(target, bytes, platform::hidden_random_temp_name,
                                   options_for(sync, mode));
}

std::expected<platform::StagedFile, std::error_code> stage_file_atomically(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes, bool sync) {
  // There is no mode parameter here: staged files get 0666 before the umask.
  return platform::StagedFile::write(target, bytes, platform::hidden_random_temp_name,
                                     options_for(sync, 0666));
}

}  // namespace tarnel::workspace
