/*
 * Prepares an empty folder to hold a version: the tree's file paths are boiled down to a set of
 * folders, those are made on disk, and a journal based on the root is saved. TreeProvider::folders
 * calls list_folders again and again, fetching the one block each attempt lacked, until a listing
 * runs to its end. spawn_with checks the request and reads the whole tree before it first writes
 * to disk, so a tree that cannot be read leaves the folder as it was.
 */
#include "workspace/vfs/workspace.h"

#include <sys/stat.h>

#include <unordered_set>

#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "tree/prolly_tree.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::vfs {
namespace {

namespace fs = std::filesystem;

// Adds the path's folders, deepest first, stopping at one already known.
void add_folders_of(std::string_view path, std::set<std::string>& folders) {
  // "a/b/c.txt" adds "a/b", then "a". A folder already in the set brought its own parents with it,
  // so nothing above it can be missing.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos;
       slash = path.rfind('/', slash - 1)) {
    if (!folders.emplace(path.substr(0, slash)).second) return;
    // A slash at 0 has nothing before it: slash - 1 would wrap round to npos and search the whole
    // path again.
    if (slash == 0) return;
  }
}

struct Listing {
  std::set<std::string> folders;
  std::optional<cas::Hash32> missing;  // the block that cut the listing short
};

// A block that is missing or was not sent is no error here but a listing with `missing` set, whose
// folders are then only part of the tree.
WorkspaceResult<Listing> list_folders(tree::BlockStore& store, const cas::Hash32& root) {
  tree::ProllyTree tree(store, tree::kTreeLayout);
  tree::Range range = tree.range(root, tree::Bound::unbounded(), tree::Bound::unbounded());
  Listing listing;
  while (auto entry = range.next()) {
    if (!*entry) {
      if (entry->error().kind == tree::TreeErrorKind::Missing || entry->error().kind == tree::TreeErrorKind::NotSent) {
        listing.missing = entry->error().id;
        return listing;
      }
      return std::unexpected(WorkspaceError::from_tree(std::move(entry->error())));
    }
    const tree::Bytes& key = (*entry)->key;
    const std::string path =
        TARNEL_TRY(safe_path({reinterpret_cast<const char*>(key.data()), key.size()}));
    add_folders_of(path, listing.folders);
  }
  return listing;
}

// Whether the folder holds any entry; a missing folder holds none.
WorkspaceResult<bool> holds_anything(const fs::path& folder) {
  auto listing = platform::FolderListing::open(folder);
  if (!listing) {
    if (listing.error() == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(WorkspaceError::from_io(listing.error()));
  }
  // The end of the listing is an empty name, so the first name alone settles it.
  const std::string_view first = TARNEL_TRY(listing->next());
  return !first.empty();
}

// Makes the last part of the path only: the parent must exist, and a folder already there is an
// error.
WorkspaceResult<void> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(WorkspaceError::from_io(platform::last_error()));
  return {};
}

}  // namespace

WorkspaceResult<std::set<std::string>> TreeProvider::folders() const {
  // Blocks already fetched for: one still missing after its fetch ends the loop instead of being
  // asked for forever.
  std::unordered_set<cas::Hash32> asked;
  for (;;) {
    Listing listing = TARNEL_TRY(list_folders(*store_, root_));
    if (!listing.missing) return std::move(listing.folders);
    const cas::Hash32 block = *listing.missing;
    if (!fetcher_ || asked.size() >= kMaxFetches || !asked.insert(block).second)
      return std::unexpected(WorkspaceError::from_tree(tree::TreeError::missing(block)));
    TARNEL_TRY((*fetcher_)(*store_, block));
  }
}

WorkspaceResult<Workspace> Workspace::spawn_with(std::uint8_t showing, tree::BlockStore& store,
                                                 const cas::Hash32& root, const fs::path& folder,
                                                 std::optional<TreeFetcher> fetcher) {
  if (showing == static_cast<std::uint8_t>(Showing::ProjectedFileSystem))
    return std::unexpected(WorkspaceError::not_yet("showing a workspace through Windows' Projected File System"));
  if (showing != static_cast<std::uint8_t>(Showing::Folder))
    return std::unexpected(WorkspaceError::not_yet("mounting a workspace as a disk"));
  if (TARNEL_TRY(holds_anything(folder))) return std::unexpected(WorkspaceError::not_empty(folder.string()));

  TreeProvider provider(store, root, std::move(fetcher));
  const std::set<std::string> folders = TARNEL_TRY(provider.folders());
  std::error_code error;
  // Makes `folder` too when it is missing. From here on it is no longer empty, so another call on
  // it is refused.
  fs::create_directories(folder / ".tarnel", error);
  if (error) return std::unexpected(WorkspaceError::from_io(error));
  // The set holds every parent, and "a" sorts before "a/b", so mkdir finds each parent in place.
  for (const std::string& path : folders) TARNEL_TRY(make_folder(folder / path));

  journal::Journal journal(folder, root);
  TARNEL_TRY(journal.save(false));
  return Workspace(std::move(journal), folder, std::move(provider));
}

}  // namespace tarnel::workspace::vfs
