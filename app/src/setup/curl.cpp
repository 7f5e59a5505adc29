/*
 * Builds the curl calls to GitHub, runs them and reads back body and status. `github_request`
 * writes the headers and form fields into a configuration text for curl's standard input, while
 * the address is an ordinary argument and so must hold no secret. Curl prints the body, a line
 * break and the status, which `read_answer` takes apart.
 */
#include "app/setup/curl.h"

#include <charconv>
#include <chrono>

#include "app/messages/messages.h"
#include "app/setup/settings.h"
#include "text/text.h"

namespace tarnel::app::setup {

using messages::word;

process::Command curl(std::vector<std::string> args) {
  process::Command command;
  command.program = "curl";
  command.args.push_back("-q");
  if (auto ca = github().ca_file) {
    command.args.push_back("--cacert");
    command.args.push_back(*ca);
  }
  for (auto& arg : args) command.args.push_back(std::move(arg));
  return command;
}

std::string curl_config_value(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    switch (c) {
      case '\t':
        quoted += "\\t";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

process::Limits at_most(std::chrono::seconds seconds) {
  process::Limits limits;
  limits.total = seconds;
  return limits;
}

TarnelError offline_problem() {
  return TarnelError(word("setup_error.offline")).hint(word("setup_error.check_connection"));
}

namespace {

// The whole text has to be a number: "200" gives 200, while "20x" or an empty text gives 0.
std::uint32_t read_status(std::string_view text) {
  text = text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t status = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return status;
}

std::string config_for(const Fields& form, const std::vector<std::string>& headers) {
  std::string config;
  auto header = [&](std::string_view line) {
    config += "header = " + curl_config_value(line) + "\n";
  };
  header("Accept: application/json");
  header("User-Agent: Tarnel");
  for (const auto& line : headers) header(line);
  // One data line is enough to make curl send a POST, so an empty form leaves a GET. Curl encodes
  // what follows the first '=', so the names must already be fit for a URL.
  for (const auto& [name, value] : form)
    config += "data-urlencode = " + curl_config_value(name + "=" + value) + "\n";
  return config;
}

}  // namespace

GitHubAnswer read_answer(std::string_view output) {
  const std::string text = text::utf8_lossy(output);
  // Searching from the end keeps the line breaks inside the body: "a\nb\n200" becomes the body
  // "a\nb" and the status 200.
  const auto last_break = text.rfind('\n');
  if (last_break == std::string::npos) return {"", read_status(text)};
  return {text.substr(0, last_break), read_status(std::string_view(text).substr(last_break + 1))};
}

TarnelResult<GitHubAnswer> github_request(const std::string& address, const Fields& form,
                                          const std::vector<std::string>& headers) {
  const auto command = curl({"--silent", "--show-error", "--location", "--max-time", "30",
                             "--config", "-", "--write-out", "\n%{http_code}", address});
  const std::string config = config_for(form, headers);
  // Five seconds more than curl's own limit of 30, so that curl normally gives up first and can
  // say why.
  auto ran = process::capture_watched(command, config, at_most(std::chrono::seconds(35)), {});
  if (!ran) return std::unexpected(offline_problem().details(ran.error().message()));
  // An HTTP status such as 404 does not end here, because curl exits with 0 for it unless told
  // --fail.
  if (ran->timed_out || ran->exit_code != 0) {
    return std::unexpected(
        offline_problem().details(text::trim(text::utf8_lossy(ran->stderr_bytes))));
  }
  return read_answer(ran->stdout_bytes);
}

}  // namespace tarnel::app::setup
