#include "workspace/store/adding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cas/cdc.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "tree/file_map.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

std::uint16_t mode_of(mode_t bits) {
  return (bits & 0111) ? cas::kModeExecutable : cas::kModePlain;
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> into) {
  for (;;) {
    ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(platform::last_error());
  }
}

}  // namespace

WorkspaceResult<cas::FileSpec> Adding::file(const std::filesystem::path& path) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return std::unexpected(WorkspaceError::from_io(platform::last_error()));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return std::unexpected(WorkspaceError::from_io(platform::last_error()));
  return reader(std::move(file), mode_of(info.st_mode));
}

WorkspaceResult<cas::FileSpec> Adding::reader(platform::UniqueFd file, std::uint16_t mode) {
  return add_from([&](std::span<std::uint8_t> into) { return read_some(file.get(), into); }, mode);
}

WorkspaceResult<cas::FileSpec> Adding::reader(ByteSource& source, std::uint16_t mode) {
  return add_from([&](std::span<std::uint8_t> into) { return source.read(into); }, mode);
}

WorkspaceResult<cas::FileSpec> Adding::bytes(std::span<const std::uint8_t> content,
                                             std::uint16_t mode) {
  return add_from(
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
        std::size_t n = std::min(into.size(), content.size());
        if (n) std::memcpy(into.data(), content.data(), n);
        content = content.subspan(n);
        return n;
      },
      mode);
}

WorkspaceResult<std::uint64_t> Adding::finish() && {
  buffer_.reset();
  return std::move(batch_).finish();
}

// Reads into the buffer until it is full or the input ends, hands the cutter
// the bytes from the current chunk's start on, and moves what is left of an
// unfinished chunk to the front before reading more.
WorkspaceResult<cas::FileSpec> Adding::add_from(const Fill& fill, std::uint16_t mode) {
  // Content that needs no new chunk (empty, or held already) must not be
  // reported stored either once the batch has lost chunks.
  TARNEL_TRY(batch_.intact());
  if (!buffer_) buffer_.reset(new std::uint8_t[kAddBufferLen]);
  const std::span<std::uint8_t> buffer(buffer_.get(), kAddBufferLen);
  cas::cdc::Cutter cutter;
  std::vector<cas::ChunkRef> chunks;
  std::uint64_t total = 0;
  std::size_t filled = 0;
  std::size_t start = 0;
  bool ended = false;
  for (;;) {
    while (!ended && filled < buffer.size()) {
      const std::size_t got = TARNEL_TRY(fill(buffer.subspan(filled)));
      if (got == 0) ended = true;
      filled += got;
    }
    while (auto length = cutter.cut(buffer.subspan(start, filled - start), ended)) {
      const cas::Hash32 id = TARNEL_TRY(batch_.add(std::nullopt, buffer.subspan(start, *length)));
      chunks.push_back({id, static_cast<std::uint32_t>(*length)});
      total += *length;
      start += *length;
    }
    if (ended && start == filled) break;
    std::memmove(buffer.data(), buffer.data() + start, filled - start);
    filled -= start;
    start = 0;
  }
  return name_content(chunks, total, mode);
}

WorkspaceResult<cas::FileSpec> Adding::name_content(std::span<const cas::ChunkRef> chunks,
                                                    std::uint64_t size, std::uint16_t mode) {
  cas::FileSpec spec;
  spec.size = size;
  spec.mode = mode;
  if (chunks.empty()) {
    spec.id = cas::packframe::chunk_id({});
  } else if (chunks.size() == 1) {
    spec.id = chunks.front().id;
  } else {
    tree::FileMap map(batch_.store().blocks());
    spec.id = TARNEL_TRY(map.build(chunks)).root;
    spec.mapped = true;
  }
  return spec;
}

}  // namespace tarnel::workspace::store
