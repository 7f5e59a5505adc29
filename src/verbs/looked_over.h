#pragma once
// Work an agent made is not shipped on the agent's own judgement: a person
// looks it over first. Ship asks the person when someone can be asked;
// otherwise it refuses with the words that tell how to ship once a person
// has looked.

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs {

enum class LookedOver : std::uint8_t { GoOn, Declined };

// Says who made the work and what it changes, then asks "Have you looked
// it over?"; a no says "Nothing was shipped." and declines. Nobody to ask:
// the kind-8 refusal.
TarnelResult<LookedOver> ask_looked_over(context::Context& context, std::string_view agent,
                                         const std::vector<std::string>& files);

// ask_looked_over with every file the folder's work changes, saved or not.
TarnelResult<LookedOver> check_looked_over(context::Context& context, std::string_view agent);

}  // namespace tarnel::verbs
