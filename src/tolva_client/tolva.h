#pragma once
// Tolva: the client of one game on its coordination server. Every request
// goes below the game's path "/v1/projects/{org}/{game}"; failures are
// TolvaError values. One client may be used from several threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "cas/types.h"
#include "tolva_client/client.h"
#include "release/record.h"
#include "tolva_client/reply.h"
#include "tolva_client/state.h"

namespace tarnel::tolva_client {

// The outcome of taking or letting go of locks when the server answered.
struct LockReply {
  struct Locks {
    std::vector<cas::LockSpec> locks;
    friend bool operator==(const Locks&, const Locks&) = default;
  };
  struct Conflicts {
    std::vector<Blocked> blocked;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };
  struct Changed {
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  std::variant<Locks, Conflicts, Changed> value;
  friend bool operator==(const LockReply&, const LockReply&) = default;
};

// A ref's compare-and-swap with the lock changes that go with it.
struct SwapRequest {
  std::string ref_name;
  std::string owner;
  std::vector<std::string> modified_targets;
  std::vector<std::string> claim_locks;
  std::vector<std::string> release_locks;  // lock ids
  std::vector<cas::Hash32> packs;
  std::optional<std::string> work;
  std::optional<std::string> agent;
  std::optional<cas::Hash32> expected_old;  // absent: the ref must not exist
  std::optional<cas::Hash32> new_commit;    // absent: remove the ref
  bool looked = false;
};

struct SwapOutcome {
  struct Swapped {
    std::vector<cas::LockSpec> locks;
    std::vector<std::string> swept_locks;
    friend bool operator==(const Swapped&, const Swapped&) = default;
  };
  struct Mismatch {
    std::optional<cas::Hash32> actual_old;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  struct LockConflict {
    std::vector<Blocked> blocked;
    friend bool operator==(const LockConflict&, const LockConflict&) = default;
  };
  struct LookedRequired {
    std::string agent;
    friend bool operator==(const LookedRequired&, const LookedRequired&) = default;
  };
  struct UnresolvedConflicts {
    friend bool operator==(const UnresolvedConflicts&, const UnresolvedConflicts&) = default;
  };
  struct Missing {
    std::string message;
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  // Find out again what the server lacks, send it, and retry.
  struct SendAgain {
    friend bool operator==(const SendAgain&, const SendAgain&) = default;
  };
  std::variant<Swapped, Mismatch, LockConflict, LookedRequired, UnresolvedConflicts, Missing,
               SendAgain>
      value;
  friend bool operator==(const SwapOutcome&, const SwapOutcome&) = default;
};

// Where the server keeps one chunk or tree block: its pack and its entry in
// that pack's directory.
struct Stored {
  cas::Hash32 pack_id;
  cas::Hash32 id;
  std::uint32_t offset = 0;
  std::uint32_t stored_len = 0;
  std::uint32_t raw_len = 0;
  std::uint8_t transform = 255;  // 255: the server gave none that fits

  cas::packframe::Entry entry() const { return {id, offset, stored_len, raw_len, transform}; }
  friend bool operator==(const Stored&, const Stored&) = default;
};

using StoredMap = std::unordered_map<cas::Hash32, Stored>;

// Who put a cached record there: 0, 1 or 2 (the cache server gives them
// their meaning).
enum class By : std::uint8_t { Other = 0, One = 1, Two = 2 };

struct Released {
  cas::Hash32 commit;
  cas::Hash32 tree_root;
  std::uint64_t number = 0;
  std::int64_t when = 0;
  std::string title;
  release::Release release;
  friend bool operator==(const Released&, const Released&) = default;
};

// One stored part of a released build, as the server sent it.
struct Object {
  cas::packframe::Entry entry;  // offset 0
  Bytes stored;
  friend bool operator==(const Object&, const Object&) = default;
};

struct ObjectBatch {
  std::vector<Object> parts;
  std::vector<cas::Hash32> absent;
  // Left for a later request, or cut off by a broken transfer.
  std::vector<cas::Hash32> not_sent;
  // The transfer broke off after part of the answer had come.
  bool cut_short = false;
  friend bool operator==(const ObjectBatch&, const ObjectBatch&) = default;
};

using Area = bool;  // true: "check", false: "ddc"

class Tolva : public Client {
 public:
  // The key is copied as given; an empty key sends no credential.
  Tolva(Address address, std::string key,
        std::chrono::milliseconds time_limit = kDefaultTimeLimit)
      : Client(std::move(address), std::move(key), time_limit) {}

