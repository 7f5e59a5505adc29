#pragma once
// The operations as tools for an AI agent: each tool is a command of the
// table, its arguments named as the hints an agent reads name them, and a
// call runs that command's own runner with a context in agent mode whose
// lines, errors and progress are kept for the answer.

#include <vector>

#include "mcp/server.h"

namespace tarnel::cli {

// Every tool, in the order the command table lists their commands.
std::vector<mcp::Tool> agent_tools();

// What the server tells the agent when the session begins.
std::string agent_instructions();

}  // namespace tarnel::cli
