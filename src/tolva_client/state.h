#pragma once
// A game's state on the server (where main stands, works, release channels,
// locks, recent ships, who is working) and its JSON form, which is both the
// server's answer and the folder's stored "seen" file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "json/json.h"
#include "tolva_client/presence.h"

namespace tarnel::tolva_client {

struct ShipRecord {
  cas::Hash32 commit_id;
  std::optional<std::string> work;
  std::string author;
  std::optional<std::string> agent;
  std::string message;
  std::int64_t shipped_unix_secs = 0;

  Json to_json() const;
  static std::optional<ShipRecord> from_json(const Json& value);
  friend bool operator==(const ShipRecord&, const ShipRecord&) = default;
};

// A lock request refused because of another lock.
struct Blocked {
  std::string requested_target;
  cas::LockSpec blocking_lock;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};

// The list member "conflicts" of a refusal's body.
std::vector<Blocked> blocked_in(const Json& object);

struct State {
  std::vector<cas::LockSpec> locks;
  std::vector<ShipRecord> recent_ships;
  std::vector<Presence> presence;
  std::map<std::string, cas::Hash32> works;
  std::map<std::string, cas::Hash32> releases;
  std::optional<cas::Hash32> main_commit;

  Json to_json() const;
  // Never fails: members that do not read are skipped.
  static State from_json(const Json& value);
  friend bool operator==(const State&, const State&) = default;
};

// Longest work name in a state's branches.
inline constexpr std::size_t kMaxWorkNameLen = 256;

}  // namespace tarnel::tolva_client
