/*
 * Finds a name for the place a remote points to, for use in messages. The address is read from
 * git's settings, cut down to its host by plain text search, and the host is then matched against
 * GitHub's.
 */
#include "verbs/remote_host.h"

#include "git/config_entries.h"
#include "text/text.h"

namespace tarnel::verbs {

std::optional<std::string> host_of_address(std::string_view address) {
  std::string_view rest;
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    if (address.substr(0, scheme) == "file") return std::nullopt;
    rest = address.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    // The path is already cut off, so an "@" in it cannot be mistaken for the end of the user
    // part.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
      rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
      // A bracketed IPv6 host has colons of its own: "[::1]:22" gives "::1".
      rest = rest.substr(1, rest.find(']') - 1);
    } else {
      rest = rest.substr(0, rest.find(':'));
    }
  } else {
    // git's short form "user@host:path": a colon before any slash.
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos ||
        address.substr(0, colon).find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    rest = address.substr(0, colon);
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
      rest.remove_prefix(at + 1);
  }
  if (rest.empty()) return std::nullopt;
  return text::ascii_lower(rest);
}

std::string remote_place(std::string_view address) {
  const std::optional<std::string> host = host_of_address(address);
  if (!host) return "the shared repository";
  // The leading dot matters: "ssh.github.com" counts as GitHub, "notgithub.com" does not.
  if (*host == "github.com" || host->ends_with(".github.com")) return "GitHub";
  return *host;
}

std::string remote_place_of(const context::Context& context) {
  // The remote's name is matched literally and the pattern is anchored at both ends, so a dot in
  // the name matches only a dot.
  auto entries = git::config_entries(
      context.git, "^remote\\." + git::literal_pattern(context.remote) + "\\.url$");
  if (!entries || entries->empty() || !entries->back().value) return "GitHub";
  return remote_place(*entries->back().value);
}

}  // namespace tarnel::verbs
