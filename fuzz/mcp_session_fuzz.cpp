// Feeds any bytes, line by line, to an initialized tool server session:
// whatever comes in, every line sent back is one JSON message, each line
// in gets at most one answer, and a tool runs only with arguments that fit
// its list.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/result.h"
#include "mcp/server.h"

namespace {

using tarnel::Json;
using tarnel::mcp::ArgSpec;
using tarnel::mcp::ArgType;

constexpr std::string_view kSides[] = {"mine", "theirs"};
constexpr ArgSpec kArgs[] = {
    {"message", ArgType::Text, "What it is about."},
    {"keep", ArgType::Text, "Which side.", kSides},
    {"force", ArgType::Switch, "Even so."},
    {"files", ArgType::Texts, "Which files.", {}, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::atomic<int> answers = 0;  // to the line being handled
  tarnel::mcp::Tool tool;
  tool.name = "save";
  tool.args = kArgs;
  tool.output_schema = tarnel::mcp::output_schema();
  tool.call = [](const Json& arguments, const tarnel::mcp::Caller& caller) {
    if (tarnel::mcp::misfit("save", kArgs, arguments)) std::abort();
    if (caller.progress) caller.progress({1, std::nullopt, "half"});
    return tarnel::mcp::outcome_result("Saved.\n", Json::obj({{"done", Json(true)}}));
  };
  tarnel::mcp::Session session({"tarnel", "1", "Ask first."}, {tool}, [&](const std::string& line) {
    auto message = Json::parse(line);
    if (line.find('\n') != std::string::npos || !message) std::abort();
    if (message->get("id") && ++answers > 1) std::abort();
  });
  session.handle({R"({"jsonrpc":"2.0","id":"opening","method":"initialize","params":{"protocolVersion":"2025-11-25"}})"});
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    answers = 0;
    session.handle({std::string(rest.substr(0, end))});
    session.wait_for_calls();
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return 0;
}
