#pragma once
// The engine cache server, run on a thread of its own while the window has
// the cache switched on. The thread passes on every line the server says
// and, once, how it ended.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/work/work.h"

namespace tarnel::app::server {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Both are called on the server's thread.
using CacheLine = std::function<void(std::string_view)>;
using CacheEnd = std::function<void(std::optional<work::Problem>)>;

// Returns at once. Setting the flag stops the server; dropping it does not.
// With `any_ports` the system picks both ports. A thread that cannot be
// started ends at once, through `end`, with the reason.
StopFlag serve_cache(const std::filesystem::path& folder, bool any_ports, CacheLine line, CacheEnd end);

}  // namespace tarnel::app::server
