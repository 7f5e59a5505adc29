#pragma once
// run_ddc_server: the derived-data cache server as one blocking call. It
// opens what the cache needs for the game folder it is started in, listens
// on 127.0.0.1 for the Unreal editor (HTTP) and for Unity, says how to
// point both at it, serves until `stop` says so, and stops in order:
// closes the cache, lets running requests end, writes what is pending,
// gives the sender a last chance, and says what could not be kept or sent.

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "error/error.h"

namespace tarnel::ddc {

using Say = std::function<void(const std::string&)>;
using ShouldStop = std::function<bool()>;

// `keeps_running`: the calling process goes on after the server stops (the
// desktop application); the server then also ends its accept threads.
TarnelResult<void> run_ddc_server(const std::filesystem::path& folder, std::span<const std::string> args,
                                  const Say& say, const ShouldStop& stop, bool keeps_running);

}  // namespace tarnel::ddc
