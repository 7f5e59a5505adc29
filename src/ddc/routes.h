#pragma once
// The route function of the Unreal listener: the server's own routes under
// "tarnel" (statistics and flush), the refusal of changes while the cache
// stops, and everything else to the Unreal routes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "ddc/cache.h"
#include "ddc/http/body.h"
#include "ddc/http/head.h"
#include "ddc/http/reply.h"
#include "ddc/zen/unreal.h"

namespace tarnel::ddc {

// The requests being answered, which a stopping server waits for. Each
// thread counts on a cache line of its own (a request ends on the thread it
// began on), so that answering writes no line the other threads write.
class InFlightCount {
 public:
  void began() { line_of_thread().fetch_add(1, std::memory_order_relaxed); }
  void ended() { line_of_thread().fetch_sub(1, std::memory_order_release); }
  std::uint64_t now() const {
    std::uint64_t total = 0;
    for (const Line& line : lines_) total += line.count.load(std::memory_order_acquire);
    return total;
  }

 private:
  static constexpr std::size_t kLines = 16;
  struct alignas(64) Line {
    std::atomic<std::uint64_t> count{0};
  };
  std::atomic<std::uint64_t>& line_of_thread() {
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t line = threads.fetch_add(1, std::memory_order_relaxed) % kLines;
    return lines_[line].count;
  }

  std::array<Line, kLines> lines_{};
};

// What every Unreal connection thread shares.
struct HttpService {
  std::shared_ptr<Cache> cache;
  std::shared_ptr<InFlightCount> in_flight;
  std::shared_ptr<zen::Unreal> unreal;
  std::uint16_t port = 0;
};

inline constexpr auto kMostFlushWait = std::chrono::seconds(600);

http::Reply route_request(HttpService& service, const http::Head& head, http::Body& body);

}  // namespace tarnel::ddc
