#include "mcp/server.h"
#include "platform/file_io.h"

namespace tarnel::mcp {

void serve(int in, int out, ServerInfo info, std::vector<Tool> tools) {
  Session session(std::move(info), std::move(tools),
                  [out](const std::string& line) { (void)platform::write_all(out, line + "\n"); });
  // Read on this thread while the calls run on their own, so that each
  // message is answered as it comes.
  LineReader lines(in);
  while (auto line = lines.next()) session.handle(*line);
  session.finish();
}

}  // namespace tarnel::mcp
