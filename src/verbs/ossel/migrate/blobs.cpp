/*
 * Copies the file contents that a git history uses into the game's store. blobs_to_read gathers
 * each distinct use, a blob id plus the extension that affects how it is stored, and
 * read_git_blobs passes them one by one through a single Reader. The Reader chooses by size and
 * name whether to follow a Git LFS pointer, load the content whole or stream it. The resulting
 * table maps each use to its stored spec, counts the LFS objects that were not found, and lists
 * the files that still need flushing.
 */
#include "verbs/ossel/migrate/blobs.h"

#include <fcntl.h>

#include <optional>
#include <set>
#include <system_error>

#include "cas/hex.h"
#include "git/object_stream.h"
#include "hosted/hashing.h"
#include "hosted/storing.h"
#include "ossel/ossel.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "sha256/sha256.h"
#include "text/text.h"
#include "tree/fs_block_store.h"
#include "tree/prolly_node.h"
#include "verbs/large/pointer.h"
#include "workspace/path_rules.h"
#include "workspace/store/adding.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

// Only contents this short are looked at for a Git LFS pointer.
constexpr std::uint64_t kPointerLimit = large::kLargestPointer + 1;

TarnelError lost_blob(std::string_view id) {
  return TarnelError("Git has lost part of this game's history.")
      .details("blob " + std::string(id))
      .hint("Run: git fsck");
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The asked object's content as the store's source; git's own failure is
// kept for the caller, the store only hears that reading failed.
class GitSource final : public workspace::store::ByteSource {
 public:
  // Keeps a reference, so the stream must outlive this source and already be at the object to
  // read.
  explicit GitSource(git::ObjectStream& objects) : objects_(objects) {}

  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    auto got = objects_.read(into);
    if (got) return *got;
    failure_ = std::move(got.error());
    // The interface can carry only an error code, so a general one stands in and store looks at
    // failure() for the real reason.
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }

  std::optional<TarnelError>& failure() { return failure_; }

 private:
  git::ObjectStream& objects_;
  std::optional<TarnelError> failure_;
};

class Reader {
 public:
  Reader(const git::Git& git, git::ObjectStream objects, workspace::store::Adding adding)
      : git_(git), objects_(std::move(objects)), adding_(std::move(adding)) {}

  TarnelResult<cas::FileSpec> store(const BlobUse& use) {
    const git::ObjectAnswer answer = TARNEL_TRY(objects_.ask(use.id));
    // An id git does not know and an id that is not a blob are both treated as lost history.
    if (!answer.header || answer.header->type != "blob") return std::unexpected(lost_blob(use.id));
    // The blob's real path plays no part here; a container of ".abc" gives "blob.abc", so the
    // name's extension alone steers how the bytes are added.
    const std::string name = "blob" + use.container;
    const std::uint64_t size = answer.header->size;
    // The limit is one more than the largest pointer, so a blob of exactly that size still gets
    // looked at.
    if (size < kPointerLimit) return store_small(TARNEL_TRY(objects_.read_rest()), name);
    // Content that may be unwrapped is held in memory whole, which the size limit keeps bounded.
    // Anything larger is streamed below.
    if (hosted::may_unwrap(name) && size <= hosted::kUnwrapLimit) {
      const std::string whole = TARNEL_TRY(objects_.read_rest());
      return TARNEL_TRY(hosted::add_bytes(adding_, bytes_of(whole), name, cas::kModePlain));
    }
    GitSource source(objects_);
    auto added = adding_.reader(source, cas::kModePlain);
    // Checked before added, or the caller would get the general read error in place of git's own.
    if (source.failure()) return std::unexpected(std::move(*source.failure()));
    return TARNEL_TRY(std::move(added));
  }

  // Uses up the Reader, so missing() has to be read first.
  TarnelResult<std::uint64_t> finish() && { return TARNEL_TRY(std::move(adding_).finish()); }

  std::uint64_t missing() const { return missing_; }

 private:
  TarnelResult<cas::FileSpec> store_small(const std::string& content, const std::string& name) {
    const std::optional<large::Pointer> pointer = large::Pointer::read(content);
    if (pointer) {
      if (auto object = TARNEL_TRY(whole_object(*pointer))) {
        return store_object(*object, *pointer, name);
      }
      // The pointer's own text is then stored as the file's content, and the count tells the
      // caller so. It counts uses: one pointer blob under two extensions adds two.
      ++missing_;
    }
    return TARNEL_TRY(hosted::add_bytes(adding_, bytes_of(content), name, cas::kModePlain));
  }

  // The object file, when Git LFS's store holds it whole and its bytes are
  // the ones the pointer names: a damaged object would otherwise become
  // every teammate's file. The store's folder is asked of git once.
  TarnelResult<std::optional<std::filesystem::path>> whole_object(const large::Pointer& pointer) {
    if (!objects_folder_) objects_folder_ = TARNEL_TRY(large::objects_folder(git_));
    std::optional<std::filesystem::path> object = large::whole_object(*objects_folder_, pointer);
    if (!object) return std::nullopt;
    auto digest = sha256::hash_file(*object);
    // An object that cannot be read is an error and stops the reading, whereas one with the wrong
    // digest only counts as missing.
    if (!digest) return std::unexpected(TarnelError::from(digest.error()));
    std::string named;
    cas::hex::append(named, *digest);
    if (named != pointer.oid) return std::nullopt;
    return object;
  }

