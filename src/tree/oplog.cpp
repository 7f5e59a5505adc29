#include "tree/oplog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnel::tree::oplog {
namespace {

namespace fs = std::filesystem;

std::unexpected<TreeError> io_error(int err) {
  return std::unexpected(TreeError::from_io(std::error_code(err, std::generic_category())));
}

// Closing the descriptor releases the lock, on every path out.
class LockedFile {
 public:
  static TreeResult<LockedFile> take(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return io_error(errno);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return io_error(err);
    }
    return LockedFile(fd);
  }
  LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  LockedFile& operator=(LockedFile&&) = delete;
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit LockedFile(int fd) : fd_(fd) {}
  int fd_;
};

std::uint64_t now_millis() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

TreeResult<OpLog> OpLog::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(TreeError::from_io(ec));
  auto store = FsBlockStore::open(folder / "ops", true);
  if (!store) return std::unexpected(store.error());
  return OpLog(folder, std::move(*store));
}

TreeResult<std::optional<OpId>> OpLog::head_id() const {
  int fd = ::open((folder_ / "head").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<OpId>{};
    return io_error(errno);
  }
  // Read one byte more than a head holds, to tell a longer file apart.
  char text[66];
  std::size_t got = 0;
  while (got < sizeof text) {
    ssize_t n = ::read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return io_error(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::optional<cas::Hash32> id;
  if (got == 65 && text[64] == '\n') id = cas::Hash32::from_hex(std::string_view(text, 64));
  if (!id) return std::unexpected(TreeError::corrupt("the log's head does not name an operation"));
  return std::optional<OpId>(*id);
}

TreeResult<std::optional<Op>> OpLog::head() {
  auto id = head_id();
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::optional<Op>{};
  auto op = read(**id);
  if (!op) return std::unexpected(op.error());
  return std::optional<Op>(std::move(*op));
}

TreeResult<Op> OpLog::read(const OpId& id) {
  auto block = store_.get(id);
  if (!block) return std::unexpected(block.error());
  if (!*block) return std::unexpected(TreeError::missing(id));
  auto op = Op::decode(***block);
  if (!op) return std::unexpected(op.error());
  if (!cas::same_id(op->id, id)) return std::unexpected(TreeError::mismatch(id));
  return op;
}

TreeResult<Op> OpLog::record(std::string_view verb, const View& view) {
  auto lock = LockedFile::take(folder_ / "lock");
  if (!lock) return std::unexpected(lock.error());
  auto current = head();
  if (!current) return std::unexpected(current.error());
  std::optional<OpId> previous;
  if (*current) previous = (*current)->id;
  auto op = Op::make(previous, now_millis(), std::string(verb), 0, std::nullopt, view);
  if (!op) return std::unexpected(op.error());
  auto bytes = op->encode();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto put = store_.put(op->id, *bytes); !put) return std::unexpected(put.error());
  if (auto written = write_head(op->id); !written) return std::unexpected(written.error());
  return op;
}

TreeResult<void> OpLog::write_head(const OpId& id) {
  std::string line = id.to_hex() + "\n";
  if (auto ec = replace_file(folder_ / "head", view_of(line), true)) {
    return std::unexpected(TreeError::from_io(ec));
  }
  flush_folder(folder_);
  return {};
}

}  // namespace tarnel::tree::oplog
