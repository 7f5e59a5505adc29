#pragma once
// A problem shown inside a dialog: its message, details and hints.

#include <string>

#include "app/ui/element.h"
#include "app/work/work.h"

namespace tarnel::app::dialogs {

ui::Element problem_block(const std::string& id, const work::Problem& problem);

}  // namespace tarnel::app::dialogs