  TarnelResult<cas::FileSpec> store_object(const std::filesystem::path& object,
                                           const large::Pointer& pointer, const std::string& name) {
    platform::UniqueFd file(::open(object.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(TarnelError::from(platform::last_error()));
    return TARNEL_TRY(
        hosted::add_open_file(adding_, file.get(), name, pointer.size, cas::kModePlain));
  }

  const git::Git& git_;
  git::ObjectStream objects_;
  workspace::store::Adding adding_;
  std::optional<std::filesystem::path> objects_folder_;
  std::uint64_t missing_ = 0;
};

// The names of the files in one of the store's folders.
std::set<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> files;
  std::error_code error;
  // A folder that cannot be opened, such as one not made yet, gives an empty set and not an error.
  for (std::filesystem::directory_iterator at(folder, error), end; !error && at != end;
       at.increment(error))
    files.insert(at->path());
  return files;
}

// The packs and index segments, which the reading adds to.
std::set<std::filesystem::path> packs_and_segments(const workspace::store::Store& store) {
  std::set<std::filesystem::path> files = files_in(store.root() / "packs");
  files.merge(files_in(store.root() / "index"));
  return files;
}

// The block files of the file maps under `roots`, each once.
TarnelResult<std::vector<std::filesystem::path>> map_block_files(
    tree::FsBlockStore& blocks, const std::vector<cas::Hash32>& roots) {
  std::vector<std::filesystem::path> files;
  // Shared by all roots and levels: if maps A and B both point to block C, C is queued twice but
  // read and listed once.
  std::set<cas::Hash32> seen;
  std::vector<cas::Hash32> level = roots;
  while (!level.empty()) {
    std::vector<cas::Hash32> below;
    for (const cas::Hash32& id : level) {
      if (!seen.insert(id).second) continue;
      auto bytes = blocks.get(id);
      if (!bytes) return std::unexpected(TarnelError::from(bytes.error()));
      // A block that is absent is as much a failure as one that cannot be read, since the list
      // would otherwise be short.
      if (!*bytes) return std::unexpected(TarnelError::from(tree::TreeError::missing(id)));
      auto node = tree::Node::decode(std::move(**bytes), tree::kFileMapLayout);
      if (!node) return std::unexpected(TarnelError::from(node.error()));
      files.push_back(blocks.path_of(id));
      // A leaf has no map blocks below it, so the walk ends there.
      if (node->is_leaf()) continue;
      for (std::size_t i = 0; i < node->size(); ++i) below.push_back(*node->child_id(i));
    }
    level = std::move(below);
  }
  return files;
}

// What the reading wrote into `store` without flushing it, from the packs
// and segments there before it and the specs it made.
TarnelResult<std::vector<std::filesystem::path>> unflushed_files(
    workspace::store::Store& store, const std::set<std::filesystem::path>& before,
    const std::map<BlobUse, cas::FileSpec>& specs) {
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& file : packs_and_segments(store))
    if (!before.contains(file)) files.push_back(file);
  std::vector<cas::Hash32> maps;
  for (const auto& [use, spec] : specs)
    if (spec.mapped) maps.push_back(spec.id);
  if (maps.empty()) return files;
  // These are not compared with before, so a map block that was already in the store is listed
  // again.
  for (std::filesystem::path& file : TARNEL_TRY(map_block_files(store.blocks(), maps)))
    files.push_back(std::move(file));
  // Flushed as a file, it makes the names of new fan-out folders durable.
  files.push_back(store.blocks().folder());
  return files;
}

}  // namespace

// An empty container lets one blob at many paths count as a single use. Otherwise the lowered
// extension is part of the key, so ".XYZ" and ".xyz" share an entry. Every path that may_unwrap
// accepts must contain a dot, as substr throws without one.
BlobUse blob_use(std::string_view id, std::string_view path) {
  if (!hosted::may_unwrap(path)) return {std::string(id), {}};
  return {std::string(id), text::ascii_lower(path.substr(path.rfind('.')))};
}

std::vector<BlobUse> blobs_to_read(std::span<const Old> history) {
  std::vector<BlobUse> uses;
  std::set<BlobUse> seen;
  for (const Old& old : history) {
    for (const OldChange& change : old.changes) {
      // Changes with no content, and entries that are not regular files, have nothing to copy.
      if (!change.content || !is_regular_file(change.content->mode)) continue;
      if (!workspace::is_game_path(change.path)) continue;
      BlobUse use = blob_use(change.content->id, change.path);
      if (seen.insert(use).second) uses.push_back(std::move(use));
    }
  }
  return uses;
}

TarnelResult<BlobTable> read_git_blobs(const git::Git& git, tarnel::ossel::Ossel& handle,
                                       std::span<const BlobUse> blobs) {
  git::ObjectStream objects = TARNEL_TRY(git::ObjectStream::start(git));
  std::shared_ptr<workspace::store::Store> quick = TARNEL_TRY(handle.quick());
  // Has to be taken before the first blob is stored, because whatever is not in it later counts as
  // new.
  const std::set<std::filesystem::path> before = packs_and_segments(*quick);
  Reader reader(git, std::move(objects), quick->adding());
  BlobTable table;
  // The first blob that fails ends the call, and no partial table is returned.
  for (const BlobUse& use : blobs) table.specs[use] = TARNEL_TRY(reader.store(use));
  table.missing = reader.missing();
  TARNEL_TRY(std::move(reader).finish());
  TARNEL_TRY(handle.store().refresh());
  // Listed only after finish, so that the files it writes are found too.
  table.unflushed = TARNEL_TRY(unflushed_files(*quick, before, table.specs));
  return table;
}

}  // namespace tarnel::verbs::ossel::migrate
