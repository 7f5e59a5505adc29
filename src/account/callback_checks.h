#pragma once
// Two checks of what the browser brings back to the sign-in listener.

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::account {

// Whether the callback's state is the one the sign-in began with. Every
// byte is looked at whatever came before it, so the time taken does not
// tell a guesser how much of a guess was right.
bool same_state(std::optional<std::string> given, std::string_view expected);

// The callback's error, or "invalid_request" (OAuth's word for a malformed
// request) when it brought none.
std::string error_or_invalid_request(std::optional<std::string> error);

}  // namespace tarnel::account
