/*
 * Lets two ends show each other that they hold the same LAN key without sending it, then gives
 * each its sealed channel. The answerer runs check_asker and the asker prove_key, whose reads and
 * writes mirror each other: the answerer's nonce, the asker's nonce with its proof, the answerer's
 * proof. Both proofs and the connection key hash the two nonces, so fresh ones make fresh keys.
 */
#include "lan/lan_key.h"

#include <algorithm>

#include "cas/blake3.h"
#include "platform/try.h"
#include "sha256/sha256.h"

namespace tarnel::lan {
namespace {

using workspace::WorkspaceError;
using workspace::WorkspaceResult;

constexpr std::string_view kAskerLabel = "tarnel lan v2 asker proof";
constexpr std::string_view kAnswererLabel = "tarnel lan v2 answerer proof";
constexpr std::string_view kConnectionContext = "tarnel lan v2 connection key";

WorkspaceResult<Nonce> fresh_nonce() {
  Nonce nonce{};
  if (auto drawn = sha256::fill_random(nonce); !drawn) {
    return std::unexpected(WorkspaceError::from_io(drawn.error()));
  }
  return nonce;
}

}  // namespace

void KeyHolder::set(std::optional<LanKey> key) {
  std::lock_guard lock(mutex_);
  key_ = key;
}

// Gives a copy made under the lock, so a later set doesn't change the key a caller already works
// with.
std::optional<LanKey> KeyHolder::get() const {
  std::lock_guard lock(mutex_);
  return key_;
}

// The role's label goes in first, so a proof sent back to its maker doesn't pass as the other
// end's. Both ends must hash the answerer's nonce before the asker's.
Proof proof_of(const LanKey& key, Role role, const Nonce& answerer_nonce,
               const Nonce& asker_nonce) {
  cas::blake3::Hasher hasher(cas::blake3::HashMode::keyed(key));
  hasher.update(role == Role::Asker ? kAskerLabel : kAnswererLabel);
  hasher.update(answerer_nonce);
  hasher.update(asker_nonce);
  return hasher.finalize();
}

SealKey connection_key(const LanKey& key, const Nonce& answerer_nonce, const Nonce& asker_nonce) {
  cas::blake3::Hasher hasher(cas::blake3::HashMode::derive_key(kConnectionContext));
  hasher.update(key);
  hasher.update(answerer_nonce);
  hasher.update(asker_nonce);
  return hasher.finalize();
}

namespace {

bool same_proof(std::span<const std::uint8_t, kProofLen> shown, const Proof& expected) {
  return cas::same_id(cas::Hash32::from_span(shown), cas::Hash32(expected));
}

}  // namespace

WorkspaceResult<Channel> check_asker(const platform::TcpStream& stream, const LanKey& key) {
  // The deadline is worked out once, before the first write, not anew for each step.
  Timed timed(stream, Clock::now() + kProofTime, std::nullopt);
  return check_asker(timed, key);
}

WorkspaceResult<Channel> check_asker(Timed& timed, const LanKey& key) {
  Nonce ours = TARNEL_TRY(fresh_nonce());
  TARNEL_TRY(timed.write_all(ours));
  std::array<std::uint8_t, 16 + kProofLen> answer{};
  TARNEL_TRY(timed.read_exact(answer));
  Nonce theirs{};
  std::copy_n(answer.begin(), 16, theirs.begin());
  if (!same_proof(std::span(answer).subspan<16, kProofLen>(),
                  proof_of(key, Role::Asker, ours, theirs))) {
    return std::unexpected(WorkspaceError::damaged(kNotOfTheGame));
  }
  // Sent only once the asker's proof has held; an asker without the key gets nothing but the
  // nonce.
  TARNEL_TRY(timed.write_all(proof_of(key, Role::Answerer, ours, theirs)));
  return channel_for(connection_key(key, ours, theirs), Role::Answerer);
}

WorkspaceResult<Channel> prove_key(Timed& stream, const LanKey& key) {
  Nonce theirs{};
  TARNEL_TRY(stream.read_exact(theirs));
  Nonce ours = TARNEL_TRY(fresh_nonce());
  Proof proof = proof_of(key, Role::Asker, theirs, ours);
  std::array<std::uint8_t, 16 + kProofLen> answer{};
  std::copy(ours.begin(), ours.end(), answer.begin());
  std::copy(proof.begin(), proof.end(), answer.begin() + 16);
  TARNEL_TRY(stream.write_all(answer));
  Proof shown{};
  TARNEL_TRY(stream.read_exact(shown));
  if (!same_proof(shown, proof_of(key, Role::Answerer, theirs, ours))) {
    return std::unexpected(WorkspaceError::damaged(kNotOfTheGame));
  }
  // `theirs` is the answerer's nonce here, whereas check_asker passes `ours` first; both ends thus
  // derive the same key.
  return channel_for(connection_key(key, theirs, ours), Role::Asker);
}

}  // namespace tarnel::lan
