#pragma once
// A Model Context Protocol server over a pair of descriptors: JSON-RPC 2.0,
// one message a line. It agrees on a protocol revision, answers pings,
// lists its tools and calls them, one call at a time in the order they
// came. A call the client cancels before it starts never runs; one
// cancelled while it runs finishes, and its answer is dropped. At the end
// of the input the server ends after the call under way.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "mcp/arguments.h"
#include "mcp/line_reader.h"

namespace tarnel::mcp {

// The revisions this server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18"};

// One report of a call's progress.
struct ProgressReport {
  std::uint64_t progress = 0;
  std::optional<std::uint64_t> total;
  std::string message;
};
using ProgressSink = std::function<void(const ProgressReport&)>;

struct CallResult {
  std::string text;   // the content a person reads
  Json structured;    // under the tool's output schema
  bool is_error = false;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  std::span<const ArgSpec> args;
  Json output_schema;
  bool read_only = false;
  bool destructive = false;
  // Runs with arguments that fit `args`; `progress` is empty when the
  // client asked for none.
  std::function<CallResult(const Json& arguments, const ProgressSink& progress)> call;
};

struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

// JSON-RPC's error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// The protocol without the descriptors: one message at a time in, every
// line to send out through `send`. Messages are handled on one thread;
// `cancel` may come from another while a call runs.
class Session {
 public:
  Session(ServerInfo info, std::vector<Tool> tools, std::function<void(const std::string&)> send);

  void handle(const Line& line);
  // A request the client cancelled: its answer, if any, is not sent.
  void cancel(const Json& request_id);
  bool initialized() const { return initialized_; }

 private:
  void handle_request(const Json& message);
  std::optional<Json> answer(const std::string& method, const Json& params, const Json& id);
  Json initialize(const Json& params);
  Json list_tools() const;
  std::optional<Json> call_tool(const Json& params, const Json& id);
  void send_error(const Json& id, int code, std::string_view message);
  const Tool* find_tool(std::string_view name) const;

  ServerInfo info_;
  std::vector<Tool> tools_;
  std::function<void(const std::string&)> send_;
  bool initialized_ = false;
  bool was_cancelled(const Json& id);

  std::mutex cancelled_lock_;
  std::set<std::string> cancelled_;  // ids in their compact JSON text
};

// The request a "notifications/cancelled" line names, when the line is one.
std::optional<Json> cancelled_request(std::string_view line);

// Serves on `in` and `out` until the input ends. A second thread reads the
// input, so that a cancellation is seen while a call runs.
void serve(int in, int out, ServerInfo info, std::vector<Tool> tools);

}  // namespace tarnel::mcp
