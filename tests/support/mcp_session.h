#pragma once
// Talking to the built `tarnel mcp` as a client does, one JSON-RPC message
// a line: the lines to send, and what the server wrote, each line parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "support/tarnel_program.h"

namespace tarnel::testing {

// The initialize request (id 0) and the notification after it.
std::string mcp_opening();
// A tools/call request with `arguments` as JSON text.
std::string mcp_call(int id, std::string_view tool, std::string_view arguments = "{}");
// The opening, then each line.
std::string mcp_input(const std::vector<std::string>& lines);

// The ship id in the words that tell an agent how to go ahead
// ('which: "<id>", confirm: true'); empty when they are not there.
std::string mcp_confirm_id(std::string_view said);

// One run of the server.
struct McpServed {
  Ran ran;
  std::vector<Json> messages;

  // Every line of the output must be one JSON message; a test fails where one is not.
  static McpServed from(Ran ran);

  const Json* answer(int id) const;
  // A tool call's result; null when there is none (and the test fails).
  const Json& result(int id) const;
  std::string said(int id) const;
  bool is_error(int id) const;
  // The structured error of a failed call; null without one.
  const Json* error(int id) const;
  // The outcome of a call, as compact JSON text; empty without one.
  std::string outcome(int id) const;
};

}  // namespace tarnel::testing
