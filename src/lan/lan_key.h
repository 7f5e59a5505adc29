#pragma once
// The game's LAN key, and the proof that a connection's asker holds it.
//
// A peer server holds every game of its user, and a block names its
// children, so it answers only computers of the same game: right after a
// connection opens, the server sends a fresh 16-byte nonce; the asker
// answers with its own 16-byte nonce and the keyed BLAKE3, under the LAN
// key, of a fixed label and both nonces. The server compares in constant
// time and closes the connection on anything else, or when the proof has
// not come within 2 s. Without a key the server answers no one and the
// asking side asks no one.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "lan/timed.h"

namespace tarnel::lan {

using LanKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 16>;

inline constexpr std::chrono::seconds kProofTime{2};
inline constexpr const char* kNotOfTheGame = "a peer did not prove it belongs to the game";

// The key as its owner holds it now; the owner may change or drop it at
// any time, from any thread, and the next connection sees the change.
class KeyHolder {
 public:
  KeyHolder() = default;
  explicit KeyHolder(std::optional<LanKey> key) : key_(key) {}
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  void set(std::optional<LanKey> key);
  std::optional<LanKey> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<LanKey> key_;
};

// The keyed BLAKE3 of the label and both nonces.
cas::Hash32 proof_of(const LanKey& key, const Nonce& server_nonce, const Nonce& asker_nonce);

// The server's side: sends a nonce and checks the asker's proof.
workspace::WorkspaceResult<void> check_asker(const platform::TcpStream& stream, const LanKey& key);

// The asking side: reads the server's nonce and proves the key, within the
// Timed's bounds.
workspace::WorkspaceResult<void> prove_key(Timed& stream, const LanKey& key);

}  // namespace tarnel::lan
