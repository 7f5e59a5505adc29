// How files of the folder are stored, worked out alone or done.

#include <fcntl.h>
#include <unistd.h>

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

// How often a file is read whose stamp moves while it is read: an engine
// baking data or a tool mid-export rewrites files in place, and what was
// read meanwhile may be a mix of versions the file never held.
constexpr int kReadTries = 3;

bool same_stamp(const platform::FileStatus& before, const platform::FileStatus& after) {
  return before.inode == after.inode && before.size == after.size &&
         before.modified_ns == after.modified_ns && before.changed_ns == after.changed_ns;
}

struct HeldStill {
  cas::FileSpec spec;
  platform::FileStatus status;  // as it stood while the file was read
};

// The file read whole into the batch while its stamp held still; nothing
// when it moved on every try.
TarnelResult<std::optional<HeldStill>> add_held_still(workspace::store::Adding& adding,
                                                      const OpenFile& file, std::string_view path) {
  platform::FileStatus before = file.status;
  for (int tries = 0; tries < kReadTries; ++tries) {
    if (tries > 0 && ::lseek(file.fd.get(), 0, SEEK_SET) < 0) {
      return std::unexpected(TarnelError::from(platform::last_error()));
    }
    const std::uint16_t mode = hosted::mode_of_permissions(before.permissions);
    cas::FileSpec spec =
        TARNEL_TRY(hosted::add_open_file(adding, file.fd.get(), path, before.size, mode));
    auto after = platform::status_of_open(file.fd.get());
    if (!after) return std::unexpected(TarnelError::from(after.error()));
    if (same_stamp(before, *after)) return std::optional<HeldStill>(HeldStill{spec, before});
    before = *after;
  }
  return std::optional<HeldStill>();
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

TarnelResult<std::vector<StoredFile>> store_files(Ossel& handle, std::span<const std::string> paths,
                                                  std::vector<std::string>* unsteady) {
  workspace::store::Adding adding = handle.store().adding();
  std::vector<StoredFile> stored;
  for (const std::string& path : paths) {
    auto file = TARNEL_TRY(open_regular(handle.folder() / path));
    if (!file) continue;
    auto held = TARNEL_TRY(add_held_still(adding, *file, path));
    if (!held) {
      if (unsteady) unsteady->push_back(path);
      continue;
    }
    cas::FileSpec spec = held->spec;
    spec.mode = hosted::mode_of_permissions(held->status.permissions);
    spec.scene = scene::kind_of(path);
    stored.push_back({path, spec, workspace::journal::Stamp::of(held->status)});
  }
  TARNEL_TRY(std::move(adding).finish());
  return stored;
}

}  // namespace tarnel::ossel::content
