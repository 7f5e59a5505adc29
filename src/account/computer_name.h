#pragma once
// The name under which a coordination server lists this computer among the
// account's sessions.

#include <string>
#include <string_view>

namespace tarnel::account {

// This computer's name, from its host name.
std::string computer_name();

// The name a host name gives: the part before its first ".", without control
// characters, at most 64 characters, trimmed; "A computer" when nothing is
// left.
std::string computer_name_of(std::string_view host_name);

}  // namespace tarnel::account
