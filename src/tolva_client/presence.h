#pragma once
// Presence: what one computer is doing right now, as it tells its teammates
// over the live line; LiveEvent: one message the live line brings. Readers
// never fail loudly: what cannot be understood gives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "json/json.h"

namespace tarnel::tolva_client {

struct Presence {
  std::string work;  // never blank; names the presence
  std::string author;
  std::optional<std::string> agent;
  std::vector<std::string> unsaved_paths;
  std::vector<std::string> unsaved_nodes;
  std::optional<cas::Hash32> head_commit;
  std::uint64_t updated_ms = 0;

  // Nine members, "type" first; "owner" and "author" both hold the author.
  Json to_json() const;
  // Nothing without a usable "work". "type" is not looked at.
  static std::optional<Presence> from_json(const Json& value);

  friend bool operator==(const Presence&, const Presence&) = default;
};

std::vector<Presence> presence_list(const Json& object, std::string_view key);
Json presence_list_json(const std::vector<Presence>& list);

struct PresenceLeft {
  std::string work;
  friend bool operator==(const PresenceLeft&, const PresenceLeft&) = default;
};
struct LocksChanged {
  std::vector<cas::LockSpec> locks;
  friend bool operator==(const LocksChanged&, const LocksChanged&) = default;
};
struct RefUpdated {
  std::string ref_name;
  std::optional<cas::Hash32> new_commit;
  std::optional<std::string> work;
  std::optional<std::string> agent;
  std::vector<cas::LockSpec> locks;
  friend bool operator==(const RefUpdated&, const RefUpdated&) = default;
};
// Made once by the live line when it ends, never read from the server.
struct Closed {
  std::string reason;
  friend bool operator==(const Closed&, const Closed&) = default;
};

struct LiveEvent {
  std::variant<Presence, PresenceLeft, LocksChanged, RefUpdated, Closed> value;

  // One message's text; nothing for anything not understood.
  static std::optional<LiveEvent> parse(std::string_view text);

  friend bool operator==(const LiveEvent&, const LiveEvent&) = default;
};

}  // namespace tarnel::tolva_client
