/*
 * Reads a file into memory under a length limit, with an error category of its own for files that
 * are too long. The limit is applied to the size of the opened file and again to the bytes
 * actually read.
 */
#include "workspace/read_capped.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace tarnel::workspace {
namespace {

class ReadCappedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "workspace file"; }
  std::string message(int) const override { return "the file is longer than its kind can be"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::bad_message;
  }
};

}  // namespace

std::error_code make_error_code(ReadCappedErrc errc) {
  // An error code keeps a pointer to its category and compares it by address, so there must be one
  // object that outlives the call.
  static const ReadCappedCategory category;
  return {static_cast<int>(errc), category};
}

std::expected<platform::Bytes, std::error_code> read_capped(
    const std::filesystem::path& path, std::uint64_t limit) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return std::unexpected(platform::last_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(platform::last_error());
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    return std::unexpected(make_error_code(ReadCappedErrc::LongerThanItsKind));
  }
  platform::Bytes bytes;
  // The one byte past the limit reveals growth since the size check: with a limit of 10, an 11th
  // byte means failure rather than a silently cut result.
  if (auto error = platform::read_up_to(file.get(), limit + 1, bytes))
    return std::unexpected(error);
  if (bytes.size() > limit)
    return std::unexpected(make_error_code(ReadCappedErrc::LongerThanItsKind));
  return bytes;
}

}  // namespace tarnel::workspace
