#pragma once
// Ossel: the handle through which one operation reaches a game folder whose
// game lives on the hosted backend. It carries the game the folder belongs
// to, the per-user chunk store (shared by every handle of the process that
// uses the same home folder), an unsynced second view of that store for
// content fetched in bulk, the coordination-server client (made when first
// needed), the offline flag, and the commit records read so far.
//
// A handle lives for one operation, owned by its Context and used from the
// thread that runs the operation: its cells (client, quick store, offline
// flag, commit cache) are not synchronised. Movable, not copyable.
//
// The offline rule: once a request found the server unreachable or
// overloaded (no connection, or HTTP 429, 500, 502, 503, 504), the flag is
// set for good and the handle makes no further request; the operation
// carries on with what this computer holds, or fails with "Could not reach
// Tarnel.".
//
// The members that read versions are defined beside the things they read:
// commit records in commit_cache.cpp, fetching in bring.cpp, the folder's
// files in content_store.cpp, differences in content_read.cpp, the folder's
// changes in folder_changes.cpp and unsaved.cpp, targets in targets.cpp, the
// journal in journal.cpp, the keep record in needs.cpp; laying versions into
// the folder and putting it back in lay/.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "ossel/combine/side.h"
#include "ossel/commit.h"
#include "ossel/folder_changes.h"
#include "ossel/targets.h"
#include "tolva_client/address.h"
#include "tolva_client/error.h"
#include "tolva_client/tolva.h"
#include "tree/conflict.h"
#include "tree/prolly_node.h"
#include "workspace/journal/journal.h"
#include "workspace/keep/needs.h"
#include "workspace/store/store.h"

namespace tarnel::ossel {

using tolva_client::Address;
using tolva_client::Tolva;
using workspace::journal::Journal;
using workspace::keep::Needs;
using workspace::store::Store;

struct Local;
struct Moving;

// One path at which two trees differ: absent before when the path is new,
// absent after when it was removed.
struct Difference {
  std::string path;
  std::optional<tree::conflict::EntryValue> before;
  std::optional<tree::conflict::EntryValue> after;
  friend bool operator==(const Difference&, const Difference&) = default;
};

// The most distinct blocks a walk over a version's trees reads.
inline constexpr std::size_t kMaxTreeBlocks = 4194304;
// At most this many chunks go in one request.
inline constexpr std::size_t kChunksPerRequest = 512;

// A file's path in the folder and the stored file it gets.
using PathSpec = std::pair<std::string, cas::FileSpec>;

// Called with the bytes each batch of fetched chunks added.
using FetchProgress = std::function<void(std::uint64_t bytes)>;

// The chunks of stored files in file order, by the id of each file's map.
using MapChunks = std::unordered_map<cas::Hash32, std::vector<cas::ChunkRef>>;

class Ossel {
 public:
  // The handle of the hosted game whose state folder `.tarnel` is in
  // `folder`, from its `head` file.
  static TarnelResult<Ossel> open(const std::filesystem::path& folder);
  // A handle for a folder and a game with the process's shared store, for
  // callers that are about to write `head` themselves.
  static TarnelResult<Ossel> open_shared_store(const std::filesystem::path& folder,
                                               const Address& game);

  Ossel(Ossel&&) noexcept;
  Ossel& operator=(Ossel&&) noexcept;
  Ossel(const Ossel&) = delete;
  Ossel& operator=(const Ossel&) = delete;
  ~Ossel();

  const std::filesystem::path& folder() const { return folder_; }
  // Never carries a key.
  const Address& game() const { return game_; }
  Store& store() const { return *store_; }
  // The same store root opened without syncing, on first use.
  TarnelResult<std::shared_ptr<Store>> quick();

  // A new client for the game with this computer's key; kind 11 without one.
  TarnelResult<std::shared_ptr<const Tolva>> tolva() const;
  // The handle's client, made once; null while the handle is offline.
  TarnelResult<std::shared_ptr<const Tolva>> server();
  // The handle's client, or the offline error.
  TarnelResult<std::shared_ptr<const Tolva>> need_server();

