#pragma once
// The one way past a refusal the person may knowingly overrule: the same
// step again with the matching override.

#include <optional>

#include "app/window/state.h"
#include "app/work/work.h"

namespace tarnel::app::window {

// The retry offer for an action that failed with `problem`; none when the
// refusal cannot be overruled. The label is looked up when this is called.
std::optional<WayPast> way_past_texts(const work::Action& failed, const work::Problem& problem);

}  // namespace tarnel::app::window
