// Reading whole stored files: their chunks, their bytes, the read-only
// whole-file cache, and laying a file into a folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/atomic_file.h"
#include "platform/bytes.h"
#include "platform/clone.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "tree/file_map.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;

std::unexpected<WorkspaceError> io_error(std::error_code error) {
  return std::unexpected(WorkspaceError::from_io(error));
}

// Gathers small pieces into one write of up to kLayBufferLen bytes.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kLayBufferLen); }

  std::error_code write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      std::size_t room = kLayBufferLen - buffer_.size();
      std::size_t take = std::min(room, bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == kLayBufferLen) {
        if (auto error = flush()) return error;
      }
    }
    return {};
  }
  std::error_code flush() {
    auto error = platform::write_all(fd_, buffer_);
    buffer_.clear();
    return error;
  }

 private:
  int fd_;
  platform::Bytes buffer_;
};

// A laid or cached file is complete and never written again, by the system
// or by mistake: every write bit is cleared.
std::error_code clear_write_bits(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return platform::last_error();
  if (::fchmod(fd, info.st_mode & 07777 & ~mode_t{0222}) != 0) return platform::last_error();
  return {};
}

bool is_cached(const fs::path& path, std::uint64_t size) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == size;
}

}  // namespace

WorkspaceResult<std::vector<cas::ChunkRef>> Store::file_chunks(const cas::FileSpec& spec) {
  if (spec.recipe) {
    return std::unexpected(WorkspaceError::not_yet(
        "putting back together a file that was unwrapped before it was stored"));
  }
  if (spec.size == 0) return std::vector<cas::ChunkRef>();
  if (!spec.mapped) {
    if (spec.size > cas::packframe::kMaxChunkLen) {
      return std::unexpected(
          WorkspaceError::damaged("a file kept as one chunk is longer than a chunk can be"));
    }
    return std::vector<cas::ChunkRef>{{spec.id, static_cast<std::uint32_t>(spec.size)}};
  }
  tree::FileMap map(blocks_);
  auto placed = TARNEL_TRY(map.chunks(spec.id, 0, std::numeric_limits<std::uint64_t>::max()));
  std::vector<cas::ChunkRef> chunks;
  std::uint64_t total = 0;
  for (const tree::PlacedChunk& chunk : placed) {
    total += chunk.chunk.length;  // at most 2^32 per chunk: no overflow before the sum is checked
    chunks.push_back(chunk.chunk);
  }
  if (placed.empty() || placed.front().offset != 0 || total != spec.size) {
    return std::unexpected(WorkspaceError::damaged("a file's chunks do not add up to its length"));
  }
  return chunks;
}

WorkspaceResult<void> Store::write_file(const cas::FileSpec& spec, const ByteSink& sink) {
  for (const cas::ChunkRef& ref : TARNEL_TRY(file_chunks(spec))) {
    auto bytes = TARNEL_TRY(chunk(ref.id));
    if (!bytes) return std::unexpected(WorkspaceError::chunk_nowhere(ref.id));
    if (bytes->size() != ref.length) {
      return std::unexpected(
          WorkspaceError::damaged("a chunk is not as long as the file that holds it says"));
    }
    if (auto error = sink(*bytes)) return io_error(error);
  }
  return {};
}

WorkspaceResult<fs::path> Store::whole_file(const cas::FileSpec& spec) {
  const std::string hex = spec.id.to_hex();
  const fs::path cached =
      root_ / "files" / hex.substr(0, 2) / (hex.substr(2) + (spec.mapped ? ".map" : ".one"));
  if (is_cached(cached, spec.size)) return cached;

  std::error_code error;
  fs::create_directories(cached.parent_path(), error);
  if (error) return io_error(error);
  const fs::path temp = platform::hidden_random_temp_name(cached);
  platform::UniqueFd file(platform::open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!file.valid()) return io_error(platform::last_error());
  auto fail = [&](WorkspaceError failure) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(failure));
  };
  if (auto written = write_read_only(file, spec, sync_); !written) return fail(written.error());
  if (::rename(temp.c_str(), cached.c_str()) != 0)
    return fail(WorkspaceError::from_io(platform::last_error()));
  return cached;
}

WorkspaceResult<void> Store::write_read_only(platform::UniqueFd& file, const cas::FileSpec& spec,
                                             bool sync) {
  BufferedWriter out(file.get());
  TARNEL_TRY(write_file(spec, [&](auto bytes) { return out.write(bytes); }));
  if (auto flushed = out.flush()) return io_error(flushed);
  if (sync) {
    if (auto synced = platform::sync_fd(file.get())) return io_error(synced);
  }
  if (auto cleared = clear_write_bits(file.get())) return io_error(cleared);
  if (auto closed = file.close()) return io_error(closed);
  return {};
}

WorkspaceResult<bool> Store::write_laid_file(const cas::FileSpec& spec,
                                             const fs::path& destination) {
  platform::UniqueFd file(platform::open_retrying(destination, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!file.valid()) return io_error(platform::last_error());
  if (auto written = write_read_only(file, spec, false); !written) {
    file.reset();
    ::unlink(destination.c_str());
    return std::unexpected(written.error());
  }
  return true;
}

WorkspaceResult<bool> Store::lay_file(const cas::FileSpec& spec, const fs::path& destination) {
  if (clones_fail_.load()) return write_laid_file(spec, destination);
  const fs::path cached = TARNEL_TRY(whole_file(spec));
  const bool copied = TARNEL_TRY(platform::clone_file(cached, destination));
  if (copied) {
    // Without clones the cache only doubles what is laid: later files are
    // written directly.
    clones_fail_.store(true);
    ::unlink(cached.c_str());
  }
  return copied;
}

}  // namespace tarnel::workspace::store