  bool offline() const { return offline_; }
  // The offline rule for one request's result: the value; nothing when the
  // server proved unreachable (the handle is offline from then on); or the
  // request's failure as a TarnelError.
  template <typename T>
  TarnelResult<std::optional<T>> offline_or_error(tolva_client::TolvaResult<T> result) {
    if (result) return std::optional<T>(std::move(*result));
    if (!note_unreachable(result.error()))
      return std::unexpected(TarnelError::from(std::move(result.error())));
    return std::optional<T>();
  }
  // The same for a request that gives nothing back: whether it was made.
  TarnelResult<bool> offline_or_error(tolva_client::TolvaResult<void> result) {
    if (result) return true;
    if (!note_unreachable(result.error()))
      return std::unexpected(TarnelError::from(std::move(result.error())));
    return false;
  }
  // Sets the offline flag when the error says the server cannot be reached,
  // and says whether it did.
  bool note_unreachable(const tolva_client::TolvaError& error);

  // Commit records (commit_cache.cpp): a commit of this computer or of the
  // server, checked against its id; "That version is no longer kept." when
  // the server let it go.
  TarnelResult<Commit> commit(const cas::Hash32& id);
  TarnelResult<cas::Hash32> tree_root_of(const cas::Hash32& id);
  // Brings the records of the ids in `from` that are not here, each with
  // up to `count` - 1 of its first parents, in a request or a few, so that
  // a walk along first parents reads them here instead of asking once a
  // record. Best effort: a record it could not bring is asked for alone
  // when it is read, and that read reports why it is not there.
  void bring_commits(std::span<const cas::Hash32> from, std::size_t count);
  // Whether the record is read already or in the commit cache.
  bool has_commit(const cas::Hash32& id);
  // The records read so far, by id.
  std::unordered_map<cas::Hash32, Commit>& commits() { return commits_; }

  // Fetching what this computer lacks (bring.cpp).
  // Makes sure every block of the trees under `roots` is in the store,
  // walking one level at a time and fetching each level's missing or
  // damaged blocks together. Refuses trees of more than `limit` blocks.
  TarnelResult<void> bring_under(std::span<const cas::Hash32> roots, const tree::Layout& layout,
                                 std::size_t limit = kMaxTreeBlocks);
  TarnelResult<void> bring_under_one(const cas::Hash32& root);
  // The chunks that make the file, in order, with its recipe's last.
  TarnelResult<std::vector<cas::ChunkRef>> chunks_of(const cas::FileSpec& spec);
  // The wanted references whose chunks the store lacks, in the given order.
  TarnelResult<std::vector<cas::ChunkRef>> lacking(std::span<const cas::ChunkRef> wanted);
  // Makes sure the store holds every chunk of the files.
  TarnelResult<void> bring_maps(std::span<const cas::FileSpec> specs,
                                const FetchProgress& progress);
  // bring_maps, giving the chunks of each file with a map and without a
  // recipe, as it read them: a lay then writes the files without reading
  // their maps again.
  TarnelResult<MapChunks> bring_maps_read(std::span<const cas::FileSpec> specs,
                                          const FetchProgress& progress);

  // The paths at which two trees differ, in path order (content_read.cpp).
  TarnelResult<std::vector<Difference>> differences(const cas::Hash32& a, const cas::Hash32& b);
  // How the file at `path` in the folder would be stored; nothing when it is
  // not a regular file (content_store.cpp).
  TarnelResult<std::optional<cas::FileSpec>> spec_of_file(std::string_view path);

  // The folder against a version (folder_changes.cpp). Files the journal
  // vouches for are never read. The journal is updated in memory (paths
  // found equal recorded again, paths with nothing to compare forgotten)
  // and, when that changed it, saved without waiting for the disk; after a
  // failure it is left updated in memory and not saved.
  // A file whose name no file of a game can have (a backslash in it, such
  // as git may hold) is no change: it is left where it is, and named by
  // unnamable() until the next call.
  TarnelResult<std::vector<Change>> changes(Journal& journal, const cas::Hash32& root);
  const std::set<std::string>& unnamable() const { return unnamable_; }
  // The sorted paths of the files the folder holds: the version's, clashes
  // included, with the folder's changes applied.
  TarnelResult<std::vector<std::string>> all_files(Journal& journal, const cas::Hash32& root);
  // The given paths that hold work the journal does not vouch for, in the
  // given order (unsaved.cpp). Never fails: a recorded file that cannot be
  // read counts as unsaved.
  std::vector<std::string> unsaved_among(const Journal& journal,
                                         std::span<const std::string> paths);

