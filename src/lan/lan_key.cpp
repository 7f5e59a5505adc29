#include "lan/lan_key.h"

#include <algorithm>

#include "cas/blake3.h"
#include "platform/try.h"
#include "sha256/sha256.h"

namespace tarnel::lan {
namespace {

using workspace::WorkspaceError;
using workspace::WorkspaceResult;

constexpr std::string_view kProofLabel = "tarnel lan peer proof v1";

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

std::optional<LanKey> KeyHolder::get() const {
  std::lock_guard lock(mutex_);
  return key_;
}

cas::Hash32 proof_of(const LanKey& key, const Nonce& server_nonce, const Nonce& asker_nonce) {
  cas::blake3::Hasher hasher(cas::blake3::HashMode::keyed(key));
  hasher.update(kProofLabel);
  hasher.update(server_nonce);
  hasher.update(asker_nonce);
  return cas::Hash32(hasher.finalize());
}

WorkspaceResult<void> check_asker(const platform::TcpStream& stream, const LanKey& key) {
  Timed timed(stream, Clock::now() + kProofTime, std::nullopt);
  Nonce ours = TARNEL_TRY(fresh_nonce());
  TARNEL_TRY(timed.write_all(ours));
  std::array<std::uint8_t, 48> answer{};
  TARNEL_TRY(timed.read_exact(answer));
  Nonce theirs{};
  std::copy_n(answer.begin(), 16, theirs.begin());
  cas::Hash32 shown = cas::Hash32::from_span(std::span<const std::uint8_t, 32>(answer.data() + 16, 32));
  if (!cas::same_id(shown, proof_of(key, ours, theirs))) {
    return std::unexpected(WorkspaceError::damaged(kNotOfTheGame));
  }
  return {};
}

WorkspaceResult<void> prove_key(Timed& stream, const LanKey& key) {
  Nonce theirs{};
  TARNEL_TRY(stream.read_exact(theirs));
  Nonce ours = TARNEL_TRY(fresh_nonce());
  cas::Hash32 proof = proof_of(key, theirs, ours);
  std::array<std::uint8_t, 48> answer{};
  std::copy(ours.begin(), ours.end(), answer.begin());
  std::copy(proof.bytes.begin(), proof.bytes.end(), answer.begin() + 16);
  return stream.write_all(answer);
}

}  // namespace tarnel::lan
