/*
 * Runs the engine cache server on a detached thread that nobody joins: the shared flag is the one
 * way in to it, and the two callbacks are the way out.
 */
#include "app/server/cache.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ddc/server.h"

namespace tarnel::app::server {

namespace {

// std::thread holds its own copies of the arguments, so these references do not depend on the
// caller's variables.
void serve(const std::filesystem::path& folder, bool any_ports, const CacheLine& line, const CacheEnd& end,
           const StopFlag& stop) {
  std::vector<std::string> args;
  if (any_ports) args = {"--port", "0", "--unity-port", "0"};
  auto served = ddc::run_ddc_server(
      folder, args, [&](const std::string& said) { line(said); }, [&] { return stop->load(); }, true);
  end(served ? std::nullopt : std::optional(work::Problem::from(served.error())));
}

}  // namespace

StopFlag serve_cache(const std::filesystem::path& folder, bool any_ports, CacheLine line, CacheEnd end) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // `end` is copied, not moved, because the catch below still calls it when no thread starts.
    std::thread(serve, folder, any_ports, std::move(line), end, stop).detach();
  } catch (const std::system_error& failed) {
    end(work::Problem::from(TarnelError::from(failed.code())));
  }
  return stop;
}

}  // namespace tarnel::app::server
