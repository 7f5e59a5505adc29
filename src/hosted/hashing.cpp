/*
 * Gives file content its ids: bytes are cut into chunks, each chunk is hashed, and the whole is
 * named by its single chunk or by the root of a map over several. A working file goes through
 * hash_open_file, which first tries to read a small container whole and store it as an unwrapped
 * stream plus a recipe. Other files are streamed through one buffer. Both ways read from the
 * descriptor's current position, so it must stand at the start of the file.
 */
#include "hosted/hashing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "cas/cdc.h"
#include "cas/packframe.h"
#include "dewrap/containers.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "tree/file_map.h"
#include "tree/memory_block_store.h"

namespace tarnel::hosted {
namespace {

// The byte beyond the hint leaves room for the read that returns 0, so a file of the expected size
// is known to have ended before its first cut. Comparing before adding also keeps the largest hint
// from wrapping to 0.
std::size_t buffer_len_for(std::uint64_t size_hint) {
  const std::uint64_t wanted = size_hint < kMaxHashBufferLen ? size_hint + 1 : kMaxHashBufferLen;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(wanted, kMinHashBufferLen, kMaxHashBufferLen));
}

// No chunks gives the id of the empty chunk, one chunk gives that chunk's own id, and more give a
// map's root with `mapped` set. The map's blocks live in memory only for this call; just the root
// is kept.
TarnelResult<Hashed> name_chunks(std::span<const cas::ChunkRef> chunks, std::uint64_t size,
                                 std::uint16_t mode) {
  Hashed hashed{cas::packframe::chunk_id({}), size, mode, false};
  if (chunks.size() == 1) hashed.id = chunks.front().id;
  if (chunks.size() > 1) {
    tree::MemoryBlockStore blocks;
    hashed.id = TARNEL_TRY(tree::FileMap(blocks).build(chunks)).root;
    hashed.mapped = true;
  }
  return hashed;
}

// Fills the front of `into` from the source; 0 at its end.
template <typename Fill>
TarnelResult<Hashed> chunk_stream(Fill&& fill, std::uint64_t size_hint, std::uint16_t mode) {
  std::size_t capacity = buffer_len_for(size_hint);
  // Not zeroed: every byte is read into before it is used.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
  cas::cdc::Cutter cutter;
  std::vector<cas::ChunkRef> chunks;
  std::uint64_t size = 0;
  std::size_t filled = 0;
  bool ended = false;
  for (;;) {
    while (!ended && filled < capacity) {
      // The span is never empty here, so a count of 0 can only mean the end of the source. Short
      // reads are fine, as the loop goes on filling.
      const std::size_t got = TARNEL_TRY(fill(std::span(buffer.get() + filled, capacity - filled)));
      ended = got == 0;
      filled += got;
    }
    std::size_t start = 0;
    // The cutter gives no length when it needs more bytes to decide; `ended` tells it that no more
    // will come, so the rest can be cut as well.
    while (auto length = cutter.cut(std::span(buffer.get() + start, filled - start), ended)) {
      chunks.push_back({cas::packframe::chunk_id(std::span(buffer.get() + start, *length)),
                        static_cast<std::uint32_t>(*length)});
      size += *length;
      start += *length;
    }
    if (ended && start == filled) break;
    if (start == 0 && capacity < kMaxHashBufferLen) {
      // The size hint was too small for the cutter to find a cut: the file
      // grew, or the hint was wrong.
      std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[kMaxHashBufferLen]);
      std::memcpy(larger.get(), buffer.get(), filled);
      buffer = std::move(larger);
      capacity = kMaxHashBufferLen;
      continue;
    }
    // The uncut tail moves to the front, where the next chunk goes on from it. With 100 bytes
    // filled and cuts up to 70, 30 bytes move and filling resumes at 30. The two ranges may
    // overlap, hence memmove.
    std::memmove(buffer.get(), buffer.get() + start, filled - start);
    filled -= start;
  }
  return name_chunks(chunks, size, mode);
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    // A read interrupted by a signal is tried again; other errors end the hashing.
    if (errno != EINTR) return std::unexpected(platform::last_error());
  }
}

bool kept_kind(dewrap::ContainerKind kind) {
  using dewrap::ContainerKind;
  return kind == ContainerKind::BlendZstd || kind == ContainerKind::BlendGzip ||
         kind == ContainerKind::Zip || kind == ContainerKind::UnityPackage;
}

// `id` names the unwrapped stream, but `size` is that of the file as it lies on disk. The spec has
// no mapped flag set for the recipe, which is why unwrap_for_store turns down a recipe of more
// than one chunk.
TarnelResult<cas::FileSpec> spec_of_unwrapped(const Unwrapped& unwrapped, std::uint64_t size,
                                              std::uint16_t mode) {
  const Hashed recipe = TARNEL_TRY(chunk_bytes(unwrapped.recipe, mode));
  const Hashed stream = TARNEL_TRY(chunk_bytes(unwrapped.stream, mode));
  cas::FileSpec spec;
  spec.id = stream.id;
  spec.mapped = stream.mapped;
  spec.recipe = recipe.id;
  spec.size = size;
  spec.mode = mode;
  return spec;
}

