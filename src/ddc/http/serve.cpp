#include "ddc/http/serve.h"

namespace tarnel::ddc::http {
namespace {

constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr std::uint64_t kMostDropped = 65536;

// Lets the client read the reply before the connection goes: a close with
// unread input would reset it and could lose the reply.
void linger_close(WireReader& reader) {
  reader.wire().hang_up(Direction::Write);
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  for (int i = 0; i < 64; ++i) {
    reader.drop_pending();
    auto came = reader.wait_input(deadline);
    if (!came || !*came) return;
  }
}

// Whether what is left of the body can be read past for the next request.
bool finish_body(const Head& head, Body& body) {
  if (!head.keep_alive || body.failed()) return false;
  if (body.expect_pending() && body.has_more()) return false;
  // More than would be read past: answer now rather than wait for bytes
  // that are going to be dropped anyway.
  if (body.left() > kMostDropped) return false;
  std::uint64_t dropped = 0;
  for (;;) {
    auto piece = body.next();
    if (!piece) return false;
    if (!*piece) return true;
    dropped += (*piece)->size();
    if (dropped >= kMostDropped) return false;
  }
}

}  // namespace

IoResult<Served> serve_pending(WireReader& reader, std::uint16_t port, Cache& cache, const Route& route) {
  Wire& wire = reader.wire();
  while (reader.pending() > 0) {
    auto bytes = reader.read_until("\r\n\r\n", kMostHeadLen, kHeadTime);
    std::expected<Head, Refused> head = std::unexpected(refused::kHeadTooLong);
    if (bytes) {
      head = parse_head(*bytes, port);
    } else if (bytes.error().code != std::errc::bad_message) {
      return std::unexpected(bytes.error());
    }
    if (!head) {
      cache.counters().add(Count::RequestsTurnedAway);
      auto wrote = write_reply(wire, cache, Reply::refused(head.error()), false, false);
      if (!wrote) return std::unexpected(wrote.error());
      linger_close(reader);
      return Served::Closed;
    }
    Body body(reader, *head);
    Reply reply = route(*head, body);
    const bool keep = finish_body(*head, body);
    if (auto wrote = write_reply(wire, cache, reply, head->method == "HEAD", keep); !wrote) {
      return std::unexpected(wrote.error());
    }
    if (!keep) {
      linger_close(reader);
      return Served::Closed;
    }
  }
  return Served::Idle;
}

IoResult<void> serve(Wire& wire, std::uint16_t port, Cache& cache, const Route& route) {
  WireReader reader(wire);
  for (;;) {
    auto came = reader.wait_input(Clock::now() + kIdle);
    if (!came) return std::unexpected(came.error());
    if (!*came) return {};
    auto served = serve_pending(reader, port, cache, route);
    if (!served) return std::unexpected(served.error());
    if (*served == Served::Closed) return {};
  }
}

}  // namespace tarnel::ddc::http
