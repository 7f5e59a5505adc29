#pragma once
// The one way the asking workers call the game's server: on a thread of its
// own, at most 32 at once, waited for no longer than a deadline. A call
// that outlives its deadline runs on and its outcome is dropped, so the
// operation must own everything it touches.

#include <chrono>
#include <functional>
#include <memory>

#include "tolva_client/tolva.h"

namespace tarnel::ddc {

class Far;

enum class Called { NotAsked, Done, TooSlow, Failed };

using ServerWork = std::function<tolva_client::TolvaResult<void>(const tolva_client::Tolva&)>;

Called server_call(const std::shared_ptr<Far>& far, std::chrono::steady_clock::time_point deadline, ServerWork work);

}  // namespace tarnel::ddc
