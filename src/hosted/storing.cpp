/*
 * Adds a file's content to a store through an Adding and gives the FileSpec that names it. Content
 * that unwraps goes in as two adds, the stream and then the recipe; all other content goes in as
 * it is. For an open file, read_for_store runs first, and its answer settles whether the content
 * is already in memory or still has to be streamed.
 */
#include "hosted/storing.h"

#include <fcntl.h>

#include "hosted/hashing.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace tarnel::hosted {
namespace {

// The stream named as the file, the recipe as its second id.
TarnelResult<cas::FileSpec> add_unwrapped(workspace::store::Adding& adding,
                                          const Unwrapped& unwrapped, std::uint64_t size,
                                          std::uint16_t mode) {
  cas::FileSpec spec = TARNEL_TRY(adding.bytes(unwrapped.stream, mode));
  const cas::FileSpec recipe = TARNEL_TRY(adding.bytes(unwrapped.recipe, mode));
  // The size is the container's own, not the stream's: a 1000-byte zip with a 5000-byte stream has
  // size 1000.
  spec.size = size;
  spec.recipe = recipe.id;
  return spec;
}

}  // namespace

TarnelResult<cas::FileSpec> add_open_file(workspace::store::Adding& adding, int fd,
                                          std::string_view name, std::uint64_t size_hint,
                                          std::uint16_t mode) {
  auto whole = TARNEL_TRY(read_for_store(fd, name, size_hint));
  if (!whole) {
    // The Adding reads its own descriptor to the end and closes it; a
    // duplicate shares the position.
    platform::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return std::unexpected(TarnelError::from(platform::last_error()));
    return TARNEL_TRY(adding.reader(std::move(own), mode));
  }
  // The descriptor has been read by now, so the bytes in memory are what is added.
  if (!whole->unwrapped) return TARNEL_TRY(adding.bytes(whole->bytes, mode));
  return add_unwrapped(adding, *whole->unwrapped, whole->bytes.size(), mode);
}

TarnelResult<cas::FileSpec> add_bytes(workspace::store::Adding& adding,
                                      std::span<const std::uint8_t> bytes, std::string_view name,
                                      std::uint16_t mode) {
  std::optional<Unwrapped> unwrapped;
  if (may_unwrap(name) && bytes.size() <= kUnwrapLimit) unwrapped = unwrap_for_store(name, bytes);
  if (!unwrapped) return TARNEL_TRY(adding.bytes(bytes, mode));
  return add_unwrapped(adding, *unwrapped, bytes.size(), mode);
}

}  // namespace tarnel::hosted
