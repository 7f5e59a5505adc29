#pragma once
// A Model Context Protocol server over a pair of descriptors: JSON-RPC 2.0,
// one message a line. It agrees on a protocol revision, answers pings,
// lists its tools and calls them.
//
// Messages are read and answered as they come, while calls run: a ping, a
// cancellation or a bad message is never kept waiting behind a call. Each
// call runs on a thread of its own; calls that change the game run one at
// a time, in the order they came, and those that only read run beside
// them. A cancelled call is told through `Caller::cancelled`, stops where
// its operation can, and is not answered. At the end of the input the
// server ends once the calls under way have.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"
#include "mcp/arguments.h"
#include "mcp/line_reader.h"

namespace tarnel::mcp {

// The revisions this server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18"};

// The longest message this server writes. The common clients take 1 MiB
// and more, some no more than a few; this leaves room for what a client
// adds around an answer before handing it on.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{768} << 10;

// One report of a call's progress.
struct ProgressReport {
  std::uint64_t progress = 0;
  std::optional<std::uint64_t> total;
  std::string message;
};
using ProgressSink = std::function<void(const ProgressReport&)>;

// What the person answered a question put through the client.
enum class PersonSaid : std::uint8_t { Yes, No, Nothing };

// The client's side of one call, as the tool sees it.
struct Caller {
  ProgressSink progress;            // empty when the client asked for none
  std::function<bool()> cancelled;  // whether the client has called the call off
  // Asks the person through the client and waits for their answer; empty
  // when the client cannot ask. Nothing when they dismissed the question,
  // the call was cancelled meanwhile or the client went away.
  std::function<PersonSaid(std::string_view message)> ask_person;
};

// Bytes that are not text, given as an embedded resource.
struct Blob {
  std::string uri;
  std::string mime_type;
  std::string bytes;
};

struct CallResult {
  std::string text;  // the content a person reads
  Json structured;   // under the tool's output schema
  bool is_error = false;
  // Content the structured data does not hold, given before `text`: a
  // file's text or its bytes.
  std::optional<std::string> content_text;
  std::optional<Blob> blob;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  std::span<const ArgSpec> args;
  Json output_schema;
  bool read_only = false;
  bool destructive = false;
  // Runs with arguments that fit `args`.
  std::function<CallResult(const Json& arguments, const Caller& caller)> call;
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

// The protocol without the descriptors: one message at a time in through
// `handle`, from one thread; every line out through `send`, one at a time
// from whichever thread has one. Calls run on threads of their own, all
// waited for by `finish` or the destructor.
class Session {
 public:
  Session(ServerInfo info, std::vector<Tool> tools, std::function<void(const std::string&)> send);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  void handle(const Line& line);
  // The input ended: nothing more will be answered by the client, so the
  // questions waiting for it end unanswered. Returns once every call has.
  void finish();
  // Returns once no call is under way.
  void wait_for_calls();
  bool initialized() const { return initialized_; }

 private:
  struct Call;
  struct Asked;

  void handle_message(const Json& message);
  void handle_response(const Json& message);
  void handle_notification(const std::string& method, const Json& params);
  std::optional<Json> answer(const std::string& method, const Json& params, const Json& id);
  Json initialize(const Json& params);
  Json list_tools() const;
  std::optional<Json> start_call(const Json& params, const Json& id);
  void run_call(const std::shared_ptr<Call>& call);
  PersonSaid ask_person(const std::shared_ptr<Call>& call, std::string_view message);
  void cancel(const Json& request_id);
  void send_line(const std::string& line);
  void send_error(const Json& id, int code, std::string_view message);
  const Tool* find_tool(std::string_view name) const;
  void reap_finished();

  ServerInfo info_;
  std::vector<Tool> tools_;
  std::function<void(const std::string&)> send_;
  bool initialized_ = false;
  bool client_elicits_ = false;

  std::mutex send_lock_;

  // Calls under way, by their id's compact JSON text; and the questions
  // put to the client, by the id of the request that asked.
  std::mutex calls_lock_;
  std::condition_variable calls_changed_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
  std::map<std::string, std::shared_ptr<Asked>> asked_;
  std::vector<std::pair<std::shared_ptr<Call>, std::thread>> threads_;
  std::uint64_t next_question_ = 0;
  bool ended_ = false;

  // Calls that change the game take turns in the order they came.
  std::uint64_t next_turn_ = 0;
  std::uint64_t turn_ = 0;
};

// Serves on `in` and `out` until the input ends and the calls under way
// have finished.
void serve(int in, int out, ServerInfo info, std::vector<Tool> tools);

}  // namespace tarnel::mcp
