#pragma once
// The proof that the computer which began a browser sign-in is the one that
// finishes it (PKCE with S256): a secret verifier kept here, and its
// challenge, which the sign-in page sees.

#include <string>
#include <string_view>

namespace tarnel::account {

// URL-safe base64 without padding of the SHA-256 of the verifier's text:
// 43 characters.
std::string challenge_for(std::string_view verifier);

}  // namespace tarnel::account
