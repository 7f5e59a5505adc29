#pragma once
// Where the set-up finds GitHub and what it trusts. The public site is the
// default; tests point the set-up at a stand-in through environment
// variables, so the program's one argument stays what it is.

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::app::setup {

struct GitHub {
  std::string web;      // "https://github.com", no "/" at the end
  std::string api;      // "https://api.github.com"
  std::string host;     // the web address's host (and port), for git's credentials
  std::string noreply;  // the domain of GitHub's no-reply e-mail addresses
  std::optional<std::string>
      ca_file;  // a certificate authority curl trusts instead of the system's
};

// TARNEL_TEST_GITHUB, TARNEL_TEST_GITHUB_API and TARNEL_TEST_CA_FILE
// replace the public site and the system's authorities when set and not
// empty.
GitHub github();

// The host and port of an "https://host[:port]/..." address.
std::string host_of(std::string_view address);

// The value of an environment variable when it is set and not empty.
std::optional<std::string> env_text(const char* name);

}  // namespace tarnel::app::setup
