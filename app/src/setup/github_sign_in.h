#pragma once
// Signing in to GitHub with its device flow (RFC 8628): the panel shows a
// code, the user types it on GitHub's page, and the panel asks once per
// interval whether GitHub has let this computer in.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/setup/credentials.h"
#include "app/setup/curl.h"

namespace tarnel::app::setup {

struct GitHubState {
  enum class Kind { SignedOut, SignedIn, Unconfirmed };
  Kind kind = Kind::SignedOut;
  std::string login;  // SignedIn: GitHub's word; Unconfirmed: the stored user name
  friend bool operator==(const GitHubState&, const GitHubState&) = default;
};

struct Code {
  std::string user_code;
  std::string verification_uri;
  std::string device_code;
  std::uint64_t interval = 5;      // seconds
  std::uint64_t expires_in = 900;  // seconds
};

namespace polled_as {
struct Token {
  std::string access_token;
};
struct Pending {};
struct SlowDown {};
struct Expired {};
struct Denied {};
struct Refused {
  std::string text;
};
}  // namespace polled_as
using Polled = std::variant<polled_as::Token, polled_as::Pending, polled_as::SlowDown,
                            polled_as::Expired, polled_as::Denied, polled_as::Refused>;

struct Waiting {
  enum class Kind { SignedIn, Pending, SlowDown };
  Kind kind = Kind::Pending;
  GitHubState state;  // SignedIn only
};

// TARNEL_GITHUB_CLIENT_ID when not blank, else the one built in; nothing
// when neither.
std::optional<std::string> github_client_id();

std::expected<Code, Problem> begin_sign_in();
std::optional<Code> code(std::string_view body);
Polled polled(std::string_view body);

// One ask of the token endpoint; on a token, checks it, keeps it where
// git keeps credentials and fills in git's identity.
std::expected<Waiting, Problem> ask_after(const Code& code);

// The user the token belongs to; nothing when GitHub does not take it.
TarnelResult<std::optional<GitHubUser>> github_user(const std::string& token);

}  // namespace tarnel::app::setup
