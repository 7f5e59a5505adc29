#pragma once
// How a failure is shown wherever it stands: its message, its details and
// what to do next, in the trouble tone.

#include <string>

#include "app/ui/element.h"
#include "app/work/work.h"

namespace tarnel::app::window::question {

ui::Element problem(std::string id, work::Problem problem);

}  // namespace tarnel::app::window::question
