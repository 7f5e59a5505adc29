/*
 * Settles which GitHub the set-up talks to, reading the environment anew on each github() call.
 */
#include "app/setup/settings.h"

#include <cstdlib>

namespace tarnel::app::setup {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string host_of(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  return std::string(address.substr(0, address.find('/')));
}

GitHub github() {
  GitHub site;
  site.web = env_text("TARNEL_TEST_GITHUB").value_or("https://github.com");
  site.api = env_text("TARNEL_TEST_GITHUB_API").value_or("https://api.github.com");
  while (site.web.ends_with('/')) site.web.pop_back();
  while (site.api.ends_with('/')) site.api.pop_back();
  // Comes after the slashes are stripped from web, from which it is derived.
  site.host = host_of(site.web);
  site.noreply = "users.noreply.github.com";
  site.ca_file = env_text("TARNEL_TEST_CA_FILE");
  return site;
}

}  // namespace tarnel::app::setup
