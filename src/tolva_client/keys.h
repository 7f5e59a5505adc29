#pragma once
// Keys: the per-user file "tolva.json" in memory: who is signed in, the keys
// of games this computer was given in links, and the session tokens of the
// servers it is signed in to. Loading never fails (a damaged file is set
// aside at the next save instead of being lost); saving replaces the file in
// one step, owner-only.
//
// The application, the command line and an agent may change the file at the
// same time. Every change goes through Keys::update, which holds an
// exclusive lock on "tolva.json.lock" beside the file from the load to the
// save, so that no change is lost.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tolva_client/address.h"

namespace tarnel::tolva_client {

// Invitation codes begin with this, which the server gives them; they are
// never a credential.
inline constexpr std::string_view kInvitationPrefix = "inv_";

// The keys the server gives build machines begin with this. Such a key
// reaches a game as any key does, but the server never takes its word that a
// person looked over an agent's work.
inline constexpr std::string_view kMachineKeyPrefix = "build_";
bool is_machine_key(std::string_view key);

// At least one character, each from "!" to "~".
bool is_usable_token(std::string_view text);
// A usable token that is not an invitation code.
bool is_usable_credential(std::string_view text);

struct Keys {
  std::string id;
  std::string name;
  std::string email;
  std::map<std::string, std::string> keys;      // by the game address's text
  std::map<std::string, std::string> sessions;  // by server base address
  bool damaged = false;  // never written

  // "tolva.json" in the per-user home folder, or nothing.
  static std::optional<std::filesystem::path> path();
  static Keys load();
  std::expected<void, std::error_code> save();

  // Loads, lets `change` change the keys, and saves, holding the file's lock
  // throughout. Gives the keys as saved.
  static std::expected<Keys, std::error_code> update(const std::function<void(Keys&)>& change);

  // The credential to send for a game: a matching TARNEL_TOLVA_LINK first,
  // then the session of its server, then the key kept for it.
  std::optional<std::string> key(const Address& address) const;
  std::optional<std::string> kept_key(const Address& address) const;
  void set_key(const Address& address, std::string key);
  bool forget_key(const Address& address);
  std::optional<std::string> session_at(std::string_view server) const;
  void set_session_at(std::string_view server, std::string token);
  bool end_session_at(std::string_view server);

  // The file's text: the object printed with tabs, and a line feed.
  std::string to_text() const;
  static Keys from_text(std::string_view text);
};

}  // namespace tarnel::tolva_client
