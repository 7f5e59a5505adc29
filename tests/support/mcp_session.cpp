/*
 * Writes the client's side of a session as lines of JSON, and reads the server's output back as
 * messages looked up by id. McpServed::from splits and parses the output once; the accessors for
 * tool calls then go through result, which goes through answer. A missing result therefore fails
 * the test in any of them, while answer alone just gives null.
 */
#include "support/mcp_session.h"

#include <gtest/gtest.h>

namespace tarnel::testing {

std::string mcp_opening() {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
         "\n"
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n";
}

std::string mcp_call(int id, std::string_view tool, std::string_view arguments) {
  // Tool and arguments go in unescaped, so `arguments` must be valid JSON without line breaks, as
  // a message is one line. mcp_input adds the line's end.
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}";
}

std::string mcp_input(const std::vector<std::string>& lines) {
  std::string input = mcp_opening();
  for (const std::string& line : lines) input += line + "\n";
  return input;
}

std::string mcp_confirm_id(std::string_view said) {
  constexpr std::string_view kBefore = "which: \"";
  constexpr std::string_view kAfter = "\", confirm: true";
  const std::size_t start = said.find(kBefore);
  if (start == std::string_view::npos) return {};
  const std::size_t id = start + kBefore.size();
  // Searching from the id's start skips any earlier match of the closing words. In 'which: "ab12",
  // confirm: true' the id starts at 8 and ends at 12, giving ab12.
  const std::size_t end = said.find(kAfter, id);
  if (end == std::string_view::npos) return {};
  return std::string(said.substr(id, end - id));
}

McpServed McpServed::from(Ran ran) {
  McpServed served{std::move(ran), {}};
  // Refers to the moved string inside `served`, as the parameter `ran` has been moved from by now.
  const std::string& out = served.ran.out;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last message ends its line";
    // The expectation above does not stop the function. Without this break, npos + 1 would wrap to
    // 0 and the loop would start over from the first line.
    if (end == std::string::npos) break;
    auto message = Json::parse(std::string_view(out).substr(start, end - start));
    EXPECT_TRUE(message.has_value()) << "not a protocol message: " << out.substr(start, end - start);
    if (message) served.messages.push_back(*message);
    start = end + 1;
  }
  return served;
}

const Json* McpServed::answer(int id) const {
  for (const Json& message : messages) {
    const Json* its_id = message.get("id");
    if (its_id && its_id->as_i64() == id) return &message;
  }
  return nullptr;
}

const Json& McpServed::result(int id) const {
  // Static, so that the reference given back stays valid and callers can go on to look up members
  // in it.
  static const Json none;
  const Json* found = answer(id);
  const bool has = found && found->get("result");
  EXPECT_TRUE(has) << "no result for " << id << ": " << ran.out << ran.err;
  return has ? *found->get("result") : none;
}

std::string McpServed::said(int id) const {
  const Json* structured = result(id).get("structuredContent");
  const Json* said = structured ? structured->get("said") : nullptr;
  return said ? std::string(said->as_str().value_or("")) : "";
}

bool McpServed::is_error(int id) const {
  const Json* flag = result(id).get("isError");
  // A flag that is absent or not a boolean counts as no error.
  return flag && flag->if_bool() && *flag->if_bool();
}

const Json* McpServed::error(int id) const {
  const Json* structured = result(id).get("structuredContent");
  return structured ? structured->get("error") : nullptr;
}

std::string McpServed::outcome(int id) const {
  const Json* structured = result(id).get("structuredContent");
  const Json* outcome = structured ? structured->get("outcome") : nullptr;
  return outcome ? outcome->to_string() : "";
}

}  // namespace tarnel::testing
