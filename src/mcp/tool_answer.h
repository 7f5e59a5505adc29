#pragma once
// A call's result as the protocol carries it: its content blocks, its
// structured data and whether it failed, in one message that never passes
// the bound on what this server writes. Words too long to fit keep their
// end, where an operation says how it ended.

#include <cstddef>

#include "json/json.h"
#include "mcp/server.h"

namespace tarnel::mcp {

// The response to request `id` that carries `result`, at most `bound`
// bytes long as compact JSON.
Json tool_answer(const Json& id, const CallResult& result, std::size_t bound = kMaxAnswerBytes);

}  // namespace tarnel::mcp
