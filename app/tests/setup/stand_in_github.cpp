/*
 * Answers HTTPS requests on loopback with whatever the test has set beforehand. The constructor
 * makes a certificate authority and a TLS context, then starts a server that passes its requests
 * to handle(); if either step fails there is no server, and listening() says so. handle() records
 * the request and tries its routes in order: git repositories, device code, token polls, user,
 * files, and at last a 404. The setters, seen() and handle() share one lock, so a test may change
 * answers while the server runs.
 */
#include "setup/stand_in_github.h"

#include "process/process.h"
#include "support/tolva_server/conn.h"

namespace tarnel::testing {

namespace fs = std::filesystem;
using tolva_server::Request;
using tolva_server::Response;

StandInGitHub::StandInGitHub(const fs::path& folder) {
  fs::create_directories(folder);
  auto ca = tolva_server::make_test_ca(folder);
  // Returning early leaves server_ null. web() and api() dereference it, so callers check
  // listening() first.
  if (!ca) return;
  ca_ = *ca;
  auto tls = tolva_server::tls_context(ca_.server_cert.string(), ca_.server_key.string());
  if (!tls) return;
  server_ = std::make_unique<tolva_server::HttpServer>(
      [this](const Request& r) { return handle(r); }, *tls);
}

StandInGitHub::~StandInGitHub() {
  // The server's callback holds `this`, so it has to stop while the lock and the maps it uses
  // still exist.
  if (server_) server_->stop();
}

std::string StandInGitHub::web() const {
  return "https://127.0.0.1:" + std::to_string(server_->port());
}
std::string StandInGitHub::api() const {
  return web() + "/api";
}

void StandInGitHub::answer_device(std::uint16_t status, std::string body) {
  std::lock_guard hold(lock_);
  device_status_ = status;
  device_body_ = std::move(body);
}

void StandInGitHub::answer_polls(std::vector<std::string> bodies) {
  std::lock_guard hold(lock_);
  polls_ = std::move(bodies);
  // Without this reset a new list would be entered at the old position instead of at its first
  // body.
  polls_answered_ = 0;
}

void StandInGitHub::add_user(std::string token, std::string body) {
  std::lock_guard hold(lock_);
  users_[std::move(token)] = std::move(body);
}

void StandInGitHub::put(std::string path, std::string bytes, tolva_server::Delivery delivery) {
  std::lock_guard hold(lock_);
  files_[std::move(path)] = {std::move(bytes), delivery};
}

void StandInGitHub::remove(const std::string& path) {
  std::lock_guard hold(lock_);
  files_.erase(path);
}

std::vector<Request> StandInGitHub::seen(const std::string& path) const {
  std::lock_guard hold(lock_);
  // Copies are returned, so the caller can read them after the lock is released, while new
  // requests are being added.
  std::vector<Request> matching;
  for (const auto& request : seen_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

void StandInGitHub::serve_git(fs::path root) {
  std::lock_guard hold(lock_);
  git_root_ = std::move(root);
}

// git's CGI program answers with a head of its own ("Status: ...") before
// the body.
Response StandInGitHub::git_backend(const fs::path& root, const Request& request) const {
  process::Command command;
  command.program = "git";
  command.args = {"http-backend"};
  // GIT_HTTP_EXPORT_ALL serves repositories that lack the git-daemon-export-ok marker file.
  command.set_env("GIT_PROJECT_ROOT", root.string()).set_env("GIT_HTTP_EXPORT_ALL", "1");
  command.set_env("PATH_INFO", request.path).set_env("QUERY_STRING", request.query);
  command.set_env("REQUEST_METHOD", request.method).set_env("CONTENT_LENGTH", std::to_string(request.body.size()));
  command.set_env("CONTENT_TYPE", request.header("Content-Type").value_or(""));
  command.set_env("GIT_PROTOCOL", request.header("Git-Protocol").value_or(""));
  // git may gzip a large request body, and http-backend unpacks it only when told the encoding.
  command.set_env("HTTP_CONTENT_ENCODING", request.header("Content-Encoding").value_or(""));
  command.set_env("REMOTE_ADDR", "127.0.0.1");
  const std::string body = request.body_text();
  auto ran = process::capture_watched(command, body, {.total = std::chrono::seconds(120), .quiet = {}}, {});
  if (!ran || ran->exit_code != 0) return Response::json(500, R"({"message":"git http-backend failed"})");
  const std::string& out = ran->stdout_bytes;
  // The head ends at the first blank line, whether its lines end in CRLF or in LF alone. `skip` is
  // the length of that separator, 4 or 2 bytes, so the body starts at `end + skip`.
  std::size_t end = out.find("\r\n\r\n");
  std::size_t skip = 4;
  if (end == std::string::npos) end = out.find("\n\n"), skip = 2;
  if (end == std::string::npos) return Response::json(500, R"({"message":"git http-backend said no head"})");
  Response answer;
  for (std::size_t at = 0; at < end;) {
    std::size_t line_end = out.find('\n', at);
    // The last head line has its newline at or past `end`, so it is cut there; `at` then becomes
    // `end + 1` and the loop stops.
    if (line_end == std::string::npos || line_end > end) line_end = end;
    std::string line = out.substr(at, line_end - at);
    if (line.ends_with('\r')) line.pop_back();
    at = line_end + 1;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Spaces after the colon are skipped. A value of nothing but spaces starts at the line's end
    // and so becomes "".
    std::string value = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                        ? line.size()
                                        : line.find_first_not_of(' ', colon + 1));
    if (name == "Status") {
      // atoi stops at the first character that is no digit, so "404 Not Found" gives 404.
      answer.status = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    } else {
      answer.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  answer.body.assign(out.begin() + static_cast<std::ptrdiff_t>(end + skip), out.end());
  return answer;
}

Response StandInGitHub::handle(const Request& request) {
  std::unique_lock hold(lock_);
  // Recorded before routing, so requests answered with an error show up in seen() too.
  seen_.push_back(request);
  if (git_root_ && request.path.find(".git/") != std::string::npos) {
    const fs::path root = *git_root_;
    // git may run for up to 120 seconds, and holding the lock that long would block other requests
    // and the test's own calls. The root is copied first, because git_root_ may change once the
    // lock is gone.
    hold.unlock();
    return git_backend(root, request);
  }
  if (request.method == "POST" && request.path == "/login/device/code") {
    return Response::json(device_status_, device_body_);
  }
  if (request.method == "POST" && request.path == "/login/oauth/access_token") {
    if (polls_.empty()) return Response::json(400, R"({"error":"authorization_pending"})");
    // The counter keeps rising but the index stops at the last body: with two bodies, polls one to
    // four get bodies 0, 1, 1, 1. The empty check above keeps `size() - 1` from wrapping round.
    const std::string& body = polls_[std::min(polls_answered_++, polls_.size() - 1)];
    // GitHub answers a refused poll with 400 or 200 alike; the body decides.
    return Response::json(body.find("access_token") != std::string::npos ? 200 : 400, body);
  }
  if (request.method == "GET" && request.path == "/api/user") {
    // A missing header reads as "", which lacks the prefix and falls through to the 401.
    const std::string authorization = request.header("Authorization").value_or("");
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.starts_with(bearer)) {
      if (auto user = users_.find(authorization.substr(bearer.size())); user != users_.end()) {
        return Response::json(200, user->second);
      }
    }
    return Response::json(401, R"({"message":"Bad credentials"})");
  }
  // Paths are matched whole, and a file asked for with another method than GET ends in the 404.
  if (auto file = files_.find(request.path); request.method == "GET" && file != files_.end()) {
    Response answer = Response::bytes(200, {file->second.first.begin(), file->second.first.end()},
                                      "application/octet-stream");
    answer.delivery = file->second.second;
    return answer;
  }
  return Response::json(404, R"({"message":"Not Found"})");
}

}  // namespace tarnel::testing
