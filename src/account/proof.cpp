/*
 * Hashes the verifier's text itself, not the bytes it encodes.
 */
#include "account/proof.h"

#include "sha256/sha256.h"

namespace tarnel::account {

std::string challenge_for(std::string_view verifier) {
  return sha256::base64url(sha256::hash(verifier));
}

}  // namespace tarnel::account
