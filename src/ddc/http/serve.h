#pragma once
// serve: one HTTP/1.1 connection from reading heads to the last reply, on
// a thread of its own; serve_pending: the part of it between two waits.

#include <cstdint>
#include <functional>

#include "ddc/cache.h"
#include "ddc/http/body.h"
#include "ddc/http/head.h"
#include "ddc/http/reply.h"
#include "ddc/http/wire.h"

namespace tarnel::ddc::http {

using Route = std::function<Reply(const Head&, Body&)>;

// How long a connection may stay quiet between requests.
inline constexpr auto kIdle = std::chrono::seconds(120);

enum class Served { Idle, Closed };

// Answers every request whose first bytes are pending, reading the rest as
// it needs; Idle once nothing is pending, Closed when the connection is to
// end (its last reply sent).
IoResult<Served> serve_pending(WireReader& reader, std::uint16_t port, Cache& cache, const Route& route);

IoResult<void> serve(Wire& wire, std::uint16_t port, Cache& cache, const Route& route);

}  // namespace tarnel::ddc::http
