#pragma once
// Temporary folders that clean up after themselves.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnel::temp {

// Owns one folder under the system's temporary folder ("TMPDIR", else
// "/tmp"). Dropping it removes the folder with everything in it; a failure
// to remove is ignored. Move-only: two owners would remove it twice.
//
// Each folder is on a list of live folders from its making to its removal,
// for remove_live_folders, and is held (a shared lock on it) for as long as
// it is owned, so that another process can tell one whose owner was killed
// (remove_dead_folders).
class TempDir {
 public:
  // Prefix then six lower-case hexadecimal digits of a fresh 24-bit random
  // number; the folder is made with mode 0700 and a new number is drawn when
  // the name is taken already. Once remove_live_folders has begun, no
  // folder is made: the error is operation_canceled.
  static std::expected<TempDir, std::error_code> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  TempDir(std::filesystem::path path, std::unique_ptr<char[]> listed, int hold)
      : path_(std::move(path)), listed_(std::move(listed)), hold_(hold) {}
  void remove();

  std::filesystem::path path_;
  // The path as the list of live folders holds it: a copy of its own, which
  // stays put while the TempDir moves.
  std::unique_ptr<char[]> listed_;
  int hold_ = -1;  // the open folder whose lock says it is owned; -1 for none
};

// The system's temporary folder: "TMPDIR" when set and not empty, else "/tmp".
std::filesystem::path system_temp_folder();

// For a program that ends on a signal: closes the list of live folders, so
// that no TempDir is made from now on, and removes every folder on it with
// everything inside. A TempDir dropped afterwards still removes its folder.
// Not for a signal handler (removing allocates); from a thread of its own.
void remove_live_folders();

// Removes, with everything inside, the folders of the system's temporary
// folder that a TempDir with this prefix made and whose owner is gone: a
// process killed before it could remove its own. Folders of this user only;
// a folder still held, a link and any other name are left alone.
void remove_dead_folders(std::string_view prefix);

}  // namespace tarnel::temp
