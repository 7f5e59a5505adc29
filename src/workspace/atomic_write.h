#pragma once
// The one way the store, the journal, roots records and the git view replace
// a file: the bytes go to a hidden temporary file beside the target
// (".journal.4711.0.0c1f2e3d.tmp") and are renamed over it, so another
// process sees the old file or the new one, never a part. Several writers of
// one target may race; the last rename wins.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"

namespace tarnel::workspace {

// With `sync`, the file is flushed to the disk before the rename and its
// folder after it, so the new contents survive a power loss; without, the
// write costs one create, write, close and rename. `mode` is the new file's
// permission bits before the umask, from its creation on: secret files pass
// 0600 and are never readable by others. A failed write leaves the target as
// it was and no temporary file behind.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes,
                                                           bool sync, mode_t mode = 0666);
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes, bool sync,
                                                           mode_t mode = 0666);

// The first half of write_file_atomically: the temporary file, written (and
// flushed with `sync`) but not yet renamed over the target, for writers that
// write several files at once and put them in place in a fixed order.
std::expected<platform::StagedFile, std::error_code> stage_file_atomically(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes, bool sync);

}  // namespace tarnel::workspace