cas::FileSpec spec_of(const Hashed& hashed) {
  cas::FileSpec spec;
  spec.id = hashed.id;
  spec.mapped = hashed.mapped;
  spec.size = hashed.size;
  spec.mode = hashed.mode;
  return spec;
}

// A container small enough to unwrap, read whole; nothing when the file grew
// past the limit meanwhile (it is then streamed from its start).
TarnelResult<std::optional<platform::Bytes>> read_small_container(int fd) {
  platform::Bytes bytes;
  // One byte over the limit is asked for, so that a file of exactly the limit can be told from one
  // that has grown past it.
  if (std::error_code error = platform::read_up_to(fd, kUnwrapLimit + 1, bytes))
    return std::unexpected(TarnelError::from(error));
  if (bytes.size() <= kUnwrapLimit) return bytes;
  // The streaming that follows reads from the current position, so without this rewind the bytes
  // already read would be missing from the hash.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(TarnelError::from(platform::last_error()));
  return std::nullopt;
}

}  // namespace

// One execute bit of the owner, group or others is enough: 0644 is plain, 0744 executable.
std::uint16_t mode_of_permissions(std::uint32_t permissions) {
  return (permissions & 0111) != 0 ? cas::kModeExecutable : cas::kModePlain;
}

TarnelResult<Hashed> chunk_file(int fd, std::uint64_t size_hint, std::uint16_t mode) {
  return chunk_stream([fd](std::span<std::uint8_t> into) { return read_some(fd, into); }, size_hint,
                      mode);
}

TarnelResult<Hashed> chunk_bytes(std::span<const std::uint8_t> bytes, std::uint16_t mode) {
  auto fill = [&bytes](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    const std::size_t n = std::min(into.size(), bytes.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (n) std::memcpy(into.data(), bytes.data(), n);
    bytes = bytes.subspan(n);
    return n;
  };
  return chunk_stream(fill, bytes.size(), mode);
}

// Goes by the last extension alone, in either case: "Level.ZIP" passes, "level.blend1" does not.
bool may_unwrap(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(path.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".zip" || extension == ".unitypackage" || extension == ".blend";
}

// Gives a result only when the stored form is proved to rebuild the file byte for byte; otherwise
// the caller keeps the file as it is.
std::optional<Unwrapped> unwrap_for_store(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto dewrapped = dewrap::dewrap_checked(path, bytes, dewrap::kMaxContainerBytes);
  if (!dewrapped || !kept_kind(dewrapped->kind)) return std::nullopt;
  Unwrapped unwrapped{std::move(dewrapped->canonical), dewrapped->recipe.to_bytes()};
  // The recipe may take at most an eighth of the file: 1000 bytes for a file of 8000, but not
  // 1001.
  if (unwrapped.recipe.size() * 8 > bytes.size() || unwrapped.stream.empty()) return std::nullopt;
  // The recipe is read back from its bytes so that the rebuild below tests what would be stored,
  // not the object in memory.
  auto recipe = dewrap::DewrapRecipe::from_bytes(unwrapped.recipe);
  if (!recipe) return std::nullopt;
  auto recipe_chunks = chunk_bytes(unwrapped.recipe, cas::kModePlain);
  if (!recipe_chunks || recipe_chunks->mapped) return std::nullopt;
  auto rebuilt = dewrap::rewrap(unwrapped.stream, *recipe);
  if (!rebuilt || !std::ranges::equal(*rebuilt, bytes)) return std::nullopt;
  return unwrapped;
}

// With O_NOFOLLOW a symbolic link as the last part of the path fails to open, so its target is not
// hashed in its place.
TarnelResult<cas::FileSpec> hash_working_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(TarnelError::from(platform::last_error()));
  return hash_open_file(fd.get(), path.filename().native());
}

TarnelResult<cas::FileSpec> hash_open_file(int fd, std::string_view name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(TarnelError::from(platform::last_error()));
  const std::uint16_t mode = mode_of_permissions(static_cast<std::uint32_t>(info.st_mode));
  const auto size_hint = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));

  if (auto whole = TARNEL_TRY(read_for_store(fd, name, size_hint))) {
    if (whole->unwrapped) return spec_of_unwrapped(*whole->unwrapped, whole->bytes.size(), mode);
    // A container that could not be unwrapped is already in memory, so it is hashed from there and
    // not read again.
    return spec_of(TARNEL_TRY(chunk_bytes(whole->bytes, mode)));
  }
  return spec_of(TARNEL_TRY(chunk_file(fd, size_hint, mode)));
}

TarnelResult<std::optional<WholeContainer>> read_for_store(int fd, std::string_view name,
                                                           std::uint64_t size_hint) {
  // The size comes first: a container past the limit is never read whole.
  if (!may_unwrap(name) || size_hint > kUnwrapLimit) return std::nullopt;
  auto whole = TARNEL_TRY(read_small_container(fd));
  if (!whole) return std::nullopt;
  // This must run before `whole` is moved into the result, since it reads those bytes.
  std::optional<Unwrapped> unwrapped = unwrap_for_store(name, *whole);
  return WholeContainer{std::move(*whole), std::move(unwrapped)};
}

}  // namespace tarnel::hosted
