#pragma once
// Which addresses a server hands out may go to the browser. The desktop's
// opener gives "file:" and unknown schemes to local programs, so only
// web pages leave the application: https anywhere, http only on this
// computer.

#include <string_view>

namespace tarnel::app::views::setup {

bool openable(std::string_view address);

}  // namespace tarnel::app::views::setup
