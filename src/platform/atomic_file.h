#pragma once
// Replacing a file whole: the new bytes go to a temporary file beside the
// target, which is then renamed over it, so a reader or a crash sees the old
// contents or the new, never a part.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace tarnel::platform {

// Gives the temporary name for a target. Each call must give a fresh name
// (a per-process counter does), because a name that is taken already is
// passed over for the next one. Different files of the system have different
// naming rules, which readers and cleaners of their folders rely on.
using TempNamer = std::function<std::filesystem::path(const std::filesystem::path& target)>;

// The target with its extension replaced by the process id, "-" and a
// per-process counter: "head" becomes "head.4242-0".
std::filesystem::path temp_name_by_extension(const std::filesystem::path& target);

// A hidden name beside the target: "." the file name, ".", the process id,
// ".", a per-process counter and ".tmp": "ab" becomes ".ab.4242.0.tmp".
std::filesystem::path hidden_temp_name(const std::filesystem::path& target);

// As hidden_temp_name with eight hexadecimal digits of a random number
// before ".tmp": ".journal.4711.0.0c1f2e3d.tmp". The store's folders are
// shared by processes, which the random part keeps apart even when a process
// id comes round again. A target without a file name, or whose name is not
// UTF-8, is named "file" instead.
std::filesystem::path hidden_random_temp_name(const std::filesystem::path& target);

struct ReplaceOptions {
  // Flush the new file to the disk before the rename.
  bool sync = true;
  // Flush the folder after the rename, so that the rename itself survives a
  // crash.
  bool sync_folder = false;
  // The new file's permission bits (the umask still applies). Secret files
  // pass 0600: the file never exists with wider rights, not even for an
  // instant before a chmod.
  mode_t mode = 0666;
};

// Writes `bytes` to a new file named by `temp_name` (never over an existing
// one) and renames it over `target`. The temporary file is removed when any
// step fails.
std::expected<void, std::error_code> write_replacing(const std::filesystem::path& target,
                                                     std::span<const std::uint8_t> bytes,
                                                     const TempNamer& temp_name,
                                                     ReplaceOptions options = {});
std::expected<void, std::error_code> write_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     const TempNamer& temp_name,
                                                     ReplaceOptions options = {});

}  // namespace tarnel::platform
