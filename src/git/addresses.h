#pragma once
// Addresses of remotes as they may appear in git's words. A remote written
// "https://user:token@host/game.git" carries a secret in its user part,
// which git repeats in its complaints; nothing the system shows or keeps
// may repeat it.

#include <string>
#include <string_view>

namespace tarnel::git {

// `text` with the user part of every "scheme://user[:password]@host"
// address replaced by "***", so "https://ana:s3cret@host/x" reads
// "https://***@host/x". Everything else is kept byte for byte.
std::string redact_userinfo(std::string_view text);

}  // namespace tarnel::git
