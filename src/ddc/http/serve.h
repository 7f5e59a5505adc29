#pragma once
// serve: one HTTP/1.1 connection from reading heads to the last reply.

#include <cstdint>
#include <functional>

#include "ddc/cache.h"
#include "ddc/http/body.h"
#include "ddc/http/head.h"
#include "ddc/http/reply.h"
#include "ddc/http/wire.h"

namespace tarnel::ddc::http {

using Route = std::function<Reply(const Head&, Body&)>;

IoResult<void> serve(Wire& wire, std::uint16_t port, Cache& cache, const Route& route);

}  // namespace tarnel::ddc::http
