#pragma once
// What this hosted folder tells its teammates about itself right now.

#include <filesystem>
#include <optional>

#include "app/work/work.h"
#include "tolva_client/presence.h"

namespace tarnel::app::work {

// Nothing when no work is in progress.
Or<std::optional<tolva_client::Presence>> presence_here(const std::filesystem::path& folder);

}  // namespace tarnel::app::work
