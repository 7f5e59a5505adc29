// Serving the operations to an AI agent: tarnel mcp.

#include "cli/mcp_tools.h"
#include "cli/runners.h"
#include "cli/terminal.h"
#include "mcp/server.h"
#include "platform/standard_streams.h"

namespace tarnel::cli {

Exit run_mcp(const Invocation&, Terminal& terminal) {
  // Before anything runs: from here on only protocol messages reach the
  // client's end of standard output, whatever a check or hook prints.
  auto streams = platform::take_standard_streams();
  if (!streams) {
    terminal.complain(TarnelError::from(streams.error()));
    return Exit::Failed;
  }
  mcp::ServerInfo info{"tarnel", TARNEL_VERSION, agent_instructions()};
  mcp::serve(streams->in.get(), streams->out.get(), std::move(info), agent_tools());
  return Exit::Done;
}

}  // namespace tarnel::cli
