// Opening a store, and the repair of what interrupted writers left: their
// temporary files, and Packframes they wrote but never indexed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/store/file_times.h"
#include "workspace/store/store.h"
#include "workspace/store/store_names.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
namespace packframe = cas::packframe;

std::unexpected<WorkspaceError> io_error(std::error_code error) {
  return std::unexpected(WorkspaceError::from_io(error));
}

// The nearest of the folder and the folders above it that is there.
fs::path nearest_there(const fs::path& folder) {
  fs::path at = folder;
  std::error_code error;
  while (!at.empty() && at != at.root_path() && !fs::exists(at, error)) at = at.parent_path();
  return at;
}

// The names a first opening made, from `above` (there before) down to the
// store's folders, made durable: a store whose folders a crash could take
// would lose every block and record it was ever said to hold. As with a
// block's folders, a failed flush only weakens that.
void flush_made_folders(const fs::path& above, const fs::path& root) {
  for (fs::path at = root; !at.empty(); at = at.parent_path()) {
    (void)platform::sync_folder(at);
    if (at == above || at == at.root_path()) break;
  }
}

// Folders the store writes its files into directly, and folders whose files
// lie one level down, in folders named after the first two hex digits of
// their ids.
constexpr const char* kFlatFolders[] = {"packs", "index", "roots"};
constexpr const char* kFannedOutFolders[] = {"blocks", "files"};

// Removes a temporary file once it is older than any writer could still be
// working on; a time in the future keeps it.
void remove_if_left_long_ago(const fs::path& path) {
  auto modified = modified_at(path);
  if (modified && std::chrono::system_clock::now() - *modified > kLeftOverAge)
    ::unlink(path.c_str());
}

// A writer killed in the middle of a write leaves its temporary file behind
// wherever it wrote: a Packframe's, a segment's (a compaction's can be as
// large as the whole index), a tree block's, a cached file's or a roots
// record's. Subfolders are entered only when asked, never through a link.
void remove_left_overs_in(const fs::path& folder, bool with_subfolders) {
  std::error_code error;
  for (fs::directory_iterator entries(folder, error); !error && entries != fs::directory_iterator();
       entries.increment(error)) {
    const fs::path& path = entries->path();
    std::error_code kind_error;
    if (is_left_over_temporary(path.filename().string())) {
      remove_if_left_long_ago(path);
    } else if (with_subfolders &&
               entries->symlink_status(kind_error).type() == fs::file_type::directory) {
      remove_left_overs_in(path, false);
    }
  }
}

// The block store and the file cache only grow, and walking one reads every
// name in it: it is walked at most once an hour, the walk's time kept as the
// folder's own modification time (which otherwise changes only when a
// fan-out folder is made). A temporary is removable only after an hour, so
// none outlasts the first opening two hours on.
void remove_left_overs_fanned_out(const fs::path& folder) {
  if (!time_is_due(folder, kLeftOverAge)) return;
  remove_left_overs_in(folder, true);
  (void)platform::set_modified_now(folder);
}

void remove_left_overs(const fs::path& root) {
  for (const char* folder : kFlatFolders) remove_left_overs_in(root / folder, false);
  for (const char* folder : kFannedOutFolders) remove_left_overs_fanned_out(root / folder);
}

std::optional<platform::Bytes> read_end(int fd, std::uint64_t size, std::uint64_t from) {
  platform::Bytes bytes;
  bytes.resize_for_overwrite(size - from);  // the read fills it or fails
  if (platform::read_exact_at(fd, from, bytes)) return std::nullopt;
  return bytes;
}

// The directory of a Packframe that is on disk but in no segment, or nothing
// when it cannot be read or is not the Packframe its name says.
std::optional<packframe::PackDirectory> directory_of(const fs::path& path, const cas::Hash32& id) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > packframe::kMaxReadLen) return std::nullopt;
  std::uint64_t from = size - std::min(size, packframe::kTailFetchLen);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto end = read_end(file.get(), size, from);
    if (!end) return std::nullopt;
    auto tail = packframe::read_tail(*end, size, id);
    if (!tail) return std::nullopt;
    if (auto* directory = std::get_if<packframe::PackDirectory>(&*tail))
      return std::move(*directory);
    from = std::min(std::get<packframe::FetchFrom>(*tail).offset, from);
  }
  return std::nullopt;
}

}  // namespace

WorkspaceResult<std::shared_ptr<Store>> Store::open_at(fs::path root, bool sync) {
  const fs::path above = nearest_there(root / "blocks");
  bool made = false;
  for (const char* folder : {"packs", "index", "files", "roots"}) {
    std::error_code error;
    made = fs::create_directories(root / folder, error) || made;
    if (error) return io_error(error);
  }
  made = made || !fs::exists(root / "blocks");
  auto blocks = TARNEL_TRY(tree::FsBlockStore::open(root / "blocks", sync));
  if (sync && made) flush_made_folders(above, root);
  std::shared_ptr<Store> store(new Store(std::move(root), std::move(blocks), sync));
  TARNEL_TRY(store->refresh());
  // First, so that the room old temporaries hold goes to the repair.
  remove_left_overs(store->root());
  TARNEL_TRY(store->index_packs_found_on_disk());
  return store;
}

WorkspaceResult<std::shared_ptr<Store>> Store::open_without_sync(const fs::path& root) {
  return open_at(root, false);
}

fs::path Store::pack_path(const cas::Hash32& pack) const {
  return root_ / "packs" / (pack.to_hex() + std::string(kPackSuffix));
}

// A Packframe that was written but whose segment never was (its writer
// stopped between the two) is indexed here; one that cannot be read stays
// on disk and is tried again at the next opening. So is every one left when
// a segment cannot be written (on a full disk): the store opens all the same,
// to read what its segments index, and tells why the repair waits.
WorkspaceResult<void> Store::index_packs_found_on_disk() {
  std::unordered_set<cas::Hash32> covered;
  {
    std::lock_guard lock(index_mutex_);
    covered = index_.covered();
  }
  std::error_code error;
  fs::directory_iterator entries(root_ / "packs", error);
  if (error) return io_error(error);
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return io_error(error);
    const std::string name = entries->path().filename().string();
    if (!text::is_utf8(name)) continue;
    auto id = id_of_name(name, kPackSuffix);
    if (!id || covered.contains(*id)) continue;
    auto directory = directory_of(entries->path(), *id);
    if (!directory) continue;
    if (auto added = add_segment(*id, directory->total_len, directory->entries); !added) {
      repair_waiting_ = std::move(added.error());
      return {};
    }
    covered.insert(*id);
  }
  if (error) return io_error(error);
  return {};
}

}  // namespace tarnel::workspace::store
