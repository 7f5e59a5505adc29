#pragma once
// Every request the set-up makes to GitHub goes through the system's curl.
// The token travels only in curl's configuration on its standard input,
// never in its arguments, where any user of the computer could read it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "process/process.h"

namespace tarnel::app::setup {

// curl with "-q" first, so that a ~/.curlrc can neither turn certificate
// checks off nor write the token to a trace, then the test authority when
// one is set, then `args`.
process::Command curl(std::vector<std::string> args);

struct GitHubAnswer {
  std::string body;          // invalid UTF-8 replaced
  std::uint32_t status = 0;  // 0 when curl gave none that could be read
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A GET, or with `form` a POST of URL-encoded fields. HTTP statuses are
// answers here, not failures; only a curl that could not get one fails.
TarnelResult<GitHubAnswer> github_request(const std::string& address, const Fields& form,
                                          const std::vector<std::string>& headers);

// `text` in double quotes, escaped for curl's configuration syntax, so a
// value can never become a second configuration line.
std::string curl_config_value(std::string_view text);

// A run stopped after `seconds`.
process::Limits at_most(std::chrono::seconds seconds);

// Splits curl's output, ended by "\n" and the status code.
GitHubAnswer read_answer(std::string_view output);

TarnelError offline_problem();

}  // namespace tarnel::app::setup
