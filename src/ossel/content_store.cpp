// How files of the folder are stored, worked out alone or done.

#include <fcntl.h>

#include <cerrno>

#include "hosted/hashing.h"
#include "hosted/storing.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "scene/kind.h"
#include "workspace/store/adding.h"

namespace tarnel::ossel {
namespace {

// A regular file of the folder opened for reading with what its metadata
// said just before; nothing when it is gone, or is no regular file (a link
// put in its place meanwhile included).
struct OpenFile {
  platform::UniqueFd fd;
  platform::FileStatus status;
};

TarnelResult<std::optional<OpenFile>> open_regular(const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  if (!status || status->kind != platform::EntryKind::File) return std::optional<OpenFile>();
  platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP) return std::optional<OpenFile>();
    return std::unexpected(TarnelError::from(platform::last_error()));
  }
  return std::optional<OpenFile>(OpenFile{std::move(fd), *status});
}

}  // namespace

TarnelResult<std::optional<cas::FileSpec>> Ossel::spec_of_file(std::string_view path) {
  auto file = TARNEL_TRY(open_regular(folder_ / path));
  if (!file) return std::optional<cas::FileSpec>();
  cas::FileSpec spec = TARNEL_TRY(hosted::hash_open_file(file->fd.get(), path));
  spec.scene = scene::kind_of(path);
  return std::optional<cas::FileSpec>(spec);
}

}  // namespace tarnel::ossel

namespace tarnel::ossel::content {

TarnelResult<std::vector<StoredFile>> store_files(Ossel& handle,
                                                  std::span<const std::string> paths) {
  workspace::store::Adding adding = handle.store().adding();
  std::vector<StoredFile> stored;
  for (const std::string& path : paths) {
    auto file = TARNEL_TRY(open_regular(handle.folder() / path));
    if (!file) continue;
    const std::uint16_t mode = hosted::mode_of_permissions(file->status.permissions);
    const workspace::journal::Stamp stamp = workspace::journal::Stamp::of(file->status);
    cas::FileSpec spec =
        TARNEL_TRY(hosted::add_open_file(adding, file->fd.get(), path, file->status.size, mode));
    spec.mode = mode;
    spec.scene = scene::kind_of(path);
    stored.push_back({path, spec, stamp});
  }
  TARNEL_TRY(std::move(adding).finish());
  return stored;
}

}  // namespace tarnel::ossel::content
