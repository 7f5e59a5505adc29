/*
 * Answers one request, counted as in flight until its reply is made: statistics and flush are
 * handled here, and the rest goes on to the Unreal routes unless it would change a cache that is
 * closed.
 */
#include "ddc/routes.h"

namespace tarnel::ddc {
namespace {

constexpr http::Refused kNothingCalledThat{404, "nothing is called that here"};
constexpr http::Refused kStopping{503, "the cache is being stopped, and takes nothing more"};

// Takes the request off the count however the reply is made.
class InFlight {
 public:
  explicit InFlight(InFlightCount& count) : count_(count) { count_.began(); }
  ~InFlight() { count_.ended(); }
  // A copy would take the same request off the count twice.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  InFlightCount& count_;
};

http::Reply json_reply(std::uint16_t status, const Json& value) {
  return http::Reply::with(status, http::kJson, value.to_string() + "\n");
}

http::Reply flush_and_send(Cache& cache) {
  // A failed local flush does not stop the sending; it only shows in the answer.
  const bool kept = cache.flush_kept().has_value();
  const SendCounts counts = cache.far().send_all(kMostFlushWait);
  Json answer = Json::object();
  answer.set("kept", Json(kept));
  answer.set("left", Json(counts.left));
  answer.set("given_up", Json(counts.given_up));
  // 200 needs the local flush done and no record left or given up. With none left but one given up
  // the status is 503, and the body says which it was.
  const bool all = kept && counts.left + counts.given_up == 0;
  return json_reply(all ? 200 : 503, answer);
}

}  // namespace

http::Reply route_request(HttpService& service, const http::Head& head, http::Body& body) {
  InFlight counted(*service.in_flight);
  const std::vector<std::string>& path = head.path;
  Cache& cache = *service.cache;
  // Paths under "tarnel" end here, with 404 if unknown. They come before the test for a closed
  // cache, so statistics and flush are still answered while it stops.
  if (!path.empty() && path[0] == "tarnel") {
    if (head.method == "GET" && path.size() == 2 && path[1] == "stats") return json_reply(200, cache.stats_json());
    if (head.method == "POST" && path.size() == 2 && path[1] == "flush") return flush_and_send(cache);
    return http::Reply::refused(kNothingCalledThat);
  }
  // GET and HEAD pass even when the cache is closed, since only changes are turned away.
  if (head.method != "GET" && head.method != "HEAD" && cache.is_closed()) return http::Reply::refused(kStopping);
  return service.unreal->answer(cache, head, body);
}

}  // namespace tarnel::ddc
