#include "tree/fs_block_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

namespace tarnel::tree {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

// Closes the descriptor when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now, giving the close's own error.
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_os_error();
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads up to `limit` bytes; the buffer grows with what is actually read,
// never with what the file claims to hold.
std::error_code read_up_to(int fd, std::size_t limit, Bytes& out) {
  out.clear();
  std::size_t chunk = 64 * 1024;
  while (out.size() < limit) {
    std::size_t want = std::min(chunk, limit - out.size());
    std::size_t at = out.size();
    out.resize(at + want);
    ssize_t got = ::read(fd, out.data() + at, want);
    if (got < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return last_os_error();
    }
    out.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return {};
}

std::error_code write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

bool file_holds(const fs::path& path, ByteView bytes) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != bytes.size()) return false;
  FileHandle file(open_retrying(path.c_str(), O_RDONLY));
  if (!file.ok()) return false;
  Bytes held;
  if (read_up_to(file.fd(), bytes.size() + 1, held)) return false;
  return same_bytes(held, bytes);
}

std::atomic<std::uint64_t> temp_counter{0};

fs::path temp_path_for(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty()) name = "block";
  return path.parent_path() / ("." + name + "." + std::to_string(::getpid()) + "." +
                                     std::to_string(temp_counter.fetch_add(1)) + ".tmp");
}

std::error_code write_temp_file(const fs::path& temp, ByteView bytes, bool sync) {
  FileHandle file(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (!file.ok()) return last_os_error();
  if (auto ec = write_all(file.fd(), bytes)) return ec;
  if (sync && ::fsync(file.fd()) != 0) return last_os_error();
  return file.close();
}

}  // namespace

void flush_folder(const fs::path& folder) {
  FileHandle dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.ok()) (void)::fsync(dir.fd());
}

std::error_code replace_file(const fs::path& path, ByteView bytes, bool sync) {
  const fs::path temp = temp_path_for(path);
  std::error_code ec = write_temp_file(temp, bytes, sync);
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_os_error();
  if (ec) (void)::unlink(temp.c_str());
  return ec;
}

TreeResult<FsBlockStore> FsBlockStore::open(const fs::path& folder, bool sync) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(TreeError::from_io(ec));
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(TreeError::from_io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return FsBlockStore(folder, sync);
}

fs::path FsBlockStore::path_of(const cas::Hash32& id) const {
  std::string hex = id.to_hex();
  return folder_ / hex.substr(0, 2) / hex.substr(2);
}

TreeResult<std::optional<SharedBytes>> FsBlockStore::get(const cas::Hash32& id) {
  const fs::path path = path_of(id);
  FileHandle file(open_retrying(path.c_str(), O_RDONLY));
  if (!file.ok()) {
    if (errno == ENOENT) return std::optional<SharedBytes>();
    return std::unexpected(TreeError::from_io(last_os_error()));
  }
  auto bytes = std::make_shared<Bytes>();
  if (auto ec = read_up_to(file.fd(), kMaxStoredBlockLen + 1, *bytes)) {
    return std::unexpected(TreeError::from_io(ec));
  }
  if (bytes->size() > kMaxStoredBlockLen) {
    return std::unexpected(TreeError::corrupt("a stored block is larger than any block can be"));
  }
  return std::optional<SharedBytes>(std::move(bytes));
}

TreeResult<bool> FsBlockStore::has(const cas::Hash32& id) {
  struct stat info;
  return ::stat(path_of(id).c_str(), &info) == 0;
}

TreeResult<void> FsBlockStore::put(const cas::Hash32& id, ByteView bytes) {
  const fs::path path = path_of(id);
  if (file_holds(path, bytes)) return {};

  const fs::path fan_out = path.parent_path();
  std::error_code ec;
  if (!fs::is_directory(fan_out, ec)) {
    fs::create_directories(fan_out, ec);
    if (ec) return std::unexpected(TreeError::from_io(ec));
    if (sync_) flush_folder(folder_);
  }

  if (auto written = replace_file(path, bytes, sync_)) return std::unexpected(TreeError::from_io(written));
  if (sync_) flush_folder(fan_out);
  return {};
}

}  // namespace tarnel::tree
