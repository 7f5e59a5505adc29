#pragma once
// The signing identity: the name that records written for a person are
// signed with. It comes from the name kept in the per-user keys file
// ("tolva.json") first, then from TARNEL_NAME or git's per-user settings,
// and last from asking; a name found outside the keys file is kept there,
// so that a computer asks at most once.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs {

struct SigningName {
  std::string name;        // as kept (untrimmed when it was kept already)
  std::string short_name;  // the slug of its first word, or "me"
  std::string email;       // the signed-in person's, from the keys file; empty when none
};

// May ask once through the context and may write the keys file. Without a
// name and nobody to answer: the kind-11 error.
TarnelResult<SigningName> signing_name(context::Context& context);

// The name from TARNEL_NAME, else the [user] name of the home folder's
// ".gitconfig", else of "git/config" under XDG_CONFIG_HOME (or ".config");
// reads nothing else and writes nothing.
std::optional<std::string> user_name();

// The name kept in the keys file, and keeping one there with every other
// member left as it was. The coordination client owns that file; these two
// are the only places this module touches it.
std::string kept_name();
std::expected<void, std::error_code> keep_name(std::string_view name);

}  // namespace tarnel::verbs
