#include "hosted/storing.h"

#include <fcntl.h>

#include "hosted/hashing.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace tarnel::hosted {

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
  if (!whole->unwrapped) return TARNEL_TRY(adding.bytes(whole->bytes, mode));
  cas::FileSpec spec = TARNEL_TRY(adding.bytes(whole->unwrapped->stream, mode));
  const cas::FileSpec recipe = TARNEL_TRY(adding.bytes(whole->unwrapped->recipe, mode));
  spec.size = whole->bytes.size();
  spec.recipe = recipe.id;
  return spec;
}

}  // namespace tarnel::hosted
