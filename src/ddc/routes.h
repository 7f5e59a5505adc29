#pragma once
// The route function of the Unreal listener: the server's own routes under
// "tarnel" (statistics and flush), the refusal of changes while the cache
// stops, and everything else to the Unreal routes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ddc/cache.h"
#include "ddc/http/body.h"
#include "ddc/http/head.h"
#include "ddc/http/reply.h"
#include "ddc/zen/unreal.h"

namespace tarnel::ddc {

// What every Unreal connection thread shares.
struct HttpService {
  std::shared_ptr<Cache> cache;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
  std::shared_ptr<zen::Unreal> unreal;
  std::uint16_t port = 0;
};

inline constexpr auto kMostFlushWait = std::chrono::seconds(600);

http::Reply route_request(HttpService& service, const http::Head& head, http::Body& body);

}  // namespace tarnel::ddc
