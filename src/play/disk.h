#pragma once
// The file-system work of playing a game: one worker pool, the listing of a
// slot's folder against the build's paths, clones, links and copies,
// folder trees made and removed, flushing, and the one wording of disk
// failures for the player.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "error/error.h"
#include "platform/file_status.h"
#include "release/paths.h"

namespace tarnel::play::disk {

namespace fs = std::filesystem;
using Done = std::expected<void, std::error_code>;

// How many workers in_parallel uses for n items: one per 16 items, at most
// one per processor and at most 8.
std::size_t workers_for(std::size_t n);
// Runs op(0) .. op(n - 1) on workers_for(n) threads (on the caller's below
// two); the first failure stops further items and is the result.
TarnelResult<void> in_parallel(std::size_t n, const std::function<TarnelResult<void>(std::size_t)>& op);

// The player's words for a failure of the disk.
TarnelError disk_error(std::error_code error);

struct Found {
  std::string path;  // relative to the slot, as the build spells it when listed
  std::string name;  // as on disk
  platform::EntryKind kind = platform::EntryKind::Other;
  bool listed_file = false;
  bool listed_folder = false;
};
// The entries of folder `relative` under `base`, each matched against the
// build's paths.
std::expected<std::vector<Found>, std::error_code> look(const fs::path& base, const std::string& relative,
                                                        const release::Paths& paths);

// Runs op on the path, and again under the name's composed and decomposed
// spellings when the first try did not find it.
std::error_code by_its_name(const fs::path& path, const std::function<std::error_code(const fs::path&)>& op);

Done clone_unless_locked(const fs::path& source, const fs::path& target);
Done copy_with_permissions(const fs::path& source, const fs::path& target);
Done copy_with_times(const fs::path& source, const fs::path& target);
Done link_or_copy(const fs::path& source, const fs::path& target, bool modes_equal);

Done create_folders(const fs::path& base, const std::string& relative);
Done remove_folder(const fs::path& path);
Done remove_file_by_name(const fs::path& path);
Done sync_volume(const fs::path& folder);
TarnelResult<void> write_durably(const fs::path& path, std::span<const std::uint8_t> bytes);
bool keeps_modes(const fs::path& folder);
std::optional<platform::FileStatus> regular_file_at(const fs::path& path);

}  // namespace tarnel::play::disk
