/*
 * Takes the client's messages one at a time, answers pings, listings and bad messages on the
 * thread that reads them, and gives each accepted `tools/call` a thread that sends its own answer.
 * The table of running calls, the open questions, the thread list and the turn counter are shared
 * under `calls_lock_`, and one condition variable announces changes to them. Output has its own
 * lock, `send_lock_`, and no line is sent while `calls_lock_` is held, so a slow write does not
 * stop messages from finding their calls. `initialize` must succeed before tools can be listed or
 * called.
 */
#include "mcp/server.h"

#include <algorithm>
#include <atomic>

#include "mcp/result.h"
#include "mcp/tool_answer.h"

namespace tarnel::mcp {
namespace {

// More calls at once than any agent makes; past it a client is refused
// rather than given a thread for each.
constexpr std::size_t kMaxCallsAtOnce = 16;

Json number(std::uint64_t value) {
  return Json::number(std::to_string(value));
}
Json number(int value) {
  return Json::number(std::to_string(value));
}

// JSON-RPC's ids: a text or a number (never null), answered as given.
bool valid_id(const Json& id) {
  return id.if_string() != nullptr || id.if_number() != nullptr;
}

Json error_message(const Json& id, int code, std::string_view message) {
  return Json::obj(
      {{"jsonrpc", "2.0"}, {"id", id}, {"error", Json::obj({{"code", number(code)}, {"message", Json(message)}})}});
}

Json result_message(const Json& id, Json result) {
  return Json::obj({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

Json notification(std::string_view method, Json params) {
  return Json::obj({{"jsonrpc", "2.0"}, {"method", Json(method)}, {"params", std::move(params)}});
}

// A revision outside the list is not refused: asked for "2024-11-05", this answers with the first
// entry, "2025-11-25".
std::string agreed_version(const std::string& asked) {
  auto known = std::ranges::find(kProtocolVersions, asked);
  return std::string(known != std::end(kProtocolVersions) ? *known : kProtocolVersions[0]);
}

// Whether the client asks people questions in forms: its elicitation
// capability, empty (the older revision's form) or naming forms.
bool elicits_forms(const Json& params) {
  const Json* capabilities = params.get("capabilities");
  const Json* elicitation = capabilities ? capabilities->get("elicitation") : nullptr;
  const Json::Object* modes = elicitation ? elicitation->if_object() : nullptr;
  // So `{}` and `{"form": {}}` count as yes, while `{"url": {}}` or a value that is not an object
  // counts as no.
  return modes && (modes->empty() || elicitation->get("form"));
}

Json tool_entry(const Tool& tool) {
  Json annotations = Json::obj({{"title", Json(tool.title)},
                                {"readOnlyHint", Json(tool.read_only)},
                                {"destructiveHint", Json(tool.destructive)},
                                {"idempotentHint", Json(tool.read_only)},
                                {"openWorldHint", Json(!tool.read_only)}});
  return Json::obj({{"name", Json(tool.name)},
                    {"title", Json(tool.title)},
                    {"description", Json(tool.description)},
                    {"inputSchema", input_schema(tool.args)},
                    {"outputSchema", tool.output_schema},
                    {"annotations", std::move(annotations)}});
}

std::optional<Json> progress_token(const Json& params) {
  const Json* meta = params.get("_meta");
  const Json* token = meta ? meta->get("progressToken") : nullptr;
  // A token must have a type an id may have; any other is treated as if no progress had been asked
  // for, and the call still runs.
  if (!token || !valid_id(*token)) return std::nullopt;
  return *token;
}

PersonSaid person_said(const Json& response) {
  const Json* result = response.get("result");
  const Json* action = result ? result->get("action") : nullptr;
  // An error response has no result, so it ends here as `Nothing`, as does any action but the two
  // below.
  if (!action) return PersonSaid::Nothing;
  if (action->as_str() == "accept") return PersonSaid::Yes;
  if (action->as_str() == "decline") return PersonSaid::No;
  return PersonSaid::Nothing;
}

}  // namespace

// Owned jointly by the table of calls, the thread list and the thread itself, so it outlives its
// entry in `calls_`. The two flags are atomic because tools and progress reports read `cancelled`
// without the lock; both are set under `calls_lock_`, so that a waiter cannot miss the change.
struct Session::Call {
  Json id;
  std::string key;
  const Tool* tool = nullptr;
  Json arguments;
  std::optional<Json> progress_token;
  std::optional<std::uint64_t> turn;  // for a call that changes the game
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};

// Where `handle_response` leaves the client's message for the thread waiting in `ask_person`; read
// and written under `calls_lock_`.
struct Session::Asked {
  std::optional<Json> response;
};

Session::Session(ServerInfo info, std::vector<Tool> tools, std::function<void(const std::string&)> send)
    : info_(std::move(info)), tools_(std::move(tools)), send_(std::move(send)) {}

// The call threads use `this`, so they must be joined before the members go. A second `finish`
// after an explicit one finds no threads left and returns.
Session::~Session() {
  finish();
}

void Session::send_line(const std::string& line) {
  std::scoped_lock lock(send_lock_);
  send_(line);
}

void Session::send_error(const Json& id, int code, std::string_view message) {
  send_line(error_message(id, code, message).to_string());
}

// The id's JSON text is the key, so 7 and "7" are different calls. An id that is unknown or
// already answered is ignored. The call stays in `calls_` until its thread ends; this sets the
// flag and wakes a question that may be waiting.
void Session::cancel(const Json& request_id) {
  std::scoped_lock lock(calls_lock_);
  auto found = calls_.find(request_id.to_string());
  if (found == calls_.end()) return;
  found->second->cancelled = true;
  calls_changed_.notify_all();
}

// Unlike `finish`, this leaves `ended_` alone, so a call waiting for a person goes on waiting, and
// it joins no threads.
void Session::wait_for_calls() {
  std::unique_lock lock(calls_lock_);
  calls_changed_.wait(lock, [&] { return calls_.empty(); });
}

void Session::finish() {
  {
    std::scoped_lock lock(calls_lock_);
    // Set under the lock that `ask_person` waits with, so a question about to wait sees it. Calls
    // are not cancelled here: those still queued for a turn run before the joins below return.
    ended_ = true;
    calls_changed_.notify_all();
  }
  // The list is taken out under the lock but joined without it: each thread needs `calls_lock_`
  // for its last step, and joining while holding it would deadlock.
  std::vector<std::pair<std::shared_ptr<Call>, std::thread>> threads;
  {
    std::scoped_lock lock(calls_lock_);
    threads.swap(threads_);
  }
  for (auto& [call, thread] : threads) thread.join();
}

// Joins the threads whose calls are done, so that the list does not grow for the whole session.
// `finished` is set in the last locked step of `run_call`, after the answer went out, so these
// joins are short.
void Session::reap_finished() {
  std::vector<std::thread> done;
  {
    std::scoped_lock lock(calls_lock_);
    // The calls still running move to the front, and `finished` is the range behind them.
    auto finished = std::ranges::partition(threads_, [](const auto& entry) { return !entry.first->finished; });
    for (auto it = finished.begin(); it != finished.end(); ++it) done.push_back(std::move(it->second));
    threads_.erase(finished.begin(), finished.end());
  }
  for (std::thread& thread : done) thread.join();
}

void Session::handle(const Line& line) {
  if (line.too_long) {
    send_error(Json::null(), kInvalidRequest, "The message is longer than this server reads.");
    return;
  }
  auto message = Json::parse(line.text);
  if (!message) {
    send_error(Json::null(), kParseError, "Parse error: " + message.error());
    return;
  }
  if (message->if_array()) {
    send_error(Json::null(), kInvalidRequest, "Batches are not taken: send one message a line.");
    return;
  }
  handle_message(*message);
}

void Session::handle_message(const Json& message) {
  const Json* version = message.get("jsonrpc");
  const Json* method = message.get("method");
  const Json* id = message.get("id");
  const Json* params = message.get("params");
  // An id of the wrong type makes the whole message invalid, and the error then carries a null id
  // rather than echoing it.
  if (!message.if_object() || !version || version->as_str() != "2.0" || (id && !valid_id(*id))) {
    send_error(id && valid_id(*id) ? *id : Json::null(), kInvalidRequest,
               "Invalid request: not a JSON-RPC 2.0 message.");
    return;
  }
  if (!method) {
    // With no method, a result or an error marks the client's response to a question from
    // `ask_person`.
    if (message.get("result") || message.get("error")) {
      handle_response(message);
      return;
    }
    send_error(id ? *id : Json::null(), kInvalidRequest, "Invalid request: no method.");
    return;
  }
  const std::string* name = method->if_string();
  const bool is_notification = id == nullptr;
  if (!name || (params && !params->if_object())) {
    // JSON-RPC allows no answer to a notification, so a malformed one is dropped silently.
    if (!is_notification)
      send_error(*id, kInvalidRequest, "Invalid request: the method is a text, the params an object.");
    return;
  }
  const Json no_params = Json::object();
  if (is_notification) {
    handle_notification(*name, params ? *params : no_params);
    return;
  }
  // Nothing comes back when a call was started: its thread sends the answer later.
  if (auto answered = answer(*name, params ? *params : no_params, *id)) send_line(answered->to_string());
}

void Session::handle_response(const Json& message) {
  const Json* id = message.get("id");
  if (!id) return;
  std::scoped_lock lock(calls_lock_);
  auto found = asked_.find(id->to_string());
  // An answer to nothing asked, or to a question given up on: dropped.
  if (found == asked_.end()) return;
  // An error is kept like a result: it too ends the wait, and `person_said` turns it into
  // `Nothing`.
  found->second->response = message;
  calls_changed_.notify_all();
}

void Session::handle_notification(const std::string& method, const Json& params) {
  // Other notifications, `notifications/initialized` among them, are ignored: the `initialize`
  // request alone opens the session.
  if (method == "notifications/cancelled" && params.get("requestId")) cancel(*params.get("requestId"));
}

std::optional<Json> Session::answer(const std::string& method, const Json& params, const Json& id) {
  if (method == "ping") return result_message(id, Json::object());
  if (method == "initialize") {
    if (initialized_) return error_message(id, kInvalidRequest, "The session is initialized already.");
    if (!params.get("protocolVersion") || !params.get("protocolVersion")->if_string()) {
      return error_message(id, kInvalidParams, "initialize needs protocolVersion: a text.");
    }
    // Set only once the version has been checked, so a refused `initialize` can be sent again.
    // Call threads read `client_elicits_` without a lock, which holds because it is written once,
    // before any call can start.
    initialized_ = true;
    client_elicits_ = elicits_forms(params);
    return result_message(id, initialize(params));
  }
  if (!initialized_) return error_message(id, kInvalidRequest, "Send initialize first.");
  if (method == "tools/list") return result_message(id, list_tools());
  if (method == "tools/call") return start_call(params, id);
  return error_message(id, kMethodNotFound, "Method not found: " + method);
}

Json Session::initialize(const Json& params) {
  Json capabilities = Json::obj({{"tools", Json::obj({{"listChanged", Json(false)}})}});
  return Json::obj({{"protocolVersion", Json(agreed_version(*params.get("protocolVersion")->if_string()))},
                    {"capabilities", std::move(capabilities)},
                    {"serverInfo", Json::obj({{"name", Json(info_.name)}, {"version", Json(info_.version)}})},
                    {"instructions", Json(info_.instructions)}});
}

Json Session::list_tools() const {
  Json::Array entries;
  for (const Tool& tool : tools_) entries.push_back(tool_entry(tool));
  return Json::obj({{"tools", Json::array(std::move(entries))}});
}

// The pointer stays good for the session because `tools_` does not change after construction;
// `Call::tool` relies on that.
const Tool* Session::find_tool(std::string_view name) const {
  auto found = std::ranges::find(tools_, name, &Tool::name);
  return found == tools_.end() ? nullptr : &*found;
}

std::optional<Json> Session::start_call(const Json& params, const Json& id) {
  const Json* name = params.get("name");
  if (!name || !name->if_string()) return error_message(id, kInvalidParams, "tools/call needs name: a text.");
  const Tool* tool = find_tool(*name->if_string());
  if (!tool) return error_message(id, kInvalidParams, "Unknown tool: " + *name->if_string());
  const Json* given = params.get("arguments");
  const Json arguments = given ? *given : Json::object();
  // Arguments that do not fit are answered as a tool's result holding the error, not as a JSON-RPC
  // error like the refusals above.
  if (auto problem = misfit(tool->name, tool->args, arguments)) {
    return tool_answer(id, error_result("", TarnelError(*problem)));
  }
  reap_finished();
  auto call = std::make_shared<Call>();
  call->id = id;
  call->key = id.to_string();
  call->tool = tool;
  call->arguments = arguments;
  call->progress_token = progress_token(params);
  {
    // One lock spans the checks and the entries, and the new thread cannot take itself off the
    // table until both are made, since its last step needs the same lock.
    std::scoped_lock lock(calls_lock_);
    if (calls_.contains(call->key)) return error_message(id, kInvalidRequest, "A call with this id is under way.");
    // Calls waiting for their turn count too: with 16 in the table, the next is refused.
    if (calls_.size() >= kMaxCallsAtOnce) {
      return error_message(id, kInvalidRequest, "Too many calls at once: wait for an answer first.");
    }
    // Taken only after the refusals: a number given to a call that never ran would never be
    // passed, and every later changing call would wait for it forever.
    if (!tool->read_only) call->turn = next_turn_++;
    calls_.emplace(call->key, call);
    threads_.emplace_back(call, std::thread([this, call] { run_call(call); }));
  }
  return std::nullopt;
}

PersonSaid Session::ask_person(const std::shared_ptr<Call>& call, std::string_view message) {
  auto asked = std::make_shared<Asked>();
  Json id;
  {
    // The question is entered before it is sent, so that even an immediate answer finds it.
    std::scoped_lock lock(calls_lock_);
    id = Json("tarnel-ask-" + std::to_string(++next_question_));
    asked_.emplace(id.to_string(), asked);
  }
  Json form = Json::obj({{"type", "object"}, {"properties", Json::object()}});
  Json params = Json::obj({{"message", Json(message)}, {"requestedSchema", std::move(form)}});
  send_line(Json::obj({{"jsonrpc", "2.0"}, {"id", id}, {"method", "elicitation/create"}, {"params", std::move(params)}})
                .to_string());
  std::unique_lock lock(calls_lock_);
  // Three things end the wait: an answer, a cancellation or the end of the input. An answer that
  // has arrived counts even if the call was cancelled as well.
  calls_changed_.wait(lock, [&] { return asked->response || call->cancelled || ended_; });
  // From here a late answer finds no entry and is dropped.
  asked_.erase(id.to_string());
  if (asked->response) return person_said(*asked->response);
  lock.unlock();
  // The person need not answer a question nobody waits for any more.
  send_line(notification("notifications/cancelled", Json::obj({{"requestId", id}})).to_string());
  return PersonSaid::Nothing;
}

void Session::run_call(const std::shared_ptr<Call>& call) {
  if (call->turn) {
    std::unique_lock lock(calls_lock_);
    // A cancelled call waits for its turn too, as each must move `turn_` on by one in order. If
    // call 1 of 0, 1 and 2 is cancelled, it waits for 0, skips its tool and lets 2 begin.
    calls_changed_.wait(lock, [&] { return turn_ == *call->turn; });
  }
  std::optional<CallResult> result;
  if (!call->cancelled) {
    Caller caller;
    caller.cancelled = [call] { return call->cancelled.load(); };
    if (call->progress_token) {
      caller.progress = [this, call](const ProgressReport& report) {
        if (call->cancelled) return;
        Json values = Json::obj({{"progressToken", *call->progress_token}, {"progress", number(report.progress)}});
        if (report.total) values.set("total", number(*report.total));
        if (!report.message.empty()) values.set("message", Json(report.message));
        send_line(notification("notifications/progress", std::move(values)).to_string());
      };
    }
    if (client_elicits_) {
      caller.ask_person = [this, call](std::string_view message) { return ask_person(call, message); };
    }
    result = call->tool->call(call->arguments, caller);
  }
  // A cancelled call is not answered: the client has stopped waiting for
  // it, and what it did is for the next look at the game to tell.
  if (result && !call->cancelled) send_line(tool_answer(call->id, *result).to_string());
  // Done after the answer is sent: until then the id stays taken and the turn is held, so answers
  // of changing calls leave in order, and `wait_for_calls` returns only after the last one.
  std::scoped_lock lock(calls_lock_);
  if (call->turn) ++turn_;
  calls_.erase(call->key);
  call->finished = true;
  calls_changed_.notify_all();
}

}  // namespace tarnel::mcp
