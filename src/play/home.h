#pragma once
// A game's install folder on a player's computer: numbered build slots, the
// record of the build in use ("current") and of the slot being built
// ("next"), each slot's file list, shared list and use lock, the player's
// files kept from retired slots, and the release tree nodes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "platform/file_lock.h"
#include "play/listed.h"
#include "release/record.h"
#include "tolva_client/address.h"
#include "tree/block_store.h"

namespace tarnel::play {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kSlotTries = 10000;

struct Current {
  release::Target target;
  cas::Hash32 commit;
  cas::Hash32 tree;
  cas::Hash32 files;
  std::uint32_t slot = 1;
  bool run = false;
  friend bool operator==(const Current&, const Current&) = default;
};

struct Damaged {};
using CurrentRead = std::variant<std::monostate, Damaged, Current>;

// Retiring keeps at most this many kept folders, the newest.
inline constexpr std::size_t kMostKeptFolders = 5;

// What retiring slots set aside of the player's: the last kept folder made
// and how many files went there.
struct KeptReport {
  std::string text;
  std::uint64_t count = 0;
};

enum class LockState { Taken, TakenAfterWaiting, MayNotBeChanged };
struct HomeLock {
  LockState state = LockState::Taken;
  std::optional<platform::FileLock> file;
};

std::string folder_name(std::string_view part);
// A slot number from a name: "3", "+3.use", "3.files", "3.shared".
std::optional<std::uint32_t> slot_number_of(std::string_view name);

class Home {
 public:
  explicit Home(fs::path folder) : folder_(std::move(folder)) {}
  static TarnelResult<Home> for_game(const tolva_client::Address& address, std::string_view channel);

  const fs::path& folder() const { return folder_; }
  fs::path slot(std::uint32_t n) const { return folder_ / std::to_string(n); }
  fs::path slot_file(std::uint32_t n, std::string_view ending) const {
    return folder_ / (std::to_string(n) + std::string(ending));
  }
  fs::path nodes() const { return folder_ / "nodes"; }

  TarnelResult<HomeLock> lock(const std::function<void()>& waiting) const;
  TarnelResult<CurrentRead> read_current() const;
  TarnelResult<void> write_current(const Current& record) const;
  std::optional<std::vector<Laid>> current_list(const Current& record) const;

  std::optional<platform::FileLock> use_slot(std::uint32_t n) const;
  bool slot_in_use(std::uint32_t n) const;
  std::vector<std::uint32_t> numbers() const;
  // Whether "next" names a slot, and which; never the current slot.
  std::optional<std::uint32_t> read_next(std::optional<std::uint32_t> current_slot) const;

  TarnelResult<std::uint32_t> next_slot(std::optional<std::uint32_t> current_slot, bool damaged,
                                        tree::BlockStore& nodes, KeptReport& kept) const;
  std::error_code retire(std::uint32_t n, std::optional<std::uint32_t> current_slot, tree::BlockStore& nodes,
                         KeptReport& kept) const;
  std::error_code remove_slot(std::uint32_t n) const;
  std::error_code remove_slot_records(std::uint32_t n) const;
  void clear_others(std::uint32_t keep, tree::BlockStore& nodes, KeptReport& kept) const;

  TarnelResult<void> note_shared(std::uint32_t n, const std::vector<std::string>& paths) const;
  std::optional<std::vector<std::string>> read_shared(std::uint32_t n) const;

 private:
  fs::path folder_;
};

// The number after `n` when choosing a slot: numbers run from 1 to
// 4294967295 and then begin again at 1.
std::uint32_t following_slot(std::uint32_t n);

}  // namespace tarnel::play
