#pragma once
// What a tool call answers: the lines the operation said, then its error as
// a person reads it, as text; and the same as data under one output schema
// that every tool shares: {said, outcome} or {said, error}.

#include <string>
#include <string_view>

#include "error/error.h"
#include "json/json.h"
#include "mcp/server.h"

namespace tarnel::mcp {

// The name the output schema goes by; a new revision of the schema gets a
// new one.
inline constexpr std::string_view kOutputSchemaId = "urn:tarnel:tool-answer:2";

Json output_schema();

// An error as data: its message, hints, details, kind and data.
Json error_json(const TarnelError& error);

// A call that ended with `outcome`; `failed` when it did nothing that was
// asked, such as an operation that waits for a person's yes.
CallResult outcome_result(std::string said, Json outcome, bool failed = false);
// A call that ended with an error.
CallResult error_result(std::string said, const TarnelError& error);

}  // namespace tarnel::mcp
