#pragma once
// The window's set-up panel as the sign-in panel drives it. A panel gone
// (or never made) offers no sign-in and tells nothing.

#include <memory>

#include "app/views/home/set_up_side.h"
#include "app/views/setup/setup.h"

namespace tarnel::app::views::home {

std::shared_ptr<SetUpSide> side_of(std::weak_ptr<setup::SetUp> panel);

}  // namespace tarnel::app::views::home
