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
// files in content_store.cpp, differences in content_read.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "tolva_client/address.h"
#include "tolva_client/error.h"
#include "tolva_client/tolva.h"
#include "tree/conflict.h"
#include "tree/prolly_node.h"
#include "workspace/store/store.h"

namespace tarnel::ossel {

using tolva_client::Address;
using tolva_client::Tolva;
using workspace::store::Store;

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

// Called with the bytes each batch of fetched chunks added.
using FetchProgress = std::function<void(std::uint64_t bytes)>;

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

  // The paths at which two trees differ, in path order (content_read.cpp).
  TarnelResult<std::vector<Difference>> differences(const cas::Hash32& a, const cas::Hash32& b);
  // How the file at `path` in the folder would be stored; nothing when it is
  // not a regular file (content_store.cpp).
  TarnelResult<std::optional<cas::FileSpec>> spec_of_file(std::string_view path);

 private:
  Ossel(std::filesystem::path folder, Address game, std::shared_ptr<Store> store);

  std::filesystem::path folder_;
  Address game_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<Store> quick_;
  std::shared_ptr<const Tolva> client_;
  bool offline_ = false;
  std::unordered_map<cas::Hash32, Commit> commits_;
};

// Whether a client error says the server cannot be reached now.
bool tolva_error_is_unreachable(const tolva_client::TolvaError& error);

}  // namespace tarnel::ossel
