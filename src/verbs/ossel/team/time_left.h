#pragma once
// How long something has left, in the words the team's invitations use.

#include <cstdint>
#include <string>

namespace tarnel::verbs::ossel::team {

// The time from now until `moment` (seconds since 1970) in words: whole
// days from 36 hours on, whole minutes (at least one) under 90 minutes,
// whole hours between; each rounded up. A moment passed has 1 minute left.
std::string time_left(std::uint64_t moment);

// The same for `left` seconds.
std::string words_for_left(std::uint64_t left);

}  // namespace tarnel::verbs::ossel::team
