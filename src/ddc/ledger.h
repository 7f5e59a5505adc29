#pragma once
// Ledger: the durable list of the records the cache keeps for one game on
// this computer, and of which still have to go to the game's server.
//
// Folder <home>/ddc/<game id>: `lock` (only ever locked), `records-<n>.log`,
// `changes` (a count every writer bumps, see ChangeCount).
// Log, little-endian: "TDDL" | u32 version 1 | u64 0, then entries:
//   "DDCE" | u8 kind (1 kept, 2 kept and to send, 3 sent) | u8 0 | u16 L
//   | key (32) | payload (L) | 16-byte check over the bytes before it.
// Kinds 1 and 2 carry the record's TDDC bytes; kind 3 the check of the
// kind-2 entry it marks sent.
//
// Several processes of one user share the folder: writes take the
// exclusive lock, and a reader catches up with what others appended under a
// shared lock it never waits for; a reader asks the disk whether anyone
// wrote only when the shared count of changes moved (or, for writers that
// do not bump it, once a second). The log only grows, is cut back to its
// last good entry before an append, and is rewritten whole into the next
// number when more than half of it is dead.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "ddc/change_count.h"
#include "ddc/io_failure.h"
#include "platform/file_lock.h"
#include "platform/unique_fd.h"

namespace tarnel::ddc {

inline constexpr std::size_t kEntryOverhead = 56;
inline constexpr std::uint64_t kLogHeaderLen = 16;

using Check16 = std::array<std::uint8_t, 16>;
using Bytes8 = std::vector<std::uint8_t>;

// The folder name of a game's ledger: 32 hex digits of a key derivation
// over "server/team/game".
std::string game_id(std::string_view server, std::string_view team, std::string_view game);
inline constexpr std::string_view kNoGame = "no-game";

// One record waiting to be written.
struct Keep {
  enum class Expect { Any, Nothing, Bytes };
  Bytes8 bytes;
  Expect expect = Expect::Any;
  Bytes8 expected;  // with Expect::Bytes
  cas::Hash32 key;
  bool send = false;
};

// The numbers of the logs in the folder, newest first.
IoResult<std::vector<std::uint64_t>> log_numbers(const std::filesystem::path& folder);

class Ledger {
 public:
  static IoResult<std::unique_ptr<Ledger>> open(const std::filesystem::path& folder);

  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  std::optional<Bytes8> get(const cas::Hash32& key);
  std::size_t len();
  IoResult<void> keep(std::span<const Keep> keeps);
  IoResult<void> sent(std::span<const std::pair<cas::Hash32, Bytes8>> records);
  // Keys whose latest record is still to be sent, ascending; from this
  // process's view, without catching up.
  std::vector<cas::Hash32> unsent();

  const std::filesystem::path& folder() const { return folder_; }
  // The number of the log in view (for tests and compaction checks).
  std::uint64_t log_number();

  // How long a writer waits for a stuck holder; tests shorten them.
  struct Patience {
    std::chrono::milliseconds watch_open{10000};
    std::chrono::milliseconds watch_write{2000};
    std::chrono::milliseconds total{60000};
  };
  static void set_patience(Patience patience);

 private:
  struct Entry {
    std::uint8_t kind = 0;
    cas::Hash32 key;
    Bytes8 payload;
  };
  struct Log {
    std::map<std::array<std::uint8_t, 16>, std::uint64_t> places;
    std::map<cas::Hash32, Check16> unsent;
    std::uint64_t number = 0;
    std::uint64_t position = kLogHeaderLen;
    std::uint64_t length = 0;
    std::uint64_t live = 0;
    platform::UniqueFd file;
    // Where another program's rewrite would put the next log.
    std::string next_path;
  };

  explicit Ledger(std::filesystem::path folder);

  std::filesystem::path lock_path() const { return folder_ / "lock"; }
  IoResult<std::optional<platform::FileLock>> hold(std::chrono::milliseconds watch);
  IoResult<void> look();
  void switch_to(platform::UniqueFd file, std::uint64_t number);
  void apply(const Entry& entry, std::uint64_t offset, std::uint16_t length, const Check16& check);
  std::optional<Bytes8> read(const cas::Hash32& key);
  // What this thread read last for the key, while the view it was read
  // from holds; nothing otherwise.
  std::optional<std::optional<Bytes8>> read_before(const cas::Hash32& key, std::uint64_t version) const;
  void keep_read(const cas::Hash32& key, std::uint64_t version, const std::optional<Bytes8>& bytes) const;
  void remember_read(std::uint64_t place, const cas::Hash32& key, const Bytes8& payload);
  void forget_reads();
  // Whether another program may have written the log since it was last read.
  bool changed_elsewhere();
  // Whether the log is in view as the count says it was last seen, and a
  // second has not passed since the disk was last asked.
  bool seen_as_is() const;
  // Catches up with what others wrote; under `log_mutex_` held alone.
  void catch_up();
  IoResult<void> write_locked(const std::function<std::vector<Entry>()>& build);
  // The writing itself, under both locks; `whole_view` says whether the
  // view afterwards is the whole log.
  IoResult<void> append_locked(const std::function<std::vector<Entry>()>& build, bool& whole_view);
  IoResult<void> rewrite();

  std::filesystem::path folder_;
  std::mutex lock_file_mutex_;
  // Shared by readers that find the log as it was last read; every change
  // of `log_` takes it alone.
  std::shared_mutex log_mutex_;
  Log log_;
  std::unique_ptr<ChangeCount> changes_;
  // Entries of the log in view read and checked once: an entry's bytes
  // never change while its log is in view (the log only grows, is cut
  // back only past its last good entry, and is rewritten into another
  // number). By place (offset << 16 | length), with the key it names.
  // Shared by the lookups of answers, which would otherwise queue on it.
  std::shared_mutex read_mutex_;
  std::unordered_map<std::uint64_t, std::pair<cas::Hash32, Bytes8>> read_;
  std::size_t read_bytes_ = 0;
  // The count, and the steady clock's nanoseconds, when the view was last
  // found current.
  std::atomic<std::uint64_t> seen_count_{0};
  std::atomic<std::int64_t> seen_at_{0};
  // Tells this ledger's reads from those of ledgers opened before it in a
  // thread's keeping.
  const std::uint64_t serial_;
  // Moves with every change of `log_.places`, under `log_mutex_` held
  // alone: a thread's last reads stand while it has not moved.
  std::atomic<std::uint64_t> places_version_{0};
};

}  // namespace tarnel::ddc