  // What changes touch (targets.cpp). Never fails: a scene that cannot be
  // compared by parts is touched whole.
  Targets targets_of(std::string_view path, const std::optional<cas::FileSpec>& before,
                     const std::optional<cas::FileSpec>& after);
  // The targets of every difference from `from` to `to`; `clashes` are the
  // clash records of the commit whose tree is `to`. Without clashes the
  // answer is kept for the two trees, unless some content it looked at was
  // not there: the ids name what the trees hold, so asking again gives the
  // same answer, and a ship asks it at every step.
  TarnelResult<Touched> touched(const cas::Hash32& from, const cas::Hash32& to,
                                std::span<const Clash> clashes);
  // Said by a look at stored content for a change's targets that found
  // nothing to read: the answer may be another once the content is here.
  void note_unread_content() { ++unread_contents_; }

  // The folder's journal with its ignore filter (journal.cpp); a missing
  // journal says the folder's state is damaged.
  TarnelResult<Journal> journal();
  // The journal, scanning past what the folder's `.gitignore` files leave
  // out except the files it has recorded (and the folders on their way).
  Journal with_ignored(Journal journal) const;

  // The keep record (needs.cpp): what the folder's state `local`, standing
  // on the tree `standing`, still needs from the store. Reads commits from
  // the commit cache only.
  Needs needs(const Local& local, const cas::Hash32& standing);
  // The commit from the commit cache alone; nothing when it is not there,
  // does not verify or does not decode.
  std::optional<Commit> cached_commit(const cas::Hash32& id);
  // Writes exactly the record of `needs`.
  TarnelResult<void> write_needs(const Local& local, const cas::Hash32& standing);
  // Writes the stored record widened by the new one (the new one alone when
  // none reads).
  TarnelResult<void> refresh_needs(const Local& local, const cas::Hash32& standing);
  // Saves the folder's state so that the stored keep record covers it at
  // every moment: widened to both states first, narrowed after.
  TarnelResult<void> save_state(const Local& local, const cas::Hash32& standing);

  // Laying versions into the folder (lay/; the contracts are in lay/*.h).
  TarnelResult<void> lay(Journal& journal, const cas::Hash32& root, std::span<const Clash> clashes,
                         const FetchProgress& progress);
  TarnelResult<void> put_files(Journal& journal, std::span<const PathSpec> files);
  TarnelResult<void> fill_in(Journal& journal, std::span<const PathSpec> files,
                             const FetchProgress& progress);
  TarnelResult<void> roll_back(Journal& journal, const Moving& record);

  // Combining (combine/). One tree holding both mine's and theirs' changes
  // since base, every path changed on both sides combined or left in clash
  // with a record; `same_work` when theirs is another saved state of the
  // folder's own work rather than main. Writes only to the per-user store.
  TarnelResult<combine::Combined> bring_both_changed(const combine::Side& base,
                                                     const combine::Side& mine,
                                                     const combine::Side& theirs, bool same_work);
  // Whether combining the three versions of the path would leave a clash.
  TarnelResult<bool> would_clash(std::string_view path, const std::optional<cas::FileSpec>& base,
                                 const std::optional<cas::FileSpec>& mine,
                                 const std::optional<cas::FileSpec>& theirs);

 private:
  Ossel(std::filesystem::path folder, Address game, std::shared_ptr<Store> store);

  std::filesystem::path folder_;
  Address game_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<Store> quick_;
  std::shared_ptr<const Tolva> client_;
  bool offline_ = false;
  std::unordered_map<cas::Hash32, Commit> commits_;
  std::set<std::string> unnamable_;  // found by the last changes()
  std::map<std::pair<cas::Hash32, cas::Hash32>, Touched> touched_;
  std::size_t unread_contents_ = 0;
};

// Whether a client error says the server cannot be reached now.
bool tolva_error_is_unreachable(const tolva_client::TolvaError& error);

}  // namespace tarnel::ossel
