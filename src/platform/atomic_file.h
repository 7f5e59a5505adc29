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
#include <utility>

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

// A new file written whole under a temporary name beside its target and not
// yet in place, so that several can be written at once and still appear in
// a fixed order. Dropping one that was not put in place removes it.
class StagedFile {
 public:
  // Writes `bytes` to a new file named by `temp_name` (never over an
  // existing one), flushed to the disk with options.sync. Nothing is left
  // behind when it fails.
  static std::expected<StagedFile, std::error_code> write(const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> bytes,
                                                          const TempNamer& temp_name,
                                                          ReplaceOptions options = {});
  static std::expected<StagedFile, std::error_code> write(const std::filesystem::path& target,
                                                          std::string_view bytes,
                                                          const TempNamer& temp_name,
                                                          ReplaceOptions options = {});

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the file over its target, then flushes the folder with
  // options.sync_folder. A failed rename removes the file.
  std::expected<void, std::error_code> put_in_place();

  const std::filesystem::path& path() const { return staged_; }

 private:
  StagedFile(std::filesystem::path staged, std::filesystem::path target, bool sync_folder)
      : staged_(std::move(staged)), target_(std::move(target)), sync_folder_(sync_folder) {}
  void remove();

  std::filesystem::path staged_;  // empty once in place or removed
  std::filesystem::path target_;
  bool sync_folder_ = false;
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

// Replaces `target` as git replaces its own files: the bytes go to `lock`,
// created exclusively (never over an existing one), which is then renamed
// over the target. A lock that is there already means another program is
// replacing the target now: the error is then file_exists and nothing is
// touched. Not flushed to the disk.
std::expected<void, std::error_code> write_through_lock(const std::filesystem::path& target,
                                                        const std::filesystem::path& lock,
                                                        std::string_view bytes);

}  // namespace tarnel::platform
