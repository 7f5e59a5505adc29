#include "mcp/server.h"

#include <algorithm>

#include "mcp/result.h"

namespace tarnel::mcp {
namespace {

Json number(std::uint64_t value) { return Json::number(std::to_string(value)); }
Json number(int value) { return Json::number(std::to_string(value)); }

// JSON-RPC's ids here: a text or a whole number (never null).
bool valid_id(const Json& id) {
  return id.if_string() != nullptr || (id.if_number() != nullptr && id.as_i64().has_value());
}

Json error_message(const Json& id, int code, std::string_view message) {
  return Json::obj({{"jsonrpc", "2.0"},
                    {"id", id},
                    {"error", Json::obj({{"code", number(code)}, {"message", Json(message)}})}});
}

Json result_message(const Json& id, Json result) {
  return Json::obj({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

std::string agreed_version(const std::string& asked) {
  auto known = std::ranges::find(kProtocolVersions, asked);
  return std::string(known != std::end(kProtocolVersions) ? *known : kProtocolVersions[0]);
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

Json tool_result(const CallResult& result) {
  Json::Array content;
  content.push_back(Json::obj({{"type", "text"}, {"text", Json(result.text)}}));
  return Json::obj({{"content", Json::array(std::move(content))},
                    {"structuredContent", result.structured},
                    {"isError", Json(result.is_error)}});
}

std::optional<Json> progress_token(const Json& params) {
  const Json* meta = params.get("_meta");
  const Json* token = meta ? meta->get("progressToken") : nullptr;
  if (!token || !valid_id(*token)) return std::nullopt;
  return *token;
}

}  // namespace

Session::Session(ServerInfo info, std::vector<Tool> tools, std::function<void(const std::string&)> send)
    : info_(std::move(info)), tools_(std::move(tools)), send_(std::move(send)) {}

void Session::cancel(const Json& request_id) {
  std::scoped_lock lock(cancelled_lock_);
  cancelled_.insert(request_id.to_string());
}

bool Session::was_cancelled(const Json& id) {
  std::scoped_lock lock(cancelled_lock_);
  return cancelled_.contains(id.to_string());
}

void Session::send_error(const Json& id, int code, std::string_view message) {
  send_(error_message(id, code, message).to_string());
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
  handle_request(*message);
}

void Session::handle_request(const Json& message) {
  const Json* version = message.get("jsonrpc");
  const Json* method = message.get("method");
  const Json* id = message.get("id");
  const Json* params = message.get("params");
  if (!message.if_object() || !version || version->as_str() != "2.0" || (id && !valid_id(*id))) {
    send_error(id && valid_id(*id) ? *id : Json::null(), kInvalidRequest, "Invalid request: not a JSON-RPC 2.0 message.");
    return;
  }
  if (!method) {
    // A response: this server asks the client nothing, so none is awaited.
    if (message.get("result") || message.get("error")) return;
    send_error(id ? *id : Json::null(), kInvalidRequest, "Invalid request: no method.");
    return;
  }
  const std::string* name = method->if_string();
  const bool notification = id == nullptr;
  if (!name || (params && !params->if_object())) {
    if (!notification) send_error(*id, kInvalidRequest, "Invalid request: the method is a text, the params an object.");
    return;
  }
  if (notification) {
    if (*name == "notifications/cancelled" && params && params->get("requestId")) cancel(*params->get("requestId"));
    return;
  }
  if (was_cancelled(*id)) return;
  auto answered = answer(*name, params ? *params : Json::object(), *id);
  if (!answered || was_cancelled(*id)) return;
  send_(answered->to_string());
}

std::optional<Json> Session::answer(const std::string& method, const Json& params, const Json& id) {
  if (method == "ping") return result_message(id, Json::object());
  if (method == "initialize") {
    if (initialized_) return error_message(id, kInvalidRequest, "The session is initialized already.");
    if (!params.get("protocolVersion") || !params.get("protocolVersion")->if_string()) {
      return error_message(id, kInvalidParams, "initialize needs protocolVersion: a text.");
    }
    initialized_ = true;
    return result_message(id, initialize(params));
  }
  if (!initialized_) return error_message(id, kInvalidRequest, "Send initialize first.");
  if (method == "tools/list") return result_message(id, list_tools());
  if (method == "tools/call") return call_tool(params, id);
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

const Tool* Session::find_tool(std::string_view name) const {
  auto found = std::ranges::find(tools_, name, &Tool::name);
  return found == tools_.end() ? nullptr : &*found;
}

std::optional<Json> Session::call_tool(const Json& params, const Json& id) {
  const Json* name = params.get("name");
  if (!name || !name->if_string()) return error_message(id, kInvalidParams, "tools/call needs name: a text.");
  const Tool* tool = find_tool(*name->if_string());
  if (!tool) return error_message(id, kInvalidParams, "Unknown tool: " + *name->if_string());
  const Json* given = params.get("arguments");
  const Json arguments = given ? *given : Json::object();
  if (auto problem = misfit(tool->name, tool->args, arguments)) return result_message(id, tool_result(error_result("", TarnelError(*problem))));
  ProgressSink progress;
  if (auto token = progress_token(params)) {
    progress = [this, token = *token](const ProgressReport& report) {
      Json values = Json::obj({{"progressToken", token}, {"progress", number(report.progress)}});
      if (report.total) values.set("total", number(*report.total));
      if (!report.message.empty()) values.set("message", Json(report.message));
      send_(Json::obj({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(values)}})
                .to_string());
    };
  }
  return result_message(id, tool_result(tool->call(arguments, progress)));
}

std::optional<Json> cancelled_request(std::string_view line) {
  if (line.find("notifications/cancelled") == std::string_view::npos) return std::nullopt;
  auto message = Json::parse(line);
  if (!message || !message->get("method") || message->get("method")->as_str() != "notifications/cancelled") {
    return std::nullopt;
  }
  const Json* params = message->get("params");
  const Json* id = params ? params->get("requestId") : nullptr;
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace tarnel::mcp
