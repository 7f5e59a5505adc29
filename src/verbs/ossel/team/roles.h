#pragma once
// The roles a person can have in a team, and their words. A team member can
// be an owner, a maker or a player; a guest in one game a maker or a player.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tarnel::verbs::ossel::team {

inline constexpr std::array<std::string_view, 3> kTeamRoles = {"owner", "maker", "player"};
inline constexpr std::span<const std::string_view> kGuestRoles{kTeamRoles.data() + 1, 2};
// What an invitation makes somebody when it names no role.
inline constexpr std::string_view kDefaultRole = "maker";

// The role that a person's words name, read leniently ("Makers", "an owner",
// " OWNER "), if it is one of `allowed`; otherwise the refusal that lists
// them.
TarnelResult<std::string> read_role(std::string_view text, std::span<const std::string_view> allowed);

// The role name the words would name among all roles, or empty: for telling
// a word nobody can be from a role that one kind of person cannot have.
std::string role_named(std::string_view text);

// "a maker", "an owner".
std::string a_role(std::string_view role);

}  // namespace tarnel::verbs::ossel::team
