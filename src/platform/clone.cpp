/*
 * Gives one file the contents of another, either by sharing blocks through the FICLONE ioctl or by
 * copying bytes. clone_file tries clone_regular_file first and turns to copy_bytes_to_new_file
 * when that fails, which itself tries copy_file_range before plain reads and writes. Where a
 * destination is created here, O_EXCL ensures that the file drop unlinks after a failure is one
 * this call made. clone_into and clone_open_file write to a descriptor the caller owns and leave
 * it open.
 */
#include "platform/clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {
namespace {

constexpr std::size_t kCopyBufferMax = 1048576;
// Asked for per call, not a limit on the file: copy_in_kernel calls again until nothing is left,
// so a 2.5 GiB file takes at least three calls that copy.
constexpr std::size_t kKernelCopyMax = 1 << 30;

class CloneCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "clone"; }
  std::string message(int value) const override {
    switch (static_cast<CloneErrc>(value)) {
      case CloneErrc::NotAFileToClone:
        return "only a file can be cloned";
      case CloneErrc::NotAFileToCopy:
        return "only a file can be copied";
    }
    return "clone error";
  }
  // Comparing an error_code with a std::errc comes through here, and since the value is ignored,
  // both refusals match invalid_argument.
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::invalid_argument;
  }
};

// The system reads c_str() only up to the first NUL, so a path holding "a\0b" would name the file
// "a".
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// Removes a destination that this call created and could not finish.
std::unexpected<std::error_code> drop(const std::filesystem::path& destination,
                                      std::error_code error) {
  ::unlink(destination.c_str());
  // The error was passed by value before the unlink, so a failing unlink cannot replace the cause.
  return std::unexpected(error);
}

// The kernel copies from file to file without the bytes passing through
// this process (and shares blocks where the file system can). A file system
// or kernel that cannot, and files whose size says nothing of their bytes
// (those of /proc give none to this call), are read and written instead,
// from where the kernel's copy stopped.
std::expected<bool, std::error_code> copy_in_kernel(int from, int to) {
  bool copied_any = false;
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own positions, which is what
    // lets read_and_write carry on without seeking.
    ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kKernelCopyMax, 0);
    if (copied > 0) {
      copied_any = true;
      continue;
    }
    // Zero after some bytes is the end of the file. Zero on the first call may be an empty file or
    // one of /proc, so it gives false and a plain read decides.
    if (copied == 0) return copied_any;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return false;
    return std::unexpected(last_error());
  }
}

std::expected<void, std::error_code> read_and_write(int from, int to, std::uint64_t size) {
  // The size only picks the buffer: 300 gives 300 bytes, 5 MiB gives 1 MiB. A size of 0 still gets
  // one byte, since a read into an empty buffer returns 0 and would pass for the end.
  std::vector<char> buffer(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kCopyBufferMax)));
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got == 0) return {};
    if (auto error =
            write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return std::unexpected(error);
    }
  }
}

std::expected<void, std::error_code> copy_bytes(int from, int to, std::uint64_t size) {
  auto whole = copy_in_kernel(from, to);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  return read_and_write(from, to, size);
}

std::expected<bool, std::error_code> copy_bytes_to_new_file(
    const std::filesystem::path& source, const std::filesystem::path& destination) {
  UniqueFd from(open_retrying(source, O_RDONLY));
  if (!from.valid()) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(CloneErrc::NotAFileToCopy));
  // Made private and given the source's bits at the end, so a copy of a
  // private file is never readable by others, not even while it is written.
  UniqueFd to(open_retrying(destination, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!to.valid()) return std::unexpected(last_error());
  auto copied = copy_bytes(from.get(), to.get(), static_cast<std::uint64_t>(info.st_size));
  if (!copied) return drop(destination, copied.error());
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644. fchmod is not narrowed by the umask, as the mode given to open would be.
  if (::fchmod(to.get(), info.st_mode & 07777) != 0) return drop(destination, last_error());
  // Closed by hand because some file systems report a failed write only at close, and the
  // destructor could not pass that on.
  if (auto closed = to.close()) return drop(destination, closed);
  return true;
}

}  // namespace

const std::error_category& clone_category() {
  // Error categories compare by address, so every code must refer to this one object.
  static const CloneCategory category;
  return category;
}

std::error_code make_error_code(CloneErrc errc) {
  return {static_cast<int>(errc), clone_category()};
}

std::expected<void, std::error_code> clone_into(const std::filesystem::path& source,
                                                int destination) {
  if (holds_nul(source)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  UniqueFd from(open_retrying(source, O_RDONLY | O_NOFOLLOW));
  if (!from.valid()) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(CloneErrc::NotAFileToClone));
  if (::ioctl(destination, FICLONE, from.get()) != 0) return std::unexpected(last_error());
  return {};
}

std::error_code clone_open_file(int source, int destination) {
  if (::ioctl(destination, FICLONE, source) != 0) return last_error();
  return {};
}

std::expected<void, std::error_code> clone_regular_file(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination) {
  if (holds_nul(source) || holds_nul(destination)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  struct stat info {};
  // Checked before opening, as opening a FIFO for reading would wait for a writer. It also reports
  // a link as NotAFileToClone rather than as the ELOOP that O_NOFOLLOW gives.
  if (::lstat(source.c_str(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(CloneErrc::NotAFileToClone));
  UniqueFd from(open_retrying(source, O_RDONLY | O_NOFOLLOW));
  if (!from.valid()) return std::unexpected(last_error());
  UniqueFd to(open_retrying(destination, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!to.valid()) return std::unexpected(last_error());
  if (::ioctl(to.get(), FICLONE, from.get()) != 0) return drop(destination, last_error());
  if (::fchmod(to.get(), info.st_mode & 07777) != 0) return drop(destination, last_error());
  if (auto closed = to.close()) return drop(destination, closed);
  return {};
}

std::expected<bool, std::error_code> clone_file(const std::filesystem::path& source,
                                                const std::filesystem::path& destination) {
  auto cloned = clone_regular_file(source, destination);
  if (cloned) return false;
  // After other failures the destination is absent again, so the copy can create it with O_EXCL. A
  // link refused above is copied from its target.
  if (cloned.error() == std::errc::file_exists) return std::unexpected(cloned.error());
  return copy_bytes_to_new_file(source, destination);
}

}  // namespace tarnel::platform
