#pragma once
// The game's LAN key, and the proof, both ways, that the two ends of a
// connection hold it.
//
// A peer server holds every game of its user, and a block names its
// children, so it answers only computers of the same game, and an asker
// takes answers only from them. Right after a connection opens, the
// answering side sends a fresh 16-byte nonce; the asker answers with its
// own fresh nonce and its proof; the answerer checks that proof and only
// then sends its own; the asker checks it before it sends anything else.
// A proof is the keyed BLAKE3, under the LAN key, of a label naming the
// prover's role and both nonces, so neither end's proof can stand for the
// other's and none made for one connection holds for another. Both ends
// then seal everything under a key of that connection alone, made from
// the LAN key and both nonces (channel.h): a program without the key that
// passes the nonces and proofs between two members can carry their sealed
// records and nothing else. The answerer closes on a wrong proof, or when
// none has come within 2 s. Without a key the server answers no one and
// the asking side asks no one.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "lan/channel.h"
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

inline constexpr std::size_t kProofLen = 32;
using Proof = std::array<std::uint8_t, kProofLen>;

// The proof of the end with `role`: the keyed BLAKE3 of its label and both
// nonces.
Proof proof_of(const LanKey& key, Role role, const Nonce& answerer_nonce, const Nonce& asker_nonce);
// The key both ends seal the connection's records under.
SealKey connection_key(const LanKey& key, const Nonce& answerer_nonce, const Nonce& asker_nonce);

// The answering side: sends a nonce, checks the asker's proof, then proves
// the key itself. Gives the connection's channel.
workspace::WorkspaceResult<Channel> check_asker(const platform::TcpStream& stream,
                                                const LanKey& key);
// The same within the Timed's bounds.
workspace::WorkspaceResult<Channel> check_asker(Timed& stream, const LanKey& key);

// The asking side: reads the answerer's nonce, proves the key and checks
// the answerer's proof, within the Timed's bounds. Gives the channel.
workspace::WorkspaceResult<Channel> prove_key(Timed& stream, const LanKey& key);

}  // namespace tarnel::lan