  // Game state. send_state_ahead sends the request of the next state()
  // now, for a command that works on meanwhile (ahead.h), and after it,
  // when given, that of the next find_nodes_to_send of `nodes`.
  TolvaResult<State> state() const;
  void send_state_ahead(std::span<const cas::Hash32> nodes = {}) const;
  TolvaResult<std::optional<cas::Hash32>> lan_secret() const;
  // Lowers the client's epoch to the answer's "epoch", when it has one.
  void note_epoch(const Json& answer) const;

  // Locks and ref swaps.
  TolvaResult<LockReply> lock(std::string_view work, std::string_view owner, bool saved,
                              const std::vector<std::string>& targets) const;
  TolvaResult<LockReply> unlock(std::string_view work, const std::vector<cas::LockSpec>& locks,
                                bool confirm) const;
  TolvaResult<SwapOutcome> swap(const SwapRequest& request) const;

  // Commits and packs.
  TolvaResult<std::optional<Bytes>> commit(const cas::Hash32& id) const;
  // The records of each id in `from` and of up to `count` - 1 of its first
  // parents, in one request, each checked against its id. The server may
  // answer with fewer (it stops at a commit it no longer keeps, and bounds
  // an answer's length); a server without the route answers none.
  TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> commits_along(
      const std::vector<cas::Hash32>& from, std::size_t count) const;
  TolvaResult<void> put_commit(const cas::Hash32& id, std::span<const std::uint8_t> record) const;
  // Many records, in order, a few thousand to a request (POST "/commits": a
  // u32 count, then per record its 32-byte id, a u32 length and its bytes,
  // little-endian); a server without the route is given them one by one.
  TolvaResult<void> put_commits(std::span<const std::pair<cas::Hash32, Bytes>> records) const;
  TolvaResult<void> put_pack(const cas::Hash32& id, std::span<const std::uint8_t> pack) const;
  TolvaResult<StoredMap> find_at(std::string_view path, const std::vector<cas::Hash32>& ids) const;
  TolvaResult<StoredMap> find_nodes_to_send(const std::vector<cas::Hash32>& ids) const;
  TolvaResult<std::vector<Stored>> in_order(const std::vector<cas::Hash32>& ids) const;

  // Fetching by ranges of packs.
  using StoredHandler = std::function<void(const Stored&, std::span<const std::uint8_t>)>;
  using IdHandler = std::function<void(const cas::Hash32&, Bytes)>;
  TolvaResult<void> each_stored(const std::vector<Stored>& list, const StoredHandler& handler) const;
  TolvaResult<void> each_block(const std::vector<cas::Hash32>& ids, const IdHandler& callback) const;
  TolvaResult<void> each_chunk(const std::vector<cas::Hash32>& ids, const IdHandler& callback) const;
  TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> fetch_blocks(
      const std::vector<cas::Hash32>& ids) const;
  TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> fetch_chunks(
      const std::vector<cas::Hash32>& ids) const;

  // Cached records and releases.
  TolvaResult<void> keep_cached(Area area, const cas::Hash32& key,
                                std::span<const std::uint8_t> record) const;
  TolvaResult<std::map<cas::Hash32, std::pair<Bytes, By>>> cached_by(
      Area area, const std::vector<cas::Hash32>& keys) const;
  TolvaResult<std::map<cas::Hash32, Bytes>> cached(Area area,
                                                   const std::vector<cas::Hash32>& keys) const;
  TolvaResult<std::optional<Released>> release(std::string_view channel) const;
  TolvaResult<ObjectBatch> objects(std::string_view channel,
                                   const std::vector<cas::Hash32>& ids) const;

 private:
  TolvaResult<Reply> json_request(std::string_view method, std::string_view path,
                                  const Json& body) const;
};

// Seconds since 1970 (0 before).
std::uint64_t now_secs();

}  // namespace tarnel::tolva_client
