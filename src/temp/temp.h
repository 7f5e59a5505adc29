#pragma once
// Temporary folders that clean up after themselves.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnel::temp {

// Owns one folder under the system's temporary folder ("TMPDIR", else
// "/tmp"). Dropping it removes the folder with everything in it; a failure
// to remove is ignored. Move-only: two owners would remove it twice.
class TempDir {
 public:
  // Prefix then six lower-case hexadecimal digits of a fresh 24-bit random
  // number; the folder is made with mode 0700 and a new number is drawn when
  // the name is taken already.
  static std::expected<TempDir, std::error_code> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

// The system's temporary folder: "TMPDIR" when set and not empty, else "/tmp".
std::filesystem::path system_temp_folder();

}  // namespace tarnel::temp
